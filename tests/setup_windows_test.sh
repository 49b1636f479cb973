#!/usr/bin/env bash
# tools/setup-windows against a stand-in for apt-get, on the machines it
# meets: one whose sources are not Debian bookworm, a Debian one behind a
# mirror, one where apt cannot read the added entry, and two runs at once.
# Usage: setup_windows_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
setup="$source_dir/tools/setup-windows"
# The script installs with sudo when not root; the stand-in cannot stand in
# for that.
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }

# An address apt on this machine is configured with, so that no address is
# written here; the stand-in never fetches from it.
uri="$(apt-get indextargets --format '$(REPO_URI)' 2>/dev/null | head -n 1 || true)"
[ -n "$uri" ] || { echo "skipped: apt has no configured source here"; exit 77; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The stand-in: answers from files in $FAKE, logs every call.
cat >"$scratch/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$FAKE/calls"
case "$1" in
indextargets) cat "$FAKE/targets" ;;
source)
  [ "$2" = --print-uris ] && exit 100
  echo "E: Unable to find a source package for openssl (stand-in)" >&2
  exit 100
  ;;
update) [ -e "$FAKE/update-fails" ] && { echo "E: The repository is not signed (stand-in)" >&2; exit 100; }; exit 0 ;;
*) exit 0 ;;
esac
FAKE
chmod +x "$scratch/apt-get"

# Stand-ins for every command the script looks up, so that each case meets
# the same machine whether or not the cross compiler and wine are installed
# here: only what the case is about is missing.
mkdir -p "$scratch/bin"
for tool in x86_64-w64-mingw32-g++-posix dpkg-source make perl wine64; do
  printf '#!/bin/sh\necho "stand-in for %s" >&2\nexit 1\n' "$tool" >"$scratch/bin/$tool"
  chmod +x "$scratch/bin/$tool"
done

run_setup() {  # case name; sets out, err, status
  export FAKE="$scratch/$1"
  mkdir -p "$FAKE"
  status=0
  PATH="$scratch/bin:$PATH" LOGIN_CHECK_WINE="$scratch/bin/wine64" \
    LOGIN_CHECK_APT_GET="$scratch/apt-get" LOGIN_CHECK_APT_LIST="$FAKE/added.sources" \
    LOGIN_CHECK_CACHE="$scratch/cache" "$setup" >"$FAKE/out" 2>"$FAKE/err" || status=$?
  err="$(cat "$FAKE/err")"
  ! grep -q '^install' "$FAKE/calls" 2>/dev/null || fail "$1: installed packages it has"
}

# Not Debian bookworm: told so, and nothing is added.
mkdir -p "$scratch/ubuntu"
echo "Ubuntu|Ubuntu|jammy|deb|$uri|/etc/apt/sources.list:1" \
  >"$scratch/ubuntu/targets"
run_setup ubuntu
[ "$status" -ne 0 ] || fail "ubuntu: exit status 0"
[[ "$err" == *"hold no Debian bookworm archive"*"nothing was changed"* ]] || fail "ubuntu: $err"
[ ! -e "$scratch/ubuntu/added.sources" ] || fail "ubuntu: an entry was added"
! grep -q '^update' "$scratch/ubuntu/calls" || fail "ubuntu: apt-get update was run"

# Debian behind a mirror: the entry takes the machine's own address and
# keyring; apt's own message is shown when the source cannot be fetched.
mkdir -p "$scratch/mirror"
cat >"$scratch/mirror/debian.sources" <<SOURCES
# the machine's own
Types: deb
URIs: $uri
Suites: bookworm-security
Components: main

Types: deb
URIs: $uri
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/mirror-keyring.gpg
SOURCES
echo "Debian|Debian|bookworm|deb|$uri|$scratch/mirror/debian.sources:2" \
  >"$scratch/mirror/targets"
run_setup mirror
[ "$status" -ne 0 ] || fail "mirror: exit status 0"
added="$(cat "$scratch/mirror/added.sources" 2>/dev/null || true)"
[[ "$added" == *"URIs: $uri"* ]] || fail "mirror: entry $added"
[[ "$added" == *"Signed-By: /usr/share/keyrings/mirror-keyring.gpg"* ]] || fail "mirror: $added"
[[ "$err" == *"Unable to find a source package for openssl (stand-in)"* ]] || fail "mirror: $err"

# apt cannot use the added entry: it is removed again, with apt's message.
mkdir -p "$scratch/unsigned"
cp "$scratch/mirror/targets" "$scratch/unsigned/targets"
touch "$scratch/unsigned/update-fails"
run_setup unsigned
[ "$status" -ne 0 ] || fail "unsigned: exit status 0"
[ ! -e "$scratch/unsigned/added.sources" ] || fail "unsigned: the entry was left"
[[ "$err" == *"removed again"*"not signed (stand-in)"* ]] || fail "unsigned: $err"

# Two runs at once: the second waits for the first. The first holds the
# lock from before the second starts until the second says it waits, each
# told through a FIFO (the holder gives up after a minute, so that a fault
# here cannot hang the test).
mkdir -p "$scratch/cache" "$scratch/locked"
cp "$scratch/ubuntu/targets" "$scratch/locked/targets"
mkfifo "$scratch/held" "$scratch/release"
flock "$scratch/cache/setup-windows.lock" bash -c '
  exec 3<>"$1/release"
  echo held >"$1/held"
  read -r -t 60 _ <&3 || true
' bash "$scratch" &
read -r _ <"$scratch/held"
export FAKE="$scratch/locked"
PATH="$scratch/bin:$PATH" LOGIN_CHECK_WINE="$scratch/bin/wine64" \
  LOGIN_CHECK_APT_GET="$scratch/apt-get" LOGIN_CHECK_APT_LIST="$FAKE/added.sources" \
  LOGIN_CHECK_CACHE="$scratch/cache" "$setup" 2>&1 >"$FAKE/out" |
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$FAKE/err"
    case "$line" in *waiting*) echo go >"$scratch/release" ;; esac
  done || true
wait
err="$(cat "$FAKE/err")"
[[ "$err" == *"another setup-windows is running; waiting"* ]] || fail "locked: $err"

# No file of the repository names a package archive's address (the pattern
# is put together here, so that this file does not name one either).
dot='\.'
archives="deb${dot}debian${dot}org|snapshot${dot}debian${dot}org|archive${dot}ubuntu${dot}com"
if (cd "$source_dir" && git ls-files -z 2>/dev/null | xargs -0 -r grep -lE "$archives" --); then
  fail "the files above name an archive's address"
fi

[ "$failures" -eq 0 ] || exit 1
echo "setup-windows: all cases passed"
