#!/usr/bin/env bash
# The main job: scripts/demo.sh [OUTDIR]  (default build/)
# Installs Octave if it is missing, builds every module with Octave's own mex
# (build_mex: one mkoctfile run per module, side by side) into OUTDIR/mex,
# and runs the denoising example in octave-cli;
# it writes OUTDIR/starmrf_denoise.png and prints the error rates. Nothing of
# the test tool chain (CMake, make, gtest, clang, ...) is needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build}
mkdir -p "$out"
out=$(cd "$out" && pwd)
"$root/scripts/setup.sh" --demo
cd "$root/examples"
# --no-history: on an account where Octave has never run, the folder of its
# history file does not exist, and saving the history at exit would end the
# output with "error: ignoring const execution_exception& ...".
octave-cli --no-window-system --quiet --no-history --eval "
  addpath('$root');
  build_mex('$out/mex');
  addpath('$out/mex');
  starmrf_denoise_demo('$out/starmrf_denoise.png');"
