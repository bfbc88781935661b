#!/usr/bin/env bash
# Builds everything and runs every test suite: C++ (CTest: unit, service API, desktop under
# Xvfb) and JavaScript (Vitest: client unit, client integration against the real service,
# service channel tests, browser tests). Ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
bash scripts/setup.sh || { echo "0 passed, 1 failed"; exit 1; }

passed=0; failed=0
step_fail() { echo "test: $1 failed" >&2; failed=$((failed + 1)); }

# 1. Client build (the host embeds its output).
if ! npm run build -w client >build-client.log 2>&1; then
  cat build-client.log >&2; step_fail "client build"
fi

# 2. C++ build. Compiler cache entries are keyed relative to the checkout, so a fresh clone
# in another folder reuses them.
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=true
BUILD=${WENDRO_BUILD_DIR:-build}
if cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$BUILD.configure.log" 2>&1 &&
   cmake --build "$BUILD" -j"$(nproc)" >"$BUILD.build.log" 2>&1; then
  # 3. C++ tests.
  ctest --test-dir "$BUILD" --output-on-failure -j2 --timeout 600 2>&1 | tee ctest.log
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' ctest.log | tail -1)
  if [ -n "$line" ]; then
    total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
    bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed.*/\1/')
    passed=$((passed + total - bad)); failed=$((failed + bad))
  elif ! grep -q 'No tests were found' ctest.log; then
    step_fail "ctest"
  fi
else
  tail -50 "$BUILD.configure.log" "$BUILD.build.log" >&2; step_fail "C++ build"
fi
case $BUILD in /*) export WENDRO_BUILD_DIR=$BUILD ;; *) export WENDRO_BUILD_DIR=$ROOT/$BUILD ;; esac

# 4. JavaScript tests (one Vitest run over every project).
rm -f vitest-results.json
npx vitest run --reporter=default --reporter=json --outputFile.json=vitest-results.json
if [ -f vitest-results.json ]; then
  read -r vp vf < <(node -e 'const r=require("./vitest-results.json");
    // A file that failed to load counts as a failure even though it ran no test.
    const broken=r.testResults.filter(t=>t.status==="failed"&&t.assertionResults.length===0).length;
    console.log(r.numPassedTests, r.numFailedTests+broken)')
  passed=$((passed + vp)); failed=$((failed + vf))
else
  step_fail "vitest"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
