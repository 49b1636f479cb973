#!/usr/bin/env bash
# A course graded in parts by the batch systems' recipes in tools/cluster/
# gives the table one grading of the whole course gives, byte for byte.
#   tests/cluster_test.sh SOURCE_DIR GRADER FIXTURES TEST_BUILDS MODE
# MODE parallel: GNU parallel on this machine's cores (skipped, exit 77,
# where it is not installed); slurm: a job array on a Slurm of one node that
# the test starts for itself (Debian's slurm-wlm and munge, run as root:
# its own munge key and socket, its own ports and folders, nothing of the
# machine's configuration used or changed), or, where it cannot, on a
# Slurm already up here; skipped where there is neither.
set -euo pipefail
source_dir="$1" grader="$2" fixtures="$3" builds="$4" mode="$5"
work="$(mktemp -d)"
cluster=""
cleanup() {
  # The daemons of the test's own Slurm, by the pid files they wrote, each
  # waited for (up to a minute) so that none writes into what is removed.
  if [ -n "$cluster" ]; then
    for pid_file in "$cluster"/run/slurmd.pid "$cluster"/run/slurmctld.pid "$cluster"/run/munged.pid; do
      [ -s "$pid_file" ] || continue
      pid="$(cat "$pid_file")"
      kill "$pid" 2>/dev/null || continue
      for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# A test ended from outside still takes its daemons with it.
trap 'exit 1' INT TERM HUP

# Starts a Slurm of one node in $work/cluster, and points the Slurm
# commands at it; false where it cannot be started.
start_own_slurm() {
  [ "$(id -u)" -eq 0 ] || return 1
  for daemon in munged slurmctld slurmd; do
    command -v "$daemon" >/dev/null || [ -x "/usr/sbin/$daemon" ] || return 1
  done
  cluster="$work/cluster"
  # munged lets clients reach its socket only through folders all may pass.
  chmod 711 "$work"
  mkdir -p "$cluster"/{state,spool,run,log}
  chmod 755 "$cluster/run"
  head -c 1024 /dev/urandom >"$cluster/munge.key"
  chmod 600 "$cluster/munge.key"
  PATH="$PATH:/usr/sbin" munged --key-file="$cluster/munge.key" --socket="$cluster/run/munge.sock" \
    --pid-file="$cluster/run/munged.pid" --log-file="$cluster/log/munged.log" \
    --seed-file="$cluster/run/munge.seed" || return 1
  # Ports of the test's own, apart from a Slurm the machine may run.
  local port=$((20000 + $$ % 20000 * 2))
  cat >"$cluster/slurm.conf" <<CONF
ClusterName=login_check_test
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=$cluster/run/munge.sock
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/run/slurmctld.pid
SlurmdPidFile=$cluster/run/slurmd.pid
SlurmctldLogFile=$cluster/log/slurmctld.log
SlurmdLogFile=$cluster/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
NodeName=login_check_node NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=1000 State=UNKNOWN
PartitionName=login_check Nodes=login_check_node Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF="$cluster/slurm.conf"
  PATH="$PATH:/usr/sbin" slurmctld || return 1
  PATH="$PATH:/usr/sbin" slurmd -N login_check_node || return 1
  # Ready when the node is idle: waited for, up to a minute.
  for _ in $(seq 600); do
    [ "$(sinfo -h -o %t 2>/dev/null)" = "idle" ] && return 0
    sleep 0.1
  done
  echo "the test's own Slurm did not come up:" >&2
  tail -n 5 "$cluster"/log/*.log >&2 || true
  return 1
}

case "$mode" in
  parallel) command -v parallel >/dev/null || { echo "skipped: GNU parallel is not installed"; exit 77; } ;;
  slurm)
    if ! command -v sbatch >/dev/null; then
      echo "skipped: Slurm is not installed (slurm-wlm with munge)"
      exit 77
    fi
    if ! start_own_slurm; then
      unset SLURM_CONF
      if ! sinfo -h >/dev/null 2>&1; then
        echo "skipped: no Slurm of one node could be started here (run as root), and none answers"
        exit 77
      fi
    fi
    ;;
esac
mkdir -p "$work/sets" "$work/delivery" "$work/subs/Someone_9_assignsubmission_file_"
for name in t_plain t_nul t_bytes t_utf8 t_highbytes t_offset_1 t_empty; do
  cp "$fixtures/builds/$name.params" "$work/sets/"
  cp "$builds/$name" "$work/delivery/"
done
# A student's own folder as platforms name it, a file placed by its content
# alone, one that is no one's, one whose student handed in their own, and
# notes in no one's folder naming students of every part who handed in
# nothing, each of whose rows must point to them.
cp "$builds/t_plain" "$work/subs/t_plain"
cp "$builds/t_nul" "$work/subs/T_Nul Person_1421736_assignsubmission_file_"
cp "$builds/t_bytes" "$work/subs/Someone_9_assignsubmission_file_/a.out"
cp "$builds/t_plain" "$work/subs/Someone_9_assignsubmission_file_/b.out"
{
  echo "notes"
  for name in t_utf8 t_highbytes t_offset_1 t_empty; do
    sed -n 's/^student_id *= *//p' "$fixtures/builds/$name.params"
  done
} >"$work/subs/notes.txt"
printf 't_plain\tnot-it\nt_utf8\tguess\n' >"$work/answers.tsv"
chmod 600 "$work/answers.tsv"
options=(--sets "$work/sets" --answers "$work/answers.tsv" --submissions "$work/subs"
         --delivery "$work/delivery" --no-run)
"$grader" "${options[@]}" --html "$work/whole.html" >"$work/whole.tsv" 2>/dev/null
case "$mode" in
  parallel)
    # The report's option goes to the merge.
    "$source_dir/tools/cluster/grade-parallel" 3 "$work/parts" "$grader" "${options[@]}" \
      --html "$work/merged.html" >"$work/merged.tsv" 2>"$work/merge.err"
    ;;
  slurm)
    job="$(sbatch --parsable --wait --array=1-3 --chdir="$work" \
      "$source_dir/tools/cluster/grade.sbatch" "$work/parts" "$grader" "${options[@]}")"
    echo "job array $job ended"
    "$grader" --merge "$work"/parts/part-*.tsv --html "$work/merged.html" \
      >"$work/merged.tsv" 2>"$work/merge.err"
    ;;
esac
if ! cmp "$work/whole.tsv" "$work/merged.tsv"; then
  diff "$work/whole.tsv" "$work/merged.tsv" || true
  exit 1
fi
# The report too, but for the time of grading it names.
if ! diff <(grep -v '<dt>graded</dt>' "$work/whole.html") \
          <(grep -v '<dt>graded</dt>' "$work/merged.html") >/dev/null; then
  echo "the merged report differs from one grading's"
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
