#!/bin/sh
# sigil windows certsync of 2,000 keypairs against cp writing the same entry files.
# Usage: bench/certsync/run.sh [rounds]   (build directory: $BUILD_DIR, default build/release)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build/release}
cmake --build "$build" --target keyvera-certsync-bench sigil keyvera-fake-service >/dev/null
exec "$build/bench/keyvera-certsync-bench" "$build/src/sigil" "${1:-11}"
