#!/bin/sh
# Stands in for rsync in the adapter's tests: records its arguments and its
# process id, prints canned output (with "@M@" replaced by the item marker the
# adapter asked for) and ends with the status given.
marker=
for a in "$@"; do
  case "$a" in
    --out-format=*) marker=${a#--out-format=}; marker=${marker%%%i*} ;;
  esac
done
if [ -n "$FAKE_RSYNC_RECORD" ]; then
  printf '%s\n' "$@" > "$FAKE_RSYNC_RECORD.args"
  echo $$ > "$FAKE_RSYNC_RECORD.pid"
fi
[ -n "$FAKE_RSYNC_STDOUT" ] && sed "s/@M@/$marker/g" "$FAKE_RSYNC_STDOUT"
[ -n "$FAKE_RSYNC_STDERR" ] && cat "$FAKE_RSYNC_STDERR" >&2
[ -n "$FAKE_RSYNC_HANG" ] && exec sleep 600
exit "${FAKE_RSYNC_EXIT:-0}"
