#!/bin/sh
# `sigil keypair ls` over 10,000 keypairs against curl fetching the same pages; see
# bench_keypairs.cpp. Usage: bench/keypairs/run.sh [rounds]   (build directory: $BUILD_DIR,
# default build/release, configured with the release preset)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build/release}
cmake --build "$build" --target sigil bench_keypairs keyvera-fake-service >/dev/null
exec "$build/bench/bench_keypairs" "$build/src/sigil" "${1:-15}"
