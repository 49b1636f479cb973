#!/usr/bin/env bash
# A whole course through the verbs of login_check alone (init, sets, build,
# verify, pack, grade), with no path typed after init: what each verb
# writes equals what the tool it drives writes when run by hand on the
# same files, and status names the right next step after each. The staff
# tools are used as installed, with their manual pages and completion.
# The course is for Linux and Windows where this machine can make and run
# Windows builds (the cross compiler, wine, and tools/setup-windows's
# OpenSSL), else for Linux alone.
#   tests/course_test.sh BUILD_DIR FIXTURES
set -euo pipefail
build="$1" fixtures="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
# The status's next step must be $1, after $2.
expect_next() {
  local next
  next="$("$lc" status | sed -n 's/^next: //p')"
  [ "$next" = "$1" ] || fail "after $2, status says next: '$next'; expected '$1'"
}

cmake --install "$build" --component staff-tools --prefix "$work/prefix" >/dev/null
tools="$work/prefix/bin"
lc="$tools/login_check"
for tool in login_check login_check_params login_check_verify login_check_pack login_check_grade; do
  [ -x "$tools/$tool" ] || fail "install: no $tool"
  [ "$(man -M "$work/prefix/share/man" -w "$tool")" = "$work/prefix/share/man/man1/$tool.1" ] ||
    fail "install: man finds no page of $tool"
  [ -s "$work/prefix/share/bash-completion/completions/$tool" ] || fail "install: no completion of $tool"
done
# Nothing of a delivery is installed with the tools.
[ ! -e "$work/prefix/share/login_check" ] || fail "install: the tools installed a delivery"

mkdir -m 700 "$work/private"
cp "$fixtures/roster.tsv" "$work/private/roster.tsv"
chmod 600 "$work/private/roster.tsv"

# A course file with a key missing is refused with the key named.
"$lc" init "$work/bare" >/dev/null 2>&1
(cd "$work/bare" && ! "$lc" sets 2>"$work/said") || fail "sets ran without a roster"
grep -qF "$work/bare/course.toml: key 'roster': not set" "$work/said" ||
  fail "the refusal does not name the key: $(cat "$work/said")"

platforms=(linux)
openssl_cache="${LOGIN_CHECK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/login_check}"
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 &&
  [ -x "${LOGIN_CHECK_WINE:-/usr/lib/wine/wine64}" ] &&
  { [ -n "${LOGIN_CHECK_OPENSSL_MINGW:-}" ] ||
    compgen -G "$openssl_cache/openssl-mingw64-*/bin/libcrypto-3-x64.dll" >/dev/null; }; then
  platforms+=(windows)
else
  echo "no Windows toolchain here (tools/setup-windows makes one): a Linux course only"
fi
exe() { [ "$1" = windows ] && echo "$2.exe" || echo "$2"; }
# The cell of student $1 in the column headed $2 of the table $3.
cell() {
  awk -F'\t' -v who="$1" -v column="$2" \
    'NR == 1 { for (i = 1; i <= NF; i++) if ($i == column) c = i } NR > 1 && $1 == who { print $c }' "$3"
}

"$lc" init "$work/course" --roster "$work/private/roster.tsv" \
  --platforms "$(IFS=,; echo "${platforms[*]}")" 2>/dev/null
cd "$work/course"
[ "$(stat -c %a .)" = 700 ] || fail "init: the course folder is open to others: $(stat -c %a .)"
expect_next "login_check sets" init

"$lc" sets 2>/dev/null
[ "$(ls sets)" = "$(printf '%s.params\n' ada brian grace linus)" ] || fail "sets: $(ls sets)"
expect_next "login_check build" sets

"$lc" build --jobs 2 >/dev/null 2>&1 || fail "build --jobs 2"
for platform in "${platforms[@]}"; do
  for name in ada brian grace linus; do
    [ -x "delivery/bin/$(exe "$platform" "$name")" ] || fail "build: $platform $name not installed"
  done
  # The generator and the packer of the build the tools came from, which is
  # of this source, are run again: neither platform's build made its own
  # (tools/, or a Windows build's native half in host/).
  for own in tools host; do
    [ ! -e "builds/$platform/$own" ] || fail "build: the $platform build made its own tools ($own/)"
  done
done
expect_next "login_check verify" build

"$lc" verify >"$work/verify.verb" 2>/dev/null || fail "verify"
for platform in "${platforms[@]}"; do
  "$tools/login_check_verify" --sets sets --executables "builds/$platform/delivery" \
    --roster "$work/private/roster.tsv" 2>/dev/null
done >"$work/verify.tool"
cmp "$work/verify.verb" "$work/verify.tool" || fail "verify: the verb and the tool differ"
expect_next "login_check pack" verify

"$lc" pack 2>/dev/null
for platform in "${platforms[@]}"; do
  "$tools/login_check_pack" --delivery "builds/$platform/delivery" --out "$work/packed/$platform" \
    2>/dev/null
done
diff -r archives "$work/packed" || fail "pack: the verb and the tool differ"
# Ctrl-C during a build, to the whole process group as a terminal sends
# it, once its compiler is at work: the build says what stopped and exits
# as interrupted, the last complete delivery is as it was, and nothing is
# left beside it; the next build goes on.
# On a busy machine the first platform's compile step may end between
# being seen and the interrupt: the whole group is stopped once the step
# is seen, and interrupted only if the step is still there, stopped; else
# the build goes on to its end and is tried again.
(cd delivery && find . -type f -exec sha1sum {} + | sort) >"$work/delivery.before"
interrupt_build() {
  touch sets/*.params
  setsid "$lc" build >/dev/null 2>"$work/build.interrupted" &
  build_pid=$!
  local step
  until step="$(pgrep -g "$build_pid" -f "cmake --build .*builds/${platforms[0]} ")"; do
    if ! kill -0 "$build_pid" 2>/dev/null; then
      wait "$build_pid" || fail "build: a build not interrupted failed"
      return 1
    fi
    sleep 0.05
  done
  kill -STOP -- "-$build_pid"
  if [ "$(ps -o stat= -p "$step" | cut -c1)" != T ]; then
    kill -CONT -- "-$build_pid"
    wait "$build_pid" || fail "build: a build not interrupted failed"
    return 1
  fi
  kill -INT -- "-$build_pid"
  kill -CONT -- "-$build_pid"
}
for attempt in 1 2 3 4 5 0; do
  [ "$attempt" -ne 0 ] || fail "build: its compile step was not caught in 5 builds"
  ! interrupt_build || break
done
status=0
wait "$build_pid" || status=$?
[ "$status" -eq 130 ] || fail "build: an interrupted build exited $status, not as interrupted"
grep -q "interrupted: the ${platforms[0]} build stopped at 'cmake --build'; the last complete delivery in delivery is kept" \
  "$work/build.interrupted" || fail "build: the interrupt is not said: $(cat "$work/build.interrupted")"
(cd delivery && find . -type f -exec sha1sum {} + | sort) >"$work/delivery.after"
cmp "$work/delivery.before" "$work/delivery.after" || fail "build: the interrupt changed the delivery"
[ -z "$(ls -A | grep staged)" ] || fail "build: an interrupted build left $(ls -A | grep staged)"
"$lc" build >/dev/null 2>&1 || fail "build: after an interrupt"
"$lc" verify >/dev/null 2>&1 || fail "verify: after an interrupted build, built again"
"$lc" pack 2>/dev/null || fail "pack: after an interrupted build, built again"

# Packed again, as status may say after a rebuild: the archives are kept.
"$lc" pack 2>/dev/null || fail "pack: a second pack was refused"
diff -r archives "$work/packed" || fail "pack: a second pack changed the archives"
# Into a folder of one's own: for both platforms, a folder of each, as
# archives/ has; for one, the archives themselves.
"$lc" pack --out "$work/out" 2>/dev/null || fail "pack --out: refused"
if [ "${#platforms[@]}" -eq 2 ]; then
  diff -r archives "$work/out" || fail "pack --out: not the archives, a folder per platform"
else
  diff -r "archives/${platforms[0]}" "$work/out" || fail "pack --out: not the archives"
fi
expect_next "hand the archives out; put what comes back in submissions and the typed answers in answers.tsv" pack

# Something handed back, and answers typed.
cp "$fixtures/answers.tsv" answers.tsv
chmod 600 answers.tsv
mkdir submissions/ada
cp delivery/bin/brian submissions/ada/crackme
if [ "${#platforms[@]}" -eq 2 ]; then
  # A Windows hand-back, graded under wine in the sandbox.
  mkdir submissions/grace
  cp delivery/bin/grace.exe submissions/grace/crackme.exe
fi
expect_next "login_check grade" "handing back"

"$lc" grade 2>/dev/null
# A course of two platforms names each student's in a column of its own.
with_platforms=()
[ "${#platforms[@]}" -eq 2 ] && with_platforms=(--course-platforms linux,windows)
"$tools/login_check_grade" --sets sets --answers answers.tsv --submissions submissions \
  --delivery delivery/bin "${with_platforms[@]}" >"$work/grades.tool" 2>/dev/null
graded=(grades/*/grades.tsv)
[ ${#graded[@]} -eq 1 ] || fail "grade: ${graded[*]}"
cmp "${graded[0]}" "$work/grades.tool" || fail "grade: the verb and the tool differ"
for made in report.html grades.xlsx; do
  [ -s "$(dirname "${graded[0]}")/$made" ] || fail "grade: no $made"
done
# Every output of a grading is private, in the grading's own folder.
for made in "$(dirname "${graded[0]}")"/*; do
  [ "$(stat -c %a "$made")" = 600 ] || fail "grade: $made is mode $(stat -c %a "$made")"
done
[ "$(stat -c %a "$(dirname "${graded[0]}")")" = 700 ] || fail "grade: its folder is open"
if [ "${#platforms[@]}" -eq 2 ]; then
  # Run under wine: her build denied the wrong word it was given.
  [ "$(cell grace file "${graded[0]}")" = denies ] ||
    fail "grade: grace's Windows file was not run: $(grep '^grace' "${graded[0]}")"
  [ "$(cell grace platform "${graded[0]}")" = "linux, windows" ] ||
    fail "grade: grace's platforms are not named: $(head -n 1 "${graded[0]}")"
fi
expect_next "nothing; the course is graded" grade

# Two gradings at once, the second with a feedback zip named alone: each
# has a folder of its own, and the zip is in the second's.
"$lc" grade 2>/dev/null || fail "grade: a second grading"
"$lc" grade --feedback feedback.zip 2>/dev/null || fail "grade: a third grading"
folders=(grades/*/)
[ ${#folders[@]} -eq 3 ] || fail "grade: three gradings, folders: ${folders[*]}"
zips=(grades/*/feedback.zip)
[ ! -e feedback.zip ] && [ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] ||
  fail "grade --feedback feedback.zip: not in its grading's folder: ${zips[*]}"

# In parts, from the course's own files, then joined: the same table.
"$lc" grade --shard 1/2 >"$work/part1" 2>/dev/null || fail "grade --shard 1/2 through the verb"
"$lc" grade --shard 2/2 >"$work/part2" 2>/dev/null || fail "grade --shard 2/2 through the verb"
"$lc" grade --merge "$work/part1" "$work/part2" >"$work/merged" 2>/dev/null ||
  fail "grade --merge through the verb"
cmp "${graded[0]}" "$work/merged" || fail "grade: the parts joined differ from the whole"

# A person decides a row: it stands at the next grading, with the note,
# until the student hands in again, which reopens it.
"$lc" decide ada "not solved" "a classmate's build, swapped by mistake" 2>/dev/null ||
  fail "decide: refused"
[ "$(stat -c %a decisions.tsv)" = 600 ] || fail "decide: decisions.tsv is mode $(stat -c %a decisions.tsv)"
"$lc" grade 2>/dev/null || fail "grade: with a decision"
latest="$(ls -td grades/*/ | head -n 1)"
[ "$(cell ada outcome "$latest/grades.tsv")" = "not solved" ] ||
  fail "grade: the decision did not stand: $(grep '^ada' "$latest/grades.tsv")"
grep -q "^ada.*decided by a person (not solved): a classmate's build, swapped by mistake" \
  "$latest/grades.tsv" || fail "grade: the decision is not said"
cp delivery/bin/ada submissions/ada/crackme
touch -d '+2 minutes' submissions/ada/crackme submissions/ada
"$lc" grade 2>/dev/null || fail "grade: after a new hand-in"
latest="$(ls -td grades/*/ | head -n 1)"
[ "$(cell ada outcome "$latest/grades.tsv")" = "needs a look" ] ||
  fail "grade: a new hand-in did not reopen the decision: $(grep '^ada' "$latest/grades.tsv")"
"$lc" status | grep -q "^to decide: 1 row(s) that need a look" ||
  fail "status: the row to decide is not counted: $("$lc" status)"
"$lc" decide nobody "not solved" "x" 2>/dev/null && fail "decide: a student of no grading"

# A platform per student: the roster's last field. Each platform's build,
# verification and archives are of its students alone; a student moved to
# the other platform leaves nothing of theirs in the first.
awk -F'\t' -v OFS='\t' '$1 == "ada" { $0 = $0 "\twindows" } $1 == "brian" { $0 = $0 "\tlinux" } 1' \
  "$work/private/roster.tsv" >"$work/private/roster.new"
chmod 600 "$work/private/roster.new"
mv "$work/private/roster.new" "$work/private/roster.tsv"
if [ "${#platforms[@]}" -eq 1 ]; then
  ! "$lc" sets 2>"$work/said" || fail "sets: a platform the course has not was taken"
  grep -qF "roster.tsv:4: windows is not a platform of the course" "$work/said" ||
    fail "sets: the platform refused is not named: $(cat "$work/said")"
else
  "$lc" sets 2>/dev/null || fail "sets: with platforms"
  "$lc" build >/dev/null 2>&1 || fail "build: a platform per student"
  [ "$(ls builds/linux/delivery)" = "$(printf '%s\n' brian grace linus)" ] ||
    fail "build: the Linux builds are $(ls builds/linux/delivery | tr '\n' ' ')"
  [ "$(ls builds/windows/delivery | grep -v '\.dll$')" = "$(printf '%s\n' ada.exe grace.exe linus.exe)" ] ||
    fail "build: the Windows builds are $(ls builds/windows/delivery | tr '\n' ' ')"
  [ ! -e delivery/bin/ada ] && [ ! -e delivery/bin/brian.exe ] && [ -x delivery/bin/ada.exe ] ||
    fail "build: installed $(ls delivery/bin | tr '\n' ' ')"
  "$lc" verify >"$work/verify.verb" 2>/dev/null || fail "verify: a platform per student"
  grep -qx "ada.exe (windows): ok" "$work/verify.verb" && ! grep -q "^ada " "$work/verify.verb" ||
    fail "verify: $(cat "$work/verify.verb")"
  rm -rf archives
  "$lc" pack 2>/dev/null || fail "pack: a platform per student"
  [ "$(ls archives/linux)" = "$(printf '%s.zip\n' brian grace linus)" ] &&
    [ "$(ls archives/windows)" = "$(printf '%s.zip\n' ada grace linus)" ] ||
    fail "pack: archives $(ls -R archives | tr '\n' ' ')"
  "$lc" status | grep -qx "linux builds: 3 of 3 in builds/linux/delivery; 3 of 3 installed in delivery/bin" ||
    fail "status: $("$lc" status)"
  # ada moves to Linux.
  sed -i 's/\twindows$/\tlinux/' "$work/private/roster.tsv"
  "$lc" sets 2>/dev/null && "$lc" build >/dev/null 2>&1 || fail "build: ada moved to Linux"
  [ ! -e builds/windows/delivery/ada.exe ] && [ ! -e delivery/bin/ada.exe ] && [ -x delivery/bin/ada ] ||
    fail "build: ada's Windows build is left: $(ls builds/windows/delivery delivery/bin | tr '\n' ' ')"
  "$lc" verify >/dev/null 2>&1 || fail "verify: after ada moved"
  # The table names each student's platforms, as the roster now gives them.
  "$lc" grade 2>/dev/null || fail "grade: a platform per student"
  latest="$(ls -td grades/*/ | head -n 1)"
  [ "$(cell ada platform "$latest/grades.tsv")/$(cell grace platform "$latest/grades.tsv")" = \
    "linux/linux, windows" ] || fail "grade: the platforms: $(cut -f1,3 "$latest/grades.tsv")"
  # The course's default for a line that names none holds as soon as the
  # course file says it: the roster's own platforms alone are written.
  [ "$(grep -v '^#' student-platforms.tsv)" = "$(printf 'ada\tlinux\nbrian\tlinux')" ] ||
    fail "sets: the students' platforms: $(cat student-platforms.tsv)"
  sed -i 's/^# platform = ""$/platform = "windows"/' course.toml
  "$lc" status | grep -q "^linux builds: 2 of 2 in builds/linux/delivery" ||
    fail "status: with a default platform: $("$lc" status)"
  "$lc" status | grep -q "^windows builds: 2 of 2 in builds/windows/delivery" ||
    fail "status: with a default platform: $("$lc" status)"
fi

# A set changed after its build makes the build stale.
touch -d '+1 minute' sets/ada.params
expect_next "login_check build" "a set changed"
echo "a course through the verbs (${platforms[*]}): as the tools by hand"
