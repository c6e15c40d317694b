#!/usr/bin/env bash
# Makes a tree of FILES files (default 100000) of varied sizes below DIR:
# 100 top folders, each with 10 sub-folders of FILES/1000 files.
set -euo pipefail
dir="${1:?usage: make-tree.sh DIR [FILES]}"
files="${2:-100000}"
per=$(( files / 1000 ))
mkdir -p "$dir"
python3 - "$dir" "$files" "$per" <<'PY'
import os, sys
root, files, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
n = 0
for a in range(100):
    for b in range(10):
        d = os.path.join(root, f"d{a:03d}", f"s{b}")
        os.makedirs(d, exist_ok=True)
        for c in range(per):
            with open(os.path.join(d, f"f{c:04d}.dat"), "wb") as f:
                f.write(b"x" * ((n * 7919) % 9000))
            n += 1
PY
