#!/usr/bin/env bash
# Runs every check and test of the project after `make build`: formatting and lint, the type check,
# the GoogleTest suites (CTest; again built with ASan + UBSan in build-sanitize), the web unit tests
# (Vitest) and the end-to-end tests (node --test).
# Ends with one summary line: "tests: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
export NO_COLOR=1 FORCE_COLOR=0
logs=$(mktemp -d)
passed=0
failed=0
failures=()

stage() { # name, command...
  local name=$1
  shift
  echo "== $name"
  if "$@" >"$logs/$name.log" 2>&1; then
    tail -n 4 "$logs/$name.log"
    return 0
  fi
  cat "$logs/$name.log" | tail -n 80
  failures+=("$name")
  return 1
}

count() { # log, pass-regex, fail-regex (each matching one number)
  local p f
  p=$(grep -aoE "$2" "$1" | grep -oE '[0-9]+' | tail -n 1)
  f=$(grep -aoE "$3" "$1" | grep -oE '[0-9]+' | tail -n 1)
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
}

check() { # a check that counts as one test
  if stage "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

check clang-format bash -c "git ls-files -z -- '*.cpp' '*.hpp' | xargs -0 -r clang-format --dry-run --Werror"
check typecheck bash -c "cd web && npx tsc --noEmit -p tsconfig.json"
check eslint bash -c "cd web && npx eslint . && npx prettier --check . && npm run --silent lint:tools && cd ../tests && ../web/node_modules/.bin/prettier --config ../web/.prettierrc.json --check ."

ctest_failed=0
ctest_count() { # log of a ctest run; leaves that run's failures in ctest_failed
  local t
  ctest_failed=$(grep -aoE '[0-9]+ tests failed out of' "$1" | grep -oE '^[0-9]+')
  t=$(grep -aoE 'tests failed out of [0-9]+' "$1" | grep -oE '[0-9]+$')
  failed=$((failed + ${ctest_failed:-0}))
  passed=$((passed + ${t:-0} - ${ctest_failed:-0}))
}

stage ctest ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 300
ctest_count "$logs/ctest.log"

# The same suites built with AddressSanitizer + UndefinedBehaviorSanitizer in their own folder
# (only the test binaries, from the web/dist built above): the first report aborts its test, and
# leaks are reported when each test process exits. CTest keeps every test's output, passed or not,
# in LastTest.log: a report from a process whose exit status nobody checks fails the run too.
# A failed build counts as one failed test.
SANITIZE_BUILD=${SANITIZE_BUILD:-build-sanitize}
sanitize_config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DTAVRIN_SANITIZE=ON
  -DTAVRIN_WEB_BUILD=OFF)
if stage sanitize-build bash -c 'cmake -S . -B "$0" "${@:1}" >/dev/null && cmake --build "$0" --target unit_tests -j "$(nproc)"' \
  "$SANITIZE_BUILD" "${sanitize_config[@]}"; then
  stage ctest-sanitize env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1 \
    UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$SANITIZE_BUILD" --output-on-failure -j "$(nproc)" --timeout 300
  ctest_count "$logs/ctest-sanitize.log"
  report='^==[0-9]+==ERROR: [A-Za-z]+Sanitizer|: runtime error: '
  if grep -aqE "$report" "$SANITIZE_BUILD/Testing/Temporary/LastTest.log"; then
    grep -aE "$report" "$SANITIZE_BUILD/Testing/Temporary/LastTest.log" | head -n 5
    [[ " ${failures[*]} " == *" ctest-sanitize "* ]] || failures+=(ctest-sanitize)
    # counted already when its test failed; not so when it came from a process nobody checks
    [ "${ctest_failed:-0}" -gt 0 ] || failed=$((failed + 1))
  fi
else
  failed=$((failed + 1))
fi

stage vitest bash -c "cd web && npx vitest run"
count "$logs/vitest.log" 'Tests +([0-9]+ failed \| )?[0-9]+ passed' 'Tests +[0-9]+ failed'

stage backend node --test --test-reporter=tap tests/backend/
p=$(grep -aoE '^# pass [0-9]+' "$logs/backend.log" | grep -oE '[0-9]+' | tail -n 1)
f=$(grep -aoE '^# fail [0-9]+' "$logs/backend.log" | grep -oE '[0-9]+' | tail -n 1)
passed=$((passed + ${p:-0}))
failed=$((failed + ${f:-0}))

if ls tests/e2e/*.test.mjs >/dev/null 2>&1; then
  stage e2e node --test --test-concurrency=1 --test-reporter=tap tests/e2e/
  p=$(grep -aoE '^# pass [0-9]+' "$logs/e2e.log" | grep -oE '[0-9]+' | tail -n 1)
  f=$(grep -aoE '^# fail [0-9]+' "$logs/e2e.log" | grep -oE '[0-9]+' | tail -n 1)
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
fi

echo
[ "${#failures[@]}" -eq 0 ] || echo "failed stages: ${failures[*]} (logs in $logs)"
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "${#failures[@]}" -eq 0 ]
