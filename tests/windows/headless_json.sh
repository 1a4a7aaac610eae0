#!/usr/bin/env bash
# ondira.exe under wine: --help answers, and --headless answers one command
# with one JSON line ending in "\n" alone (a text-mode stream would end it in
# "\r\n"), keeping its files under %APPDATA%\Ondira.
#   tests/windows/headless_json.sh build-win/ondira.exe
set -uo pipefail
exe="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
check() {  # $1 = what, $2 = 0 when it holds
  if [ "$2" -eq 0 ]; then echo "ok: $1"; else echo "FAILED: $1"; status=1; fi
}

wine "$exe" --help >"$work/help.txt" 2>&1
grep -q 'ondira send' "$work/help.txt"; check "--help lists the commands" $?

# Wine gives a process the prefix's own %APPDATA%, whatever the environment
# says: C:\users\<user>\AppData\Roaming of $WINEPREFIX.
appdata="${WINEPREFIX:-$HOME/.wine}/drive_c/users/$(id -un)/AppData/Roaming"
rm -rf "$appdata/Ondira"
# The port is the machine's: other suites' instances bind it too.
printf '{"id":7,"cmd":"get_settings"}\n' |
  flock -o /tmp/ondira-machine.lock timeout 60 wine "$exe" --headless --exit-on-eof >"$work/out.jsonl" 2>"$work/err.txt"
check "--headless ends at the end of its input" $?
if grep -q $'\r' "$work/out.jsonl"; then check "no carriage return in the JSON lines" 1; else check "no carriage return in the JSON lines" 0; fi
python3 - "$work/out.jsonl" <<'PY'
import json, sys
lines = open(sys.argv[1], 'rb').read().decode('utf-8').split('\n')
assert lines[-1] == '', 'the output ends with a newline'
messages = [json.loads(l) for l in lines[:-1]]
replies = [m for m in messages if m.get('id') == 7]
assert len(replies) == 1, messages
assert 'ok' in replies[0] and 'receiveFolder' in replies[0]['ok'], replies[0]
assert messages[0].get('ready') is True, messages[0]
PY
check "one reply to the command, after the ready line" $?
[ -f "$appdata/Ondira/device_id" ] && [ -f "$appdata/Ondira/device_key" ]; check "the device id stored under %APPDATA%\\Ondira" $?
[ "$status" -eq 0 ] || { echo "--- stderr"; cat "$work/err.txt"; echo "--- stdout"; cat "$work/out.jsonl"; }
exit "$status"
