#!/usr/bin/env bash
# Every test suite: the normal build, then AddressSanitizer with
# UndefinedBehaviorSanitizer, then ThreadSanitizer,
# then the Windows build under wine, then each libFuzzer target for a bounded
# time. Ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS="$(nproc)"
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
passed=0
failed=0
failed_names=()

count_ctest() {  # $1 = stage name, $2 = ctest log
  local line total nfail
  line="$(grep -E '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$2" | tail -1)"
  if [ -z "$line" ]; then
    failed=$((failed + 1)); failed_names+=("$1: no test summary"); return
  fi
  nfail="$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')"
  total="$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/')"
  passed=$((passed + total - nfail))
  failed=$((failed + nfail))
  [ "$nfail" -gt 0 ] && failed_names+=("$1: $nfail failed")
}

stage() {  # $1 = name, $2 = build dir, $3 = ctest label regex or "", rest = cmake args
  local name="$1" dir="$2" label="$3"; shift 3
  echo "=== $name ($dir)"
  if ! cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; failed=$((failed + 1)); failed_names+=("$name: configure"); return
  fi
  if ! cmake --build "$dir" -j "$JOBS"; then
    failed=$((failed + 1)); failed_names+=("$name: build"); return
  fi
  local args=(--test-dir "$dir" --output-on-failure -j 2)
  [ -n "$label" ] && args+=(-L "$label")
  ctest "${args[@]}" 2>&1 | tee "$dir/ctest.log"
  count_ctest "$name" "$dir/ctest.log"
}

# The core embeds the built page, so it is built before any core build.
echo "=== page build (ui/dist)"
if ! (cd ui && npm run build --silent); then
  failed=$((failed + 1)); failed_names+=("page: build")
fi

stage "tests" build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The page's suites: its logic under Vitest, then real Chromium on the built
# page, in the demo and against build/ondira (in private network namespaces,
# hence the machine lock).
count_vitest() {  # $1 = suite name, $2 = Vitest JSON report
  local counts
  counts="$(node -e 'const r=require(require("path").resolve(process.argv[1]));console.log(r.numPassedTests, r.numFailedTests + (r.numFailedTestSuites||0))' "$2" 2>/dev/null)"
  if [ -z "$counts" ]; then
    failed=$((failed + 1)); failed_names+=("$1: no test report"); return
  fi
  passed=$((passed + ${counts% *}))
  failed=$((failed + ${counts#* }))
  [ "${counts#* }" -gt 0 ] && failed_names+=("$1: ${counts#* } failed")
}
echo "=== page (ui)"
mkdir -p build && rm -f build/ui-unit.json build/ui-browser.json
(cd ui && npx vitest run --reporter=default --reporter=json --outputFile.json=../build/ui-unit.json)
count_vitest "page logic" build/ui-unit.json
(cd ui && flock -o /tmp/ondira-machine.lock npx vitest run --config vitest.e2e.config.ts \
   --reporter=default --reporter=json --outputFile.json=../build/ui-browser.json)
count_vitest "page in chromium" build/ui-browser.json
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  stage "asan+ubsan" build-asan "" -DCMAKE_BUILD_TYPE=Debug -DONDIRA_SANITIZE=address,undefined -DONDIRA_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  stage "tsan" build-tsan "" -DCMAKE_BUILD_TYPE=Debug -DONDIRA_SANITIZE=thread -DONDIRA_BENCH=OFF

# Windows: the core, headless mode and the command line cross-built with
# mingw-w64 (libcrypto built once from Debian's source and kept in
# build-win/openssl), and the suites that make sense there run under wine.
# One wineserver serves the whole stage (tests/windows/prefix.sh); its prefix
# lives in the build folder.
echo "=== windows (build-win)"
windows_start=$(date +%s)
if cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
     -DCMAKE_BUILD_TYPE=RelWithDebInfo >build-win.configure.log 2>&1 \
   && cmake --build build-win -j "$JOBS"; then
  export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all
  bash tests/windows/prefix.sh build-win/wineboot.log
  ctest --test-dir build-win --output-on-failure -j 2 2>&1 | tee build-win/ctest.log
  count_ctest "windows" build-win/ctest.log
  wineserver -k
  unset WINEPREFIX WINEDEBUG
else
  cat build-win.configure.log; failed=$((failed + 1)); failed_names+=("windows: build")
fi
echo "windows stage: $(( $(date +%s) - windows_start )) s"

# libFuzzer targets, each for FUZZ_SECONDS from its seed corpus.
if ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "=== fuzz (build-fuzz)"
  if CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DONDIRA_FUZZ=ON -DONDIRA_TESTS=OFF -DONDIRA_BENCH=OFF >build-fuzz.configure.log 2>&1 \
     && cmake --build build-fuzz -j "$JOBS"; then
    for f in build-fuzz/fuzz_*; do
      name="$(basename "$f")"; name="${name#fuzz_}"
      run_dir="build-fuzz/corpus-$name"; mkdir -p "$run_dir"
      seeds="fuzz/corpus/$name"; [ -d "$seeds" ] || seeds=""
      echo "--- fuzz_$name for ${FUZZ_SECONDS}s"
      if "$f" -max_total_time="$FUZZ_SECONDS" -print_final_stats=0 "$run_dir" $seeds >"build-fuzz/$name.log" 2>&1; then
        passed=$((passed + 1)); echo "fuzz_$name: no crash"
      else
        failed=$((failed + 1)); failed_names+=("fuzz_$name"); tail -40 "build-fuzz/$name.log"
      fi
    done
  else
    cat build-fuzz.configure.log; failed=$((failed + 1)); failed_names+=("fuzz: build")
  fi
fi

for n in "${failed_names[@]}"; do echo "FAILED: $n"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
