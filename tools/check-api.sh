#!/usr/bin/env bash
# Fails when a built quillot library imports an entry point of R that current
# R no longer counts as API (tools/r-nonapi-entry-points.txt). The check reads
# the library's undefined symbols, so it covers the Rcpp headers compiled into
# it as well as our own code, as CRAN's check does.
#
# One exception: on R older than 4.5, MAYBE_SHARED() and MAYBE_REFERENCED()
# are macros over REFCNT in R's own headers; from R 4.5 on they are API
# functions and REFCNT is no longer reached. REFCNT is allowed for that
# reason alone, and only when the library was built against R < 4.5.
set -uo pipefail
cd "$(dirname "$0")/.."

list=tools/r-nonapi-entry-points.txt
old_r=$(Rscript -e 'cat(getRversion() < "4.5.0")')
rc=0
for so in "$@"; do
  imported=$(nm -D --undefined-only "$so" | awk '{print $2}' | sed 's/@.*//' | sort -u)
  hits=$(comm -12 <(echo "$imported") <(grep -v '^#' "$list" | sort -u))
  [ "$old_r" = "TRUE" ] && hits=$(echo "$hits" | grep -vx 'REFCNT')
  if [ -n "$hits" ]; then
    echo "R API: $so calls non-API entry points of R: $(echo $hits)"
    rc=1
  else
    echo "R API: $so calls R's API only ($(grep -c . <<<"$imported") imported symbols)"
  fi
done
exit $rc
