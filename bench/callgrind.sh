#!/usr/bin/env bash
# Counts the instructions of one call of the routine and of the floor (the
# empty routine behind the same .Call bracket), with valgrind's callgrind:
# unlike times, the counts repeat exactly. Writes bench/CALLGRIND.md.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
calls=2000
report=bench/CALLGRIND.md
{
  echo "# Instructions per call"
  echo
  echo "Counted with valgrind --tool=callgrind over $calls calls (20 where the"
  echo "inputs are 16 MB each), inside the .Call routine only (the R loop around it is not counted). 'gc' is the"
  echo "share of R's garbage collector, which runs when enough has been allocated."
  echo
  echo "| table | floor | quillot | quillot / floor | quillot without gc / floor without gc |"
  echo "|---|---|---|---|---|"
} > "$report"
count() { # file -> total and gc instructions
  local total gc
  total=$(callgrind_annotate "$1" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  # R's collector is not exported; it is the function that Rf_cons and
  # Rf_allocVector3 call when the heap is full.
  gc=$(callgrind_annotate --tree=caller "$1" 2>/dev/null |
    awk '/< .*(Rf_cons|Rf_allocVector3|Rf_allocVector)/ {c = 1; next} c && /\* +\?\?\?:0x/ {gsub(",", "", $1); s += $1} {c = 0} END {print s + 0}')
  echo "$total $gc"
}
while IFS='|' read -r label vars; do
  declare -A res=()
  n=$calls
  [[ $vars =~ CALLS=([0-9]+) ]] && n=${BASH_REMATCH[1]}
  for which in floor quillot; do
    env CALLS=$calls $vars WHICH=$which R_LIBS="${R_LIBS:-}" \
      R -d "valgrind --tool=callgrind --toggle-collect=_quillot_quillotParFixedDf --toggle-collect=sourceCpp_1_floorRoutine --callgrind-out-file=$out/$which.out" \
      --vanilla --slave -f bench/callgrind-case.R >/dev/null 2>&1
    res[$which]=$(count "$out/$which.out")
  done
  read -r ft fg <<<"${res[floor]}"
  read -r qt qg <<<"${res[quillot]}"
  awk -v l="$label" -v ft="$ft" -v fg="$fg" -v qt="$qt" -v qg="$qg" -v n="$n" 'BEGIN {
    printf "| %s | %d | %d | %.2f | %.2f |\n", l, ft / n, qt / n, qt / ft, (qt - qg) / (ft - fg) }' >> "$report"
  tail -n 1 "$report"
done <<'CASES'
12 rows, double, names already set|ROWS=12 NAMED=1
12 rows, double, names set on shared columns (copied)|ROWS=12
12 rows, double, names set in place|ROWS=12 UNSHARED=1
12 rows, integer|ROWS=12 TYPE=integer
1e6 rows, double, names already set|ROWS=1000000 NAMED=1
1e6 rows, double, names set in place|ROWS=1000000 UNSHARED=1 CALLS=20
12 rows, automatic row names, useRowNames = FALSE|ROWS=12 AUTO=1 FLAG=0
1e6 rows, automatic row names, useRowNames = FALSE|ROWS=1000000 AUTO=1 FLAG=0 CALLS=20
CASES
echo "wrote $report"
