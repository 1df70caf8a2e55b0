// POSIX form of the temporary files: O_TMPFILE and linkat where Linux offers
// them, random names created exclusively elsewhere.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/temp_file.h"

namespace gf {

namespace {

// Keeps the slash so that a name can be appended directly: "out/a.png" gives "out/", "/a" gives
// "/", and "a" gives an empty string.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// ".gf-" + 16 random letters and digits + ".tmp".
std::string randomName(const std::string& folder) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom() may be interrupted or give fewer bytes than asked, so it is called until all 16
    // are there.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            // No kernel randomness: the exclusive create still keeps the file ours.
            std::random_device device;
            // Fills all 16 bytes anew, including those already received, and then leaves the loop.
            for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
            got = sizeof bytes;
        }
    }
    std::string name = ".gf-";
    // The remainder picks one of the 36 letters and digits: byte 200 leaves 20, which is "u".
    for (unsigned char b : bytes) name += kLetters[b % 36];
    name += ".tmp";
    static_assert(4 + 16 + 4 == kTempNameLength, "the documented temporary name length");
    return folder + name;
}

// Tests for search permission on the folder; it fails where /proc is not mounted.
bool procFdWorks() { return access("/proc/self/fd", X_OK) == 0; }

// A new random name in folder, created exclusively; never follows a link.
int createNamed(const std::string& folder, std::string& path) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string candidate = randomName(folder);
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        // Only a name already taken is worth another try. Any other error would come back each
        // time, and errno is left for the caller's message.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Gives an unnamed temporary a random name in its folder.
bool linkUnnamed(int fd, const std::string& folder, std::string& path) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string candidate = randomName(folder);
        // Needs CAP_DAC_READ_SEARCH; /proc does the same for everyone.
        if (linkat(fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0) {
            path = candidate;
            return true;
        }
        if (errno == EEXIST) continue;
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        // The /proc entry is itself a link, so AT_SYMLINK_FOLLOW is needed to link the open file
        // rather than that entry.
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            path = candidate;
            return true;
        }
        // A false answer here sends commitTempFile() on to copyToNamed().
        if (errno != EEXIST) return false;
    }
    return false;
}

// Last resort for an unnamed file that cannot be linked: its bytes copied
// into a named one.
bool copyToNamed(int from, const std::string& folder, std::string& path) {
    const int to = createNamed(folder, path);
    if (to < 0) return false;
    char buffer[1 << 16];
    off_t at = 0;
    for (;;) {
        // Reads at its own offset from 0, because the descriptor's position may stand at the end
        // of what was written.
        const ssize_t n = pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const bool ok = n == 0;
            const int saved = errno;
            // A failed close() counts as a failed copy, since it can be the first to report a
            // write error. The partial copy is then removed and path emptied, so no caller takes
            // it for a finished file.
            if (close(to) != 0 || !ok) {
                unlink(path.c_str());
                path.clear();
                errno = ok ? errno : saved;
                return false;
            }
            return true;
        }
        // write() may take only part of the buffer; the rest is sent from where it stopped.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                const int saved = errno;
                close(to);
                unlink(path.c_str());
                path.clear();
                errno = saved;
                return false;
            }
            done += w;
        }
        at += n;
    }
}

}  // namespace

// An unnamed file has an empty path, so without /proc there is no name to give. createTempFile()
// avoids that case when namedForChild is set.
std::string TempFile::nameForChild() const {
    if (fd >= 0 && procFdWorks()) return "/proc/self/fd/3";
    return path;
}

HostError refusalToReplace(const std::string& path) {
    struct stat info;
    // lstat() looks at the link itself; stat() would let a link to a regular file pass as that
    // file.
    if (lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return HostError::none();
    if (S_ISLNK(info.st_mode))
        return HostError::input(path + " is a symbolic link; name the file it points to instead");
    if (S_ISDIR(info.st_mode)) return HostError::input(path + " is a folder; name a file in it");
    if (S_ISFIFO(info.st_mode)) return HostError::input(path + " is a FIFO, not a file; it is not replaced");
    if (S_ISSOCK(info.st_mode)) return HostError::input(path + " is a socket, not a file; it is not replaced");
    return HostError::input(path + " is a device, not a file; it is not replaced");
}

HostError createTempFile(const std::string& finalPath, TempFile& file, bool namedForChild) {
    // Lets a TempFile be used again: whatever it still held is closed and removed first.
    discardTempFile(file);
    file.folder = folderOf(finalPath);
    // O_TMPFILE needs a folder to open, so the current one is spelled "."; file.folder stays
    // empty, and names made from it carry no prefix.
    const std::string folder = file.folder.empty() ? std::string(".") : file.folder;
#ifdef O_TMPFILE
    // A child that needs a name can reach an unnamed file only through /proc; without it the named
    // form below is used.
    if (!namedForChild || procFdWorks()) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file.fd = fd;
            return HostError::none();
        }
        // Only a file system without unnamed files falls through; every
        // other failure (no folder, no permission) is the answer.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return HostError::failure(std::strerror(errno));
    }
#endif
    // The temporary lies in the final file's folder, and so on the same file system, which the
    // rename in commitTempFile() needs.
    const int fd = createNamed(file.folder, file.path);
    if (fd < 0) return HostError::failure(std::strerror(errno));
    file.fd = fd;
    return HostError::none();
}

HostError commitTempFile(TempFile& file, const std::string& finalPath) {
    if (!file.open()) return HostError::failure("no temporary file");
    // Asked before the temporary gets a name, so a refusal leaves nothing behind in the folder.
    HostError refusal = refusalToReplace(finalPath);
    if (refusal.failed()) {
        discardTempFile(file);
        return refusal;
    }
    // An unnamed file needs a name before it can be renamed. Linking is tried first, as it moves
    // no data; copying is for when that fails. Either one fills file.path.
    if (file.path.empty() &&
        !linkUnnamed(static_cast<int>(file.fd), file.folder, file.path) &&
        !copyToNamed(static_cast<int>(file.fd), file.folder, file.path)) {
        // The reason is taken before discardTempFile(), whose calls may change errno.
        const HostError reason = HostError::failure(std::strerror(errno));
        discardTempFile(file);
        return reason;
    }
    // Closed before the rename, so an error reported only on closing keeps an incomplete file from
    // taking the final name. The descriptor is forgotten even then, so discardTempFile() does not
    // close the number twice.
    const int closed = file.fd >= 0 ? close(static_cast<int>(file.fd)) : 0;
    file.fd = -1;
    if (closed != 0 || std::rename(file.path.c_str(), finalPath.c_str()) != 0) {
        const HostError reason = HostError::failure(std::strerror(errno));
        discardTempFile(file);
        return reason;
    }
    // The name no longer exists; clearing it makes open() false and a later discard do nothing.
    file.path.clear();
    return HostError::none();
}

// An unnamed file vanishes with its last open descriptor; a named one has to be unlinked. Both
// members are reset, so a repeated call does nothing.
void discardTempFile(TempFile& file) {
    if (file.fd >= 0) close(static_cast<int>(file.fd));
    file.fd = -1;
    if (!file.path.empty()) unlink(file.path.c_str());
    file.path.clear();
}

}  // namespace gf
