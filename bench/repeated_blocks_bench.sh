#!/usr/bin/env bash
# A hand-back made to stall the grader: one set's block copied until the
# file is 256 MiB (four random bytes between copies), handed back as it is and as the zip that expands into it,
# each identified (--no-run) against SETS sets, in CPU seconds, against
# sha1sum over the same bytes: the cost of looking at every byte once.
#   bench/repeated_blocks_bench.sh TOOLS_DIR [SETS [MIB]]
#     TOOLS_DIR  where login_check_params and login_check_grade are
#                (build/bench/tools, say)
set -euo pipefail
tools="$1" sets="${2:-1000}" mib="${3:-256}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < sets; i++)); do
  printf 's%d\t%08d\tRepeated-%d-pw\n' "$i" $((50000000 + i)) "$i"
done >"$work/roster.tsv"
chmod 600 "$work/roster.tsv"
"$tools/login_check_params" --roster "$work/roster.tsv" --out-dir "$work/sets" 2>/dev/null
mkdir -p "$work/plain/subs" "$work/zipped/subs" "$work/delivery"
# The block of s0 as a build holds it (leading filler, digest, trailing
# filler), copied to MIB MiB, and the same zipped.
python3 - "$work/sets/s0.params" "$work/plain/subs/s0" "$work/zipped/subs/s0.zip" "$mib" <<'PY'
import sys, zipfile
values = dict(line.split("=", 1) for line in open(sys.argv[1]) if "=" in line and line[0] != "#")
values = {k.strip(): v.strip() for k, v in values.items()}
block = (values["leading_filler"].encode() + bytes.fromhex(values["digest"]) +
         values["trailing_filler"].encode())
size = int(sys.argv[4]) << 20
# Four random bytes after each copy, as a student's own padding might be:
# without them the zip would compress past the grader's 100 times and be
# refused unread.
random = __import__("random").Random(1)
chunk = b"".join(block + random.randbytes(4) for _ in range((1 << 20) // len(block) + 1))
with open(sys.argv[2], "wb") as out:
    written = 0
    while written < size:
        piece = chunk[: size - written]
        out.write(piece)
        written += len(piece)
with zipfile.ZipFile(sys.argv[3], "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    archive.write(sys.argv[2], "s0")
PY
cpu() { # command...: its user plus system CPU seconds
  /usr/bin/time -o "$work/time" -f '%U %S' "$@" >/dev/null 2>&1 || true
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}
digest="$(cpu sha1sum "$work/plain/subs/s0")"
for kind in plain zipped; do
  grade="$(cpu "$tools/login_check_grade" --sets "$work/sets" --submissions "$work/$kind/subs" \
    --delivery "$work/delivery" --no-run)"
  printf '%s: %d MiB of copies of one block (%d bytes handed back), %d sets: %s CPU s; ' \
    "$kind" "$mib" "$(du -sb "$work/$kind/subs" | cut -f1)" "$sets" "$grade"
  printf 'sha1sum over the %d MiB %s CPU s; ratio %s\n' "$mib" "$digest" \
    "$(awk -v a="$grade" -v b="$digest" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 0.01) }')"
done
