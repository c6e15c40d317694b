#!/usr/bin/env bash
# The backup engine's session (walk, blocks, storage-utility runs, progress),
# with the timing table as it ships, beside "rsync -a" of the same folder in
# the same run: 20,000 files of 4 KiB and 200,000 empty files, each into an
# empty folder and then again unchanged. Every figure is the median of three
# rounds; a round times rsync and the engine one after the other on fresh
# target folders. The ratios (engine / rsync) close the report, with the
# engine's peak resident memory for 20,000 and 200,000 paths.
#
# Usage: bench/engine-backup-vs-rsync.sh [build folder] [work folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-$(mktemp -d)}"
demo="$build/bin/kw-backup-demo"
[ -x "$demo" ] && [ -x "$build/bin/kw-storage-utility" ] || { echo "build first (kw-backup-demo, kw-storage-utility)" >&2; exit 1; }
command -v rsync >/dev/null || { echo "rsync is not installed" >&2; exit 1; }
unset KW_TIMING KW_TIMING_SCALE

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state"
mkdir -p "$HOME"

make_set() { # folder files-per-folder folders bytes
  local dir="$1" per="$2" folders="$3" bytes="$4"
  [ -f "$dir.complete" ] && return
  rm -rf "$dir"
  mkdir -p "$dir"
  head -c "$bytes" /dev/urandom > "$work/block"
  for d in $(seq -w 1 "$folders"); do
    mkdir -p "$dir/d$d"
    if [ "$bytes" -eq 0 ]; then
      (cd "$dir/d$d" && seq -w 1 "$per" | sed 's/^/f/' | xargs touch)
    else
      (cd "$dir/d$d" && for f in $(seq -w 1 "$per"); do cp "$work/block" "f$f"; done)
    fi
  done
  : > "$dir.complete"
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

rsync_run() { # source target -> seconds
  local t0 t1
  sync
  t0=$(now); rsync -a "$1/" "$2/"; t1=$(now)
  elapsed "$t0" "$t1"
}

engine_run() { # set drive -> "seconds session-seconds peak-KiB backed-up in-sync failed"
  local t0 t1 out
  sync
  t0=$(now)
  out=$("$demo" --set "$1" --drive-folder "$2" --quiet --report)
  t1=$(now)
  echo "$(elapsed "$t0" "$t1") $(awk '/^Seconds:/ { s = $2; m = $6 } /^Backed up:/ { b = $3; i = $6; f = $8 } END { print s, m, b, i, f }' <<<"$out")"
}

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

measure() { # label set -> sets the globals of the label
  local label="$1" set="$2" round
  local -a r1=() r2=() e1=() e2=() s1=() s2=()
  for round in 1 2 3; do
    rm -rf "$work/rsync-$label" "$work/drive-$label"
    r1+=("$(rsync_run "$set" "$work/rsync-$label")")
    r2+=("$(rsync_run "$set" "$work/rsync-$label")")
    read -r s ss m b i f < <(engine_run "$set" "$work/drive-$label")
    e1+=("$s"); s1+=("$ss"); mem_empty[$label]=$m; counts[$label]="$b/$i/$f"
    read -r s ss m b i f < <(engine_run "$set" "$work/drive-$label")
    e2+=("$s"); s2+=("$ss"); mem_same[$label]=$m; counts[$label]+=", $b/$i/$f"
  done
  rs_empty[$label]=$(median "${r1[@]}"); rs_same[$label]=$(median "${r2[@]}")
  en_empty[$label]=$(median "${e1[@]}"); en_same[$label]=$(median "${e2[@]}")
  se_empty[$label]=$(median "${s1[@]}"); se_same[$label]=$(median "${s2[@]}")
}

declare -A rs_empty rs_same en_empty en_same se_empty se_same mem_empty mem_same counts
# KW_BENCH_SETS="20k" measures only the first set (a quick look).
sets="${KW_BENCH_SETS:-20k 200k}"
for l in $sets; do
  case "$l" in
    20k) make_set "$work/small" 100 200 4096; measure 20k "$work/small" ;;
    200k) make_set "$work/empty200k" 1000 200 0; measure 200k "$work/empty200k" ;;
    *) echo "unknown set $l (20k, 200k)" >&2; exit 2 ;;
  esac
done

# "whole run": the demo process from start to exit, which includes opening
# the drive's catalogue and waiting at the end until the files it was handed
# are merged into it; "session": the engine's session alone, from the start
# of the backup to its finished callback.
printf '%-44s %9s %9s %9s %9s %9s\n' "seconds, median of three" "whole run" "session" "rsync -a" "ratio" "session"
for l in $sets; do
  name="20,000 files of 4 KiB"; [ "$l" = 200k ] && name="200,000 empty files"
  printf '%-44s %9s %9s %9s %9s %9s\n' "$name, into an empty folder" "${en_empty[$l]}" "${se_empty[$l]}" "${rs_empty[$l]}" \
         "$(ratio "${en_empty[$l]}" "${rs_empty[$l]}")" "$(ratio "${se_empty[$l]}" "${rs_empty[$l]}")"
  printf '%-44s %9s %9s %9s %9s %9s\n' "$name, again unchanged" "${en_same[$l]}" "${se_same[$l]}" "${rs_same[$l]}" \
         "$(ratio "${en_same[$l]}" "${rs_same[$l]}")" "$(ratio "${se_same[$l]}" "${rs_same[$l]}")"
  echo "  last round's counts (backed up/in sync/failed): ${counts[$l]}"
done
printf '%-36s %12s %12s\n' "engine peak resident memory (KiB)" "into empty" "unchanged"
for l in $sets; do
  printf '%-36s %12s %12s\n' "${l/k/,000} paths" "${mem_empty[$l]}" "${mem_same[$l]}"
done
echo "work folder: $work"
[ "$sets" = "20k 200k" ] || exit 0
echo "ratios of the whole run: 20,000 files $(ratio "${en_empty[20k]}" "${rs_empty[20k]}") (into empty), $(ratio "${en_same[20k]}" "${rs_same[20k]}") (unchanged);" \
     "200,000 files $(ratio "${en_empty[200k]}" "${rs_empty[200k]}") (into empty), $(ratio "${en_same[200k]}" "${rs_same[200k]}") (unchanged);" \
     "memory 200,000 / 20,000 paths $(ratio "${mem_empty[200k]}" "${mem_empty[20k]}")"
echo "ratios of the session: 20,000 files $(ratio "${se_empty[20k]}" "${rs_empty[20k]}") (into empty), $(ratio "${se_same[20k]}" "${rs_same[20k]}") (unchanged);" \
     "200,000 files $(ratio "${se_empty[200k]}" "${rs_empty[200k]}") (into empty), $(ratio "${se_same[200k]}" "${rs_same[200k]}") (unchanged)"
