#!/bin/sh
# Installs every Debian package that the build, the tests and the benchmarks need.
# Safe to run again: packages already present are left as they are.
set -eu

PACKAGES="
build-essential cmake ninja-build ccache pkg-config make git
qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-charts-dev qt6-5compat-dev
qt6-multimedia-dev qt6-svg-dev libgl-dev libqt6opengl6-dev
libgtest-dev libgmock-dev googletest libbenchmark-dev
libmicrohttpd-dev libxlsxwriter-dev python3-openpyxl sqlite3 unzip
libmodbus-dev python3-pymodbus python3-serial python3-serial-asyncio mbpoll socat python3-scapy tshark
libmuparser-dev curl fonts-dejavu-core chromium
qt6-translations-l10n xvfb poppler-utils imagemagick xdotool
libwmf-dev libwmf-bin libemf2svg-dev fonts-urw-base35
stress-ng nginx wrk busybox iproute2
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi

export DEBIAN_FRONTEND=noninteractive
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections 2>/dev/null || true
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
