#!/usr/bin/env bash
# Runs every check and test of the project after `make build`: formatting and lint, the type check,
# the GoogleTest suites (CTest), the web unit tests (Vitest) and the end-to-end tests (node --test).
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

stage ctest ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 300
f=$(grep -aoE '[0-9]+ tests failed out of' "$logs/ctest.log" | grep -oE '^[0-9]+'); failed=$((failed + ${f:-0}))
t=$(grep -aoE 'tests failed out of [0-9]+' "$logs/ctest.log" | grep -oE '[0-9]+$'); passed=$((passed + ${t:-0} - ${f:-0}))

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
