#!/usr/bin/env bash
# Builds the player, the movie maker and the stream benchmark, then runs it:
#   bench/stream/run.sh [--runs N] [--repeats K] [--core C] [--movie FILE] [--record FILE]
# BUILD_DIR picks the build folder (build/host by default).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build/host}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j "$(nproc)" --target stream_bench orvanefi moviemaker > /dev/null
exec "$build/bench/stream/stream_bench" "$@"
