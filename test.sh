#!/usr/bin/env bash
# Installs what the build needs, builds the plug-in and the tests, and runs the
# whole suite through ctest.
set -euo pipefail
cd "$(dirname "$0")"

build_dir=${TRILLITH_BUILD_DIR:-build}
TRILLITH_NO_INSTALL=1 TRILLITH_TARGETS="--target trillith_tests trillith_host_test" \
    TRILLITH_BUILD_DIR="$build_dir" ./build.sh

# The editor tests need a display; use a virtual one when there is none.
run=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    run=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi
"${run[@]}" ctest --test-dir "$build_dir" --output-on-failure -j "${TRILLITH_TEST_JOBS:-$(nproc)}"
