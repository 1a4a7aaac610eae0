#!/usr/bin/env bash
# Builds OpenSSL's libcrypto for Windows (mingw-w64, static) from Debian's own
# source package, once: the result is kept in <build folder>/openssl/<version>
# and a later run with the same version only prints that folder. The last
# line of the output is that folder (include/ and lib/libcrypto.a inside).
#   deps/windows_openssl.sh build-win [jobs]
set -euo pipefail
build="$(mkdir -p "$1" && cd "$1" && pwd)"
jobs="${2:-$(nproc)}"
cache="$build/openssl"
mkdir -p "$cache"

# apt-get source needs a deb-src line; Debian 12's images carry only deb ones.
# One for the same mirror and suites is added when none is there.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo tee /etc/apt/sources.list.d/ondira-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  $sudo apt-get update -qq
fi

# The version the package lists would give: the cache key.
version="$(apt-cache showsrc openssl 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -1)"
if [ -z "$version" ]; then
  echo "deps: no source package for openssl (is a deb-src line configured?)" >&2
  exit 1
fi
upstream="${version%%-*}"; upstream="${upstream#*:}"
out="$cache/$version"
if [ -f "$out/lib/libcrypto.a" ] && [ -f "$out/include/openssl/evp.h" ]; then
  echo "$out"
  exit 0
fi

work="$cache/src-$version"
rm -rf "$work" "$out"
mkdir -p "$work"
(cd "$work" && apt-get source -qq "openssl=$version" >/dev/null 2>&1) || {
  echo "deps: apt-get source openssl=$version failed" >&2
  exit 1
}
src="$work/openssl-$upstream"
start=$(date +%s)
(
  cd "$src"
  ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-shared no-tests \
    --prefix="$out" --libdir=lib >/dev/null
  make -j "$jobs" build_libs >"$cache/build-$version.log" 2>&1 || { tail -20 "$cache/build-$version.log" >&2; exit 1; }
)
mkdir -p "$out/lib" "$out/include"
cp "$src/libcrypto.a" "$out/lib/"
cp -r "$src/include/openssl" "$out/include/"
rm -rf "$work"
echo "deps: libcrypto $version for Windows built in $(( $(date +%s) - start )) s" >&2
echo "$out"
