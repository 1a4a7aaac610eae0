#!/usr/bin/env bash
# ondira.exe under wine in one network namespace and a Linux ondira in
# another: ondira.exe lists the Linux peer, a folder with non-ASCII names
# goes both ways byte for byte, over channel version 2 (the Linux side is
# the test build told to speak version 2 at most, so neither side can open
# a version 3 stream), then the two pair and the folder goes both ways once
# more, each side naming the other as the paired device. ondira.exe keeps
# its files under %APPDATA%\Ondira.
#   tests/windows/netns_exchange.sh build-win/ondira.exe build/ondira-headless-test
# Needs root; says "skipped" and succeeds without it or without the Linux
# build. A wine process uses the namespace of its prefix's wineserver, so
# the Windows side gets a prefix of its own, started inside its namespace.
set -uo pipefail
exe="$(realpath "$1")"
linux="$(realpath "$2" 2>/dev/null || true)"
here="$(cd "$(dirname "$0")" && pwd)"
if [ "$(id -u)" -ne 0 ] || [ ! -x "$linux" ] || ! command -v ip >/dev/null; then
  echo "skipped: needs root, ip and the Linux build"; exit 0
fi
tag="odw$$"
net=$(( 100 + $$ % 100 ))
win_ns="${tag}w"; lin_ns="${tag}l"
work="$(mktemp -d)"
prefix="$(dirname "$exe")/wineprefix-netns"
# Wine gives a process the prefix's own %APPDATA%, whatever the environment
# says.
appdata="$prefix/drive_c/users/$(id -un)/AppData/Roaming"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  ip netns exec "$win_ns" env WINEPREFIX="$prefix" wineserver -k 2>/dev/null
  ip netns del "$win_ns" 2>/dev/null; ip netns del "$lin_ns" 2>/dev/null
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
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
in_lin() {
  ip netns exec "$lin_ns" env HOME="$work/linux" XDG_CONFIG_HOME="$work/linux/config" COMPUTERNAME=Linuxbox \
    ONDIRA_TEST_VERSION2_ONLY=1 "$@"
}
mkdir -p "$work/linux"
in_win bash "$here/prefix.sh"
# A fresh identity each run: no pairing left from an earlier one.
rm -rf "$appdata/Ondira"
# Windows paths of the work folder (wine's Z: is the root).
win_path() { local p="Z:$1"; printf '%s' "${p//\//\\}"; }

# The folder sent both ways: accents, a euro sign, CJK, a nested folder and
# an empty file, and an empty folder, which only a version 3 stream carries:
# its absence on arrival shows the exchange kept to version 2.
make_tree() {
  mkdir -p "$1/Dossier été €/sous-dossier 日本" "$1/Dossier été €/vide 空"
  printf 'résumé\n' >"$1/Dossier été €/résumé €.txt"
  head -c 300000 /dev/urandom >"$1/Dossier été €/sous-dossier 日本/données.bin"
  : >"$1/Dossier été €/vide ñ.txt"
}
digest_tree() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
make_tree "$work/out"

# One exchange both ways; $1 names the round in the logs and the checks.
exchange() {
  local round="$1" lin_in="$work/$1-lin-in" win_in="$work/$1-win-in" pid
  mkdir -p "$lin_in" "$win_in"

  # Windows to Linux: the Linux receiver announces itself; ondira.exe lists
  # it, then sends to it by name.
  in_lin "$linux" receive --yes --once --dir "$lin_in" >"$work/$round-lin-receive.log" 2>&1 &
  pid=$!; pids+=("$pid")
  if [ "$round" = "first" ]; then
    in_win wine "$exe" list --json --wait 10 >"$work/win-list.json" 2>"$work/win-list.err"
    python3 - "$work/win-list.json" "$lin_ip" <<'PY'
import json, sys
devices = json.load(open(sys.argv[1], encoding='utf-8'))
found = [d for d in devices if d.get('name') == 'Linuxbox' and d.get('ip') == sys.argv[2]]
assert len(found) == 1, devices
assert found[0]['online'] and found[0]['os'] == 'linux' and found[0]['protocol'] == 2, found[0]
PY
    check "ondira.exe lists the Linux peer, announced with protocol 2" $?
  fi
  in_win wine "$exe" send "$(win_path "$work/out")\\Dossier été €" --to Linuxbox --wait 60 \
    >"$work/$round-win-send.log" 2>&1
  check "$round: ondira.exe sends a folder to Linux, found by name" $?
  wait "$pid"; check "$round: Linux receive --once ends with success" $?
  [ "$(digest_tree "$work/out")" = "$(digest_tree "$lin_in")" ]
  check "$round: the folder arrived on Linux byte for byte, names included" $?
  [ ! -e "$lin_in/Dossier été €/vide 空" ]; check "$round: over version 2 (no empty folder carried)" $?

  # Linux to Windows: the receiver under wine, the Linux side sends to its
  # address.
  in_win wine "$exe" receive --yes --once --dir "$(win_path "$win_in")" >"$work/$round-win-receive.log" 2>&1 &
  pid=$!; pids+=("$pid")
  in_lin "$linux" send "$work/out/Dossier été €" --to "$win_ip" --wait 60 >"$work/$round-lin-send.log" 2>&1
  check "$round: Linux sends a folder to ondira.exe" $?
  wait "$pid"; check "$round: ondira.exe receive --once ends with success" $?
  [ "$(digest_tree "$work/out")" = "$(digest_tree "$win_in")" ]
  check "$round: the folder arrived under wine byte for byte, names included" $?
  [ ! -e "$win_in/Dossier été €/vide 空" ]; check "$round: over version 2 (no empty folder carried)" $?
}

exchange first

# Pairing: ondira.exe asks (its answer "o" waits in its input), the Linux
# core answers its question through the headless protocol; both show the
# same code. The core ends when its input does, with the answering script.
python3 - "$work/lin-code.txt" ip netns exec "$lin_ns" env HOME="$work/linux" XDG_CONFIG_HOME="$work/linux/config" \
  COMPUTERNAME=Linuxbox ONDIRA_TEST_VERSION2_ONLY=1 "$linux" --headless --exit-on-eof \
  >"$work/lin-pair.log" 2>&1 <<'PY' &
import json, subprocess, sys
core = subprocess.Popen(sys.argv[2:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, encoding='utf-8')
for line in core.stdout:
    print(line, end='', flush=True)
    message = json.loads(line)
    if message.get('kind') == 'pair':
        open(sys.argv[1], 'w').write(message['code'])
        core.stdin.write(json.dumps({'answer': message['prompt'], 'accept': True}) + '\n')
        core.stdin.flush()
PY
pair_pid=$!; pids+=("$pair_pid")
printf 'o\n' | in_win wine "$exe" pair Linuxbox --wait 60 >"$work/win-pair.log" 2>&1
check "ondira.exe pairs with the Linux peer" $?
code="$(cat "$work/lin-code.txt" 2>/dev/null)"
[ -n "$code" ] && grep -q "code $code" "$work/win-pair.log"
check "both sides showed the same code" $?
kill "$pair_pid" 2>/dev/null; wait "$pair_pid" 2>/dev/null
in_win wine "$exe" trusted --json >"$work/win-trusted.json" 2>&1
python3 - "$work/win-trusted.json" "$work/linux/config/Ondira/trusted_devices.json" <<'PY'
import json, sys
on_windows = json.load(open(sys.argv[1], encoding='utf-8'))
assert [d['name'] for d in on_windows] == ['Linuxbox'], on_windows
on_linux = json.load(open(sys.argv[2], encoding='utf-8'))
assert isinstance(on_linux, list) and len(on_linux) == 1, on_linux
PY
check "each side keeps the other as its one paired device" $?

exchange paired
grep -q "appareil de confiance « Linuxbox »" "$work/paired-win-receive.log"
check "paired: ondira.exe names the Linux sender as its paired device" $?
grep -q "appareil de confiance" "$work/paired-lin-receive.log"
check "paired: Linux names ondira.exe as its paired device" $?

# A name Windows cannot hold (a device name) is refused by ondira.exe before
# anything is written, and the Linux sender is told so.
mkdir -p "$work/reserved" "$work/reserved-in"
printf 'x' >"$work/reserved/CON.txt"
in_win wine "$exe" receive --yes --dir "$(win_path "$work/reserved-in")" >"$work/reserved-win-receive.log" 2>&1 &
pid=$!; pids+=("$pid")
in_lin "$linux" send "$work/reserved/CON.txt" --to "$win_ip" --wait 60 >"$work/reserved-lin-send.log" 2>&1
[ $? -eq 1 ] && grep -q "refuse le nom « CON.txt »" "$work/reserved-lin-send.log"
check "ondira.exe refuses the name CON.txt, and the sender says so" $?
[ -z "$(find "$work/reserved-in" -type f)" ]; check "nothing of CON.txt was written" $?

# ondira.exe's own files are in %APPDATA%\Ondira.
for f in device_id device_key trusted_devices.json firewall_setup.cmd; do
  [ -f "$appdata/Ondira/$f" ]; check "ondira.exe keeps $f under %APPDATA%\\Ondira" $?
done

if [ "$status" -ne 0 ]; then
  for f in "$work"/*.log "$work"/*.json; do echo "--- $(basename "$f")"; tail -20 "$f"; done
fi
exit "$status"
