#!/bin/sh
# Checks that every include between subsystems of src/ points down: a file in
# src/<sub>/ may include "<other>/..." only when <other> is <sub> itself or stands
# before it in the layer order of cmake/ZorvelLayers.cmake. The two fronts, protocol
# and web, do not include each other. Prints every wrong-way include as
# "<file>: includes <header> (<sub> may not include <other>)" and fails.
#
# Usage: check-layers.sh [SOURCE_DIR]   (default: the tree this script lives in)
set -eu

root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
layers_file="$root/cmake/ZorvelLayers.cmake"
[ -r "$layers_file" ] || { echo "check-layers: cannot read $layers_file" >&2; exit 2; }

# The words of set(ZORVEL_SUBSYSTEMS ...), in order.
order=$(sed -n 's/^[[:space:]]*set(ZORVEL_SUBSYSTEMS[[:space:]]*\([^)]*\)).*/\1/p' "$layers_file")
[ -n "$order" ] || { echo "check-layers: no ZORVEL_SUBSYSTEMS in $layers_file" >&2; exit 2; }
peers="protocol web"

rank() {
    i=0
    for layer in $order; do
        i=$((i + 1))
        if [ "$layer" = "$1" ]; then
            echo "$i"
            return
        fi
    done
    echo 0
}

failures=0
for dir in "$root"/src/*/; do
    sub=$(basename "$dir")
    own=$(rank "$sub")
    if [ "$own" -eq 0 ]; then
        echo "src/$sub: not a layer of $layers_file" >&2
        failures=$((failures + 1))
        continue
    fi
    for file in "$dir"*.h "$dir"*.cpp; do
        [ -e "$file" ] || continue
        # '#include "other/Name.h"' lines only; system headers and same-folder names are left alone.
        sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([A-Za-z_]*\)\/\([^"]*\)".*/\1 \1\/\2/p' "$file" |
        while read -r other header; do
            theirs=$(rank "$other")
            [ "$theirs" -eq 0 ] && continue
            wrong=""
            if [ "$theirs" -gt "$own" ]; then
                wrong="$sub may not include $other, a layer above it"
            elif [ "$other" != "$sub" ] && case " $peers " in *" $sub "*) true ;; *) false ;; esac &&
                case " $peers " in *" $other "*) true ;; *) false ;; esac; then
                wrong="the fronts $sub and $other do not include each other"
            fi
            if [ -n "$wrong" ]; then
                echo "src/$sub/$(basename "$file"): includes $header ($wrong)"
            fi
        done
    done
done > "${TMPDIR:-/tmp}/check-layers.$$"

if [ -s "${TMPDIR:-/tmp}/check-layers.$$" ]; then
    cat "${TMPDIR:-/tmp}/check-layers.$$"
    echo "layer order: $order"
    rm -f "${TMPDIR:-/tmp}/check-layers.$$"
    exit 1
fi
rm -f "${TMPDIR:-/tmp}/check-layers.$$"
echo "layers in order: $order"
