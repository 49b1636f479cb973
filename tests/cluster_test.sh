#!/usr/bin/env bash
# A course graded in parts by the batch systems' recipes in tools/cluster/
# gives the table one grading of the whole course gives, byte for byte.
#   tests/cluster_test.sh SOURCE_DIR GRADER FIXTURES TEST_BUILDS MODE
# MODE parallel: GNU parallel on this machine's cores (skipped, exit 77,
# where it is not installed); slurm: a job array on a Slurm that is up here
# (skipped where none is).
set -euo pipefail
source_dir="$1" grader="$2" fixtures="$3" builds="$4" mode="$5"
case "$mode" in
  parallel) command -v parallel >/dev/null || { echo "skipped: GNU parallel is not installed"; exit 77; } ;;
  slurm)
    if ! command -v sbatch >/dev/null || ! sinfo -h >/dev/null 2>&1; then
      echo "skipped: no Slurm controller answers here (slurm-wlm with munge, started)"
      exit 77
    fi
    ;;
esac
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sets" "$work/delivery" "$work/subs/Someone_9_assignsubmission_file_"
for name in t_plain t_nul t_bytes t_utf8 t_highbytes t_offset_1 t_empty; do
  cp "$fixtures/builds/$name.params" "$work/sets/"
  cp "$builds/$name" "$work/delivery/"
done
# A student's own folder as platforms name it, a file placed by its content
# alone, one that is no one's, and one whose student handed in their own.
cp "$builds/t_plain" "$work/subs/t_plain"
cp "$builds/t_nul" "$work/subs/T_Nul Person_1421736_assignsubmission_file_"
cp "$builds/t_bytes" "$work/subs/Someone_9_assignsubmission_file_/a.out"
cp "$builds/t_plain" "$work/subs/Someone_9_assignsubmission_file_/b.out"
echo "notes" >"$work/subs/notes.txt"
printf 't_plain\tnot-it\nt_utf8\tguess\n' >"$work/answers.tsv"
chmod 600 "$work/answers.tsv"
options=(--sets "$work/sets" --answers "$work/answers.tsv" --submissions "$work/subs"
         --delivery "$work/delivery" --no-run)
"$grader" "${options[@]}" >"$work/whole.tsv" 2>/dev/null
case "$mode" in
  parallel)
    "$source_dir/tools/cluster/grade-parallel" 3 "$work/parts" "$grader" "${options[@]}" \
      >"$work/merged.tsv" 2>"$work/merge.err"
    ;;
  slurm)
    job="$(sbatch --parsable --wait --array=1-3 --chdir="$work" \
      "$source_dir/tools/cluster/grade.sbatch" "$work/parts" "$grader" "${options[@]}")"
    echo "job array $job ended"
    "$grader" --merge "$work"/parts/part-*.tsv >"$work/merged.tsv" 2>"$work/merge.err"
    ;;
esac
if ! cmp "$work/whole.tsv" "$work/merged.tsv"; then
  diff "$work/whole.tsv" "$work/merged.tsv" || true
  exit 1
fi
ls "$work/parts"
# A part missing is refused by name, and nothing is written.
rm "$work/parts/part-2.tsv"
if "$grader" --merge "$work"/parts/part-*.tsv >"$work/again.tsv" 2>"$work/again.err"; then
  echo "a merge with a part missing was taken"
  exit 1
fi
grep -q "part 2 of 3 is missing; nothing was merged" "$work/again.err"
test ! -s "$work/again.tsv"
echo "the merge of 3 parts is the table of one grading"
