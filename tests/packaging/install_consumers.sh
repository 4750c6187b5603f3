#!/usr/bin/env bash
# `cmake --install` into a fresh prefix lays out the programs, libraries,
# headers, pkg-config and CMake files and manual pages; outside C programs
# build against that prefix (pkg-config shared and static, CMake) and run.
# DESTDIR stages an install under another root without touching the prefix.
# $1 build folder, $2 source folder, $3 library folder (relative), $4 version.
source "$(dirname "$0")/common.sh"
build=$1 source=$2 rel_libdir=$3 version=$4
major=${version%%.*}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || fail "cmake --install failed"
libdir=$prefix/$rel_libdir

for tool in get_hostid tav_hostids; do
  [ -x "$prefix/bin/$tool" ] || fail "bin/$tool not installed"
  expect_equal "$tool --version" "$tool (Tessane HostID Tool) $version" "$("$prefix/bin/$tool" --version)"
  [ -s "$prefix/share/man/man1/$tool.1.gz" ] || fail "man page $tool.1.gz not installed"
  zcmp "$prefix/share/man/man1/$tool.1.gz" "$build/man/$tool.1" || fail "installed $tool.1.gz differs from the built page"
done

for lib in tav tessane-clipboard; do
  [ -f "$libdir/lib$lib.so.$version" ] && [ ! -L "$libdir/lib$lib.so.$version" ] ||
    fail "lib$lib.so.$version is not a file in $rel_libdir"
  expect_equal "lib$lib.so.$major link" "lib$lib.so.$version" "$(readlink "$libdir/lib$lib.so.$major")"
  expect_equal "lib$lib.so link" "lib$lib.so.$major" "$(readlink "$libdir/lib$lib.so")"
  expect_equal "soname of lib$lib" "lib$lib.so.$major" \
    "$(readelf -d "$libdir/lib$lib.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
  [ -f "$libdir/lib$lib.a" ] || fail "lib$lib.a not installed"
  [ -f "$libdir/pkgconfig/$lib.pc" ] || fail "$lib.pc not installed"
  for f in "$lib-config.cmake" "$lib-config-version.cmake" "$lib-targets.cmake"; do
    [ -f "$libdir/cmake/$lib/$f" ] || fail "cmake/$lib/$f not installed"
  done
done
for header in "$source"/tav/include/*.h "$source"/clipboard/include/*.h; do
  cmp "$prefix/include/tessane/${header##*/}" "$header" || fail "include/tessane/${header##*/}"
done
grep -qx "prefix=$prefix" "$libdir/pkgconfig/tav.pc" || fail "tav.pc does not name the install prefix"

build_and_run_consumers "$source" "$prefix" "$libdir" "$version" "$libdir/pkgconfig"

# A staged install: everything under DESTDIR, the .pc files naming the final
# prefix.
final=/opt/tessane-hostid-staged-$$
DESTDIR=$work/stage cmake --install "$build" --prefix "$final" > "$work/stage.log" || fail "staged install failed"
[ -x "$work/stage$final/bin/get_hostid" ] || fail "DESTDIR install lacks bin/get_hostid"
[ ! -e "$final" ] || fail "DESTDIR install wrote into $final"
grep -qx "prefix=$final" "$work/stage$final/$rel_libdir/pkgconfig/tessane-clipboard.pc" ||
  fail "staged tessane-clipboard.pc does not name $final"
echo "PASS"
