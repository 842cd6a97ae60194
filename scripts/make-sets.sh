#!/usr/bin/env bash
# Renders the evaluation sets: one folder of walks per set, each video named
# s<subject>_w<walk>.mp4 (walk 1 is the gallery walk), rendered in parallel;
# videos that are there already are kept.
#
#   scripts/make-sets.sh OUTDIR [WALKGEN]
#
# WALKGEN defaults to build/tools/walkgen of this checkout. The environment
# may set SETS (the sets to render, default all, in this order), SIZE (frame
# size, default 640x480), JOBS (videos at once, default the number of cores)
# and PEOPLE (at most this many people a set, and this many videos of each
# kind in multi: for trying things out).
#
# The sets (every person from walkgen's wide population; the same subject
# number is the same person in every set):
#   studio       subjects 1-30, walks 1-4, left to right, green studio
#   opposite     the same people and walks, walk 1 left to right, 2-4 right to left
#   same-room    subjects 1-30, walks 1-4, each person's walks all in one room
#                (a room of their own), both directions mixed
#   room         subjects 1-30, walks 1-4 in rooms (nine of them, the gallery walk
#                and the probes mostly in different ones), both directions mixed
#   studio-room  subjects 1-30, walk 1 in the studio, walks 2-4 in rooms
#   dark         subjects 1-30 in dark clothes, walks 1-4, studio
#   strangers    subjects 101-130, never in a gallery, walks 1-2, studio: probes
#                for rejection (ambulo-eval --strangers OUTDIR/strangers)
#   room-strangers  subjects 131-160, never in a gallery, walks 1-2, each in the
#                room of a same-room person (131 in subject 1's room, ...), both
#                directions: strangers for the same-room gallery
#   same-room-b  subjects 401-430, walks 1-4, like same-room and in the same rooms
#                (401 in subject 1's room, ...): 30 more people, on whom nothing
#                was chosen, to check that a change holds beyond the first 30
#   room-strangers-b  subjects 201-230, never in a gallery, walks 1-2, each in
#                the room of a same-room-b person: strangers for that gallery
#   studio-room-b  subjects 401-430, walk 1 in the studio, walks 2-4 in the
#                studio-room set's rooms, both directions: the studio -> room
#                check on the same 30 more people
#   multi        several people in one video, with walkgen's ground truth beside
#                each: crossNN_sA_sB.mp4 (two people crossing, in opposite
#                directions, at different depths), seqNN_sA_sB.mp4 (one after
#                the other, 9 s apart) and threeNN_sA_sB_sC.mp4, each with its
#                .csv; the names do not follow s<subject>_w<walk>, so this
#                folder is not one to evaluate recognition on
# OUTDIR/people-<set>.csv lists each set's people (walkgen --describe).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then
  echo "usage: scripts/make-sets.sh OUTDIR [WALKGEN]   (SETS, SIZE, JOBS, PEOPLE may be set)" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
outdir=$1
walkgen=${2:-$root/build/tools/walkgen}
size=${SIZE:-640x480}
jobs=${JOBS:-$(nproc)}
people=${PEOPLE:-}
all_sets="studio opposite same-room room studio-room dark strangers room-strangers same-room-b room-strangers-b studio-room-b multi"
sets=${SETS:-$all_sets}

[ -x "$walkgen" ] || { echo "make-sets: no walkgen at $walkgen (build it first)" >&2; exit 2; }
for set in $sets; do
  case " $all_sets " in *" $set "*) ;; *) echo "make-sets: no set called '$set' (sets: $all_sets)" >&2; exit 2 ;; esac
done
[[ $size =~ ^[0-9]+x[0-9]+$ ]] || { echo "make-sets: SIZE must be WxH, not '$size'" >&2; exit 2; }
"$walkgen" /dev/null 1 1 --raw --frames 1 --size "$size" 2> /dev/null ||
  { echo "make-sets: walkgen cannot render SIZE $size (even numbers, 64x64 to 4096x4096)" >&2; exit 2; }
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "make-sets: JOBS must be a positive number" >&2; exit 2; }
[[ -z $people || $people =~ ^[1-9][0-9]*$ ]] || { echo "make-sets: PEOPLE must be a positive number" >&2; exit 2; }
mkdir -p "$outdir"

# The first N of a list of subjects, or all of them.
first() { local n=$1; shift; if [ -n "$people" ] && [ "$people" -lt "$n" ]; then n=$people; fi; seq "$@" | head -n "$n"; }

# One video from a job line "VIDEO TRUTH|- ARGS..." (names within the set's
# folder MS_DIR; no spaces inside an argument), with MS_WALKGEN, in MS_SIZE.
# It is rendered into a hidden file and renamed when complete, so an
# interrupted run leaves no half-made video under a real name.
render_line() {
  local video truth args
  read -r video truth args <<< "$1"
  local part="$MS_DIR/.part-$video" truth_part=
  local extra=()
  if [ "$truth" != - ]; then
    truth_part="$MS_DIR/.part-$truth"
    extra=(--truth "$truth_part")
  fi
  # shellcheck disable=SC2086
  if "$MS_WALKGEN" "$part" $args --population wide --size "$MS_SIZE" "${extra[@]}" > /dev/null; then
    if [ -n "$truth_part" ]; then mv -f "$truth_part" "$MS_DIR/$truth"; fi
    mv -f "$part" "$MS_DIR/$video"
  else
    echo "make-sets: could not render $MS_DIR/$video" >&2
    rm -f "$part" ${truth_part:+"$truth_part"}
    return 1
  fi
}
export -f render_line
export MS_WALKGEN="$walkgen" MS_SIZE="$size"

# Job lines: VIDEO TRUTH|- ARGS... (no spaces inside an argument).
jobs_studio() {
  for s in $(first 30 1 30); do for w in 1 2 3 4; do
    echo "s${s}_w${w}.mp4 - $s $w"
  done; done
}
jobs_opposite() {
  for s in $(first 30 1 30); do for w in 1 2 3 4; do
    if [ "$w" = 1 ]; then echo "s${s}_w${w}.mp4 - $s $w"; else echo "s${s}_w${w}.mp4 - $s $w --direction rtl"; fi
  done; done
}
# The rooms' walks in both directions, alternating with subject and walk.
direction_of() { if [ $((($1 + $2) % 2)) = 1 ]; then echo rtl; else echo ltr; fi; }
jobs_same_room() {
  for s in $(first 30 1 30); do for w in 1 2 3 4; do
    echo "s${s}_w${w}.mp4 - $s $w --backdrop room --room $((300 + s)) --direction $(direction_of "$s" "$w")"
  done; done
}
jobs_room() {
  for s in $(first 30 1 30); do for w in 1 2 3 4; do
    echo "s${s}_w${w}.mp4 - $s $w --backdrop room --room $((100 + (7 * s + 3 * w) % 9)) --direction $(direction_of "$s" "$w")"
  done; done
}
# Walk 1 in the studio, walks 2-4 in one of seven rooms, for subjects
# FIRST-LAST; with "both", the room walks in both directions.
studio_then_rooms() {
  local s w turn
  for s in $(first 30 "$1" "$2"); do for w in 1 2 3 4; do
    turn=""
    if [ "${3:-}" = both ]; then turn=" --direction $(direction_of "$s" "$w")"; fi
    if [ "$w" = 1 ]; then echo "s${s}_w${w}.mp4 - $s $w"
    else echo "s${s}_w${w}.mp4 - $s $w --backdrop room --room $((200 + (5 * s + w) % 7))$turn"; fi
  done; done
}
jobs_studio_room() { studio_then_rooms 1 30; }
jobs_dark() {
  for s in $(first 30 1 30); do for w in 1 2 3 4; do
    echo "s${s}_w${w}.mp4 - $s $w --clothes dark"
  done; done
}
jobs_strangers() {
  for s in $(first 30 101 130); do for w in 1 2; do
    echo "s${s}_w${w}.mp4 - $s $w"
  done; done
}
jobs_room_strangers() {
  for s in $(first 30 131 160); do for w in 1 2; do
    echo "s${s}_w${w}.mp4 - $s $w --backdrop room --room $((300 + s - 130)) --direction $(direction_of "$s" "$w")"
  done; done
}
jobs_same_room_b() {
  for s in $(first 30 401 430); do for w in 1 2 3 4; do
    echo "s${s}_w${w}.mp4 - $s $w --backdrop room --room $((300 + s - 400)) --direction $(direction_of "$s" "$w")"
  done; done
}
jobs_room_strangers_b() {
  for s in $(first 30 201 230); do for w in 1 2; do
    echo "s${s}_w${w}.mp4 - $s $w --backdrop room --room $((300 + s - 200)) --direction $(direction_of "$s" "$w")"
  done; done
}
jobs_studio_room_b() { studio_then_rooms 401 430 both; }
# Walk 5 of each person: a recording no other set uses.
jobs_multi() {
  local delays=(0 0.4 -0.3 0.8 -0.6 0.2 1.2 -1 0.5 0 -0.2 0.7)
  local depths=(0.8 0.9 1.15 0.75 1.1 0.85 0.95 1.2 0.8 0.7 1.05 0.9)
  local i a b c dir
  for i in $(first 12 0 11); do
    a=$((1 + i)) b=$((30 - 2 * i))
    printf 'cross%02d_s%d_s%d.mp4 cross%02d_s%d_s%d.csv %d 5 --also %d:5:dir=rtl,delay=%s,depth=%s\n' \
      $((i + 1)) "$a" "$b" $((i + 1)) "$a" "$b" "$a" "$b" "${delays[i]}" "${depths[i]}"
  done
  for i in $(first 6 0 5); do
    a=$((13 + i)) b=$((7 + 3 * i)) dir=ltr
    if [ $((i % 2)) = 1 ]; then dir=rtl; fi
    printf 'seq%02d_s%d_s%d.mp4 seq%02d_s%d_s%d.csv %d 5 --also %d:5:dir=%s,delay=9,depth=%s\n' \
      $((i + 1)) "$a" "$b" $((i + 1)) "$a" "$b" "$a" "$b" "$dir" "${depths[i]}"
  done
  for i in $(first 2 0 1); do
    a=$((20 + i)) b=$((4 + i)) c=$((9 + i))
    printf 'three%02d_s%d_s%d_s%d.mp4 three%02d_s%d_s%d_s%d.csv %d 5 --also %d:5:dir=rtl,delay=0.3,depth=0.8 --also %d:5:delay=1.5,depth=1.1\n' \
      $((i + 1)) "$a" "$b" "$c" $((i + 1)) "$a" "$b" "$c" "$a" "$b" "$c"
  done
}

clothes_of() { if [ "$1" = dark ]; then echo "--clothes dark"; fi; }

status=0
total_start=$SECONDS
for set in $sets; do
  start=$SECONDS
  dir="$outdir/$set"
  mkdir -p "$dir"
  rm -f "$dir"/.part-*
  list=$("jobs_${set//-/_}")
  videos=$(wc -l <<< "$list")
  there=0
  todo=()
  while read -r video truth args; do
    if [ -e "$dir/$video" ] && { [ "$truth" = - ] || [ -e "$dir/$truth" ]; }; then
      there=$((there + 1))
    else
      todo+=("$video $truth $args")
    fi
  done <<< "$list"
  failed=0
  if [ ${#todo[@]} -gt 0 ]; then
    # shellcheck disable=SC2016
    printf '%s\n' "${todo[@]}" |
      MS_DIR="$dir" xargs -d '\n' -n 1 -P "$jobs" bash -c 'render_line "$1"' _ || failed=1
  fi
  if [ "$set" != multi ]; then
    subjects=$(cut -d _ -f 1 <<< "$list" | tr -d s | sort -n | uniq)
    range="$(head -n 1 <<< "$subjects")-$(tail -n 1 <<< "$subjects")"
    # shellcheck disable=SC2046
    "$walkgen" --describe "$range" --population wide $(clothes_of "$set") > "$outdir/people-$set.csv"
    who="$(wc -l <<< "$subjects") people"
  else
    who="$(grep -c '^cross' <<< "$list") crossing, $(grep -c '^seq' <<< "$list") one after the other, $(grep -c '^three' <<< "$list") of three"
  fi
  missing=$(while read -r video _; do [ -e "$dir/$video" ] || echo "$video"; done <<< "$list" | wc -l)
  if [ "$failed" != 0 ] || [ "$missing" != 0 ]; then status=1; fi
  printf '%s: %d videos (%d rendered, %d there already%s), %s, %s, %d s -> %s\n' \
    "$set" "$videos" $((videos - there - missing)) "$there" \
    "$([ "$missing" = 0 ] || echo ", $missing FAILED")" "$who" "$size" $((SECONDS - start)) "$dir"
done
echo "all sets: $((SECONDS - total_start)) s"
exit $status
