#!/bin/sh
# The layer check on a small tree of its own: a tree in order passes, and each kind
# of wrong-way include fails with a message that names the file and the include.
set -eu

check=$1
tree=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-layers.XXXXXX")
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/cmake" "$tree/src/lang" "$tree/src/burn" "$tree/src/protocol" "$tree/src/web"
echo 'set(ZORVEL_SUBSYSTEMS lang burn protocol web)' > "$tree/cmake/ZorvelLayers.cmake"
printf '#include <string>\n#include "lang/String.h"\n' > "$tree/src/lang/String.h"
printf '#include "lang/String.h"\n#include "burn/Job.h"\n' > "$tree/src/burn/Job.h"
printf '#include "burn/Job.h"\n' > "$tree/src/protocol/Server.h"
printf '#include "burn/Job.h"\n' > "$tree/src/web/Page.h"

fail() {
    echo "check-layers self-test: $1" >&2
    exit 1
}

sh "$check" "$tree" > /dev/null || fail "a tree in order was refused"

expect_refusal() {
    file=$1 include=$2 reason=$3
    cp "$tree/src/$file" "$tree/saved"
    printf '#include "%s"\n' "$include" >> "$tree/src/$file"
    if output=$(sh "$check" "$tree"); then
        fail "src/$file including $include was accepted"
    fi
    case "$output" in
        *"src/$file: includes $include ($reason)"*) ;;
        *) fail "unexpected message for src/$file: $output" ;;
    esac
    mv "$tree/saved" "$tree/src/$file"
}

expect_refusal burn/Job.h protocol/Server.h "burn may not include protocol, a layer above it"
expect_refusal lang/String.h burn/Job.h "lang may not include burn, a layer above it"
expect_refusal protocol/Server.h web/Page.h "protocol may not include web, a layer above it"
expect_refusal web/Page.h protocol/Server.h "the fronts web and protocol do not include each other"
echo "check-layers self-test passed"
