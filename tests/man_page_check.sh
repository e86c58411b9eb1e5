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

commands=$(printf '%s\n' "$help" | sed -n 's/^\(usage:\)\{0,1\} *bandjpeg \([a-z][a-z-]*\).*/\2/p' | sort -u)
help_options=$(printf '%s\n' "$help" | grep -oE '(^|[^a-zA-Z0-9-])--?[a-zA-Z][a-zA-Z0-9-]*' |
  sed 's/^[^-]*//' | sort -u)
page_options=$(printf '%s\n' "$text" | grep -oE '(^|[^a-zA-Z0-9-])--[a-zA-Z][a-zA-Z0-9-]*' |
  sed 's/^[^-]*//' | sort -u)
[ -n "$help_options" ] || { echo "FAILED: --help names no option"; exit 1; }

for command in $commands; do
  printf '%s\n' "$text" | grep -qw -- "$command" || { echo "FAILED: command '$command' is not in $page"; status=1; }
done
for option in $help_options; do
  printf '%s\n' "$text" | grep -qE -- "(^|[^a-zA-Z0-9-])$option([^a-zA-Z0-9-]|$)" ||
    { echo "FAILED: option $option is in --help but not in $page"; status=1; }
done
for option in $page_options; do
  printf '%s\n' "$help_options" | grep -qx -- "$option" ||
    { echo "FAILED: option $option is in $page but not in --help"; status=1; }
done
[ "$status" -ne 0 ] || echo "ok: commands $(echo $commands), options $(echo $help_options)"
exit "$status"
