#!/usr/bin/env bash
# Checks that the C++ sources follow .clang-format, with the clang-format
# that tools/install-deps.sh installs (Debian's), and prints what it would
# change. The generated table platform/upper_case_table.inc is left as its
# generator writes it.
#
#   tools/check-format.sh          every tracked .cpp and .h file, whole
#   tools/check-format.sh BASE     only the lines changed since the commit BASE
#
# tools/test.sh runs it on every file, as its first stage.
source "$(dirname "$0")/common.sh"
base=${1:-}

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git work tree: nothing to check"
  exit 0
fi
if [ -n "$base" ]; then
  echo "== Formatting of the lines changed since ${base:0:12}"
  git cat-file -e "$base^{commit}" 2>/dev/null || { echo "no commit $base here" >&2; exit 1; }
  # Changes not yet committed count too: the work tree against the base.
  diff=$(git clang-format --binary "$(command -v clang-format)" --extensions cpp,h --diff "$base" -- || true)
  if grep -q '^diff --git' <<<"$diff"; then
    echo "$diff"
    echo "these lines do not follow .clang-format: git clang-format $base formats them" >&2
    exit 1
  fi
  echo "the changed lines follow .clang-format"
  exit 0
fi
echo "== Formatting of every tracked C++ file"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
unformatted=()
for file in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf '%s\n' "${unformatted[@]}"
  echo "${#unformatted[@]} of ${#files[@]} files do not follow .clang-format: clang-format -i formats them" >&2
  exit 1
fi
echo "all ${#files[@]} files follow .clang-format"
