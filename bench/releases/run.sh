#!/bin/sh
# `sigil release ls` over 10,000 releases against the fake service over HTTPS, against curl
# fetching the same 100 pages over one kept-alive connection; also how often one listing touches
# the zone files (with strace, when installed).
# Usage: bench/releases/run.sh [rounds]   (build directory: $BUILD_DIR, default build/release,
# configured with the release preset)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build/release}
cmake --build "$build" --target keyvera-releases-bench sigil keyvera-fake-service >/dev/null
"$build/bench/keyvera-releases-bench" "$build/src/sigil" "$(command -v curl)" "${1:-11}"
