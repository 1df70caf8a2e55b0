// The farm folder through its descriptor (POSIX: openat and its kin).
#include "farm/farm_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gf {

namespace {

std::string systemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Opens an existing folder at dirfd/name (AT_FDCWD for a path) without
// following a link in its place, and checks it.
HostError openChecked(int dirfd, const std::string& name, const std::string& shown, int& fd) {
    // O_NOFOLLOW covers only the last component of the name; links earlier in a path are still
    // followed.
    fd = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved because the fstatat below may overwrite errno.
        const int error = errno;
        struct stat info;
        // This second look only chooses the wording; the open has already failed.
        if ((error == ELOOP || error == ENOTDIR) && fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return HostError::input("the farm folder " + shown +
                                    (S_ISLNK(info.st_mode) ? " is a link" : " is not a folder") +
                                    "; remove it (the farm makes its own)");
        return HostError::input(systemError("cannot open the farm folder " + shown, error));
    }
    struct stat info;
    // Asks the open descriptor rather than the name, so the folder checked is the one used later,
    // even if the name is swapped in between.
    if (fstat(fd, &info) != 0) return HostError::input(systemError("cannot look at the farm folder " + shown, errno));
    // A refusal here returns with fd still open; makeOrOpen closes it.
    return folderDistrust(shown, info.st_uid, info.st_mode, geteuid());
}

// Makes dirfd/name as a folder of ours, or opens the one there.
HostError makeOrOpen(int dirfd, const std::string& name, const std::string& shown, int& fd, bool make = true) {
    fd = -1;
    // A folder that already exists is no error here, because openChecked judges it the same way as
    // a new one.
    if (make && mkdirat(dirfd, name.c_str(), 0700) != 0 && errno != EEXIST)
        return HostError::input(systemError("cannot make the farm folder " + shown, errno));
    HostError refusal = openChecked(dirfd, name, shown, fd);
    if (refusal.failed() && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    return refusal;
}

}  // namespace

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a/b" gives "/a"; both "/a" and a name without a slash give "/".
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

HostError folderDistrust(const std::string& path, uid_t owner, mode_t mode, uid_t user) {
    if (owner != user)
        return HostError::input("the farm folder " + path + " belongs to another user (uid " +
                                std::to_string(owner) + "); the farm uses only a folder of its own user's");
    // Mode 0755 passes and 0775 is refused for its group write bit. The three shifts in the
    // message print the permission bits as octal digits.
    if ((mode & (S_IWGRP | S_IWOTH)) != 0)
        return HostError::input("the farm folder " + path + " may be written by others (mode " +
                                std::to_string((mode >> 6) & 7) + std::to_string((mode >> 3) & 7) +
                                std::to_string(mode & 7) + "); chmod go-w it or remove it");
    return HostError::none();
}

FarmFolder::~FarmFolder() { close(); }

void FarmFolder::close() {
    if (fd >= 0) ::close(fd);
    // Resetting fd makes a second close harmless, such as the destructor's after an explicit one.
    fd = -1;
}

HostError FarmFolder::open(const std::string& folder, bool make) {
    // Lets an object be opened again without leaking its earlier descriptor.
    close();
    path = folder;
    return makeOrOpen(AT_FDCWD, folder, folder, fd, make);
}

HostError FarmFolder::openChild(const std::string& name, FarmFolder& child) const {
    child.close();
    // The joined path serves messages only; the child is opened by name relative to fd. It is made
    // when absent, since make defaults to true.
    child.path = path + "/" + name;
    return makeOrOpen(fd, name, child.path, child.fd);
}

// The text goes to a temporary in the same folder, which takes the final name only once every step
// has succeeded. A reader of name therefore finds the old content or the complete new one, not a
// part.
HostError FarmFolder::writeFile(const std::string& name, const std::string& text, mode_t mode) const {
    const std::string temporary = "." + name + "." + std::to_string(getpid()) + ".tmp";
    // A temporary left by an earlier run of ours under the same number.
    unlinkat(fd, temporary.c_str(), 0);
    // The file stays private to its owner while being written; fchmod sets the requested mode
    // afterwards, unaffected by the umask.
    const int file = openat(fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) return HostError::failure(systemError("cannot write " + path + "/" + name, errno));
    std::string error;
    size_t done = 0;
    while (error.empty() && done < text.size()) {
        // write may take fewer bytes than offered, so done records how far it got and the loop
        // continues from there.
        const ssize_t n = write(file, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = std::strerror(errno);
        else done += static_cast<size_t>(n);
    }
    if (error.empty() && fchmod(file, mode) != 0) error = std::strerror(errno);
    // Some file systems report a failed write only at close, so this is checked before the rename.
    // The file is closed after an earlier error too, and the first error is the one reported.
    if (::close(file) != 0 && error.empty()) error = std::strerror(errno);
    if (error.empty() && renameat(fd, temporary.c_str(), fd, name.c_str()) != 0) error = std::strerror(errno);
    if (!error.empty()) {
        unlinkat(fd, temporary.c_str(), 0);
        return HostError::failure("cannot write " + path + "/" + name + ": " + error);
    }
    return HostError::none();
}

// On false, text may hold part of the file, or its old content if the open failed.
bool FarmFolder::readFile(const std::string& name, std::string& text, size_t maxBytes) const {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer, before fstat can
    // refuse it.
    const int file = openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return false;
    struct stat info;
    bool ok = fstat(file, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= maxBytes;
    text.clear();
    char buffer[65536];
    while (ok) {
        const ssize_t n = read(file, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // The file may have grown since fstat gave its size, so the limit is checked again on what
        // was actually read.
        if (text.size() > maxBytes) ok = false;
    }
    ::close(file);
    return ok;
}

// Names are handled in order up to the first failure, so earlier ones may already have been
// removed by then.
HostError FarmFolder::clearLinks(const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
        struct stat info;
        // A name that cannot be looked up is passed over like an absent one, and regular files
        // stay, which keeps existing logs.
        if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(info.st_mode)) continue;
        if (S_ISDIR(info.st_mode))
            return HostError::failure(path + "/" + name + " is a folder where the farm writes a log");
        // Removes the link itself and leaves its target alone.
        if (unlinkat(fd, name.c_str(), 0) != 0)
            return HostError::failure(systemError("cannot remove " + path + "/" + name, errno));
    }
    return HostError::none();
}

}  // namespace gf
