#!/bin/sh
# `sigil logs ls --page 30 --size 100` (31 service pages) against the fake service over HTTPS,
# against curl fetching the same 31 URLs over one kept-alive connection.
# Usage: bench/logs/run.sh [rounds]   (build directory: $BUILD_DIR, default build/release,
# configured with the release preset)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build/release}
cmake --build "$build" --target keyvera-logs-bench sigil keyvera-fake-service >/dev/null
exec "$build/bench/keyvera-logs-bench" "$build/src/sigil" "${1:-11}"
