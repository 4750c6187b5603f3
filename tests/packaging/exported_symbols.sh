#!/usr/bin/env bash
# Each shared library exports exactly the functions its public headers
# declare, nothing else (no internal _tav_/x11_ names, no C++ runtime
# instances); its soname carries the major version; libxcb is linked
# dynamically while libcrypto, loaded at run time, is not linked at all; and
# the static archives define the same public functions.
# $1 build library folder, $2 source folder, $3 version.
source "$(dirname "$0")/common.sh"
libs=$1 source=$2 version=$3
major=${version%%.*}

# declared_functions <include dir> <prefix>: names of the functions declared
# in the C headers there (comments stripped by the preprocessor), sorted.
declared_functions() {
  local header
  for header in "$1"/*.h; do
    ${CC:-cc} -fpreprocessed -dD -E -P -x c "$header"
  done | grep -v '^[[:space:]]*#' | grep -v 'typedef' |
    grep -oE "\b$2[A-Za-z0-9_]*[[:space:]]*\(" | sed 's/[[:space:](]//g' | sort -u
}

check_library() {
  local stem=$1 include=$2 prefix=$3
  local so=$libs/lib$stem.so.$version
  [ -f "$so" ] || fail "$so not built"
  local declared exported
  declared=$(declared_functions "$include" "$prefix")
  [ -n "$declared" ] || fail "no $prefix functions found in $include"
  exported=$(nm -D --defined-only "$so" | awk '{print $3}' | sort -u)
  if [ "$declared" != "$exported" ]; then
    echo "declared in $include:"; echo "$declared"
    echo "exported by lib$stem.so:"; echo "$exported"
    fail "lib$stem.so exports other names than its header declares"
  fi
  expect_equal "soname of lib$stem" "lib$stem.so.$major" \
    "$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
  if readelf -d "$so" | grep 'R.*PATH' > /dev/null; then fail "lib$stem.so carries a run path"; fi
  local in_archive
  in_archive=$(nm -g --defined-only "$libs/lib$stem.a" | awk 'NF == 3 {print $3}' | sort -u)
  local f
  for f in $declared; do
    grep -qx "$f" <<< "$in_archive" || fail "lib$stem.a does not define $f"
  done
}

check_library tav "$source/tav/include" tav_
check_library tessane-clipboard "$source/clipboard/include" clipboard_

if needed_libs "$libs/libtav.so.$version" | grep libcrypto > /dev/null; then
  fail "libtav links libcrypto; it is meant to load it on first use"
fi
needed_libs "$libs/libtessane-clipboard.so.$version" | grep -x 'libxcb.so.1' > /dev/null ||
  fail "libtessane-clipboard does not link libxcb dynamically"
echo "PASS"
