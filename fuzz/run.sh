#!/bin/sh
# Runs fuzz targets one after another: fuzz/run.sh <build folder> <seconds> <target>...
# Each starts from a working copy of its corpus (<build>/fuzz/work/<target>, seeded from
# fuzz/corpus/<target>); findings go to <build>/fuzz/findings/<target>/. Add an input that
# found a fault to fuzz/corpus/<target>/ once it is fixed, so the replay test keeps it.
# A target that finds a fault does not stop the others: the run goes on, then names the
# targets that found one and fails.
set -u
build=$(cd "$1" && pwd) || exit 2  # absolute: some targets change folder
seconds=$2; shift 2
src=$(cd "$(dirname "$0")" && pwd)
failed=""
for t in "$@"; do
  work=$build/fuzz/work/$t; found=$build/fuzz/findings/$t
  mkdir -p "$work" "$found"
  cp -n "$src/corpus/$t"/* "$work"/ 2>/dev/null || true
  case $t in msgapi) len=16384 ;; text) len=8192 ;; *) len=4096 ;; esac
  dict=; [ -f "$src/$t.dict" ] && dict=-dict=$src/$t.dict
  echo "== fuzz_$t for $seconds s"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=$len -print_final_stats=1 -close_fd_mask=1 \
    -artifact_prefix="$found/" $dict "$work" || failed="$failed $t"
done
if [ -n "$failed" ]; then
  echo "== faults found by:$failed (the inputs are in $build/fuzz/findings/<target>/)"
  exit 1
fi
