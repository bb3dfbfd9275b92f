// Output files that appear whole or not at all: written under a temporary
// name beside the final one and renamed into place at the end.  The
// temporary files are removed when the run fails, and by a handler when the
// process is ended by SIGTERM, SIGINT or SIGHUP (as mpirun ends the ranks of
// a run whose rank died).
#pragma once

#include <string>

class PendingFile {
public:
    explicit PendingFile(const std::string& path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    const std::string& temp() const { return temp_; }
    // Renames the temporary file into place; false with *why set on failure.
    bool commit(std::string* why);

private:
    std::string path_, temp_;
    int slot_;
};

// Writes text to the pending file's temporary name.
bool writeText(const PendingFile& f, const std::string& text, std::string* why);

// Installs the handlers that remove pending files on a termination signal.
void removePendingOnSignals();
