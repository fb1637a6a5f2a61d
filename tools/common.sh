# Sourced by every build and test script: strict mode, the project root as
# the working folder, what building needs installed when it is missing (plus
# the Debian packages the script names in EXTRA_PACKAGES), and the job count.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
tools/install-deps.sh ${EXTRA_PACKAGES:-}
jobs=$(nproc)

# Configures the preset's build tree (build-PRESET/) and builds the targets
# named after it (all of them when none are).
build_preset() {
  local preset=$1
  shift
  cmake --preset "$preset" "${configure_options[@]}" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" -j "$jobs" --target "$@"
  else
    cmake --build --preset "$preset" -j "$jobs"
  fi
}
# The test scripts build with warnings as errors, so that a new warning fails
# CI; scripts that only build and run the tool empty this and leave the
# setting as the build tree has it.
configure_options=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
