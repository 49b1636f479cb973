#!/usr/bin/env bash
# A whole Linux course through the verbs of login_check alone (init, sets,
# build, verify, pack, grade), with no path typed after init: what each
# verb writes equals what the tool it drives writes when run by hand on the
# same files, and status names the right next step after each. The staff
# tools are used as installed, with their manual pages and completion.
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

"$lc" init "$work/course" --roster "$work/private/roster.tsv" 2>/dev/null
cd "$work/course"
expect_next "login_check sets" init

"$lc" sets 2>/dev/null
[ "$(ls sets)" = "$(printf '%s.params\n' ada brian grace linus)" ] || fail "sets: $(ls sets)"
expect_next "login_check build" sets

"$lc" build >/dev/null 2>&1 || fail "build"
for name in ada brian grace linus; do
  [ -x "delivery/bin/$name" ] || fail "build: $name not installed"
done
expect_next "login_check verify" build

"$lc" verify >"$work/verify.verb" 2>/dev/null || fail "verify"
"$tools/login_check_verify" --sets sets --executables builds/linux/delivery \
  --roster "$work/private/roster.tsv" >"$work/verify.tool" 2>/dev/null
cmp "$work/verify.verb" "$work/verify.tool" || fail "verify: the verb and the tool differ"
expect_next "login_check pack" verify

"$lc" pack 2>/dev/null
"$tools/login_check_pack" --delivery builds/linux/delivery --out "$work/packed" 2>/dev/null
diff -r archives/linux "$work/packed" || fail "pack: the verb and the tool differ"
expect_next "hand the archives out; put what comes back in submissions and the typed answers in answers.tsv" pack

# Something handed back, and answers typed.
cp "$fixtures/answers.tsv" answers.tsv
chmod 600 answers.tsv
mkdir submissions/ada
cp delivery/bin/brian submissions/ada/crackme
expect_next "login_check grade" "handing back"

"$lc" grade 2>/dev/null
"$tools/login_check_grade" --sets sets --answers answers.tsv --submissions submissions \
  --delivery delivery/bin >"$work/grades.tool" 2>/dev/null
graded=(grades/*/grades.tsv)
[ ${#graded[@]} -eq 1 ] || fail "grade: ${graded[*]}"
cmp "${graded[0]}" "$work/grades.tool" || fail "grade: the verb and the tool differ"
for made in report.html grades.xlsx; do
  [ -s "$(dirname "${graded[0]}")/$made" ] || fail "grade: no $made"
done
expect_next "nothing; the course is graded" grade

# A set changed after its build makes the build stale.
touch -d '+1 minute' sets/ada.params
expect_next "login_check build" "a set changed"
echo "a course through the verbs: as the tools by hand"
