#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing:
# the charting library is shipped with the web page, Chromium and its driver
# run the browser tests, and the font draws the page's Chinese labels.
set -euo pipefail
packages=(
  g++ make pkg-config
  libboost-dev libboost-iostreams-dev libboost-system-dev
  rapidjson-dev libgtest-dev
  libcurl4-openssl-dev libssl-dev openssl
  libsqlite3-dev libargon2-dev
  libjs-chart.js
  chromium chromium-driver fonts-wqy-microhei
  tzdata
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
