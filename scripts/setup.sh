#!/usr/bin/env bash
# Installs every Debian package that building, running and testing nyro needs.
# Safe to run again: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-format
  # the linker the test command uses: much quicker than ld for the many test programs
  lld
  # fuzzing (libFuzzer) and ThreadSanitizer builds
  clang-14 libclang-rt-14-dev
  # core libraries
  libsodium-dev libssl-dev libboost-dev nlohmann-json3-dev libqrencode-dev
  # media
  libavcodec-dev libavutil-dev libavformat-dev libswscale-dev libyuv-dev libpulse-dev ffmpeg
  # desktop
  libx11-dev libxext-dev libxfixes-dev libxdamage-dev libxtst-dev libxrandr-dev
  libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-randr0-dev libxcb-xfixes0-dev
  libxcb-xtest0-dev libxcb-render0-dev
  libsdl2-dev libsdl2-ttf-dev libgtk-3-dev libayatana-appindicator3-dev libnotify-dev fonts-noto-core
  # the globe and other pictographs the native window draws beside names
  fonts-noto-color-emoji
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-cryptography python3-spake2
  # zbarimg reads the account view's QR code back from a rendered frame
  zbar-tools
  xvfb xauth xclip xdotool x11-utils openbox pulseaudio pulseaudio-utils iproute2 util-linux
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  dbus-daemon desktop-file-utils xdg-utils libglib2.0-bin
  # the control centre's browser window, and the embedded page's browser tests (npm below)
  chromium nodejs
  # link fixtures: a DNS responder, a TLS front and a peer for the relay benchmark
  python3-dnslib socat curl
  # the glass-to-glass benchmark's peer pipeline
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  gstreamer1.0-libav gstreamer1.0-x
)

# Debian's npm conflicts with a nodejs that brings its own npm; it is needed only without one.
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "[setup] installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
