#!/usr/bin/env bash
# Readies the wine prefix named by WINEPREFIX for the Windows tests: a
# wineserver kept alive until `wineserver -k` (a test program once failed to
# start while one was shutting down), the prefix set up once before any test
# is timed, and wine's null display driver. Without a display, wine
# otherwise waits about 10 s for a desktop each time a program opens a
# window or a console, as the firewall's elevated script does.
#   WINEPREFIX=... tests/windows/prefix.sh [log]
set -uo pipefail
log="${1:-/dev/null}"
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot --init >"$log" 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$log" 2>&1
