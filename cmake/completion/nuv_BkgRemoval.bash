# bash completion for bkgremoval, imageengine and bkgremoval-preview.
#
# The options are read from the program's own --help when they are asked
# for, so that they are always those of the program being completed; every
# other word completes as a file name.

# The options of "$1" --help: on each option line (indented, starting with a
# dash), the dash-words before the description, commas taken off.
_nuv_bkgremoval_options() {
  "$1" --help 2>/dev/null | awk '
    /^ +-/ {
      for (i = 1; i <= NF; i++) {
        word = $i
        sub(/,$/, "", word)
        if (word !~ /^--?[A-Za-z][-A-Za-z0-9]*$/) break
        print word
      }
    }'
}

_nuv_bkgremoval() {
  local current=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [[ $current == -* ]]; then
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$(_nuv_bkgremoval_options "${COMP_WORDS[0]}")" -- "$current"))
  fi
}

complete -o default -o bashdefault -F _nuv_bkgremoval bkgremoval imageengine bkgremoval-preview
