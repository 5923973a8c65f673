#!/usr/bin/env bash
# The C++ sources are formatted as .clang-format says: clang-format would
# change nothing. In a git checkout the tracked files are checked; in an
# exported tree (no .git), the sources under the project's folders.
set -euo pipefail
cd "$(dirname "$0")/../.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.cc' '*.h' '*.hpp')
else
    mapfile -t files < <(find bench cli core encoder reader tests tools ui -type f \
        \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -not -path '*/node_modules/*' | sort)
fi
[ "${#files[@]}" -gt 0 ] || { echo "05-format: no C++ files found" >&2; exit 1; }
clang-format --dry-run --Werror "${files[@]}"
echo "05-format: ${#files[@]} files formatted as .clang-format says"
