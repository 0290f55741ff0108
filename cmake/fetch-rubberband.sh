#!/usr/bin/env bash
# Fetches Debian's librubberband-dev (version 4 or later, which has the live pitch
# shifter) from the testing suite, or from sid when testing lacks it, and unpacks it
# into DEST. Debian 12 ships only version 3. The machine's own apt configuration is
# left untouched: apt runs on a private source list and private state folders under
# DEST, against the archive address and keyring of the machine's own Debian entry.
# Does nothing when DEST already holds a library with the live shifter.
set -euo pipefail

dest=${1:?usage: fetch-rubberband.sh DEST}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
root="$dest/root"
suites=(testing sid)

fail() {
    echo "Rubber Band 4 could not be had: $1; install librubberband-dev 4.0 or later (with librubberband.a) from Debian's testing suite by hand and unpack it into $root." >&2
    exit 1
}

library() {
    find "$root/usr/lib" -name librubberband.a -print -quit 2>/dev/null || true
}

has_live_shifter() {
    local lib
    lib=$(library)
    [ -n "$lib" ] && [ -f "$root/usr/include/rubberband/RubberBandLiveShifter.h" ] &&
        [ "$(nm -C --defined-only "$lib" 2>/dev/null | grep -cF 'RubberBand::RubberBandLiveShifter::shift(')" -gt 0 ]
}

if has_live_shifter; then
    exit 0
fi

for tool in apt-get dpkg-deb nm; do
    command -v "$tool" >/dev/null || fail "the command $tool is missing"
done

# The archive address and keyring of the machine's own Debian entry (deb822 or one-line form).
archive=
keyring=
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    read -r archive keyring < <(awk -v want="$codename" '
        function flush() { if (uri != "" && deb && hit && found == "") found = uri " " key; uri = ""; key = ""; deb = 0; hit = 0 }
        /^[[:space:]]*$/ { flush(); next }
        /^[[:space:]]*#/ { next }
        tolower($1) == "types:" { for (i = 2; i <= NF; ++i) if ($i == "deb") deb = 1 }
        tolower($1) == "uris:" { uri = $2 }
        tolower($1) == "suites:" { for (i = 2; i <= NF; ++i) if ($i == want) hit = 1 }
        tolower($1) == "signed-by:" { key = $2 }
        END { flush(); print found }' "$f") || true
    [ -n "$archive" ] && break
done
# An inline key block is not a file: fall back to Debian's own keyring then.
[[ "$keyring" == /* ]] || keyring=
if [ -z "$archive" ]; then
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        line=$(grep -E "^[[:space:]]*deb[[:space:]]" "$f" | grep -E "[[:space:]]$codename([[:space:]]|$)" | head -n 1) || true
        [ -n "$line" ] || continue
        keyring=$(sed -n 's/.*signed-by=\([^] ]*\).*/\1/p' <<<"$line")
        archive=$(sed -e 's/\[[^]]*\]//' <<<"$line" | awk '{ print $2 }')
        [ -n "$archive" ] && break
    done
fi
[ -n "$archive" ] || fail "this machine has no Debian source entry for \"$codename\" to take the archive's address from"
keyring=${keyring:-/usr/share/keyrings/debian-archive-keyring.gpg}
[ -f "$keyring" ] || fail "the archive keyring $keyring is missing (package debian-archive-keyring)"

arch=$(dpkg --print-architecture)
state="$dest/apt"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$dest/download"

tried=()
for suite in "${suites[@]}"; do
    echo "deb [signed-by=$keyring] $archive $suite main" >"$state/sources.list"
    apt=(apt-get -q
        -o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache"
        -o Dir::Cache::pkgcache="$state/cache/pkgcache.bin" -o Dir::Cache::srcpkgcache="$state/cache/srcpkgcache.bin"
        -o Dir::State::status=/dev/null -o APT::Architecture="$arch" -o APT::Architectures="$arch"
        -o APT::Sandbox::User="$(id -un)" -o Debug::NoLocking=true)
    if ! "${apt[@]}" update >"$state/update-$suite.log" 2>&1 || grep -q '^[WE]:' "$state/update-$suite.log"; then
        tried+=("$suite (not reached or not verified)")
        continue
    fi
    rm -f "$dest/download"/*.deb
    if ! (cd "$dest/download" && "${apt[@]}" download librubberband-dev) >"$state/download-$suite.log" 2>&1; then
        tried+=("$suite (no librubberband-dev)")
        continue
    fi
    deb=$(find "$dest/download" -name 'librubberband-dev_*.deb' -print -quit)
    version=$(dpkg-deb -f "$deb" Version)
    if ! dpkg --compare-versions "$version" ge 4.0; then
        tried+=("$suite (only $version)")
        continue
    fi
    rm -rf "$root"
    dpkg-deb -x "$deb" "$root"
    if has_live_shifter; then
        echo "Rubber Band $version from Debian $suite unpacked into $root"
        exit 0
    fi
    tried+=("$suite ($version has no live shifter)")
done
fail "tried librubberband-dev 4.0 or later from $archive, suites ${tried[*]}"
