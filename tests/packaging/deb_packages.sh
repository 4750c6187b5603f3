#!/usr/bin/env bash
# CPack builds the five Debian packages with the expected names, contents
# and dependencies (dpkg-shlibdeps plus the libcrypto package, which is
# loaded at run time); lintian finds no error in them. As root, the packages
# install with dpkg -i, work from /usr (the programs, the manual pages, an
# outside program built against the -dev packages), and remove and purge
# cleanly; they are purged at exit whatever happens.
# $1 build folder, $2 source folder, $3 library folder (relative), $4 version.
source "$(dirname "$0")/common.sh"
build=$1 source=$2 rel_libdir=$3 version=$4
major=${version%%.*}
debs=$work/debs

packages=(tessane-hostid "libtav$major" libtav-dev "libtessane-clipboard$major" libtessane-clipboard-dev)

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$debs" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
arch=$(dpkg --print-architecture)
files=()
for p in "${packages[@]}"; do
  deb=$debs/${p}_${version}_$arch.deb
  [ -f "$deb" ] || fail "package $p not built ($(ls "$debs"))"
  expect_equal "version of $p" "$version" "$(dpkg-deb -f "$deb" Version)"
  files+=("$deb")
done

# contents_of <package>: the paths it ships, without folders.
contents_of() {
  dpkg-deb -c "$debs/${1}_${version}_$arch.deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort
}
# expect_contents <package> <path>...: it ships exactly these, besides its
# copyright file and changelog.
expect_contents() {
  local p=$1; shift
  local want
  want=$(printf '%s\n' "$@" "/usr/share/doc/$p/copyright" "/usr/share/doc/$p/changelog.gz" | sort)
  local got
  got=$(contents_of "$p")
  [ "$want" = "$got" ] || { echo "expected:"; echo "$want"; echo "got:"; echo "$got"; fail "contents of $p"; }
}
lib=/usr/$rel_libdir
expect_contents tessane-hostid /usr/bin/get_hostid /usr/bin/tav_hostids \
  /usr/share/man/man1/get_hostid.1.gz /usr/share/man/man1/tav_hostids.1.gz
expect_contents "libtav$major" "$lib/libtav.so.$major" "$lib/libtav.so.$version"
expect_contents libtav-dev /usr/include/tessane/tav.h /usr/include/tessane/tav_explain.h "$lib/libtav.so" "$lib/libtav.a" \
  "$lib/pkgconfig/tav.pc" "$lib/cmake/tav/tav-config.cmake" "$lib/cmake/tav/tav-config-version.cmake" \
  "$lib/cmake/tav/tav-targets.cmake" $(contents_of libtav-dev | grep "cmake/tav/tav-targets-")
expect_contents "libtessane-clipboard$major" "$lib/libtessane-clipboard.so.$major" \
  "$lib/libtessane-clipboard.so.$version"
expect_contents libtessane-clipboard-dev /usr/include/tessane/clipboard.h "$lib/libtessane-clipboard.so" \
  "$lib/libtessane-clipboard.a" "$lib/pkgconfig/tessane-clipboard.pc" \
  "$lib/cmake/tessane-clipboard/tessane-clipboard-config.cmake" \
  "$lib/cmake/tessane-clipboard/tessane-clipboard-config-version.cmake" \
  "$lib/cmake/tessane-clipboard/tessane-clipboard-targets.cmake" \
  $(contents_of libtessane-clipboard-dev | grep "tessane-clipboard-targets-")

# Dependencies: found by dpkg-shlibdeps, plus the one it cannot see.
crypto_package=$(dpkg-query -S "$(realpath /usr/"$rel_libdir"/libcrypto.so.3)" 2>/dev/null | sed 's/[:,].*//') ||
  crypto_package=libssl3
depends_of() { dpkg-deb -f "$debs/${1}_${version}_$arch.deb" Depends | tr -d ' ' | tr ',' '\n' | sed 's/(.*//'; }
for p in "libtav$major" tessane-hostid; do
  depends_of "$p" | grep -x "$crypto_package" > /dev/null || fail "$p does not depend on $crypto_package"
  depends_of "$p" | grep -x libc6 > /dev/null || fail "$p lacks the dependencies dpkg-shlibdeps finds"
done
depends_of "libtessane-clipboard$major" | grep -x libxcb1 > /dev/null || fail "libtessane-clipboard$major does not depend on libxcb1"
# libwayland-client is loaded at run time too.
wayland_package=$(dpkg-query -S "$(realpath /usr/"$rel_libdir"/libwayland-client.so.0)" 2>/dev/null | sed 's/[:,].*//') ||
  wayland_package=libwayland-client0
for p in "libtessane-clipboard$major" tessane-hostid; do
  depends_of "$p" | grep -x "$wayland_package" > /dev/null || fail "$p does not depend on $wayland_package"
done
depends_of libtav-dev | grep -x "libtav$major" > /dev/null || fail "libtav-dev does not depend on libtav$major"
depends_of libtessane-clipboard-dev | grep -x "libtessane-clipboard$major" > /dev/null ||
  fail "libtessane-clipboard-dev does not depend on libtessane-clipboard$major"
for p in "libtav$major" "libtessane-clipboard$major"; do
  dpkg-deb -I "$debs/${p}_${version}_$arch.deb" shlibs | grep "^lib.* $major $p " > /dev/null || fail "$p has no shlibs entry"
done

# lintian takes a while: it reads the packages while they are installed.
command -v lintian > /dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
lintian --tag-display-limit 0 "${files[@]}" > "$work/lintian.log" 2>&1 &
lintian_pid=$!
cleanup_steps+=("kill $lintian_pid 2>/dev/null")
check_lintian() {
  wait "$lintian_pid" || true
  cat "$work/lintian.log"
  if grep -q '^E:' "$work/lintian.log"; then fail "lintian reports errors"; fi
}

if [ "$(id -u)" -ne 0 ]; then
  check_lintian
  skip "packages built and checked; installing them with dpkg -i needs root"
fi
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep ' installed$' > /dev/null; then
    check_lintian
    skip "packages built and checked; $p is installed on this system already, so the install test leaves it alone"
  fi
done

# dpkg_locked <args>: dpkg, waiting while another package manager holds its lock.
dpkg_locked() {
  local i
  for i in $(seq 1 90); do
    if dpkg "$@" > "$work/dpkg.log" 2>&1; then return 0; fi
    grep -qi 'lock' "$work/dpkg.log" || { cat "$work/dpkg.log"; return 1; }
    sleep 2
  done
  cat "$work/dpkg.log"
  return 1
}
cleanup_steps+=("dpkg_locked --purge ${packages[*]}")

dpkg_locked -i "${files[@]}" || fail "dpkg -i failed"
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" | grep ' installed$' > /dev/null || fail "$p is not installed after dpkg -i"
done
expect_equal "installed get_hostid --version" "get_hostid (Tessane HostID Tool) $version" "$(/usr/bin/get_hostid --version)"
expect_equal "installed tav_hostids --version" "tav_hostids (Tessane HostID Tool) $version" "$(/usr/bin/tav_hostids --version)"
# The exit status is the kind found.
text_output=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/get_hostid --text) || true
grep -q '^Your HostID is: ' <<< "$text_output" || fail "installed get_hostid --text printed: $text_output"
[ "$(man -w get_hostid)" = /usr/share/man/man1/get_hostid.1.gz ] || fail "man does not find get_hostid(1)"
ldconfig -p | grep "libtav.so.$major " > /dev/null || fail "libtav.so.$major is not in the loader cache"
build_and_run_consumers "$source" /usr "$lib" "$version" ""

dpkg_locked -r "${packages[@]}" || fail "dpkg -r failed"
for f in /usr/bin/get_hostid /usr/bin/tav_hostids "$lib/libtav.so.$major" "$lib/libtessane-clipboard.so.$major" \
         /usr/include/tessane "$lib/pkgconfig/tav.pc" "$lib/cmake/tav"; do
  [ ! -e "$f" ] || fail "$f is left after dpkg -r"
done
dpkg_locked --purge "${packages[@]}" || fail "dpkg --purge failed"
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -v 'not-installed' > /dev/null; then
    fail "$p is still known to dpkg after --purge"
  fi
done
check_lintian
echo "PASS"
