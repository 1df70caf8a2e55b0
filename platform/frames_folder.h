// The files a command removes once it has used them (encode --remove-frames):
// each is checked before it is read to be a regular file of this user's and
// the very file its path names in the folder, and only those are removed,
// only while they are still those files, so that a folder or file swapped
// for a link to someone else's never has its files removed.
#ifndef GLIMMERFLIGHT_PLATFORM_FRAMES_FOLDER_H
#define GLIMMERFLIGHT_PLATFORM_FRAMES_FOLDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/host_error.h"

namespace gf {

struct FramesFolder {
    FramesFolder() = default;
    FramesFolder(const FramesFolder&) = delete;
    FramesFolder& operator=(const FramesFolder&) = delete;
    ~FramesFolder();

    // Opens the folder the files lie in; fails as Input with the reason.
    HostError open(const std::string& folder);
    // Notes the file at path (in the folder) for removal, or fails as Input
    // saying why it may not be removed.
    HostError verify(const std::string& path);
    // Removes the noted files that are still the files they were.
    void removeVerified() const;

private:
    struct Verified {
        std::string name;
        uint64_t device = 0, inode = 0;
    };
    intptr_t fd_ = -1;
    std::string folder_;
    std::vector<Verified> verified_;
};

}  // namespace gf

#endif
