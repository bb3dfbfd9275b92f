#!/usr/bin/env bash
# The main job: set up, build the modules for Octave, run the denoising example
# in octave-cli; it writes build/starmrf_denoise.png and prints the error rates.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
STARMRF_SKIP_DELIVER=1 "$root/scripts/setup.sh"  # the 32-bit hosts are for the tests only
"$root/scripts/build.sh" "$root/build" -DSTARMRF_TESTS=OFF -DSTARMRF_BENCH=OFF
cd "$root/examples"
octave-cli --no-window-system --quiet --eval "addpath('$root/build/octave'); starmrf_denoise_demo('$root/build/starmrf_denoise.png');"
