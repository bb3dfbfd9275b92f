#!/usr/bin/env bash
# Every test: set up, then build and run the suite twice, once as released and
# once under AddressSanitizer and UndefinedBehaviorSanitizer (stand-in host
# only), and between the two the fuzz targets for a bounded time; then the
# threaded modules' tests under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

"$root/scripts/build.sh" "$root/build" -DSTARMRF_TESTS=ON -DSTARMRF_BENCH=ON  # demo.sh turns them off
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)")

# Fuzz targets for a bounded time each, all at once (fuzz/run.sh): per module a
# gateway target, per inference module and variant a differential one (the
# module on 1, 2 and 3 threads, and its literal transcription).
"$root/fuzz/run.sh"

"$root/scripts/build.sh" "$root/build-asan" -DSTARMRF_SANITIZE=address,undefined -DSTARMRF_OCTAVE=OFF \
  -DSTARMRF_BENCH=OFF
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$(nproc)")

# The threaded sweeps under ThreadSanitizer (stand-in host only), on four
# threads whatever the machine has.
"$root/scripts/build.sh" "$root/build-tsan" -DSTARMRF_SANITIZE=thread -DSTARMRF_OCTAVE=OFF -DSTARMRF_BENCH=OFF
(cd "$root/build-tsan" && STARMRF_THREADS=4 ctest --output-on-failure -j "$(nproc)" \
  -R '^(kestrane|vossiter|pannock|pannock_internals|sumproduct_range|sumproduct_threads|sumproduct_engine_windows[01]|bp_options|trws)_test$')

# The delivered builds: 32-bit Linux and Windows modules, their symbols, and
# their runs in the 32-bit stand-in host, the 32-bit Octave and under wine.
if [ "${STARMRF_SKIP_DELIVER:-0}" != 1 ]; then
  "$root/scripts/deliver.sh"
fi
