#!/bin/sh
# 200 signatures through sigil-card's standard-input session against the fake service over HTTPS,
# against curl sending the same 200 sign requests over one kept-alive connection.
# Usage: bench/card/run.sh [rounds]   (build directory: $BUILD_DIR, default build-bench)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target keyvera-card-bench sigil-card keyvera-fake-service >/dev/null
exec "$build/bench/keyvera-card-bench" "$build/src/sigil-card" "${1:-11}"
