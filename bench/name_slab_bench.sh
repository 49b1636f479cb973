#!/usr/bin/env bash
# What a name in a memory folder costs the kernel: COUNT folders of
# 255-byte names, then COUNT hard links of such names to one file, made in
# a tmpfs of their own, each as the growth of the kernel's slab
# (/proc/meminfo's Slab) per name. The sandbox's bound counts 2 KiB a
# name. Run as root (it mounts the tmpfs); on an idle machine, since the
# slab is the whole machine's.
#   sudo bench/name_slab_bench.sh [COUNT]
set -euo pipefail
count="${1:-150000}"
work="$(mktemp -d)"
trap 'umount "$work" 2>/dev/null; rmdir "$work"' EXIT
mount -t tmpfs -o size=1g,nr_inodes=$((2 * count + 16)) tmpfs "$work"
python3 - "$work" "$count" <<'PY'
import os, sys
work, count = sys.argv[1], int(sys.argv[2])
def slab():
    for line in open('/proc/meminfo'):
        if line.startswith('Slab:'):
            return int(line.split()[1]) * 1024
def name(i, fill):
    return ('%d-' % i).ljust(255, fill)
with open('/proc/sys/vm/drop_caches', 'w') as caches:
    caches.write('3\n')
before = slab()
for i in range(count):
    os.mkdir(os.path.join(work, name(i, 'd')))
print('a folder of a 255-byte name: %.0f bytes of slab' % ((slab() - before) / count))
os.mkdir(os.path.join(work, 'l'))
open(os.path.join(work, 'l', 'f'), 'w').close()
before = slab()
for i in range(count):
    os.link(os.path.join(work, 'l', 'f'), os.path.join(work, 'l', name(i, 'l')))
print('a hard link of a 255-byte name: %.0f bytes of slab' % ((slab() - before) / count))
PY
