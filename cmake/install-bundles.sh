#!/usr/bin/env bash
# Installs the VST3 and the LV2 built in BUILD_DIR into ~/.vst3 and ~/.lv2 (of $HOME).
set -euo pipefail

build_dir=${1:?usage: install-bundles.sh BUILD_DIR}
artefacts="$build_dir/Trillith_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Trillith.vst3" "$HOME/.lv2/Trillith.lv2"
cp -r "$artefacts/VST3/Trillith.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Trillith.lv2" "$HOME/.lv2/"
echo "Installed $HOME/.vst3/Trillith.vst3 and $HOME/.lv2/Trillith.lv2"
