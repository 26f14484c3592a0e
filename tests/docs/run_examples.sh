#!/bin/sh
# run_examples.sh <tandemoor> <examples folder>
# Runs every *.lua of the folder with no input (the call ends at the first key wait) in a
# fresh copy of the folder, and fails when one gives a script error ("ZEL error" on the
# console or a zelerr.log line), an error line, or an exit code other than 0.
set -u
bin=$1
src=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cp -R "$src"/. "$work"/ && cd "$work" || exit 1

status=0
count=0
for script in *.lua; do
    [ -f "$script" ] || continue
    count=$((count + 1))
    out=$(timeout 30 "$bin" "$script" </dev/null 2>&1)
    rc=$?
    if [ "$rc" -ne 0 ] || [ -s zelerr.log ] ||
       printf '%s\n' "$out" | grep -q -e 'ZEL error' -e '>> Error:'; then
        echo "FAIL: $script (exit code $rc)"
        printf '%s\n' "$out"
        [ -f zelerr.log ] && cat zelerr.log
        status=1
    fi
    rm -f zelerr.log
done
if [ "$count" -eq 0 ]; then
    echo "FAIL: no example scripts in $src"
    exit 1
fi
echo "$count example scripts ran"
exit $status
