// The farm's folder beside the output (OUTPUT.farm): its scripts, record and
// logs. It usually sits on shared storage, often in a folder others may
// write to, so it is trusted only when nobody else can change it: a real
// folder (no link), owned by the running user and writable by nobody else.
// Once checked it is used through its descriptor, and every file in it is
// created without following links, so that a folder or file swapped in
// later cannot redirect a write.
#ifndef GLIMMERFLIGHT_FARM_FARM_FOLDER_H
#define GLIMMERFLIGHT_FARM_FARM_FOLDER_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "hostkit/host_error.h"

namespace gf {

struct FarmFolder {
    int fd = -1;
    std::string path;

    FarmFolder() = default;
    FarmFolder(const FarmFolder&) = delete;
    FarmFolder& operator=(const FarmFolder&) = delete;
    ~FarmFolder();

    // Makes the folder at path (mode 0700) unless make is false, or opens
    // the one there, and checks it; a folder that cannot be used is an
    // input error saying why.
    HostError open(const std::string& folder, bool make = true);
    // The same for a folder name inside this one, through the descriptor.
    HostError openChild(const std::string& name, FarmFolder& child) const;

    // Writes the file name in the folder: a fresh temporary created with
    // O_CREAT | O_EXCL | O_NOFOLLOW, renamed over name, so a link planted at
    // name is replaced, never followed. A write that fails is a failure.
    HostError writeFile(const std::string& name, const std::string& text, mode_t mode) const;
    // Reads the regular file name in the folder, without following a link,
    // up to maxBytes; false when it is absent, not a regular file or larger.
    bool readFile(const std::string& name, std::string& text, size_t maxBytes) const;
    // Removes whatever is at each name that is not a regular file (a link
    // that someone planted where Slurm will write a log), so the log is made
    // afresh. A folder standing there is a failure.
    HostError clearLinks(const std::vector<std::string>& names) const;

    void close();
};

// The folder part of an absolute path ("/" for a file at the root).
std::string folderOf(const std::string& path);

// Why a folder with this owner and mode is not trusted by a user with the
// id user (an input error), or none when it is.
HostError folderDistrust(const std::string& path, uid_t owner, mode_t mode, uid_t user);

}  // namespace gf

#endif
