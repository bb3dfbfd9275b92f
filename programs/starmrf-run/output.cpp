/*
 * Ties each output file to a temporary name that is also recorded in a fixed table shared with the
 * signal handler. A PendingFile takes a slot, writeText fills the temporary file, and commit
 * renames it and frees the slot. Without a successful commit, the destructor or the handler
 * unlinks it.
 */
#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Names the handler may unlink: fixed storage, nothing allocated there.
const int kSlots = 4;
char pending[kSlots][4096];
volatile std::sig_atomic_t used[kSlots];

extern "C" void removeAndExit(int sig) {
    for (int i = 0; i < kSlots; i++)
        if (used[i]) unlink(pending[i]);
    // With the default action back, the raised signal ends the process, so its parent sees death
    // by that signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

PendingFile::PendingFile(const std::string& path) : path_(path), slot_(-1) {
    temp_ = path + ".partial-" + std::to_string(getpid());
    for (int i = 0; i < kSlots; i++)
        if (!used[i] && temp_.size() < sizeof pending[i]) {
            // The name is copied before used is set, so the handler finds a whole path; without a
            // fitting free slot, slot_ stays -1 and only the destructor cleans up.
            std::memcpy(pending[i], temp_.c_str(), temp_.size() + 1);
            used[i] = 1;
            slot_ = i;
            break;
        }
}

PendingFile::~PendingFile() {
    if (!temp_.empty()) std::remove(temp_.c_str());
    if (slot_ >= 0) used[slot_] = 0;
}

bool PendingFile::commit(std::string* why) {
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        *why = "cannot move " + temp_ + " to " + path_ + " (" + std::strerror(errno) + ")";
        return false;
    }
    if (slot_ >= 0) used[slot_] = 0;
    // An empty temp_ tells the destructor there is nothing to remove.
    temp_.clear();
    return true;
}

bool writeText(const PendingFile& f, const std::string& text, std::string* why) {
    std::FILE* out = std::fopen(f.temp().c_str(), "wb");
    if (!out) {
        *why = "cannot create " + f.temp() + " (" + std::strerror(errno) + ")";
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose flushes buffered data, so a full disk may show only here.
    if (std::fclose(out) != 0 || !ok) {
        *why = "writing " + f.temp() + " failed (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

void removePendingOnSignals() {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) std::signal(sig, &removeAndExit);
}
