#!/usr/bin/env bash
# Sets up, builds and runs every test suite: the core's tests (also under
# AddressSanitizer and UndefinedBehaviorSanitizer), the page's model tests
# and the end-to-end tests. Ends with one line "N passed, N failed".
# VL_TEST_TSAN=1 adds the threaded core suites under ThreadSanitizer (a
# third build, so not part of the default run).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
bash scripts/build.sh || { echo "0 passed, 1 failed"; exit 1; }
bash scripts/build.sh asan || { echo "0 passed, 1 failed"; exit 1; }
if [ "${VL_TEST_TSAN:-0}" = 1 ]; then
  bash scripts/build.sh tsan || { echo "0 passed, 1 failed"; exit 1; }
fi

passed=0
failed=0
log=$(mktemp -d)

count_ctest() {  # file
  local line p f
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -1)
  if [ -z "$line" ]; then failed=$((failed + 1)); return; fi
  f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  p=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + p - f))
  failed=$((failed + f))
}
count_node() {  # file
  local p f
  p=$(grep -E '^# pass [0-9]+' "$1" | tail -1 | awk '{print $3}')
  f=$(grep -E '^# fail [0-9]+' "$1" | tail -1 | awk '{print $3}')
  if [ -z "$p" ]; then failed=$((failed + 1)); return; fi
  passed=$((passed + p))
  failed=$((failed + ${f:-0}))
}

echo "== core tests" >&2
(cd build && ctest --output-on-failure -j2 --timeout 600) 2>&1 | tee "$log/ctest.txt" >&2
count_ctest "$log/ctest.txt"

echo "== core tests under ASan/UBSan" >&2
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j2 --timeout 900) 2>&1 \
  | tee "$log/ctest-asan.txt" >&2
count_ctest "$log/ctest-asan.txt"

if [ "${VL_TEST_TSAN:-0}" = 1 ]; then
  echo "== threaded core suites under TSan" >&2
  # The suites whose units run their own threads.
  (cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j2 --timeout 900 \
    -R '^(Listing|Search|SearchService|Measure|MeasureService|Bridge|HeadlessHost|Windows|Volumes|Workers|Jobs|Remove|Transfer|Walker)\.') 2>&1 | tee "$log/ctest-tsan.txt" >&2
  count_ctest "$log/ctest-tsan.txt"
fi

if compgen -G "tests/web/*.test.js" >/dev/null; then
  echo "== page model tests" >&2
  node --test tests/web/ 2>&1 | tee "$log/web.txt" >&2
  count_node "$log/web.txt"
fi

if compgen -G "tests/e2e/*.test.js" >/dev/null || compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
  echo "== end-to-end tests" >&2
  VL_BUILD="$PWD/build" node --test --test-concurrency=1 tests/e2e/ 2>&1 | tee "$log/e2e.txt" >&2
  count_node "$log/e2e.txt"
fi

rm -rf "$log"
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
