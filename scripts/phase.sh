#!/usr/bin/env bash
# Times the phases of a long make target.
#
#   scripts/phase.sh LOG NAME COMMAND...   runs COMMAND, adds "NAME SECONDS" to LOG
#   scripts/phase.sh LOG --report          prints every phase of LOG and their total
#
# A phase's status is its command's.
set -uo pipefail
log=$1
shift
if [ "${1:-}" = --report ]; then
  [ -f "$log" ] || exit 0
  awk '{ printf "phase %-16s %5d s\n", $1, $2; total += $2 }
       END { printf "phase %-16s %5d s (%d min %02d s)\n", "total", total, total / 60, total % 60 }' "$log"
  exit 0
fi
name=$1
shift
start=$(date +%s%N)
"$@"
status=$?
seconds=$(( ($(date +%s%N) - start + 500000000) / 1000000000 ))
mkdir -p "$(dirname "$log")"
echo "$name $seconds" >> "$log"
echo "== phase $name: $seconds s"
exit $status
