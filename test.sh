#!/usr/bin/env bash
# Builds and runs every test: the normal build, then AddressSanitizer +
# UndefinedBehaviorSanitizer, then the concurrency tests under ThreadSanitizer,
# then a short run of each fuzz target.
# Exits non-zero when any build or test fails.
set -uo pipefail
cd "$(dirname "$0")"

scripts/bootstrap || { echo "test.sh: bootstrap failed" >&2; exit 1; }

jobs=$(nproc)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
# JavaScriptCore is not instrumented: these silence reports from inside it only.
supp="$PWD/tests/sanitizers"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$supp/lsan.supp"
export TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$supp/tsan.supp"
export GTEST_COLOR=no

failed=()

run_preset() {
  local preset=$1
  echo "=== ${preset}: configure and build"
  # ./run.sh configures the default tree the same way, so that neither
  # rebuilds what the other built.
  if ! cmake --preset "$preset" -DCALM_WERROR=ON >"build-${preset}.log" 2>&1; then
    cat "build-${preset}.log"; failed+=("${preset} configure"); return
  fi
  if ! cmake --build --preset "$preset" -j "$jobs" >>"build-${preset}.log" 2>&1; then
    tail -n 200 "build-${preset}.log"; failed+=("${preset} build"); return
  fi
  echo "=== ${preset}: tests"
  local runner=()
  # ThreadSanitizer needs the address space without full randomisation.
  if [ "$preset" = tsan ] && command -v setarch >/dev/null; then runner=(setarch "$(uname -m)" -R); fi
  if ! "${runner[@]}" ctest --preset "$preset" -j "$jobs" --timeout 180; then
    failed+=("${preset} tests")
  fi
}

# The fuzz targets (clang) for a few seconds each; scripts/fuzz SECONDS runs
# them longer.
run_fuzz() {
  if ! command -v clang++ >/dev/null; then
    echo "=== fuzz: skipped, clang++ is not installed"; return
  fi
  echo "=== fuzz: configure and build"
  if ! cmake --preset fuzz -DCALM_WERROR=ON >build-fuzz.log 2>&1; then
    cat build-fuzz.log; failed+=("fuzz configure"); return
  fi
  if ! cmake --build --preset fuzz -j "$jobs" >>build-fuzz.log 2>&1; then
    tail -n 200 build-fuzz.log; failed+=("fuzz build"); return
  fi
  echo "=== fuzz: smoke runs"
  scripts/fuzz "${CALM_FUZZ_SECONDS:-5}" || failed+=("fuzz runs")
}

run_preset default
run_preset asan
run_preset tsan
run_fuzz

if [ ${#failed[@]} -ne 0 ]; then
  echo "test.sh: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "test.sh: all builds and tests passed"
