#!/usr/bin/env bash
# Identification alone: FILES copies of BUILD graded with --no-run against
# SETS sets, in CPU seconds, against sha1sum reading and digesting the same
# files: the cost of looking at every byte once.
#   bench/identify_bench.sh TOOLS_DIR BUILD [SETS [FILES]]
#     TOOLS_DIR  where login_check_params and login_check_grade are
#                (build/bench/tools, say)
#     BUILD      a build to hand back FILES times (a Windows .exe is largest)
set -euo pipefail
tools="$1" build="$2" sets="${3:-1000}" files="${4:-100}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < sets; i++)); do
  printf 's%d\t%08d\tIdentify-%d-pw\n' "$i" $((40000000 + i)) "$i"
done >"$work/roster.tsv"
chmod 600 "$work/roster.tsv"
"$tools/login_check_params" --roster "$work/roster.tsv" --out-dir "$work/sets" 2>/dev/null
mkdir "$work/subs" "$work/delivery"
suffix=""
[[ "$build" == *.exe ]] && suffix=".exe"
for ((i = 0; i < files; i++)); do cp "$build" "$work/subs/s$i$suffix"; done
cpu() { # command...: its user plus system CPU seconds
  /usr/bin/time -o "$work/time" -f '%U %S' "$@" >/dev/null 2>&1
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}
grade="$(cpu "$tools/login_check_grade" --sets "$work/sets" --submissions "$work/subs" \
  --delivery "$work/delivery" --no-run)"
digest="$(cpu sh -c 'sha1sum "$0"/* >/dev/null' "$work/subs")"
bytes="$(du -sb "$work/subs" | cut -f1)"
printf '%d sets, %d files, %d bytes: identified in %s CPU s; sha1sum %s CPU s\n' \
  "$sets" "$files" "$bytes" "$grade" "$digest"
