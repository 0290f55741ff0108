#!/usr/bin/env bash
# Installs what the build needs, builds every target (plug-ins in every format, tests,
# benchmark, gain stager, art generator), installs the plug-ins into a throwaway home and
# loads them from there as a host does, and runs the whole suite through ctest.
set -euo pipefail
cd "$(dirname "$0")"

build_dir=${TRILLITH_BUILD_DIR:-build}
TRILLITH_NO_INSTALL=1 TRILLITH_BUILD_DIR="$build_dir" ./build.sh

# The editor tests need a display; use a virtual one when there is none.
run=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    run=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi

# The install step, into a home of its own, and the installed bundles loaded, processed and
# their state restored, with nothing else on the plug-in paths.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" cmake/install-bundles.sh "$build_dir"
host_test=$(find "$build_dir/tests" -name trillith_host_test -type f -perm -u+x -print -quit)
HOME="$home" LV2_PATH="$home/.lv2" \
    TRILLITH_VST3_BUNDLE="$home/.vst3/Trillith.vst3" TRILLITH_LV2_BUNDLE="$home/.lv2/Trillith.lv2" \
    "${run[@]}" "$host_test" --gtest_filter='Formats/HostedPlugin.LoadsProcessesAndRestoresState/*:HostedPlugin.Lv2ManifestNamesTheAbsoluteUri'

"${run[@]}" ctest --test-dir "$build_dir" --output-on-failure -j "${TRILLITH_TEST_JOBS:-$(nproc)}"
