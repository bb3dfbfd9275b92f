// libmex of the stand-in host: console output and the error exit.
#include "context.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

using namespace starmrf::host::detail;

extern "C" {

int mexPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf, which only measures, uses up args, so the printing pass needs this
    // copy.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        // One more for the terminating null, which is not appended.
        std::vector<char> text(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        context().console.append(text.data(), static_cast<std::size_t>(n));
        if (context().echo) std::fwrite(text.data(), 1, static_cast<std::size_t>(n), stdout);
    }
    va_end(again);
    return n;
}

// Leaves by longjmp, so destructors of the calling module's C++ objects do not run.
void mexErrMsgTxt(const char* message) { errorExit(message); }

}  // extern "C"
