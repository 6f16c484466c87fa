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
declare -A rank
for i in "${!layers[@]}"; do
  for module in ${layers[$i]}; do rank[$module]=$i; done
done

status=0
while IFS= read -r file; do
  module=${file#"$src"/}
  module=${module%%/*}
  [[ $module == *.* ]] && continue  # the entry files at the top
  if [[ -z ${rank[$module]+set} ]]; then
    echo "layering: $module (from ${file#"$src"/}) has no layer; add it to ${0##*/}" >&2
    status=1
    continue
  fi
  while IFS= read -r target; do
    [[ $target == "$module" ]] && continue
    if [[ -z ${rank[$target]+set} ]]; then
      echo "layering: ${file#"$src"/} includes \"$target/…\", a module with no layer" >&2
      status=1
    elif ((rank[$target] >= rank[$module])); then
      echo "layering: ${file#"$src"/} ($module) includes \"$target/…\", which is not below it" >&2
      status=1
    fi
  done < <(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_0-9]*\)/.*|\1|p' "$file" | sort -u)
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
if ((status == 0)); then echo "layering: no module includes one above it (${#layers[@]} layers)"; fi
exit $status
