#!/usr/bin/env bash
# A manual page in step with its program: the same usage line, the same options as --help,
# the version --version prints, and no complaint from groff.
# Usage: man_page_test.sh PROGRAM MAN_PAGE
set -euo pipefail
program=$1
page=$2
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# Wide enough that the synopsis, which wraps on a terminal, reads as the one usage line it is.
rendered=$(groff -k -man -Tutf8 -P-cbou -ww -rLL=160n "$page" 2>"${TMPDIR:-/tmp}/man_page_test.$$") || fail "groff failed"
if [ -s "${TMPDIR:-/tmp}/man_page_test.$$" ]; then
  fail "groff warns: $(cat "${TMPDIR:-/tmp}/man_page_test.$$")"
fi
rm -f "${TMPDIR:-/tmp}/man_page_test.$$"
help=$("$program" --help)
version=$("$program" --version)

# The option names of a list of lines such as "  -n, --patches=N  ..." or "       --version".
option_names() {
  grep -oE '^ +(-[[:alnum:]], )?--[[:alnum:]-]+' | tr -d ' ' | tr ',' '\n' | sort
}
from_help=$(echo "$help" | option_names)
# The page's options are the tags of its OPCIONES section, indented 7 columns.
from_page=$(echo "$rendered" | sed -n '/^OPCIONES$/,/^[^ ]/p' | grep -E '^ {7}-' | option_names)
if [ -z "$from_help" ]; then
  fail "--help lists no option"
fi
if [ "$from_help" != "$from_page" ]; then
  fail "options differ: --help has [${from_help//$'\n'/ }], the page has [${from_page//$'\n'/ }]"
fi

usage=$(echo "$help" | head -n 1 | sed 's/^Uso: //')
synopsis=$(echo "$rendered" | sed -n '/^SINOPSIS$/{n;p}' | sed 's/^ *//')
if [ "$usage" != "$synopsis" ]; then
  fail "usage line [$usage] is not the page's synopsis [$synopsis]"
fi

# The footer names the version, as "vitralis 1.0.0" for both programs.
number=${version##* }
if ! echo "$rendered" | tail -n 1 | grep -qF "vitralis $number "; then
  fail "the page does not name version $number: $(echo "$rendered" | tail -n 1)"
fi

[ $failed -eq 0 ] && echo "$(basename "$page") is in step with $(basename "$program") --help"
exit $failed
