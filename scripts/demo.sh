#!/usr/bin/env bash
# The main job: set up, build the modules for Octave, run the demo in octave-cli.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DSTARMRF_TESTS=OFF -DSTARMRF_BENCH=OFF
cd "$root/examples"
octave-cli --no-window-system --quiet --eval "addpath('$root/build/octave'); addpath('$root'); demo"
