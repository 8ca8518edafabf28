#!/usr/bin/env bash
# shaderwick farm slurm against a real Slurm: a one-machine cluster (scripts/slurm-local) runs 24 frames as an
# array of 4 tasks; the files must be byte for byte those of one run on one machine. Deleting three files and
# submitting again must render those three and leave the others alone.
#
#   farm_slurm_test.sh SHADERWICK SOURCE_DIR
#
# Installs slurm-wlm and munge when missing (as root). Every wait is bounded, a failure says what was expected
# and shows the task logs, and the daemons are stopped whatever happens.
set -euo pipefail

exe=$(realpath "$1")
src=$(realpath "$2")
started=$SECONDS
work=""
passed=0

say() { echo "farm_slurm_test: $*"; }

# The end of every task log, for a failure message.
show_logs() {
  local f
  for f in "$work"/shaderwick-*_*.log "$work"/*/shaderwick-*_*.log; do
    [[ -f "$f" ]] || continue
    echo "---- $f (last 20 lines)"
    tail -n 20 "$f"
  done
}

fail() {
  echo "farm_slurm_test: FAIL: $*" >&2
  [[ -n "$work" ]] && show_logs >&2
  exit 1
}

cleanup() {
  local status=$?
  if [[ -n "$work" ]]; then
    "$src/scripts/slurm-local" stop "$work/cluster" || echo "farm_slurm_test: stopping the cluster failed" >&2
    if ((passed)); then
      rm -rf "$work"
    else
      echo "farm_slurm_test: kept $work for a look (daemon logs in $work/cluster/log)" >&2
    fi
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

[[ -x "$exe" ]] || fail "no executable at '$exe'"
if ! command -v slurmctld >/dev/null || ! command -v munged >/dev/null; then
  if [[ $(id -u) -ne 0 ]] && ! sudo -n true 2>/dev/null; then
    echo "farm_slurm_test: skipped: Slurm is not installed and installing it needs root"
    exit 77
  fi
fi
"$src/scripts/slurm-local" install || fail "cannot install slurm-wlm and munge"

work=$(mktemp -d /tmp/sw_farm_slurm.XXXXXX)
chmod 755 "$work"  # munged wants every folder above its socket open to all
cd "$work"
say "starting a one-machine cluster in $work/cluster"
"$src/scripts/slurm-local" start "$work/cluster" || fail "the cluster did not start"
export SLURM_CONF=$work/cluster/slurm.conf

# A shader whose every frame differs, at a small size, to 32-bit float EXRs.
cp "$src/examples/plasma.glsl" shader.glsl
mkdir ref farm
args=(--format 96x54 --frames 1-24)
# The files record the shader's path: the reference names it as the farm's tasks will, by its absolute path,
# while the farm is given it relative to the current folder.
ref_args=(--shader "$work/shader.glsl" "${args[@]}")
farm_args=(--shader shader.glsl "${args[@]}")

# Renders on this machine, in the current folder, with the render options given, to ref/f.####.exr.
render_here() {
  if [[ -n "${DISPLAY:-}" ]]; then
    timeout 600 "$exe" render "$@" --quiet --output ref/f.####.exr
  else
    timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24" "$exe" render "$@" --quiet --output ref/f.####.exr
  fi
}

say "rendering the reference on this machine"
render_here "${ref_args[@]}" || fail "the reference render failed"

# Waits up to $2 seconds for every task of job $1 to end, then checks that each of the $3 tasks completed.
wait_job() {
  local job=$1 limit=$2 tasks=$3 deadline=$((SECONDS + $2)) records
  while :; do
    records=$(timeout 30 scontrol -o show job "$job" 2>&1) || fail "scontrol cannot show job $job: $records"
    grep -Eq 'JobState=(PENDING|RUNNING|CONFIGURING|COMPLETING|REQUEUED|RESIZING|SUSPENDED|STAGE_OUT)' \
      <<<"$records" || break
    if ((SECONDS >= deadline)); then
      timeout 30 squeue >&2 || true
      fail "job $job did not finish within $limit s"
    fi
    sleep 2
  done
  local completed
  completed=$(grep -c 'JobState=COMPLETED .*ExitCode=0:0' <<<"$records" || true)
  if ((completed != tasks)); then
    sed -E 's/.*ArrayTaskId=([^ ]*) .*JobState=([^ ]*) .*ExitCode=([^ ]*).*/task \1: \2, exit status \3/' \
      <<<"$records" >&2
    fail "job $job: $completed of $tasks tasks completed with exit status 0"
  fi
}

# The 24 farm files against the reference, and nothing else in the folder (no temporary files left).
compare_all() {
  local f n=0
  for f in ref/*.exr; do
    cmp -s "$f" "farm/${f#ref/}" || fail "farm/${f#ref/} differs from the single-machine render (or is missing)"
    n=$((n + 1))
  done
  ((n == 24)) || fail "the reference holds $n files, not 24"
  n=$(find farm -mindepth 1 | wc -l)
  ((n == 24)) || fail "farm/ holds $n entries, not 24: $(ls -A farm | tr '\n' ' ')"
}

say "submitting 24 frames in 4 tasks"
job=$(timeout 120 "$exe" farm slurm "${farm_args[@]}" --output farm/f.####.exr --tasks 4) || fail "farm slurm failed"
[[ "$job" =~ ^[0-9]+$ ]] || fail "farm slurm printed '$job', not a job id"
wait_job "$job" 900 4
compare_all
# Counts the lines of job $1's task logs that say $2 ("wrote" or "skipped") of a farm file.
count_lines() {
  local task log total=0 n
  for task in 0 1 2 3; do
    log=$work/shaderwick-${1}_$task.log
    [[ -f "$log" ]] || fail "no log of task $task of job $1 at $log"
    n=$(grep -c "^shaderwick: frame [0-9]* ([0-9]* of [0-9]*): $2.*$work/farm/f\.[0-9]*\.exr" "$log" || true)
    total=$((total + n))
  done
  echo "$total"
}
# One line per frame in the task logs: six frames written by each task.
for task in 0 1 2 3; do
  n=$(grep -c "^shaderwick: frame [0-9]* ([0-9]* of 6): wrote" "$work/shaderwick-${job}_$task.log" || true)
  ((n == 6)) || fail "the log of task $task shows $n frames written, not 6"
done
say "24 frames in 4 tasks: identical to the single-machine render"

# Each file's identity and time, to show that the second job leaves the other 21 alone.
before=$(stat -c '%n %i %.9Y' farm/*.exr)
rm farm/f.0003.exr farm/f.0010.exr farm/f.0024.exr
say "submitting again without frames 3, 10 and 24"
job2=$(timeout 120 "$exe" farm slurm "${farm_args[@]}" --output farm/f.####.exr --tasks 4) || fail "farm slurm failed"
wait_job "$job2" 900 4
compare_all
after=$(stat -c '%n %i %.9Y' farm/*.exr)
changed=$(diff <(echo "$before") <(echo "$after") | grep '^>' | awk '{print $2}' | tr '\n' ' ' || true)
[[ "$changed" == "farm/f.0003.exr farm/f.0010.exr farm/f.0024.exr " ]] ||
  fail "the second job should have written frames 3, 10 and 24 only; it changed: $changed"
n=$(count_lines "$job2" wrote)
((n == 3)) || fail "the logs of the second job show $n frames written, not 3"
n=$(count_lines "$job2" skipped)
((n == 21)) || fail "the logs of the second job show $n frames skipped, not 21"
say "the second job rendered frames 3, 10 and 24 only"

# A folder whose name holds a frame token, a percent sign, a dollar, quotes and blanks: a render that works there
# works from the farm there, with each task's log named by its own job and task.
odd="$work/take #2 v%d \$HOME 'q' \"qq\" 100%"
mkdir -p "$odd/out" "$odd/ref"
cp shader.glsl "$odd/"
cd "$odd"
odd_args=(--shader shader.glsl --format 32x18 --frames 1-4)
say "rendering 4 frames in and from the folder '$odd'"
render_here "${odd_args[@]}" || fail "the render in '$odd' failed"
job3=$(timeout 120 "$exe" farm slurm "${odd_args[@]}" --output out/f.####.exr --tasks 2 \
  --sbatch-arg=--comment="$odd") || fail "farm slurm failed in '$odd'"
wait_job "$job3" 600 2
for f in ref/*.exr; do
  cmp -s "$f" "out/${f#ref/}" || fail "'$odd/out/${f#ref/}' differs from the render in that folder (or is missing)"
done
for task in 0 1; do
  n=$(grep -c "^shaderwick: frame [0-9]* ([0-9]* of 2): wrote" "$odd/shaderwick-${job3}_$task.log" || true)
  ((n == 2)) || fail "the log of task $task in '$odd' shows $n frames written, not 2"
done
scontrol -o show job "$job3" | grep -qF "Comment=$odd" || fail "job $job3 does not carry the comment given"
cd "$work"
say "a folder named with a frame token, quotes and a percent sign renders as locally"

# A master and a half-size proxy from the same tasks, each output with its own options: every file as a render of
# both outputs on this machine.
mkdir -p two/ref two/farm
two_args=(--format 96x54 --frames 1-8)
if [[ -n "${DISPLAY:-}" ]]; then display=(); else display=(xvfb-run -a -s "-screen 0 1280x1024x24"); fi
say "rendering a master and a proxy on this machine"
timeout 600 "${display[@]}" "$exe" render --shader "$work/shader.glsl" "${two_args[@]}" --quiet \
  --output two/ref/m.####.exr --data-type half --compression piz --output two/ref/p.####.jpg --resize 0.5 ||
  fail "the render of two outputs failed"
job4=$(timeout 120 "$exe" farm slurm --shader shader.glsl "${two_args[@]}" --tasks 2 \
  --output two/farm/m.####.exr --data-type half --compression piz --output two/farm/p.####.jpg --resize 0.5) ||
  fail "farm slurm failed with two outputs"
wait_job "$job4" 600 2
for f in two/ref/*; do
  cmp -s "$f" "two/farm/${f#two/ref/}" || fail "two/farm/${f#two/ref/} differs from the single-machine render"
done
n=$(find two/farm -mindepth 1 | wc -l)
((n == 16)) || fail "two/farm/ holds $n entries, not 16: $(ls -A two/farm | tr '\n' ' ')"
say "a master and a proxy in 2 tasks: identical to the single-machine render"

passed=1
say "passed in $((SECONDS - started)) s"
