#!/usr/bin/env bash
# The memory a merge of a large part takes: STUDENTS sets and a typed
# answer each (a third of them right), graded as one part (--shard 1/1),
# then merged twice, the table alone and with the report and the workbook
# (--html, --xlsx), each as its peak resident memory. The page and the
# workbook are written as they are made, so the second should take no
# more than the first.
#   bench/merge_memory_bench.sh TOOLS_DIR [STUDENTS]
set -euo pipefail
tools="$1" students="${2:-100000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < students; i++)); do
  printf 's%d\t%08d\tMerge-%d-pw\n' "$i" $((60000000 + i)) "$i"
done >"$work/roster.tsv"
chmod 600 "$work/roster.tsv"
"$tools/login_check_params" --roster "$work/roster.tsv" --out-dir "$work/sets" 2>/dev/null
awk -F'\t' '{ print $1 "\t" (NR % 3 ? "wrong-" NR : $3) }' "$work/roster.tsv" >"$work/answers.tsv"
chmod 600 "$work/answers.tsv"
"$tools/login_check_grade" --sets "$work/sets" --answers "$work/answers.tsv" --shard 1/1 \
  >"$work/part" 2>/dev/null
peak() { # command...: its peak resident memory in MB
  /usr/bin/time -o "$work/time" -f '%M' "$@" >/dev/null 2>&1
  awk '{ printf "%.0f", $1 / 1024 }' "$work/time"
}
table="$(peak "$tools/login_check_grade" --merge "$work/part")"
all="$(peak "$tools/login_check_grade" --merge "$work/part" --html "$work/r.html" --xlsx "$work/r.xlsx")"
printf '%d rows, a part of %d MB: merge peak %s MB for the table, %s MB with a page of %d MB and a workbook of %d MB\n' \
  "$students" $(($(stat -c %s "$work/part") >> 20)) "$table" "$all" \
  $(($(stat -c %s "$work/r.html") >> 20)) $(($(stat -c %s "$work/r.xlsx") >> 20))
