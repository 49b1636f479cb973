#!/bin/bash
# One part of a course, as a task of a Slurm job array; merge the parts
# when every task has ended.
#
#   sbatch --array=1-N tools/cluster/grade.sbatch PARTS_DIR GRADER [GRADER_OPTIONS...]
#   sbatch --dependency=afterok:JOBID --wrap 'GRADER --merge PARTS_DIR/part-*.tsv --html report.html > grades.tsv'
#
# N is how many parts; each task grades the part of its index. GRADER is
# login_check_grade; GRADER_OPTIONS as for one grading (--sets, --answers,
# --submissions, --delivery, --names, --no-run; --jobs 2 for the two CPUs
# asked for below), at paths every node sees. The parts share nothing
# while they run.
#SBATCH --job-name=login_check_grade
#SBATCH --cpus-per-task=2
#SBATCH --output=login_check_grade-%A_%a.log
set -euo pipefail
dir="$1" grader="$2"
shift 2
k="${SLURM_ARRAY_TASK_ID:?submit as a job array: sbatch --array=1-N}"
n="${SLURM_ARRAY_TASK_COUNT:?submit as a job array: sbatch --array=1-N}"
mkdir -p "$dir"
# Written beside its place and moved there once whole.
"$grader" "$@" --shard "$k/$n" >"$dir/part-$k.tsv.partial"
mv "$dir/part-$k.tsv.partial" "$dir/part-$k.tsv"
