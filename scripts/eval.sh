#!/usr/bin/env bash
# Recognition on our own evaluation sets: renders the sets (kept between
# runs), runs ambulo-eval on each case and prints one line a case.
#
#   scripts/eval.sh BUILD_DIR [SETS_DIR] [OUT_DIR]
#
# SETS_DIR defaults to BUILD_DIR/sets, OUT_DIR to BUILD_DIR/eval. The
# environment may set CASES (default: all), JOBS, and SETTINGS (a line of
# settings for the run, e.g. "original 1"); the cases run in a folder of
# their own with that settings.txt.
set -euo pipefail
build=$(cd "${1:?usage: scripts/eval.sh BUILD_DIR [SETS_DIR] [OUT_DIR]}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
sets=${2:-$build/sets}
out=${3:-$build/eval}
jobs=${JOBS:-$(nproc)}
cases=${CASES:-"same-direction opposite-direction same-room other-room studio-to-room dark-clothes strangers"}

# case -> set folder, and the extra arguments of ambulo-eval
set_of() {
  case $1 in
    same-direction) echo studio ;;
    opposite-direction) echo opposite ;;
    same-room) echo same-room ;;
    other-room) echo room ;;
    studio-to-room) echo studio-room ;;
    dark-clothes) echo dark ;;
    strangers) echo studio ;;
    *) echo "eval: no case '$1'" >&2; exit 2 ;;
  esac
}

needed=""
for c in $cases; do
  s=$(set_of "$c")
  case " $needed " in *" $s "*) ;; *) needed="$needed $s" ;; esac
  if [ "$c" = strangers ]; then needed="$needed strangers"; fi
done
SETS="${needed# }" JOBS="$jobs" "$root/scripts/make-sets.sh" "$sets" "$build/tools/walkgen" >&2

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' "${SETTINGS:-}" > "$work/settings.txt"

printf '\n%-20s %s\n' case result
for c in $cases; do
  s=$(set_of "$c")
  extra=()
  if [ "$c" = strangers ]; then extra=(--strangers "$sets/strangers"); fi
  (cd "$work" && "$build/ambulo-eval" -j "$jobs" --out "$out/$c" "${extra[@]}" "$sets/$s" \
     2> "$out/$c.log") > "$out/$c.txt" || echo "ambulo-eval failed: see $out/$c.log" > "$out/$c.txt"
  printf '%-20s %s\n' "$c" "$(tail -n 1 "$out/$c.txt")"
  if [ "$c" = strangers ]; then printf '%-20s %s\n' "" "$(tail -n 2 "$out/$c.txt" | head -n 1)"; fi
done
echo
echo "reports: $out/<case>/report.html"
