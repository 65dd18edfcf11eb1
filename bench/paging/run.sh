#!/bin/sh
# Listing 10,000 keypairs through the REST client as a whole process against curl fetching the
# same pages, both timed and measured as processes of their own (see paging_bench.cpp).
# Usage: bench/paging/run.sh [rounds]   (build directory: $BUILD_DIR, default build-bench)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target keyvera-paging-bench keyvera-paging-client keyvera-fake-service \
  >/dev/null
exec "$build/bench/keyvera-paging-bench" "$build/bench/keyvera-paging-client" "${1:-15}"
