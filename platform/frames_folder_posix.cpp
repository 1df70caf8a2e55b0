// POSIX form of the frames folder: the folder held by descriptor, every look
// at a file made relative to it without following links.
#include "platform/frames_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gf {

FramesFolder::~FramesFolder() {
    if (fd_ >= 0) close(static_cast<int>(fd_));
}

HostError FramesFolder::open(const std::string& folder) {
    folder_ = folder;
    // O_NOFOLLOW makes the open fail when the folder's last component is a link. The descriptor
    // then stays with this folder even if its path is later renamed or replaced.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return HostError::input("cannot open the frames' folder " + folder + ": " + std::strerror(errno));
    fd_ = fd;
    return HostError::none();
}

HostError FramesFolder::verify(const std::string& path) {
    const size_t slash = path.rfind('/');
    // Only the last component is kept, "out/f_001.png" giving "f_001.png", because the lookups
    // below start from the held folder.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat inFolder, byPath;
    if (fstatat(static_cast<int>(fd_), name.c_str(), &inFolder, AT_SYMLINK_NOFOLLOW) != 0)
        return HostError::input("cannot read " + path + ": " + std::strerror(errno));
    // As the lookup did not follow links, a link shows up here as a link and is refused, whatever
    // it points to.
    if (!S_ISREG(inFolder.st_mode)) return HostError::input(path + " is not a regular file; no frame is removed");
    if (inFolder.st_uid != geteuid())
        return HostError::input(
            path + " belongs to another user; encode --remove-frames removes only frames of its own user's");
    // The frame is read through its full path but removed through the folder's descriptor, so both
    // must lead to the same device and inode.
    if (stat(path.c_str(), &byPath) != 0 || byPath.st_dev != inFolder.st_dev || byPath.st_ino != inFolder.st_ino)
        return HostError::input(
            path + " is no longer the file in the frames' folder (was the folder replaced?); no frame is removed");
    verified_.push_back({name, static_cast<uint64_t>(inFolder.st_dev), static_cast<uint64_t>(inFolder.st_ino)});
    return HostError::none();
}

void FramesFolder::removeVerified() const {
    for (const Verified& v : verified_) {
        struct stat now;
        // Looks at the name again just before removing it: a file that is gone or has another
        // inode is skipped without an error. A name noted twice is therefore harmless, as the
        // second pass no longer finds it.
        if (fstatat(static_cast<int>(fd_), v.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            static_cast<uint64_t>(now.st_dev) == v.device && static_cast<uint64_t>(now.st_ino) == v.inode)
            unlinkat(static_cast<int>(fd_), v.name.c_str(), 0);
    }
}

}  // namespace gf
