#!/bin/sh
# `sigil certificate ls --cert-hash-alg SHA512` over 10,000 certificates against curl fetching the
# same pages; see bench_certificates.cpp. Usage: bench/certificates/run.sh [rounds]   (build
# directory: $BUILD_DIR, default build/release, configured with the release preset)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build/release}
cmake --build "$build" --target sigil bench_certificates keyvera-fake-service >/dev/null
exec "$build/bench/bench_certificates" "$build/src/sigil" "${1:-15}"
