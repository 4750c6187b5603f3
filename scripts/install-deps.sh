#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing.
set -euo pipefail

packages=(
  cmake make g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libxcb1-dev libxau-dev libssl-dev
  xvfb xauth xclip xsel xdotool x11-utils x11-apps imagemagick zenity xterm
  iproute2 util-linux procps hyperfine
  libwayland-dev libwayland-bin wayland-protocols wl-clipboard
  sway weston kwin-wayland mutter xwayland dbus dbus-x11
  xfce4-settings xfce4-clipman trayer clipit parcellite
  lintian groff-base man-db dpkg-dev fakeroot file python3 libcap2-bin
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
