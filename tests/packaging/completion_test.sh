#!/usr/bin/env bash
# The bash completion, loaded by bash-completion as an interactive shell
# loads it, on a table of command lines split as readline splits them (a
# colon or an equals sign is a word of its own): the long options, the DOS
# keys, a directory after /DP:, a parameter file after @, the country codes.
# Every option the program's --help names is offered.
# usage: completion_test.sh SOURCE-DIR PROGRAM
. "$(dirname "$0")/common.sh"
source=$1 program=$2
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || fail "bash-completion is not installed (Debian package bash-completion; make test installs it)"
mkdir -p "$scratch/srv/bbs/tw" "$scratch/srv/other"
touch "$scratch/tw.opt"

cat >"$scratch/complete.sh" <<'SCRIPT'
. "$FRAMEWORK"
. "$COMPLETION"
cd "$SCRATCH"
# complete WORD...: the replies for the last word of "vaultrax WORD...".
complete_words() {
  COMP_WORDS=(vaultrax "$@")
  COMP_CWORD=$#
  COMP_LINE="${COMP_WORDS[*]}" COMP_LINE=${COMP_LINE// : /:} COMP_LINE=${COMP_LINE// = /=}
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _vaultrax
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}
while IFS='|' read -r words want; do
  read -ra split <<<"$words"
  [ "${words: -1}" = ' ' ] && split+=("")
  got=$(complete_words "${split[@]}")
  [ "$got" = "$want" ] || echo "'vaultrax $words' completes to '$got', want '$want'"
done <<'CASES'
--re|--recover
--n|--nights
--o|--once-a-day
/DAY : 6 --d|--dry-run
/d|/DAY: /DP:
/t|/TAKE:
/DP : srv/|srv/bbs srv/other
/dp : srv/b|srv/bbs
@t|@tw.opt
--country = 4|41 44 45 46 47 49
COUNTRY : 97|972
--nights --j|--json
CASES
SCRIPT
out=$(FRAMEWORK="$framework" COMPLETION="$source/completion/vaultrax" SCRATCH="$scratch" bash "$scratch/complete.sh" 2>&1)
[ -z "$out" ] || fail "the completion:"$'\n'"$out"

# What the program's help names, the completion offers.
all=$(FRAMEWORK="$framework" COMPLETION="$source/completion/vaultrax" SCRATCH="$scratch" bash -c '
  . "$FRAMEWORK"; . "$COMPLETION"; COMP_WORDS=(vaultrax ""); COMP_CWORD=1; COMP_LINE="vaultrax "; COMP_POINT=9
  _vaultrax; printf "%s\n" "${COMPREPLY[@]}"')
for option in $("$program" --help | grep -oE -- '--[a-z][a-z-]+|(^|[ ,(])/(DP|DAY|ODDS|TAKE|LOG|HELP)\b' | tr -d ' ,(' | sort -u); do
  grep -qE -- "^$option(:|=)?\$" <<<"$all" || fail "--help names $option, the completion does not offer it"
done
echo "the completion offers the options, the DOS keys, directories, parameter files and country codes"
