#!/usr/bin/env bash
# Fails when a module under src/ includes a header of a module above it.
# The layers, lowest first; a module may include its own headers and those of
# the layers below. Modules on one line share a layer and include none of each
# other. The program's entry (src/lib.*, src/main.cpp) stands above them all.
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
layers=(
  "error"
  "util"
  "json"
  "db"
  "storage"
  "http"
  "ffmpeg"
  "brand grok backup x_api"
  "commands"
  "platform"
)

# "<file>:<included module>" for every quoted include of a module's header.
cd "$src"
grep -rHoE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_0-9]+/' . |
  sed -E 's|^\./||; s|:.*"([a-z_0-9]+)/$|:\1|' |
  awk -v layers="$(printf '%s\n' "${layers[@]}")" '
    BEGIN {
      count = split(layers, rows, "\n")
      for (i = 1; i <= count; i++) { n = split(rows[i], names, " "); for (j = 1; j <= n; j++) rank[names[j]] = i }
    }
    {
      split($0, parts, ":"); file = parts[1]; target = parts[2]
      module = file; sub(/\/.*/, "", module)
      if (index(file, "/") == 0) next  # the entry files at the top
      if (!(module in rank)) { print "layering: " module " (from " file ") has no layer" > "/dev/stderr"; bad = 1; next }
      if (target == module) next
      if (!(target in rank)) { print "layering: " file " includes \"" target "/…\", a module with no layer" > "/dev/stderr"; bad = 1 }
      else if (rank[target] >= rank[module]) {
        print "layering: " file " (" module ") includes \"" target "/…\", which is not below it" > "/dev/stderr"; bad = 1
      }
    }
    END {
      if (bad) exit 1
      print "layering: no module includes one above it (" count " layers)"
    }'
