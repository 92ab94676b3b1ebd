#!/bin/bash
# Builds the libFuzzer targets (preset fuzz: clang, ASan, UBSan, no recovery) and runs each for
# a bounded time, all at once, starting from the committed corpus in fuzz/corpus/. Any
# finding fails the script; its input is left in build/fuzz/findings/. Prints the executions of
# each target. FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
targets=(parse_update_request skip_program_name run_update security_directory update_key)

# The build's own output only when it fails.
build_log=$(mktemp)
if ! { cmake --preset fuzz && cmake --build --preset fuzz; } >"$build_log" 2>&1; then
    cat "$build_log"
    rm -f "$build_log"
    exit 1
fi
rm -f "$build_log"

out=build/fuzz/runs
rm -rf "$out" build/fuzz/findings
mkdir -p "$out" build/fuzz/findings
pids=()
for target in "${targets[@]}"; do
    # New inputs go to a scratch corpus; the committed one is only read.
    mkdir -p "build/fuzz/corpus/$target"
    timeout $((seconds + 120)) "build/fuzz/fuzz/fuzz_$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -use_value_profile=1 -dict=fuzz/updater.dict -print_final_stats=1 \
        -artifact_prefix="build/fuzz/findings/$target-" \
        "build/fuzz/corpus/$target" "fuzz/corpus/$target" >"$out/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$target.log")
    if [ "$status" -ne 0 ]; then
        echo "fuzz: $target FAILED (status $status); see $out/$target.log and build/fuzz/findings/"
        grep -E 'ERROR|property broken|SUMMARY' "$out/$target.log" | head -5 || true
        failed=1
    else
        echo "fuzz: $target ok, ${runs:-?} executions in ${seconds} s"
    fi
done
exit "$failed"
