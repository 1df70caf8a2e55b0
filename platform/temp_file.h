// Files written beside their final name and put in place only when complete.
// The temporary is created without following any link, under a name nobody
// can guess, so that whoever may write to the output's folder can neither
// redirect the write into another file nor collide with a run in another
// process (or another PID namespace). One implementation per platform.
#ifndef GLIMMERFLIGHT_CLI_TEMP_FILE_H
#define GLIMMERFLIGHT_CLI_TEMP_FILE_H

#include <cstdint>
#include <string>

#include "hostkit/host_error.h"

namespace gf {

struct TempFile {
    intptr_t fd = -1;      // open for reading and writing (POSIX); -1 where only the name is used
    std::string folder;    // the final file's folder, "" for the current one
    std::string path;      // the temporary's name; empty while it has none (Linux O_TMPFILE)

    bool open() const { return fd >= 0 || !path.empty(); }
    // A name another process that inherited fd as descriptor 3 can open the
    // file by: "/proc/self/fd/3" where that works, otherwise path.
    std::string nameForChild() const;
};

// Fails as Input saying why an existing file at path must not be replaced (a
// folder, a link, a device, a FIFO, a socket); none when it is absent or a
// regular file.
HostError refusalToReplace(const std::string& path);

// Creates the temporary for finalPath in its folder: on Linux without a name
// (O_TMPFILE) where the file system can, otherwise with a random name,
// O_CREAT | O_EXCL | O_NOFOLLOW, mode 0666 before the umask. namedForChild
// asks for a file a child process can open when /proc cannot hand it over.
// Fails as Failure with the system's reason.
HostError createTempFile(const std::string& finalPath, TempFile& file, bool namedForChild = false);

// Gives the temporary its final name in one step, unless refusalToReplace
// says no (its Input error); the temporary is gone afterwards in every case.
// Other failures are Failure with the system's reason.
HostError commitTempFile(TempFile& file, const std::string& finalPath);

// Closes and removes the temporary; nothing is left of it.
void discardTempFile(TempFile& file);

// The length of the random temporary names in the output's folder, whatever
// the output's own name (so a 255-byte output name still fits).
constexpr int kTempNameLength = 24;

}  // namespace gf

#endif
