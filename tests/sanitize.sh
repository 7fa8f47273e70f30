#!/bin/sh
# The test suite again, under the sanitizers and valgrind:
#   1. every test of an AddressSanitizer + UndefinedBehaviorSanitizer build,
#      leak checking on. tclsh itself is not built with ASan, so the tests
#      that run it get the ASan runtime preloaded;
#   2. the thread test under ThreadSanitizer;
#   3. the Tcl tests under valgrind memcheck, against the ordinary build
#      (which must be built already), except limits.test, whose 100 MB
#      documents are out of memcheck's reach in time; they run under ASan
#      in step 1.
# Prints one line per step and exits non-zero when any step failed.
# SANITIZE_VALGRIND=0 leaves out step 3, which takes minutes even on a
# fast machine; CI runs steps 1 and 2 only.
#
#   tests/sanitize.sh [BUILD]     BUILD: the ordinary build tree (default build)
set -u

src=$(cd "$(dirname "$0")/.." && pwd)
plain=$(cd "${1:-$src/build}" && pwd)
asan=${SANITIZE_BUILD:-$src/build-asan}
tsan=${TSAN_BUILD:-$src/build-tsan}
cxx=${CXX:-c++}
jobs=$(nproc 2>/dev/null || echo 2)
status=0
mkdir -p "$asan" "$tsan"

# ---- 1. ASan + UBSan
if cmake -S "$src" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DSPRAX_SANITIZE=ON >"$asan/sanitize-configure.log" 2>&1 &&
   cmake --build "$asan" -j "$jobs" >"$asan/sanitize-build.log" 2>&1; then
  export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  # print_suppressions=0: a summary on stderr would fail Tcl pipelines.
  export LSAN_OPTIONS=suppressions=$src/tests/lsan.supp:print_suppressions=0
  # The C++ tests are the executables named *_test; the others run tclsh.
  # The fuzz smoke test builds its own clang tree and runs in `make fuzz-smoke`.
  (cd "$asan" && ctest -j "$jobs" --output-on-failure -R '_test$') >"$asan/sanitize-cpp.log" 2>&1
  cpp=$?
  (cd "$asan" && LD_PRELOAD=$($cxx -print-file-name=libasan.so) \
     ctest -j "$jobs" --output-on-failure -E '_test$|^fuzz_smoke$') >"$asan/sanitize-tcl.log" 2>&1
  tcl=$?
  unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
  for part in cpp tcl; do
    eval rc=\$$part
    summary=$(grep -E 'tests passed|No tests were found' "$asan/sanitize-$part.log" | tail -1)
    if [ "$rc" = 0 ]; then
      echo "sanitize: ASan+UBSan $part tests: ok, $summary"
    else
      echo "sanitize: ASan+UBSan $part tests: FAILED, $summary (see $asan/sanitize-$part.log)"
      grep -E 'ERROR: |runtime error|SUMMARY: |\(Failed\)' "$asan/sanitize-$part.log" | head -20
      status=1
    fi
  done
else
  echo "sanitize: ASan+UBSan build FAILED (see $asan/sanitize-*.log)"
  status=1
fi

# ---- 2. TSan
if cmake -S "$src" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
     -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
     >"$tsan/sanitize-configure.log" 2>&1 &&
   cmake --build "$tsan" -j "$jobs" --target engine_threads_test >"$tsan/sanitize-build.log" 2>&1; then
  if TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$tsan/tests/engine_threads_test" \
       >"$tsan/sanitize-threads.log" 2>&1; then
    echo "sanitize: TSan thread test: ok, $(grep -c '^\[       OK \]' "$tsan/sanitize-threads.log") passed"
  else
    echo "sanitize: TSan thread test: FAILED (see $tsan/sanitize-threads.log)"
    grep -E 'WARNING: ThreadSanitizer|SUMMARY: |Failure' "$tsan/sanitize-threads.log" | head -20
    status=1
  fi
else
  echo "sanitize: TSan build FAILED (see $tsan/sanitize-*.log)"
  status=1
fi

# ---- 3. valgrind over the Tcl tests
logs=$plain/valgrind
rm -rf "$logs"
mkdir -p "$logs"
if [ "${SANITIZE_VALGRIND:-1}" = 0 ]; then
  echo "sanitize: valgrind Tcl tests: left out (SANITIZE_VALGRIND=0)"
elif ! command -v valgrind >/dev/null; then
  echo "sanitize: valgrind: FAILED, not installed"
  status=1
else
  # Only tclsh is traced: the helpers some tests start are not ours.
  TCLLIBPATH=$plain valgrind --trace-children=yes \
    --trace-children-skip='*/script,*/sleep,*/sh,*/dash,*/bash,*/cat,*/env,*/cmake' \
    --leak-check=full --errors-for-leak-kinds=definite \
    --num-callers=40 --suppressions="$src/tests/valgrind.supp" --log-file="$logs/%p.log" \
    "${TCLSH:-tclsh8.6}" "$src/tests/all.tcl" -notfile limits.test >"$logs/tests.out" 2>&1
  rc=$?
  processes=$(ls "$logs"/*.log | wc -l)
  bad=$(grep -l -E 'ERROR SUMMARY: [1-9]' "$logs"/*.log)
  errors=$(cat "$logs"/*.log | sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' | awk '{s += $1} END {print s + 0}')
  suppressed=$(cat "$logs"/*.log | sed -n 's/.*(suppressed: \([0-9]*\) from.*/\1/p' | awk '{s += $1} END {print s + 0}')
  totals=$(grep -E '^all.tcl:' "$logs/tests.out" | tail -1)
  if [ "$rc" = 0 ] && [ -z "$bad" ]; then
    echo "sanitize: valgrind Tcl tests: ok, $processes processes, $errors errors, $suppressed suppressed; $totals"
  else
    echo "sanitize: valgrind Tcl tests: FAILED (exit $rc), $errors errors in: $bad; $totals"
    for f in $bad; do grep -E '^==[0-9]+== [A-Z]|^==[0-9]+==    (at|by) ' "$f" | head -30; done
    status=1
  fi
fi
exit $status
