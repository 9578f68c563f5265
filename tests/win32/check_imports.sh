#!/bin/bash
# Checks Windows programs for the production PCs (Windows 7 and later):
#   - every imported DLL and function is in tests/win32/windows7_imports.txt,
#     a list of system functions that Windows 7 already has (a function that
#     is missing there stops the program at load with "The procedure entry
#     point ... could not be located");
#   - no debug sections (the symbols go to a separate .debug file);
#   - address-space randomisation and no-execute data are on.
#
# Usage: tests/win32/check_imports.sh PROGRAM.exe...
#   OBJDUMP  the objdump that reads PE files (default x86_64-w64-mingw32-objdump,
#            which reads both 32- and 64-bit programs)
# Prints what is wrong and exits non-zero if anything is.
set -u
OBJDUMP=${OBJDUMP:-x86_64-w64-mingw32-objdump}
ALLOWED=$(dirname "$0")/windows7_imports.txt
[ $# -gt 0 ] || { echo "usage: $0 PROGRAM.exe..." >&2; exit 2; }
[ -r "$ALLOWED" ] || { echo "cannot read $ALLOWED" >&2; exit 2; }

status=0
for program in "$@"; do
    bad=0
    if ! headers=$("$OBJDUMP" -p "$program" 2>&1); then
        echo "$program: cannot be read: $headers"
        status=1
        continue
    fi
    # "DLL FUNCTION" per import; DLL names in capitals (the loader ignores case).
    imports=$(awk '/DLL Name:/ { dll = toupper($3); next }
                   /^\t[0-9a-f]+\t/ && dll { print dll, $NF }
                   /^$/ { }' <<<"$headers" | sort -u)
    if [ -z "$imports" ]; then
        echo "$program: no imports found (not a PE program?)"
        status=1
        continue
    fi
    unexpected=$(grep -v '^#' "$ALLOWED" | awk 'NF == 2 { print toupper($1), $2 }' | sort -u |
                 comm -13 - <(echo "$imports"))
    if [ -n "$unexpected" ]; then
        echo "$program: imports that are not known Windows 7 system functions:"
        sed 's/^/    /' <<<"$unexpected"
        bad=1
    fi
    debug=$("$OBJDUMP" -h "$program" | awk '$2 ~ /^\.debug/ { print $2 }' | tr '\n' ' ')
    if [ -n "$debug" ]; then
        echo "$program: debug sections: $debug"
        bad=1
    fi
    flags=$(awk '/^DllCharacteristics/ { print $2 }' <<<"$headers")
    if [ -z "$flags" ] || (( (16#$flags & 0x140) != 0x140 )); then
        echo "$program: DllCharacteristics ${flags:-?} lacks DYNAMIC_BASE (0x40) or NX_COMPAT (0x100)"
        bad=1
    fi
    [ $bad -eq 1 ] && status=1
    [ $bad -eq 0 ] && echo "$program: $(wc -l <<<"$imports") imports from $(cut -d' ' -f1 <<<"$imports" | sort -u | tr '\n' ' ')- all on Windows 7"
done
exit $status
