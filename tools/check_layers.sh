#!/usr/bin/env bash
# Fails when a module under src/ includes a header of a module above it.
# The layers, lowest first; a module may include its own headers and those of
# the layers below. Modules on one line share a layer and include none of each
# other. The program's entry (src/lib.*, src/main.cpp, any file directly in
# src/) stands above them all.
#   check_layers.sh [src dir]
# Each include is resolved as the compiler resolves it ("…" beside the file
# first, then from src/; <…> from src/), whatever its spelling: "x/y.h",
# <x/y.h>, "../x/y.h", or "y.h" naming a file at the top. Includes that resolve
# to no file under src/ (the system's, generated sources) are not ours.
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

cd "$src"
# (grep finds no include at all in a tree without any: not a failure.)
{ grep -rHE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+[>"]' . || true; } |
  awk -v layers="$(printf '%s\n' "${layers[@]}")" '
    BEGIN {
      count = split(layers, rows, "\n")
      for (i = 1; i <= count; i++) { n = split(rows[i], names, " "); for (j = 1; j <= n; j++) rank[names[j]] = i }
    }
    # The path with "." and ".." taken out; "" when it leaves src/.
    function normal(path,    parts, n, i, out, depth, kept) {
      n = split(path, parts, "/")
      depth = 0
      for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".") continue
        if (parts[i] == "..") { if (depth == 0) return ""; depth--; continue }
        kept[++depth] = parts[i]
      }
      out = ""
      for (i = 1; i <= depth; i++) out = out (i > 1 ? "/" : "") kept[i]
      return out
    }
    function exists(path,    line, status) {
      if (path == "") return 0
      status = (getline line < path)
      close(path)
      return status >= 0
    }
    {
      file = $0; sub(/:.*/, "", file); sub(/^\.\//, "", file)
      spelled = $0; sub(/^[^:]*:[[:space:]]*#[[:space:]]*include[[:space:]]*/, "", spelled)
      quoted = substr(spelled, 1, 1) == "\""
      name = substr(spelled, 2); sub(/[>"].*/, "", name)
      dir = file; if (!sub(/\/[^\/]*$/, "", dir)) dir = ""
      target = ""
      if (quoted) { candidate = normal((dir == "" ? "" : dir "/") name); if (exists(candidate)) target = candidate }
      if (target == "") { candidate = normal(name); if (exists(candidate)) target = candidate }
      if (target == "") next  # not one of ours
      if (index(file, "/") == 0) next  # the entry files at the top include anything
      module = file; sub(/\/.*/, "", module)
      if (!(module in rank)) { print "layering: " module " (from " file ") has no layer" > "/dev/stderr"; bad = 1; next }
      if (index(target, "/") == 0) {
        print "layering: " file " (" module ") includes " spelled ", the program entry " target " above every module" > "/dev/stderr"
        bad = 1; next
      }
      included = target; sub(/\/.*/, "", included)
      if (included == module) next
      if (!(included in rank)) {
        print "layering: " file " includes " spelled " of " included ", a module with no layer" > "/dev/stderr"; bad = 1
      } else if (rank[included] >= rank[module]) {
        print "layering: " file " (" module ") includes " spelled " of " included ", which is not below it" > "/dev/stderr"
        bad = 1
      }
    }
    END {
      if (bad) exit 1
      print "layering: no module includes one above it (" count " layers)"
    }'
