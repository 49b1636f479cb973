#!/usr/bin/env bash
# The cost of grading a course in parts: STUDENTS sets, each student handing
# back BUILD, graded whole and then as PARTS parts one after another (as a
# batch system would run them, each on a machine of its own), in CPU
# seconds, and the merge of the parts in wall seconds. The tables must be
# the same bytes. ROUNDS (default 3) rounds, each a whole grading and a
# grading in parts one after the other; the figures are the medians, since
# the sandbox's own cost varies from run to run by more than the goal.
#   [ROUNDS=N] bench/shard_bench.sh TOOLS_DIR BUILD [STUDENTS [PARTS [GRADER_OPTIONS...]]]
#     TOOLS_DIR  where login_check_params and login_check_grade are
#     BUILD      a build to hand back (build/dev/tests/builds/t_plain, say)
#     GRADER_OPTIONS  for example --no-run, to leave the sandbox out
set -euo pipefail
tools="$1" build="$2" students="${3:-1000}" parts="${4:-4}"
shift $(($# < 4 ? $# : 4))
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 711 "$work"
for ((i = 0; i < students; i++)); do
  printf 's%d\t%08d\tShard-%d-pw\n' "$i" $((60000000 + i)) "$i"
done >"$work/roster.tsv"
chmod 600 "$work/roster.tsv"
"$tools/login_check_params" --roster "$work/roster.tsv" --out-dir "$work/sets" 2>/dev/null
mkdir "$work/subs" "$work/delivery"
for ((i = 0; i < students; i++)); do cp "$build" "$work/subs/s$i"; done
options=(--sets "$work/sets" --submissions "$work/subs" --delivery "$work/delivery" "$@")
cpu() { # output command...: its user plus system CPU seconds; its output to `output`
  local output="$1"
  shift
  /usr/bin/time -o "$work/time" -f '%U %S %e' "$@" >"$output" 2>/dev/null
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wholes=() sums=() ratios=() merges=()
for ((round = 1; round <= ${ROUNDS:-3}; round++)); do
  whole="$(cpu "$work/whole.tsv" "$tools/login_check_grade" "${options[@]}")"
  sum=0
  for ((k = 1; k <= parts; k++)); do
    part="$(cpu "$work/part-$k.tsv" "$tools/login_check_grade" "${options[@]}" --shard "$k/$parts")"
    sum="$(awk -v a="$sum" -v b="$part" 'BEGIN { printf "%.2f", a + b }')"
  done
  cpu "$work/merged.tsv" "$tools/login_check_grade" --merge "$work"/part-*.tsv >/dev/null
  merges+=("$(awk '{ print $3 }' "$work/time")")
  cmp -s "$work/whole.tsv" "$work/merged.tsv" || { echo "the merged table differs" >&2; exit 1; }
  wholes+=("$whole") sums+=("$sum")
  ratios+=("$(awk -v a="$sum" -v b="$whole" 'BEGIN { printf "%.3f", a / b }')")
  echo "round $round: whole $whole CPU s, parts $sum CPU s (ratio ${ratios[-1]}), merge ${merges[-1]} s" >&2
done
printf '%d students, %d parts, %d rounds (medians): whole %s CPU s; parts %s CPU s (ratio %s); merge %s s wall\n' \
  "$students" "$parts" "${ROUNDS:-3}" "$(printf '%s\n' "${wholes[@]}" | median)" \
  "$(printf '%s\n' "${sums[@]}" | median)" "$(printf '%s\n' "${ratios[@]}" | median)" \
  "$(printf '%s\n' "${merges[@]}" | median)"
