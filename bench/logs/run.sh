#!/bin/sh
# `sigil logs ls --page 30 --size 100` (31 service pages) against the fake service over HTTPS,
# against curl fetching the same 31 URLs over one kept-alive connection.
# Usage: bench/logs/run.sh [rounds]   (build directory: $BUILD_DIR, default build-bench)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target keyvera-logs-bench sigil keyvera-fake-service >/dev/null
exec "$build/bench/keyvera-logs-bench" "$build/src/sigil" "${1:-11}"
