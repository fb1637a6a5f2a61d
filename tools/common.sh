# Sourced by every build and test script: strict mode, the project root as
# the working folder, what building needs installed when it is missing (plus
# the Debian packages the script names in EXTRA_PACKAGES), and the job count.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
tools/install-deps.sh ${EXTRA_PACKAGES:-}
jobs=$(nproc)

# Configures the preset's build tree and builds the targets named after it
# (all of them when none are).
build_preset() {
  local preset=$1
  shift
  cmake --preset "$preset" "${configure_options[@]}" >/dev/null
  local dir
  dir=$(preset_dir "$preset")
  if [ $# -gt 0 ]; then
    cmake --build "$dir" -j "$jobs" --target "$@"
  else
    cmake --build "$dir" -j "$jobs"
  fi
}
configure_options=()

# The build tree of a preset, as CMakePresets.json names it.
preset_dir() {
  case "$1" in
    release) echo build ;;
    *) echo "build-$1" ;;
  esac
}
