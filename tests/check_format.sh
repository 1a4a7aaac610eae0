#!/usr/bin/env bash
# Fails when a C++ file of the tree is not as clang-format (the house style in
# .clang-format) would write it; lists the files that are not.
set -uo pipefail
root="${1:-.}"
cd "$root" || exit 2
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed (deps/ installs it)"; exit 1
fi
mapfile -t files < <(find core platform store transfer discovery desktop app shell tests bench fuzz \
  -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
bad=0
for f in "${files[@]}"; do
  if ! clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"; bad=$((bad + 1))
  fi
done
echo "$bad of ${#files[@]} C++ file(s) not formatted (clang-format -i --style=file FILE)"
[ "$bad" -eq 0 ]
