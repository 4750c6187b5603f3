#!/usr/bin/env bash
# The manual pages format without a groff warning, carry the release, and
# document what the programs accept: every option that --help names, every
# kind name of tav_hostids, the exit statuses and the environment variables.
# $1 build folder, $2 version.
source "$(dirname "$0")/common.sh"
build=$1 version=$2

# page_text <page>: the page formatted as plain ASCII text.
page_text() {
  groff -man -Tascii -P-cbou "$1" 2>/dev/null
}

for tool in get_hostid tav_hostids; do
  page=$build/man/$tool.1
  [ -f "$page" ] || fail "$page not built"
  warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on $tool.1"
  [ -z "$warnings" ] || fail "groff warns about $tool.1: $warnings"
  grep -q "^\.TH ${tool^^} 1 .*Tessane HostID Tool $version" "$page" || fail "$tool.1 does not carry release $version"
  text=$(page_text "$page")
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
    grep -qx "$section" <<< "$text" || fail "$tool.1 has no $section section"
  done
  for var in DISPLAY WAYLAND_DISPLAY GCE_METADATA_HOST TAV_DEBUG_GC TAV_GOOGLE_CLOUD; do
    grep -qw "$var" <<< "$text" || fail "$tool.1 does not mention $var"
  done
  help=$("$build/bin/$tool" --help)
  for option in $(grep -oE '(^|[][ ,|])--?[a-z][a-z-]*' <<< "$help" | sed 's/^[][ ,|]//' | sort -u); do
    grep -qe "$option" <<< "$text" || fail "$tool.1 does not document $option, which --help names"
  done
done

# Exit statuses and kinds, as the programs define them.
text=$(page_text "$build/man/get_hostid.1")
for status in 3 4 12 155; do
  sed -n '/^EXIT STATUS/,/^ENVIRONMENT/p' <<< "$text" | grep -E "^ +$status\b" > /dev/null ||
    fail "get_hostid.1 does not list exit status $status"
done
text=$(page_text "$build/man/tav_hostids.1")
for status in 0 1 2; do
  sed -n '/^EXIT STATUS/,/^ENVIRONMENT/p' <<< "$text" | grep -E "^ +$status\b" > /dev/null ||
    fail "tav_hostids.1 does not list exit status $status"
done
"$build/bin/tav_hostids" --help | sed -n 's/^  \([a-z0-9]\+\) \+\([0-9]\+\)$/\1 \2/p' |
  while read -r name number; do
    grep -qE "\b$name\b.*\($number\b" <<< "$(tr '\n' ' ' <<< "$text" | sed 's/  */ /g; s/),/),\n/g')" ||
      fail "tav_hostids.1 does not list kind $name ($number)"
  done
echo "PASS"
