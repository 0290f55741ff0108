#!/usr/bin/env bash
# The plug-in modules export their entry points only: a symbol of the code linked into
# them (Rubber Band, JUCE, the binary data, our own) that a module exports is bound, in a
# host that has loaded a library of the same name first, to the host's copy instead.
set -uo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

for module in "$@"; do
    [ -f "$module" ] || fail "no module $module"
    symbols=$(nm -D --defined-only "$module" | c++filt) || fail "nm could not read $module"
    leaked=$(grep -E ' (RubberBand|juce|trl|kestrun|BinaryData|KesNoticesData)::' <<<"$symbols" | head -5)
    [ -z "$leaked" ] || fail "$module exports $leaked"
done
echo "ok: $# modules export their entry points only"
