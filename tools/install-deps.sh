#!/usr/bin/env bash
# Installs what building and testing mtlmerge needs, when it is missing.
# Extra Debian packages may be named as arguments.
set -euo pipefail

# python3: the JSON tests read mtlinfo's documents with its json module;
# groff-base, dpkg-dev: the install test renders the manual pages and makes
# the Debian package; clang-format: the formatting check; ntfs-3g: the
# tests compare the reading order with a real NTFS volume's.
packages=(cmake g++ make ninja-build libgtest-dev libgmock-dev libbenchmark-dev strace groff-base python3 clang-format
  dpkg-dev ntfs-3g "$@")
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
