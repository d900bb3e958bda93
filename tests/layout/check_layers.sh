#!/usr/bin/env bash
# Fails when a file includes a layer above its own: the engine's folders in the order of
# docs/architecture.md, and the engine below everything with Qt and SDL kept out of it.
set -u
src=${1:?usage: check_layers.sh SRC_DIR}
rooms=(gles root pipeline scene xfile raster pixels types)
rank() {
  local i
  for i in "${!rooms[@]}"; do [[ ${rooms[$i]} == "$1" ]] && { echo "$i"; return; }; done
  echo -1
}
room_of() {  # retained/<room>/X.h or retained/X.h
  local rest=${1#retained/}
  [[ $rest == */* ]] && echo "${rest%%/*}" || echo root
}
bad=0
while IFS= read -r file; do
  rel=${file#"$src"/}
  from=$(room_of "$rel")
  from_rank=$(rank "$from")
  if ((from_rank < 0)); then
    echo "unknown engine folder: $rel"; bad=1; continue
  fi
  while IFS= read -r inc; do
    to=$(room_of "$inc")
    to_rank=$(rank "$to")
    if ((to_rank < 0)); then
      echo "$rel includes $inc: unknown engine folder"; bad=1
    elif ((to_rank < from_rank)); then
      echo "$rel ($from) includes $inc ($to), a folder above it"; bad=1
    fi
  done < <(sed -n 's/^#include "\(retained\/[^"]*\)".*/\1/p' "$file")
  if grep -qE '^#include <(Q[A-Za-z]+|SDL[^>]*)>' "$file"; then
    echo "$rel includes Qt or SDL"; bad=1
  fi
done < <(find "$src/retained" -name '*.h' -o -name '*.cpp' | sort)
# Nothing in the engine reaches up to the layers above it.
if grep -rnE '^#include "(dx|app|morvath)/' "$src/retained"; then bad=1; fi
exit $bad
