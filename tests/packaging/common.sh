# Shared by the packaging tests: failure and skip, a scratch folder removed
# at exit, and the checks run on an installed library prefix.
#
# With pipefail, `producer | grep -q` can fail although grep matched: grep
# stops reading at its first match and the producer dies of SIGPIPE. The
# scripts therefore write `| grep ... > /dev/null`, which reads everything.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit 77
}

# scratch: a fresh folder in $work, removed when the script ends.
work=$(mktemp -d /tmp/hostid-packaging-XXXXXX)
cleanup_steps=("rm -rf '$work'")
run_cleanup() {
  local i
  for ((i = ${#cleanup_steps[@]} - 1; i >= 0; i--)); do eval "${cleanup_steps[i]}" || true; done
}
trap run_cleanup EXIT
# A test stopped by a signal still cleans up (the EXIT trap runs on exit).
trap 'exit 143' TERM
trap 'exit 130' INT

# expect_equal <what> <expected> <actual>
expect_equal() {
  [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

# needed_libs <ELF file>: its DT_NEEDED entries, one per line.
needed_libs() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
}

# build_and_run_consumers <source dir> <prefix> <libdir> <version> <pkg-config path>
# Builds the outside C program against the libraries installed under
# <prefix> three ways (pkg-config with the shared libraries, pkg-config with
# the static archives and their private dependencies, CMake packages) and
# runs each; every run must print what the installed tav_hostids prints for
# the user kind.
build_and_run_consumers() {
  local source=$1 prefix=$2 libdir=$3 version=$4 pcpath=$5
  local consumer=$source/tests/packaging/consumer
  local want
  want=$("$prefix/bin/tav_hostids" user) || fail "installed tav_hostids user failed"
  local cc=${CC:-cc}
  local pc="env PKG_CONFIG_PATH=$pcpath pkg-config"
  local run="env -u DISPLAY -u WAYLAND_DISPLAY LD_LIBRARY_PATH=$libdir"

  expect_equal "pkg-config version of tav" "$version" "$($pc --modversion tav)"
  expect_equal "pkg-config version of tessane-clipboard" "$version" "$($pc --modversion tessane-clipboard)"

  # Shared libraries through pkg-config.
  # shellcheck disable=SC2046
  $cc -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$work/consumer_shared" "$consumer/consumer.c" \
    $($pc --cflags --libs tav tessane-clipboard) || fail "consumer does not build with pkg-config"
  needed_libs "$work/consumer_shared" | grep -x 'libtav.so.1' > /dev/null || fail "pkg-config build does not need libtav.so.1"
  needed_libs "$work/consumer_shared" | grep -x 'libtessane-clipboard.so.1' > /dev/null ||
    fail "pkg-config build does not need libtessane-clipboard.so.1"
  expect_equal "pkg-config (shared) consumer output" "$want" "$($run "$work/consumer_shared")"

  # The static archives, with what the .pc files say they need besides.
  local static_libs
  static_libs=$($pc --static --libs tav tessane-clipboard)
  static_libs=$(echo " $static_libs " | sed -e "s| -ltav | $libdir/libtav.a |" \
                                           -e "s| -ltessane-clipboard | $libdir/libtessane-clipboard.a |")
  # shellcheck disable=SC2046,SC2086
  $cc -std=c11 -Wall -Werror -o "$work/consumer_static" "$consumer/consumer.c" \
    $($pc --cflags tav tessane-clipboard) $static_libs ||
    fail "consumer does not link with the static archives and the .pc files' private dependencies"
  if needed_libs "$work/consumer_static" | grep 'libtav\|libtessane' > /dev/null; then
    fail "static consumer still needs a shared library of ours"
  fi
  expect_equal "pkg-config (static) consumer output" "$want" "$($run "$work/consumer_static")"

  # CMake packages, with the exact version asked for; CMake's own run path
  # finds the libraries.
  cmake -S "$consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DWANT_VERSION="$version" \
    > "$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "CMake consumer does not configure"; }
  cmake --build "$work/cmake" > "$work/cmake-build.log" 2>&1 ||
    { cat "$work/cmake-build.log"; fail "CMake consumer does not build"; }
  expect_equal "CMake consumer output" "$want" \
    "$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/cmake/consumer")"

  # The version files refuse another major version.
  local other_major=$((${version%%.*} + 1)).0
  if cmake -S "$consumer" -B "$work/cmake-other" -DCMAKE_PREFIX_PATH="$prefix" \
       -DWANT_VERSION="$other_major" > "$work/cmake-other.log" 2>&1; then
    fail "find_package accepted version $other_major for an installed $version"
  fi
  rm -rf "$work/cmake" "$work/cmake-other" "$work"/consumer_*
}
