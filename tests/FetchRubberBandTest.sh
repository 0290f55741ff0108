#!/usr/bin/env bash
# The Rubber Band fetch: a folder that holds the library is left alone (no network
# needed), and without the archive the build stops with one sentence that says
# what was tried and what to install instead.
set -uo pipefail
script=$1
have=$2 # a folder the build has filled

fail() { echo "FAIL: $*" >&2; exit 1; }

unshare -n true 2>/dev/null || { echo "no network namespaces here: skipped"; exit 77; }

out=$(unshare -n "$script" "$have" 2>&1) || fail "a filled folder was fetched again: $out"
[ -z "$out" ] || fail "a filled folder printed: $out"

empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
err=$(unshare -n "$script" "$empty/rb" 2>&1 >/dev/null)
rc=$?
[ $rc -ne 0 ] || fail "no archive, yet the fetch succeeded"
[ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "more than one line: $err"
case "$err" in
    "Rubber Band 4 could not be had: tried librubberband-dev 4.0 or later from "*"testing"*"sid"*"; install librubberband-dev 4.0 or later"*) ;;
    *) fail "unexpected sentence: $err" ;;
esac
[ ! -e "$empty/rb/root/usr/include" ] || fail "something was unpacked"
echo "ok"
