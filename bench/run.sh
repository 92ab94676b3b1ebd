#!/bin/bash
# The benchmarks: the release exe's footprint, the wake-up latency and the overhead of a whole
# run under Wine against baselines, and the host core's figures. Prints a table and writes it
# to build/bench/results.md (raw records beside it). Not a pass/fail test.
#   bash bench/run.sh        (LATENCY_RUNS=30 OVERHEAD_RUNS=11 by default)
#
# Wake-up latency: the awaited process (bench_target) stamps its last moment with
# GetSystemTimePreciseAsFileTime and exits; the program's wake-up is the first open or read of
# the run's new file or of its program file after that moment, which the host's inotify reports
# to copy_watch, stamped with CLOCK_REALTIME on wake-up (Wine's precise system time is that same
# clock). The events before the moment are passed over: the updater opens, copies and checks the
# new file while it waits (and holds it since), and after the wait opens the program file to read
# its signer again before anything else of its own. Each run has its own new file and program
# file, so every event belongs to one run. The programs are measured the same way, interleaved: the updater
# replacing an unsigned program file, the updater replacing a signed one by its publisher's new
# version, the 100 ms polling baseline (its copy's open) and the bare wait (open the process,
# wait, open the new file and read it: nothing else; its open is the moment).
#
# The targets: the updater's wake-up for an unsigned program at most 1.2 times the bare wait's
# plus 0.5 ms; a whole run on signed files at most 3.0 times one on unsigned files at 1 MiB, 4.5
# times at 64 MiB (medians of one run). The table says of each whether this run met it.
#
# The gap from the application's exit to the restart: the application starts the program and
# takes 500 ms or 2500 ms to close (bench_target, released then); the restarted program stamps
# its first moment. For signed and unsigned programs of 1 MiB and 64 MiB, and for an unsigned
# one of 1 MiB with 10 and with 10,000 other files beside it (the clean-up of leftovers reads
# every entry of the folder), 500 ms only. Each round runs the updater and the floor
# (bench_floor: a flushed copy held from before the wait, then only the rename by handle, the
# box and the start) back to back on every label; PREVIOUS_UPDATER=EXE adds another build's
# updater to each round. Targets: updater / floor (the median of the rounds' ratios) at most
# 1.3 for an unsigned program with a 500 ms close and a signed one with a 2500 ms close. The
# processor time of each run's process (user + system) is taken on the host by cpu_reaper.
#
# The check's steps: bench_steps times each step of a signature check on its own, in a fresh
# process each run, cold (as the updater would meet them after the wait) and warm (the signer's
# chain built and one WinVerifyTrust made first), on the signed 1 MiB and 256 MiB files.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
latency_runs=${LATENCY_RUNS:-30}
overhead_runs=${OVERHEAD_RUNS:-11}
settle_ms=400                      # time a started program gets to reach its wait
close_ms=500                       # times the application of the gap runs takes to close
long_close_ms=2500
previous=${PREVIOUS_UPDATER:-}     # another build's updater.exe for the gap runs, if given
only=${BENCH_ONLY:-}               # "gap": the gap runs alone (the table has their rows only)
out=$root/build/bench
work=$out/work
prefix=$out/wineprefix

bash scripts/setup.sh
mkdir -p "$root/build"
echo "bench: building (presets bench-host and bench-win32)"
{
    cmake --preset bench-host && cmake --build --preset bench-host &&
        cmake --preset bench-win32 && cmake --build --preset bench-win32
} >"$out.build.log" 2>&1 || { tail -30 "$out.build.log"; exit 1; }
host=$root/build/bench-host
win=$root/build/bench-win32

if [ -d "$prefix" ]; then # a server left from an interrupted run of this prefix only
    WINEPREFIX=$prefix timeout 30 wineserver -k 2>/dev/null || true
fi
rm -rf "$out"
mkdir -p "$work"
mv "$out.build.log" "$out/build.log"

# Median of numbers on standard input (the mean of the middle two for an even count).
median() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "n/a"; exit }
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
maximum() {
    sort -g | tail -1
}

# --- Footprint -----------------------------------------------------------------------------
exe=$win/updater.exe
exe_bytes=$(stat -c %s "$exe")
exe_dlls=$(i686-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { print $3 }' | tr '\n' ' ')

# --- Host core -----------------------------------------------------------------------------
echo "bench: host core (Google Benchmark)"
"$host/core_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv >"$out/core_bench.csv" 2>"$out/core_bench.log"
core_allocations=$(sed -n 's/^core heap allocations: //p' "$out/core_bench.csv")
# name,iterations,real_time,cpu_time,time_unit,...,allocs for the median rows.
core_figure() {
    awk -F, -v name="\"$1_median\"" '$1 == name {
        printf "%.0f %s; %g heap allocations per run", $3, $5, $NF }' "$out/core_bench.csv"
}
core_undefined=$(nm -u "$host/libupdate_core.a" | grep -cE ' (malloc|calloc|realloc|_Zn[wa])' ||
    true)

# --- Wine ----------------------------------------------------------------------------------
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
watcher=
finish() {
    if [ -n "$watcher" ]; then
        kill "$watcher" 2>/dev/null || true
    fi
    bash tests/e2e/wine_prefix.sh stop "$prefix" >/dev/null 2>&1 || true
}
trap finish EXIT
echo "bench: Wine prefix"
bash tests/e2e/wine_prefix.sh start "$prefix" "$win/bench_driver.exe" >"$out/wine.log" 2>&1 ||
    { cat "$out/wine.log"; exit 1; }
windows() { winepath -w "$1" 2>/dev/null; }
wwork=$(windows "$work")

# Wine's precise system time against the host's CLOCK_REALTIME (both in ns since 1970).
before=$(date +%s%N)
timeout 60 wine "$win/bench_driver.exe" clock "$(windows "$out/clock.txt")"
after=$(date +%s%N)
wine_clock=$(awk '{ print $2 }' "$out/clock.txt" | tr -d '\r')
wine_ns=$(((wine_clock - 116444736000000000) * 100))
if [ "$wine_ns" -lt "$before" ] || [ "$wine_ns" -gt "$after" ]; then
    echo "bench: Wine's clock ($wine_ns) is not the host's ($before..$after); latency unusable"
    exit 1
fi

# Throwaway certificates, their root trusted in the prefix: a publisher's signed files for the
# signed wake-ups and whole runs.
source tests/e2e/test_certificates.sh
mkdir -p "$work/certificates"
(
    cd "$work/certificates"
    make_root root "/CN=Updater Bench Root"
    make_signer publisher "/CN=Updater Bench Publisher" root
    trust_root_in_prefix root "$win/tests/e2e/trust_root.exe"
) || { echo "bench: the certificates could not be made"; exit 1; }
sign_as_publisher() { # in out
    (cd "$work/certificates" && sign_file publisher "$1" "$2")
}

big_files() {
    for label in 1MiB 64MiB 256MiB; do
        cp "$win/bench_target.exe" "$work/big-$label.src"
        truncate -s "${label%iB}" "$work/big-$label.src"
        sign_as_publisher "$work/big-$label.src" "$work/big-$label-signed.src" ||
            { echo "bench: the signed files could not be made"; exit 1; }
    done
}

# The gap runs: each label's new file gap-LABEL.src and its folder gap-LABEL, whose program
# file is that same file to begin with (the first round, not counted, replaces it by itself).
# Each label runs with an application that closes in close_ms and, but for the folders of many
# files, in long_close_ms; each run of the updater is paired with one of the floor (and of the
# previous updater, where PREVIOUS_UPDATER names one) on the same label, back to back.
gap_labels=(1MiB 1MiB-signed 64MiB 64MiB-signed files10 files10000)
gap_jobs=()
for label in "${gap_labels[@]}"; do
    gap_jobs+=("$label:$close_ms")
    [[ $label == files* ]] || gap_jobs+=("$label:$long_close_ms")
done
gap_programs=("updater=$(windows "$exe")" "floor=$(windows "$win/bench_floor.exe")")
if [ -n "$previous" ]; then
    mkdir -p "$out/previous"
    cp "$previous" "$out/previous/updater.exe"
    gap_programs+=("previous=$(windows "$out/previous/updater.exe")")
fi
gap_runs() {
    echo "bench: gap from the application's exit to the restart ($overhead_runs runs each of" \
        "${gap_programs[*]%%=*} on ${gap_jobs[*]})"
    local label source count
    for label in "${gap_labels[@]}"; do
        case $label in
        files*) source=big-1MiB.src ;;
        *-signed) source=big-${label%-signed}-signed.src ;;
        *) source=big-$label.src ;;
        esac
        cp "$work/$source" "$work/gap-$label.src"
        mkdir -p "$work/gap-$label"
        cp "$work/$source" "$work/gap-$label/app.exe"
        if [[ $label == files* ]]; then
            count=${label#files}
            (cd "$work/gap-$label" && seq -f "other-%05g.dat" 1 "$count" | xargs touch)
        fi
    done
    # Each Windows process's processor time, from the host: Wine's GetProcessTimes does not
    # give another process's.
    timeout 3600 "$host/cpu_reaper" "$out/cpu.txt" wine "$win/bench_driver.exe" gap \
        "$(windows "$out/gap.txt")" "$overhead_runs" "$wwork" \
        "$(windows "$win/bench_target.exe")" "${gap_programs[@]}" "${gap_jobs[@]}"
    # gap.txt: gap NAME LABEL CLOSE RUN MICROSECONDS EXIT RESULT BEGIN END; each run's processor
    # time in microseconds (user + system) is that of the process of the program's file name
    # that the host reaped between BEGIN and 300 ms after END: none of another run can be.
    tr -d '\r' <"$out/gap.txt" | awk -v cpu="$out/cpu.txt" '
        BEGIN { while ((getline line < cpu) > 0) { split(line, f, " ");
            n++; name[n] = f[1]; at[n] = f[3]; used[n] = f[4] + f[5] } }
        $1 == "gap" { begin = ($9 - 116444736000000000) * 100; end = ($10 - 116444736000000000) * 100
            file = ($2 == "floor") ? "bench_floor.exe" : "updater.exe"; found = "n/a"
            for (i = 1; i <= n; i++) if (name[i] == file && at[i] >= begin && at[i] <= end + 3e8) {
                found = used[i]; break }
            print $2, $3, $4, $5, found }' >"$out/gap_cpu.txt"
}
gap_ok() { tr -d '\r' <"$out/gap.txt" | awk '$1 == "gap" && $8 == "ok"'; }
gap_median() { # NAME LABEL CLOSE, in microseconds
    gap_ok | awk -v name="$1" -v label="$2" -v closing="$3" \
        '$2 == name && $3 == label && $4 == closing { print $6 }' | median
}
gap_count() { # NAME LABEL CLOSE
    gap_ok | awk -v name="$1" -v label="$2" -v closing="$3" \
        '$2 == name && $3 == label && $4 == closing' | wc -l
}
# The median of the ratios NAME / OTHER of the runs of one round, paired on LABEL and CLOSE.
gap_pair_ratio() { # NAME OTHER LABEL CLOSE
    gap_ok | awk -v name="$1" -v other="$2" -v label="$3" -v closing="$4" '
        $3 == label && $4 == closing && $2 == name { a[$5] = $6 }
        $3 == label && $4 == closing && $2 == other { b[$5] = $6 }
        END { for (r in a) if ((r in b) && b[r] > 0) printf "%.4f\n", a[r] / b[r] }' | median
}
gap_pair_count() { # NAME OTHER LABEL CLOSE
    gap_ok | awk -v name="$1" -v other="$2" -v label="$3" -v closing="$4" '
        $3 == label && $4 == closing && $2 == name { a[$5] = 1 }
        $3 == label && $4 == closing && $2 == other { b[$5] = 1 }
        END { n = 0; for (r in a) if (r in b) n++; print n }'
}
start_median() { # LABEL CLOSE: the program's own start, in microseconds
    tr -d '\r' <"$out/gap.txt" | awk -v label="$1" -v closing="$2" \
        '$1 == "start" && $2 == label && $3 == closing && $7 == "ok" { print $5 }' | median
}
cpu_median() { # NAME LABEL: the processor time of its runs at every close, in microseconds
    awk -v name="$1" -v label="$2" '$1 == name && $2 == label && $5 != "n/a" { print $5 }' \
        "$out/gap_cpu.txt" | median
}
cpu_count() { # NAME LABEL
    awk -v name="$1" -v label="$2" '$1 == name && $2 == label && $5 != "n/a"' \
        "$out/gap_cpu.txt" | wc -l
}

if [ "$only" = gap ]; then
    big_files
    gap_runs
fi

if [ "$only" != gap ]; then
echo "bench: wake-up latency ($latency_runs runs each: updater on an unsigned and on a signed" \
    "program, 100 ms polling, bare wait)"
# Every program file exists: bench_target as it is (unsigned), and for the signed wake-ups
# signed, as is the new version it takes.
sign_as_publisher "$win/bench_target.exe" "$work/target-signed.exe"
for ((run = 0; run < latency_runs; run++)); do
    for name in updater poll wait; do
        cp "$win/bench_target.exe" "$work/lat-$run-$name.src"
        cp "$win/bench_target.exe" "$work/lat-$run-$name.exe"
    done
    cp "$work/target-signed.exe" "$work/lat-$run-signed.src"
    cp "$work/target-signed.exe" "$work/lat-$run-signed.exe"
done
"$host/copy_watch" "$work" "$out/opens.txt" 900 &
watcher=$!
for _ in $(seq 100); do
    [ -s "$out/opens.txt" ] && break
    sleep 0.05
done
timeout 900 wine "$win/bench_driver.exe" latency "$(windows "$out/latency.txt")" \
    "$latency_runs" "$settle_ms" "$wwork" "$(windows "$win/bench_target.exe")" \
    "updater=$(windows "$exe")" "signed=$(windows "$exe")" \
    "poll=$(windows "$win/bench_poll.exe")" "wait=$(windows "$win/bench_wait.exe")"
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true
watcher=

# Latency of each run in microseconds: from the awaited's stamp to the first open or read of
# the run's new file or program file after it (the events before it are what the program did
# while it waited: the updater's copy, made then). Each line also names that first event.
: >"$out/latency_us.txt"
latency_bad=0
while read -r kind name run stamp status result; do
    [ "$kind" = latency ] || continue
    result=${result%$'\r'}
    ended_ns=$(((stamp - 116444736000000000) * 100))
    woke=$(awk -v file="lat-$run-$name.src" -v program="lat-$run-$name.exe" -v after="$ended_ns" \
        '($1 == file || $1 == program) && $2 >= after { print $2, $3; exit }' "$out/opens.txt")
    if [ "$result" != ok ] || [ "$status" != 0 ] || [ -z "$woke" ] || [ "$stamp" = 0 ]; then
        latency_bad=$((latency_bad + 1))
        continue
    fi
    echo "$name $run $(((${woke% *} - ended_ns) / 1000)) ${woke#* }" >>"$out/latency_us.txt"
done <"$out/latency.txt"
latency_figure() { # NAME median|max
    awk -v name="$1" '$1 == name { print $3 }' "$out/latency_us.txt" |
        if [ "$2" = max ]; then maximum; else median; fi
}
latency_count() { awk -v name="$1" '$1 == name' "$out/latency_us.txt" | wc -l; }

echo "bench: overhead ($overhead_runs runs each: updater, its bare platform calls without and" \
    "with the flush, a one-call copy)"
# The same files signed by the publisher: from the second round on, the program file a run
# replaces is signed too, so the updater checks the new version.
big_files
timeout 1800 wine "$win/bench_driver.exe" overhead "$(windows "$out/overhead.txt")" \
    "$overhead_runs" "$wwork" "updater=$(windows "$exe")" "bare=$(windows "$win/bench_bare.exe")" \
    "flush=$(windows "$win/bench_flush.exe")" "copy=$(windows "$win/bench_copy.exe")" \
    1MiB 64MiB 256MiB 1MiB-signed 64MiB-signed 256MiB-signed
overhead_bad=$(grep -vc ' 0 ok' "$out/overhead.txt" || true)
overhead_median() { # NAME LABEL, in microseconds
    awk -v name="$1" -v label="$2" '$1 == "overhead" && $2 == name && $3 == label &&
        $7 ~ /^ok/ { print $5 }' "$out/overhead.txt" | median
}

echo "bench: the check's steps ($overhead_runs runs each, cold and warm, 1 MiB and 256 MiB)"
for ((run = 0; run < overhead_runs; run++)); do
    for label in 1MiB 256MiB; do
        for mode in cold warm; do
            signed=$(windows "$work/big-$label-signed.src")
            timeout 300 wine "$win/bench_steps.exe" "$(windows "$out/steps-$label.txt")" "$mode" \
                "$signed" "$signed" || true
        done
    done
done
steps_bad=$(cat "$out"/steps-*.txt | grep -vc ' ok.$\| ok$' || true)
gap_runs
fi
step_median() { # LABEL MODE STEP, in microseconds
    awk -v mode="$2" -v step="$3" '$1 == "steps" && $2 == mode && $NF ~ /^ok/ {
        for (i = 3; i < NF; ++i) { split($i, kv, "="); if (kv[1] == step) print kv[2] } }' \
        "$out/steps-$1.txt" | median
}
rm -rf "$work"

# --- The table -----------------------------------------------------------------------------
ms() { awk -v us="$1" 'BEGIN { if (us == "n/a") print us; else printf "%.2f ms", us / 1000 }'; }
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        if (a == "n/a" || a == "" || b + 0 == 0) print "n/a"; else printf "%.2f", a / b }'
}
# Whether VALUE is at most LIMIT: "met" or "missed" (n/a without a value).
target() { # value limit
    awk -v v="$1" -v limit="$2" 'BEGIN {
        if (v == "n/a" || v == "") print "n/a"; else if (v + 0 <= limit + 0) print "met"; else print "missed" }'
}
# The share of a whole run with the flush that the flush takes: (with - without) / with.
share() {
    awk -v with="$1" -v without="$2" 'BEGIN {
        if (with + 0 == 0) print "n/a"; else printf "%.0f%%", (with - without) * 100 / with }'
}
# The gap rows: the medians for each label, and their ratios.
gap_rows() {
    local label close seconds kind u f r p limit g10 g10000 s10 s10000 su ss
    for label in 1MiB 1MiB-signed 64MiB 64MiB-signed; do
        kind=unsigned
        [[ $label == *-signed ]] && kind=signed
        for close in "$close_ms" "$long_close_ms"; do
            seconds=$(awk -v ms="$close" 'BEGIN { printf "%g s", ms / 1000 }')
            u=$(gap_median updater "$label" "$close")
            f=$(gap_median floor "$label" "$close")
            r=$(gap_pair_ratio updater floor "$label" "$close")
            echo "| gap, ${label%%MiB*} MiB $kind, application closing in $seconds: updater / floor" \
                "(medians of $(gap_count updater "$label" "$close") and" \
                "$(gap_count floor "$label" "$close"); median of" \
                "$(gap_pair_count updater floor "$label" "$close") paired ratios) |" \
                "$(ms "$u") / $(ms "$f"); $(ratio "$r" 1) |"
            if [ -n "$previous" ]; then
                p=$(gap_median previous "$label" "$close")
                echo "| gap, ${label%%MiB*} MiB $kind, closing in $seconds: previous updater /" \
                    "floor (median of $(gap_count previous "$label" "$close"); median of" \
                    "$(gap_pair_count previous floor "$label" "$close") paired ratios) |" \
                    "$(ms "$p"); $(ratio "$(gap_pair_ratio previous floor "$label" "$close")" 1) |"
            fi
        done
    done
    for label in 1MiB 64MiB; do
        su=$(gap_median updater "$label" "$close_ms")
        ss=$(gap_median updater "$label-signed" "$close_ms")
        echo "| gap, ${label%MiB} MiB, closing in 0.5 s: updater signed / unsigned (medians) |" \
            "$(ms "$ss") / $(ms "$su") = $(ratio "$ss" "$su") |"
    done
    for label in 64MiB 64MiB-signed; do
        kind=unsigned
        [[ $label == *-signed ]] && kind=signed
        echo "| processor time of a whole run, 64 MiB $kind: updater / floor (user + system," \
            "medians of $(cpu_count updater "$label") and $(cpu_count floor "$label")) |" \
            "$(ms "$(cpu_median updater "$label")") / $(ms "$(cpu_median floor "$label")") |"
        if [ -n "$previous" ]; then
            echo "| processor time of a whole run, 64 MiB $kind: previous updater (median of" \
                "$(cpu_count previous "$label")) | $(ms "$(cpu_median previous "$label")") |"
        fi
    done
    # The folders of many files, the updater alone (the floor cleans nothing up).
    g10=$(gap_median updater files10 "$close_ms")
    g10000=$(gap_median updater files10000 "$close_ms")
    s10=$(start_median files10 "$close_ms")
    s10000=$(start_median files10000 "$close_ms")
    echo "| gap, unsigned 1 MiB, closing in 0.5 s: 10,000 / 10 other files beside the program" \
        "(medians of $(gap_count updater files10000 "$close_ms") and" \
        "$(gap_count updater files10 "$close_ms")) | $(ms "$g10000") / $(ms "$g10") =" \
        "$(ratio "$g10000" "$g10") |"
    echo "| the program's own start there, 10,000 / 10 other files (the driver starting it) |" \
        "$(ms "$s10000") / $(ms "$s10") = $(ratio "$s10000" "$s10") |"
    echo "| gap less the program's own start, 10,000 / 10 other files |" \
        "$(ms "$(awk -v a="$g10000" -v b="$s10000" 'BEGIN { print a - b }')") /" \
        "$(ms "$(awk -v a="$g10" -v b="$s10" 'BEGIN { print a - b }')") =" \
        "$(ratio "$(awk -v a="$g10000" -v b="$s10000" 'BEGIN { print a - b }')" \
            "$(awk -v a="$g10" -v b="$s10" 'BEGIN { print a - b }')") |"
    echo "| gap with 10,000 other files: updater / floor (median of" \
        "$(gap_pair_count updater floor files10000 "$close_ms") paired ratios) |" \
        "$(ratio "$(gap_pair_ratio updater floor files10000 "$close_ms")" 1) |"
    for label in 64MiB 1MiB; do
        for kind in unsigned signed; do
            if [ $kind = unsigned ]; then close=$close_ms; r=$label; else close=$long_close_ms; r=$label-signed; fi
            seconds=$(awk -v ms="$close" 'BEGIN { printf "%g s", ms / 1000 }')
            limit=$(gap_pair_ratio updater floor "$r" "$close")
            echo "| target: updater / floor at most 1.3, ${label%MiB} MiB $kind, closing in" \
                "$seconds (median of paired ratios) | $(ratio "$limit" 1):" \
                "$(target "$limit" 1.3) |"
        done
    done
}
gap_bad=$(tr -d '\r' <"$out/gap.txt" 2>/dev/null |
    awk '($1 == "gap" && $8 != "ok") || ($1 == "start" && $7 != "ok")' | wc -l)
if [ "$only" = gap ]; then
    {
        echo "# Benchmark results: the gap runs alone"
        echo
        echo "\`BENCH_ONLY=gap bash bench/run.sh\`, $(date -u '+%Y-%m-%d %H:%M UTC'), commit" \
            "$(git rev-parse --short HEAD 2>/dev/null || echo unknown);" \
            "load average $(cut -d' ' -f1-3 /proc/loadavg)."
        echo
        echo "| Figure | Value |"
        echo "|---|---|"
        echo "| release \`updater.exe\` | $exe_bytes bytes; imports $exe_dlls|"
        gap_rows
        [ "$gap_bad" -eq 0 ] || echo "Left out: $gap_bad gap runs that failed (see gap.txt)."
    } >"$out/results.md"
    cat "$out/results.md"
    exit 0
fi
u_med=$(latency_figure updater median)
u_max=$(latency_figure updater max)
s_med=$(latency_figure signed median)
s_max=$(latency_figure signed max)
p_med=$(latency_figure poll median)
p_max=$(latency_figure poll max)
w_med=$(latency_figure wait median)
w_max=$(latency_figure wait max)
o1u=$(overhead_median updater 1MiB)
o1b=$(overhead_median bare 1MiB)
o256u=$(overhead_median updater 256MiB)
o256b=$(overhead_median bare 256MiB)
o1f=$(overhead_median flush 1MiB)
o256f=$(overhead_median flush 256MiB)
o1c=$(overhead_median copy 1MiB)
o256c=$(overhead_median copy 256MiB)
o64u=$(overhead_median updater 64MiB)
o1s=$(overhead_median updater 1MiB-signed)
o64s=$(overhead_median updater 64MiB-signed)
o256s=$(overhead_median updater 256MiB-signed)
# The wake-up target for an unsigned program: 1.2 times the bare wait, plus 0.5 ms.
wake_limit=$(awk -v w="$w_med" 'BEGIN { if (w == "n/a") print "n/a"; else print 1.2 * w + 500 }')
check_1=$(ratio "$o1s" "$o1u")
check_64=$(ratio "$o64s" "$o64u")
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git status --porcelain 2>/dev/null)" ]; then
    commit="$commit (with uncommitted changes)"
fi

{
    echo "# Benchmark results"
    echo
    echo "\`bash bench/run.sh\`, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit;"
    echo "$(wine --version), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)."
    echo "Medians and ratios of one run of this command, on a shared machine."
    echo
    echo "| Figure | Value |"
    echo "|---|---|"
    echo "| release \`updater.exe\` | $exe_bytes bytes; imports $exe_dlls|"
    echo "| wake-up latency, updater, unsigned program (median / max of $(latency_count updater)) |" \
        "$(ms "$u_med") / $(ms "$u_max") |"
    echo "| wake-up latency, updater, signed program (median / max of $(latency_count signed)) |" \
        "$(ms "$s_med") / $(ms "$s_max") |"
    echo "| wake-up latency, 100 ms polling baseline (median / max of $(latency_count poll)) |" \
        "$(ms "$p_med") / $(ms "$p_max") |"
    echo "| wake-up latency, bare wait baseline (median / max of $(latency_count wait)) |" \
        "$(ms "$w_med") / $(ms "$w_max") |"
    echo "| wake-up latency: updater, unsigned program / bare wait (medians) |" \
        "$(ratio "$u_med" "$w_med") |"
    echo "| target: unsigned wake-up at most 1.2 x bare wait + 0.5 ms |" \
        "$(ms "$u_med") against $(ms "$wake_limit"): $(target "$u_med" "$wake_limit") |"
    echo "| whole run, 1 MiB: updater / bare calls (medians of $overhead_runs) |" \
        "$(ms "$o1u") / $(ms "$o1b") = $(ratio "$o1u" "$o1b") |"
    echo "| whole run, 256 MiB: updater / bare calls (medians of $overhead_runs) |" \
        "$(ms "$o256u") / $(ms "$o256b") = $(ratio "$o256u" "$o256b") |"
    echo "| whole run, 1 MiB: updater / bare calls with the flush (medians of $overhead_runs) |" \
        "$(ms "$o1u") / $(ms "$o1f") = $(ratio "$o1u" "$o1f") |"
    echo "| whole run, 256 MiB: updater / bare calls with the flush (medians of $overhead_runs) |" \
        "$(ms "$o256u") / $(ms "$o256f") = $(ratio "$o256u" "$o256f") |"
    echo "| the flush, 1 MiB: bare calls with / without it (medians of $overhead_runs) |" \
        "$(ms "$o1f") / $(ms "$o1b") = $(ratio "$o1f" "$o1b"); its share of the run" \
        "$(share "$o1f" "$o1b") |"
    echo "| the flush, 256 MiB: bare calls with / without it (medians of $overhead_runs) |" \
        "$(ms "$o256f") / $(ms "$o256b") = $(ratio "$o256f" "$o256b"); its share of the run" \
        "$(share "$o256f" "$o256b") |"
    echo "| whole run, 1 MiB: updater / one-call copy (medians of $overhead_runs) |" \
        "$(ms "$o1u") / $(ms "$o1c") = $(ratio "$o1u" "$o1c") |"
    echo "| whole run, 256 MiB: updater / one-call copy (medians of $overhead_runs) |" \
        "$(ms "$o256u") / $(ms "$o256c") = $(ratio "$o256u" "$o256c") |"
    echo "| the signature check, 1 MiB: updater signed / unsigned (medians of $overhead_runs) |" \
        "$(ms "$o1s") / $(ms "$o1u") = $check_1 |"
    echo "| the signature check, 64 MiB: updater signed / unsigned (medians of $overhead_runs) |" \
        "$(ms "$o64s") / $(ms "$o64u") = $check_64 |"
    echo "| the signature check, 256 MiB: updater signed / unsigned (medians of $overhead_runs) |" \
        "$(ms "$o256s") / $(ms "$o256u") = $(ratio "$o256s" "$o256u") |"
    echo "| target: signed / unsigned at most 3.0 at 1 MiB | $check_1: $(target "$check_1" 3.0) |"
    echo "| target: signed / unsigned at most 4.5 at 64 MiB | $check_64: $(target "$check_64" 4.5) |"
    gap_rows
    for label in 1MiB 256MiB; do
        for mode in cold warm; do
            figures=""
            for step in load headers signer warm-chain warm-trust query digest trust policy again; do
                value=$(step_median "$label" "$mode" "$step")
                [ "$value" = n/a ] || figures="$figures $step $(ms "$value");"
            done
            echo "| the check's steps, ${label%MiB} MiB, $mode (medians of $overhead_runs) |" \
                "${figures# }" | sed 's/;$/ |/'
        done
    done
    for benchmark in BM_ParseUpdateRequest_Typical BM_ParseUpdateRequest_Longest \
        BM_RunUpdate_Model_Updated BM_RunUpdate_Model_CopyFailed; do
        echo "| host: \`${benchmark#BM_}\` (median of 5) | $(core_figure "$benchmark") |"
    done
    echo "| host: heap allocations of the core | $core_allocations;" \
        "allocating functions the core library calls: $core_undefined |"
    echo
    echo "Wake-up latency: from the awaited process's last moment (its own"
    echo "GetSystemTimePreciseAsFileTime before ExitProcess) to the first open or read of the"
    echo "run's new file or program file after that moment (inotify on the host, stamped with"
    echo "CLOCK_REALTIME when the watcher wakes; earlier events, the updater's copy made while it"
    echo "waited, are passed over), so it includes the system's process exit and the watcher's"
    echo "wake-up, alike for every program: the updater's open of the program file to read its"
    echo "signer again, the bare wait's CreateFileA of the new file, the polling baseline's copy."
    echo "Each program was started ${settle_ms} ms before the awaited process ended."
    echo "Whole run: from the driver's CreateProcessA to the program's end, its box dismissed by"
    echo "the driver (looking every 1 ms); the updater is given a process id no process has,"
    echo "the bare program only restricts the DLL search, loads the trust services and finds the"
    echo "program file unsigned, copies to a temporary file beside the program file, moves it"
    echo "over the program file, shows the box and starts the program, as the updater does; the"
    echo "one-call copy does the same without the look at the signature and with one CopyFileA"
    echo "straight over the program file (the cost of an update without either)."
    echo "With the flush: the bare calls, and between the copy and the move the temporary file"
    echo "opened for writing and flushed (FlushFileBuffers, under Wine an fsync), so its data is"
    echo "on the disk before its name takes the program file's place. Its share is (with -"
    echo "without) / with, of the two medians."
    echo "Every program file of the wake-ups exists: unsigned (bench_target as it is), or for the"
    echo "signed wake-ups signed by the publisher that signed the new version too."
    echo "Signed: the same files signed (throwaway certificates, their root trusted in the"
    echo "prefix), the program file signed by the same publisher, so the updater verifies the"
    echo "new version (a hash of the whole file) before it takes the program file's place;"
    echo "unsigned: it finds the program file unsigned and checks nothing."
    echo "The bare wait opens the process, waits for it, opens the new file and reads it,"
    echo "nothing else: the least a wake-up can cost here."
    echo "Gap: from the application's last moment to the restarted program's first; the"
    echo "application (bench_target) is released ${close_ms} ms or ${long_close_ms} ms after the"
    echo "program started, as one that takes that long to close; the box is dismissed by the"
    echo "driver (looking every 1 ms). The floor (bench_floor) copies the new file into a"
    echo "temporary file beside the program file, flushes it and holds it while the application"
    echo "closes, then only renames it over the program file by handle, shows the same box and"
    echo "starts the program (_execl): the least any updater can do after the exit. Every round"
    echo "runs the updater and the floor back to back on each label (their order turning);"
    echo "the ratio is the median of the rounds' updater / floor."
    echo "Processor time: user + system of the Windows process over its whole run, as the host"
    echo "reaps it (bench/cpu_reaper; Wine's GetProcessTimes gives no other process's), without"
    echo "the wineserver's time on its requests."
    echo "The program's own start: the driver starting the program file as the updater restarts"
    echo "it, from CreateProcessA to its first moment (Wine's loader looks for its DLLs in its"
    echo "folder, which reads every entry there)."
    echo "The check's steps (bench_steps, a fresh process per run, the signed file as both the"
    echo "program file and the new file): load wintrust.dll; read the program file's first 4 KiB"
    echo "and its security directory; its signer by CryptQueryObject; then, warm only, the"
    echo "signer's chain built and a WinVerifyTrust on an unsigned file; then the new file's"
    echo "CryptQueryObject, its signed message digest compared with its signed content, the"
    echo "first WinVerifyTrust (the chain policy within it, also shown alone) and a second one."
    if [ "$latency_bad" -ne 0 ] || [ "$overhead_bad" -ne 0 ] || [ "$steps_bad" -ne 0 ] ||
        [ "$gap_bad" -ne 0 ]; then
        echo
        echo "Left out: $latency_bad latency, $overhead_bad overhead, $steps_bad step and" \
            "$gap_bad gap runs that failed (see latency.txt, overhead.txt, steps-*.txt, gap.txt)."
    fi
} >"$out/results.md"
cat "$out/results.md"
