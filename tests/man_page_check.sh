#!/usr/bin/env bash
# The manual page follows `bandjpeg --help`: every command and option that
# --help names is in the page, and the page names no long option that
# --help lacks.  man_page_check.sh PROGRAM PAGE  (EMULATOR, if set, runs it)
set -euo pipefail
program=$1 page=$2
# shellcheck disable=SC2086 # the emulator is a command with arguments
help=$(${EMULATOR:-} "$program" --help)
# The page as text: roff's escaped hyphens become plain ones.
text=$(sed 's/\\-/-/g' "$page")
status=0

# Here-strings, not pipes, into grep -q: it stops reading at the first match,
# and under pipefail a writer cut off by that would count as a failure.
commands=$(sed -n 's/^\(usage:\)\{0,1\} *bandjpeg \([a-z][a-z-]*\).*/\2/p' <<<"$help" | sort -u)
help_options=$(grep -oE '(^|[^a-zA-Z0-9-])--?[a-zA-Z][a-zA-Z0-9-]*' <<<"$help" |
  sed 's/^[^-]*//' | sort -u)
page_options=$(grep -oE '(^|[^a-zA-Z0-9-])--[a-zA-Z][a-zA-Z0-9-]*' <<<"$text" |
  sed 's/^[^-]*//' | sort -u)
[ -n "$help_options" ] || { echo "FAILED: --help names no option"; exit 1; }

for command in $commands; do
  grep -qw -- "$command" <<<"$text" || { echo "FAILED: command '$command' is not in $page"; status=1; }
done
for option in $help_options; do
  grep -qE -- "(^|[^a-zA-Z0-9-])$option([^a-zA-Z0-9-]|$)" <<<"$text" ||
    { echo "FAILED: option $option is in --help but not in $page"; status=1; }
done
for option in $page_options; do
  grep -qx -- "$option" <<<"$help_options" ||
    { echo "FAILED: option $option is in $page but not in --help"; status=1; }
done
[ "$status" -ne 0 ] || echo "ok: commands $(echo $commands), options $(echo $help_options)"
exit "$status"
