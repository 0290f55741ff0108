#!/usr/bin/env bash
# Installs the build's packages (Debian 12, as root) and Rubber Band 4, builds every deliverable in
# Release and installs the VST3 into ~/.vst3 and the LV2 into ~/.lv2.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source libfftw3-dev libsamplerate0-dev libsodium-dev libgtest-dev libbenchmark-dev
    libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev libfreetype6-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev
    libxrender-dev libgl1-mesa-dev xvfb xauth
    python3 openssl ca-certificates util-linux patch
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]} (run as root to install them)" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir=${TRILLITH_BUILD_DIR:-build}
jobs=${TRILLITH_JOBS:-$(nproc)}
# Rubber Band 4 (the live pitch shifter) comes from Debian's testing suite.
cmake/fetch-rubberband.sh "$build_dir/rubberband"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$jobs" ${TRILLITH_TARGETS:-}

if [ "${TRILLITH_NO_INSTALL:-0}" != "1" ]; then
    cmake/install-bundles.sh "$build_dir"
    echo "Standalone: $build_dir/Trillith_artefacts/Release/Standalone/Trillith"
fi
