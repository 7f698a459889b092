#!/usr/bin/env bash
# The probe's answers to bad input: one line on stderr and status 1 for a
# missing, empty, unreadable or unrecognised file; usage and status 2 for bad
# arguments.
set -u
probe=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: > "$tmp/empty.amr"
head -c 3000 /dev/zero > "$tmp/zeros.bin"
printf 'not a media file at all' > "$tmp/text.txt"
mkdir "$tmp/dir.amr"
fail=0
expect() {  # status, then the command's arguments
  local want=$1; shift
  "$probe" "$@" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "zendra-probe $*: status $got, want $want"; cat "$tmp/err"; fail=1
  elif [ "$want" = 1 ] && [ "$(wc -l <"$tmp/err")" != 1 ]; then
    echo "zendra-probe $*: want one line on stderr, got:"; cat "$tmp/err"; fail=1
  fi
}
expect 1 "$tmp/missing.amr"
expect 1 "$tmp/empty.amr"
expect 1 "$tmp/zeros.bin"
expect 1 "$tmp/text.txt"
expect 1 "$tmp/dir.amr"
expect 1 --family amr "$tmp/text.txt"
expect 2 --no-such-option
expect 2 --seek
expect 2 --seek abc "$tmp/text.txt"
expect 2 --seek nan "$tmp/text.txt"
expect 2 --seek -1 "$tmp/text.txt"
expect 2 --family no-such-family "$tmp/text.txt"
exit $fail
