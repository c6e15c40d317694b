#!/bin/bash
# Stands in for the rsync executable in the engine's tests. Its folder is
# $KVR_FAKE_DIR; each run takes the next number and records, under runs/:
#   <n>.args  its arguments, one a line
#   <n>.pw    the RSYNC_PASSWORD it was given
#   <n>.list  the list of files it was asked to send
# and appends "<n> <list file name> <paths>" to log.
# What run n does is the word on line n of "plan" (else the word in "default",
# else "ok"):
#   ok        a finished progress line for each listed file, exit 0
#   connfail  a refused connection, exit 10
#   missing   the first listed file is reported missing, the others sent, exit 23
#   critical  the text of the file "critical" on the error output, exit 5
#   hang      one progress line, then waits until the cancel file holds "3"
# A run without a list of files is a listing, doing what the file
# "listing-action" says: "ok" (or nothing) prints the file "listing", "hang"
# waits to be stopped, any other word fails with the adapter's failure phrase
# (after the text of "critical" for "critical").
set -u
dir=$KVR_FAKE_DIR
mkdir -p "$dir/runs"
exec 9>"$dir/lock"
flock 9
n=$(( $(cat "$dir/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$dir/count"
flock -u 9

# One line of the log; runs go on at the same time and a long line reaches
# the file in several writes, so each line is written under the lock.
logline() {
  flock 9
  printf '%s\n' "$1" >> "$dir/log"
  flock -u 9
}

list= errlog= cancel= dry=
for a in "$@"; do
  case "$a" in
    --files-from=*) list=${a#--files-from=} ;;
    --errlog-from=*) errlog=${a#--errlog-from=} ;;
    --chk-cancel=*) cancel=${a#--chk-cancel=} ;;
    -j) dry=A ;;
    -J) dry=B ;;
  esac
done
printf '%s\n' "$@" > "$dir/runs/$n.args"
printf '%s' "${RSYNC_PASSWORD-}" > "$dir/runs/$n.pw"
[ -n "$list" ] && cp "$list" "$dir/runs/$n.list"

if [ -n "$dry" ]; then
  # Quota dry run: every listed file would be sent whole.
  full= total=0
  while IFS= read -r p || [ -n "$p" ]; do
    [ -z "$p" ] && continue
    full="$full$p"$'\r'
    total=$(( total + $(stat -c %s "$p") ))
  done < "$list"
  eval "fl=\${KW_RSYNC_LIST_$dry}; sz=\${KW_RSYNC_SIZE_$dry}"
  printf '%s' "$full" > "$fl"
  printf '%s' "$total" > "$sz"
  logline "$n dry$dry"
  exit 0
fi

action=$(sed -n "${n}p" "$dir/plan" 2>/dev/null)
[ -z "$action" ] && action=$(cat "$dir/default" 2>/dev/null)
[ -z "$action" ] && action=ok

if [ -z "$list" ]; then
  # A listing (no list of files): the lines of the file "listing", or with
  # any action but ok the adapter's failure phrase.
  logline "$n listing ${!#}"
  action=$(cat "$dir/listing-action" 2>/dev/null)
  case "${action:-ok}" in
    ok) cat "$dir/listing"; exit 0 ;;
    critical) cat "$dir/critical" >&2; echo "kvodx error: listing failed" >&2; exit 5 ;;
    hang) while :; do sleep 0.05; done ;;
    *) echo "kvodx error: listing failed" >&2; exit 10 ;;
  esac
fi

logline "$n $(basename "$list") $(tr '\n' ' ' < "$list")"

err() {
  printf '%s\n' "$1" >&2
  [ -n "$errlog" ] && printf '%s\n' "$1" >> "$errlog"
}

total=0
progress() { # path percent
  local size
  size=$(stat -c %s "$1" 2>/dev/null || echo 0)
  total=$(( total + size ))
  printf '[%012d][%012d][%012d][%012d][%012d][%s][1.00MB/s][0:00:00][FULL][%s]\n' \
    0 "$size" "$total" "$size" 0 "$2" "${1#/}"
}

case "$action" in
  ok)
    while IFS= read -r p || [ -n "$p" ]; do [ -n "$p" ] && progress "$p" 100; done < "$list"
    exit 0 ;;
  connfail)
    err "rsync: failed to connect to 127.0.0.1 (127.0.0.1): Connection refused (111)"
    err "rsync error: error in socket IO (code 10) at clientserver.c(139) [Receiver=3.2.7]"
    exit 10 ;;
  missing)
    first=1
    while IFS= read -r p || [ -n "$p" ]; do
      [ -z "$p" ] && continue
      if [ $first = 1 ]; then
        err "rsync: [sender] link_stat \"$p\" failed: No such file or directory (2)"
        first=0
      else
        progress "$p" 100
      fi
    done < "$list"
    err "rsync error: some files could not be transferred (code 23) at main.c(1338) [sender=3.2.7]"
    exit 23 ;;
  critical)
    err "$(cat "$dir/critical")"
    exit 5 ;;
  hang)
    p=$(head -n 1 "$list")
    progress "$p" 10
    while [ "$(cat "$cancel" 2>/dev/null)" != 3 ]; do sleep 0.05; done
    err "rsync error: received SIGINT, SIGTERM, or SIGHUP (code 20) at rsync.c(713) [sender=3.2.7]"
    exit 20 ;;
esac
exit 1
