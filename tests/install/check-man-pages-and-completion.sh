#!/usr/bin/env bash
# check-man-pages-and-completion.sh BUILD_DIR CONFIG
#
# Installs the Runtime component into a scratch prefix and checks, for each
# program, that its man page renders with man -l and names every option its
# --help lists, and that the installed bash completion offers exactly those
# options (and narrows them by what has been typed).
set -euo pipefail

build_dir=$1 config=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/nuv-man.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix=$work/prefix
cmake --install "$build_dir" --config "$config" --component Runtime --prefix "$prefix" >/dev/null

# The options of a --help text: the dash-words that open its option lines.
help_options() {
  grep -E '^ +-' | sed -E 's/^ +//; s/ {2,}.*//' | tr ',' ' ' | tr -s ' ' '\n' |
    grep -E '^--?[A-Za-z]' | sort -u
}

for program in bkgremoval imageengine bkgremoval-preview; do
  options=$("$prefix/bin/$program" --help | help_options)
  [ -n "$options" ] || fail "$program --help lists no options"

  page=$(find "$prefix" -path "*/man1/$program.1" | head -n 1)
  [ -n "$page" ] || fail "no man page $program.1 installed"
  rendered=$(MANWIDTH=200 man -l -P cat "$page" 2>"$work/man.err") ||
    fail "man -l $page failed: $(cat "$work/man.err")"
  [ ! -s "$work/man.err" ] || fail "man -l $page warned: $(cat "$work/man.err")"
  grep -q "^NAME" <<<"$rendered" || fail "$program.1 has no NAME section"
  grep -qE "^ +$program - " <<<"$rendered" || fail "$program.1 does not name $program"
  while read -r option; do
    grep -qe "$option" <<<"$rendered" || fail "$program.1 does not mention $option"
  done <<<"$options"

  completion=$(find "$prefix" -path "*/bash-completion/completions/$program" | head -n 1)
  [ -n "$completion" ] || fail "no bash completion installed for $program"
  offered() {
    bash -c 'source "$1"; COMP_WORDS=("$2" "$3"); COMP_CWORD=1; _nuv_bkgremoval
             printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$prefix/bin/$program" "$1" |
      sed '/^$/d' | sort -u
  }
  [ "$(offered -)" = "$options" ] ||
    fail "completion of '$program -' offers other words than --help lists:
$(diff <(offered -) <(echo "$options") || true)"
  expected=$(grep -e '^--p' <<<"$options" || true)
  [ "$(offered --p)" = "$expected" ] || fail "completion of '$program --p' offers $(offered --p)"
  [ -z "$(offered page)" ] || fail "completion offers options for a file name"
  bash -c 'source "$1"; complete -p "$2"' _ "$completion" "$program" | grep -q -- "-o default" ||
    fail "the completion of $program does not fall back to file names"
done

echo "man pages and bash completion: ok"
