#!/usr/bin/env bash
# Checks the cross-built kinetrim.exe: it imports system DLLs only (no
# compiler runtime or zlib DLL that would be missing on Windows), and its
# dialog, icon group and version resources are the expected ones.
#   check_exe.sh path/to/kinetrim.exe
#   check_exe.sh path/to/kinetrim-cli.exe --imports-only
set -euo pipefail
exe=$1
imports_only=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
prefix=x86_64-w64-mingw32

allowed="advapi32.dll comctl32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll shell32.dll user32.dll"
imports=$($prefix-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$imports" ] || { echo "check_exe: no imports found in $exe" >&2; exit 1; }
status=0
for dll in $imports; do
    case " $allowed " in
        *" $dll "*) ;;
        *) echo "check_exe: $exe imports $dll, which Windows does not provide" >&2; status=1 ;;
    esac
done

if [ "$imports_only" = --imports-only ]; then
    [ "$status" = 0 ] && echo "check_exe: $(basename "$exe") imports ($(echo $imports)) as expected"
    exit $status
fi

# The resources as windres decompiles them, from the dialog on; icon image
# sizes in bytes are left out (the artwork has its own check).
actual=$($prefix-windres -i "$exe" -J coff -O rc | sed -n '/Type: dialog/,$p' | grep -v '^\s*$' |
    sed -E 's/, 0x[0-9a-fA-F]+L, ([0-9]+)/, \1/')
if ! diff -u "$here/expected_resources.rc" <(printf '%s\n' "$actual"); then
    echo "check_exe: the resources of $exe differ from expected_resources.rc" >&2
    status=1
fi
[ "$status" = 0 ] && echo "check_exe: imports ($(echo $imports)) and resources as expected"
exit $status
