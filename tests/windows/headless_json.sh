#!/usr/bin/env bash
# ondira.exe under wine: --help answers, and --headless answers one command
# with one JSON line ending in "\n" alone (a text-mode stream would end it in
# "\r\n"), keeping its files under %APPDATA%\Ondira, where at its first start
# it writes the firewall script and starts it elevated (wine has neither
# firewall nor elevation prompt: its interpreter runs the script at once,
# with wine's netsh doing nothing, and the script leaves its marker).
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
grep -q "La fenêtre d'Ondira n'existe pas encore sous Windows" "$work/help.txt"; check "--help says the window is not there yet" $?

# Wine gives a process the prefix's own %APPDATA%, whatever the environment
# says: C:\users\<user>\AppData\Roaming of $WINEPREFIX.
appdata="${WINEPREFIX:-$HOME/.wine}/drive_c/users/$(id -un)/AppData/Roaming"
rm -rf "$appdata/Ondira"
# The port is the machine's: other suites' instances bind it too.
# Input stays open until the script has left its marker (30 s at most once
# the core is ready; the lock may keep it from starting a while): the start
# of the script is not waited for, and the end of input ends the run.
marker="$appdata/Ondira/firewall.ok"
{
  for _ in $(seq 5000); do grep -q '"ready"' "$work/out.jsonl" 2>/dev/null && break; sleep 0.1; done
  printf '{"id":7,"cmd":"get_settings"}\n'
  for _ in $(seq 300); do [ "$(cat "$marker" 2>/dev/null)" = $'ok\r' ] && break; sleep 0.1; done
} | flock -o /tmp/ondira-machine.lock timeout 60 wine "$exe" --headless --exit-on-eof >"$work/out.jsonl" 2>"$work/err.txt"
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
expected_script=$'@echo off\r
netsh advfirewall firewall delete rule name="Ondira Receive TCP 4455" >nul 2>&1\r
netsh advfirewall firewall add rule name="Ondira Receive TCP 4455" dir=in action=allow protocol=TCP localport=4455 >nul\r
netsh advfirewall firewall delete rule name="Ondira Receive UDP 5353" >nul 2>&1\r
netsh advfirewall firewall add rule name="Ondira Receive UDP 5353" dir=in action=allow protocol=UDP localport=5353 >nul\r
>"%~dp0firewall.ok" echo ok\r
'
[ "$(cat "$appdata/Ondira/firewall_setup.cmd"; echo .)" = "$expected_script." ]
check "firewall_setup.cmd written under %APPDATA%\\Ondira, byte for byte" $?
[ "$(cat "$marker"; echo .)" = $'ok\r\n.' ]; check "the script started, and it left its marker firewall.ok" $?
[ "$status" -eq 0 ] || { echo "--- stderr"; cat "$work/err.txt"; echo "--- stdout"; cat "$work/out.jsonl"; }
exit "$status"
