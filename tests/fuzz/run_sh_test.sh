#!/bin/sh
# run_sh_test.sh <fuzz/run.sh>: a target that finds a fault does not keep the later ones from
# running, and the run fails naming it. The targets here are stand-ins: one fails as a
# libFuzzer program does on a finding, the other notes that it ran.
set -u
run=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fuzz"
printf '#!/bin/sh\nexit 77\n' >"$work/fuzz/fuzz_first"
printf '#!/bin/sh\ntouch "%s/second-ran"\n' "$work" >"$work/fuzz/fuzz_second"
chmod +x "$work/fuzz/fuzz_first" "$work/fuzz/fuzz_second"
out=$(sh "$run" "$work" 1 first second 2>&1)
rc=$?
[ "$rc" -ne 0 ] || { echo "FAIL: the run passed though fuzz_first found a fault"; echo "$out"; exit 1; }
[ -f "$work/second-ran" ] || { echo "FAIL: fuzz_second did not run after fuzz_first's finding"; echo "$out"; exit 1; }
echo "$out" | grep -q "faults found by: first" || { echo "FAIL: the run does not name fuzz_first"; echo "$out"; exit 1; }
echo "ok"
