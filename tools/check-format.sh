#!/usr/bin/env bash
# Checks every tracked C and C++ file against .clang-format and fails, naming them, on those the
# format would change; the files are left as they are. With --fix it formats those files in place.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

fix=0
case "${1:-}" in
    "") ;;
    --fix) fix=1 ;;
    *)
        echo "usage: $0 [--fix]" >&2
        exit 2
        ;;
esac

if ! command -v clang-format >/dev/null; then
    echo "clang-format is missing: tools/setup.sh installs it" >&2
    exit 1
fi

mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.hpp')

# One run over all of them: clang-format names each place it would change as FILE:LINE:COLUMN.
status=0
report="$(clang-format --dry-run -Werror "${files[@]}" 2>&1)" || status=$?
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*\[-Wclang-format-violations\]$/\1/p' <<<"$report" | sort -u)

if [ "$status" -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
    # Not a file to format but clang-format failing (an unreadable .clang-format, say).
    head -n 5 <<<"$report" >&2
    exit 1
fi

if [ ${#unformatted[@]} -eq 0 ]; then
    exit 0
fi

if [ "$fix" -eq 1 ]; then
    clang-format -i "${unformatted[@]}"
    printf 'formatted: %s\n' "${unformatted[@]}"
    exit 0
fi

echo "The format would change ${#unformatted[@]} file(s):" >&2
printf '  %s\n' "${unformatted[@]}" >&2
echo "Format them, in $root, with: clang-format -i ${unformatted[*]}" >&2
echo "(or run tools/check-format.sh --fix)" >&2
exit 1
