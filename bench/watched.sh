#!/usr/bin/env bash
# The watched workload: bench_workload run plain and under tamorun with TamoWatch open, for a 32-bit
# and a 64-bit program alike, alternated in one run; prints microseconds per call and the ratios.
#   bench/watched.sh [COUNT] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
count="${1:-500}"
rounds="${2:-2}"
if [ "${TAMO_BENCH_INSIDE:-}" != 1 ]; then
    [ -n "${TAMO_BENCH_NO_BUILD:-}" ] || bash "$root/scripts/build.sh" >/dev/null
    TAMO_BENCH_INSIDE=1 exec "$root/scripts/with-display.sh" "$0" "$@"
fi
source "$root/scripts/wine-env.sh"
bin="$root/build/win32/bin"
out="$root/build/bench"
mkdir -p "$out/workload"
folder="$(winepath -w "$out/workload")"
figures="$out/watched.tsv"
: >"$figures"
cd "$bin"

wine TamoWatch.exe >/dev/null 2>&1 &
# The monitor is there once a watched run no longer says that nothing is watching.
for _ in $(seq 1 50); do
    if ! wine tamorun.exe bench_workload.exe "$folder" 1 2>&1 >/dev/null | grep -q 'no monitor'; then
        break
    fi
    sleep 0.2
done

run() {  # MACHINE MODE COMMAND...
    local machine="$1" mode="$2"
    shift 2
    "$@" 2>/dev/null | tr -d '\r' | while IFS=$'\t' read -r phase micros; do
        printf '%s\t%s\t%s\t%s\n' "$machine" "$mode" "$phase" "$micros" >>"$figures"
    done
}
for _ in $(seq 1 "$rounds"); do
    run 32-bit plain wine bench_workload.exe "$folder" "$count"
    run 32-bit watched wine tamorun.exe bench_workload.exe "$folder" "$count"
    run 64-bit plain wine bench_workload64.exe "$folder" "$count"
    run 64-bit watched wine tamorun64.exe bench_workload64.exe "$folder" "$count"
done
python3 - "$figures" <<'PY'
import collections, sys
sums = collections.defaultdict(list)
order = []
for line in open(sys.argv[1]):
    machine, mode, phase, micros = line.rstrip("\n").split("\t")
    key = (machine, phase)
    if key not in order:
        order.append(key)
    sums[key + (mode,)].append(float(micros))
print("| program | call | plain (us) | watched (us) | watched / plain | target |")
print("|---|---|---:|---:|---:|---|")
for machine, phase in order:
    plain = sums.get((machine, phase, "plain"), [])
    watched = sums.get((machine, phase, "watched"), [])
    if not plain or not watched:
        continue
    p, w = sum(plain) / len(plain), sum(watched) / len(watched)
    target = "" if phase.startswith("CoCreateInstance") else "<= 1.2"
    print(f"| {machine} | {phase} | {p:.0f} | {w:.0f} | {w / p:.2f} | {target} |")
PY
