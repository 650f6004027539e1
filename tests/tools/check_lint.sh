#!/usr/bin/env bash
# Usage: check_lint.sh format|shell|spdx SOURCE_DIR
# SPDX-License-Identifier: MIT
# format: clang-format-14 (the repo's .clang-format) would change no C++
#         file of the tree; to fix, run from the top of the tree:
#           clang-format-14 -i $(git ls-files '*.cpp' '*.h')
# shell:  shellcheck finds nothing of severity warning or above in the
#         shell scripts (sourced helpers are checked through their callers).
# spdx:   every source and script file (C++, CMake, Python, shell, awk, gdb
#         command files, templates, the linker's version script) carries
#         "SPDX-License-Identifier: MIT" among its first lines, after its
#         opening comment.
set -euo pipefail
mode=$1
cd "$2"

# Tracked files when this is a Git checkout, else everything in the tree but
# the build folders.
files() {  # PATTERN...
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -- "$@"
    else
        local args=() p
        for p in "$@"; do args+=(-o -name "$p"); done
        find . -path ./build -prune -o -path ./.git -prune -o \( -false "${args[@]}" \) -type f -print |
            sed 's|^\./||' | LC_ALL=C sort
    fi
}

need() {  # TOOL: exits with the skip status when TOOL is missing
    if ! command -v "$1" >/dev/null; then
        echo "$1 is not installed (scripts/install-deps lint)"
        exit 77
    fi
}

case $mode in
    format)
        need clang-format-14
        mapfile -t sources < <(files '*.cpp' '*.h')
        clang-format-14 --dry-run -Werror "${sources[@]}"
        echo "format: ${#sources[@]} C++ files as clang-format-14 writes them"
        ;;
    shell)
        need shellcheck
        scripts=()
        while IFS= read -r file; do
            first=
            IFS= read -r first <"$file" || true
            if [[ $first =~ ^#!.*sh ]]; then
                scripts+=("$file")
            fi
        done < <(files 'scripts/*' 'tests/tools/*' '.ci/*')
        shellcheck -x -S warning "${scripts[@]}"
        echo "shellcheck: ${#scripts[@]} scripts clean"
        ;;
    spdx)
        mapfile -t sources < <(files '*.cpp' '*.h' '*.py' '*.cmake' 'CMakeLists.txt' '*/CMakeLists.txt' \
            '*.sh' '*.awk' '*.gdb' '*.in' 'scripts/*' '.ci/*' 'zelk/zelk.map' | LC_ALL=C sort -u)
        missing=()
        for file in "${sources[@]}"; do
            head -n 8 "$file" | grep -q 'SPDX-License-Identifier: MIT' || missing+=("$file")
        done
        if [ ${#missing[@]} -gt 0 ]; then
            printf 'no "SPDX-License-Identifier: MIT" line after the opening comment: %s\n' "${missing[@]}"
            exit 1
        fi
        echo "spdx: ${#sources[@]} source and script files carry the MIT identifier"
        ;;
    *)
        echo "usage: check_lint.sh format|shell|spdx SOURCE_DIR" >&2
        exit 2
        ;;
esac
