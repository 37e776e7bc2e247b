#!/usr/bin/env bash
# Installs what is missing (clang included), builds every fuzz target of the
# fuzz preset and runs each in turn for SECONDS (default 60) over its seeds.
#   ./scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Seeds:    fuzz/<library>/corpus/<target>/ (kept in the tree, only read)
# Dict:     fuzz/<library>/<target>.dict when present
# Corpus:   build-fuzz/corpus/<target>/, the inputs found on earlier runs
# Findings: out/fuzz/<target>/ (crash-*, leak-*, timeout-*, oom-*); a target
#           stops at its first one. A fixed finding belongs in the target's
#           seeds as a regression case.
# Exits 1 when any target had a finding.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case "$seconds" in
    '' | *[!0-9]* | 0) echo "usage: $0 [SECONDS] [TARGET...]  (SECONDS: a positive whole number)" >&2; exit 2 ;;
esac
shift $(( $# > 0 ? 1 : 0 ))
wanted=("$@")

OSTREL_FUZZ=1 ./scripts/deps.sh
cmake --preset fuzz >/dev/null
manifest=build-fuzz/fuzz-targets.txt

names=()
while IFS=$'\t' read -r name _ _; do
    if [ ${#wanted[@]} -eq 0 ] || [[ " ${wanted[*]} " == *" $name "* ]]; then
        names+=("$name")
    fi
done <"$manifest"
if [ ${#names[@]} -eq 0 ]; then
    echo "no fuzz target matches: ${wanted[*]} (see $manifest)" >&2
    exit 2
fi
cmake --build --preset fuzz -j"$(nproc 2>/dev/null || echo 2)" --target "${names[@]}"

# A sanitizer report (leaks included) or a broken invariant is a finding;
# libFuzzer writes its input to the findings folder and ends the run there.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

summary=()
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
while IFS=$'\t' read -r name binary folder; do
    [[ " ${names[*]} " == *" $name "* ]] || continue
    seeds="$folder/corpus/$name"
    corpus="build-fuzz/corpus/$name"
    findings="out/fuzz/$name"
    mkdir -p "$corpus" "$findings"
    options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/")
    if [ -f "$folder/$name.dict" ]; then options+=(-dict="$folder/$name.dict"); fi
    inputs=("$corpus")
    if [ -d "$seeds" ]; then
        inputs+=("$seeds")
    else
        echo "note: $name has no seeds in $seeds; starting from nothing" >&2
    fi

    echo "== $name: ${seconds}s over $(find "${inputs[@]}" -type f | wc -l) inputs"
    status=0
    "$binary" "${options[@]}" "${inputs[@]}" >"$log" 2>&1 || status=$?
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    found=$(grep -c 'Test unit written to' "$log" || true)
    if [ "$status" -ne 0 ]; then
        if [ "$found" -eq 0 ]; then
            cat "$log" >&2
            echo "$name did not run (exit status $status)" >&2
            exit 1
        fi
        failed=1
        grep -E '(==ERROR|^SUMMARY:|runtime error:|invariant broken|Test unit written to)' "$log" | head -n 6 | sed 's/^/   /'
        echo "   stopped at this finding; rerun the input with: $binary <file>"
    fi
    summary+=("$(printf '%-32s %14s %14s' "$name" "${executions:-?}" "$found")")
done <"$manifest"

echo
printf '%-32s %14s %14s\n' target executions findings
printf '%s\n' "${summary[@]}"
exit "$failed"
