#!/usr/bin/env bash
# Prints why each skipped test of the last ctest run in build directory $1 was skipped, from the
# test outputs ctest keeps: "SKIPPED: <reason>" lines of the test drivers, and GoogleTest's
# "<file>:<line>: Skipped" followed by the reason.
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { test = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", test) }
  after_skipped { print "skipped " test ": " $0; after_skipped = 0; next }
  /^SKIPPED: / { reason = $0; sub(/^SKIPPED: /, "", reason); print "skipped " test ": " reason }
  /: Skipped$/ { after_skipped = 1 }
' "$log"
