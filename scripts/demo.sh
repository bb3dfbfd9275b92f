#!/usr/bin/env bash
# The main job: install Octave if it is missing, build Kestrane with Octave's
# own mex (build_mex) into build/mex, and run the denoising example in
# octave-cli; it writes build/starmrf_denoise.png and prints the error rates.
# Nothing of the test tool chain (CMake, gtest, clang, ...) is needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --demo
cd "$root/examples"
# --no-history: on an account where Octave has never run, the folder of its
# history file does not exist, and saving the history at exit would end the
# output with "error: ignoring const execution_exception& ...".
octave-cli --no-window-system --quiet --no-history --eval "
  addpath('$root');
  build_mex('$root/build/mex', 'Kestrane');
  addpath('$root/build/mex');
  starmrf_denoise_demo('$root/build/starmrf_denoise.png');"
