#!/usr/bin/env bash
# ondira.exe under wine in one network namespace and the Linux ondira in
# another: each finds the other by multicast DNS, and a folder with
# non-ASCII names goes both ways, arriving byte for byte.
#   tests/windows/netns_exchange.sh build-win/ondira.exe build/ondira
# Needs root; says "skipped" and succeeds without it or without the Linux
# build. A wine process uses the namespace of its prefix's wineserver, so
# the Windows side gets a prefix of its own, started inside its namespace.
set -uo pipefail
exe="$(realpath "$1")"
linux="$(realpath "$2" 2>/dev/null || true)"
if [ "$(id -u)" -ne 0 ] || [ ! -x "$linux" ] || ! command -v ip >/dev/null; then
  echo "skipped: needs root, ip and the Linux build"; exit 0
fi
tag="odw$$"
net=$(( 100 + $$ % 100 ))
win_ns="${tag}w"; lin_ns="${tag}l"
work="$(mktemp -d)"
prefix="$(dirname "$exe")/wineprefix-netns"
cleanup() {
  [ -n "${win_pid:-}" ] && kill "$win_pid" 2>/dev/null
  [ -n "${lin_pid:-}" ] && kill "$lin_pid" 2>/dev/null
  ip netns exec "$win_ns" env WINEPREFIX="$prefix" wineserver -k 2>/dev/null
  ip netns del "$win_ns" 2>/dev/null; ip netns del "$lin_ns" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
status=0
check() { if [ "$2" -eq 0 ]; then echo "ok: $1"; else echo "FAILED: $1"; status=1; fi; }

ip netns add "$win_ns" && ip netns add "$lin_ns" &&
ip link add "${tag}a" type veth peer name "${tag}b" &&
ip link set "${tag}a" netns "$win_ns" && ip link set "${tag}b" netns "$lin_ns" &&
ip -n "$win_ns" addr add "10.$net.0.1/24" dev "${tag}a" && ip -n "$lin_ns" addr add "10.$net.0.2/24" dev "${tag}b" &&
ip -n "$win_ns" link set "${tag}a" up && ip -n "$lin_ns" link set "${tag}b" up &&
ip -n "$win_ns" link set lo up && ip -n "$lin_ns" link set lo up &&
ip -n "$win_ns" route add default dev "${tag}a" && ip -n "$lin_ns" route add default dev "${tag}b" \
  || { echo "FAILED: the namespaces"; exit 1; }
win_ip="10.$net.0.1"; lin_ip="10.$net.0.2"

in_win() { ip netns exec "$win_ns" env WINEPREFIX="$prefix" WINEDEBUG=-all "$@"; }
in_lin() { ip netns exec "$lin_ns" env HOME="$work/linux" XDG_CONFIG_HOME="$work/linux/config" COMPUTERNAME=Linuxbox "$@"; }
mkdir -p "$work/linux"
in_win bash "$(dirname "$0")/prefix.sh"

# The folder sent both ways: accents, a euro sign, CJK, a nested folder and
# an empty file.
make_tree() {
  mkdir -p "$1/Dossier été €/sous-dossier 日本"
  printf 'résumé\n' >"$1/Dossier été €/résumé €.txt"
  head -c 300000 /dev/urandom >"$1/Dossier été €/sous-dossier 日本/données.bin"
  : >"$1/Dossier été €/vide ñ.txt"
}
digest_tree() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

# Linux to Windows: the receiver under wine, the Linux side sends.
win_in="$work/win-in"; mkdir -p "$win_in" "$work/out-linux"
make_tree "$work/out-linux"
in_win wine "$exe" receive --yes --once --dir "Z:${win_in//\//\\}" >"$work/win-receive.log" 2>&1 &
win_pid=$!
in_lin "$linux" send "$work/out-linux/Dossier été €" --to "$win_ip" --wait 60 >"$work/lin-send.log" 2>&1
check "Linux sends a folder to ondira.exe (discovered by address)" $?
wait "$win_pid"; check "ondira.exe receive --once ends with success" $?
win_pid=""
[ "$(digest_tree "$work/out-linux")" = "$(digest_tree "$win_in")" ]
check "the folder arrived under wine byte for byte, names included" $?

# Windows to Linux: the Linux receiver, ondira.exe sends.
lin_in="$work/lin-in"; mkdir -p "$lin_in" "$work/out-win"
make_tree "$work/out-win"
in_lin "$linux" receive --yes --once --dir "$lin_in" >"$work/lin-receive.log" 2>&1 &
lin_pid=$!
in_win wine "$exe" send "Z:${work//\//\\}\\out-win\\Dossier été €" --to "$lin_ip" --wait 60 >"$work/win-send.log" 2>&1
check "ondira.exe sends a folder to Linux" $?
wait "$lin_pid"; check "Linux receive --once ends with success" $?
lin_pid=""
[ "$(digest_tree "$work/out-win")" = "$(digest_tree "$lin_in")" ]
check "the folder arrived on Linux byte for byte, names included" $?

if [ "$status" -ne 0 ]; then
  for f in "$work"/*.log; do echo "--- $(basename "$f")"; tail -20 "$f"; done
fi
exit "$status"
