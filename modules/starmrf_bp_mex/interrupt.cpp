// A pending Ctrl-C, asked of the host between sweeps.
#include "bp.h"

#if defined(HAVE_OCTAVE)  // Octave's own mex.h: its interrupt flags are ours to read
#include <octave/octave-config.h>
#include <octave/quit.h>
#endif

bool interruptRequested() {
#if defined(HAVE_OCTAVE)
    // A signal arrived: let the host handle it; an interrupt leaves as an
    // exception, caught here so that the call can release what it holds and
    // end through its own error exit.
    if (!octave_signal_caught) return false;
    try {
        octave_quit();
    } catch (...) {
        return true;
    }
    return false;
#else
    // MATLAB offers a MEX file no documented way to ask; the stand-in host none.
    return false;
#endif
}
