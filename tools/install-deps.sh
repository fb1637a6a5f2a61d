#!/usr/bin/env bash
# Installs what building and testing mtlmerge needs, when it is missing.
# Extra Debian packages may be named as arguments.
set -euo pipefail

# ntfs-3g: the tests compare the reading order with a real NTFS volume's.
packages=(cmake g++ make ninja-build libgtest-dev libgmock-dev libbenchmark-dev strace groff-base ntfs-3g "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
