// Folders above an output file, made and entered through folder handles.
#include "platform/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gf {

namespace {

// Walks the folder part of an output path one name at a time, opening each part relative to the
// handle of the folder before it, so the walk does not start again from the top by name. Folders
// that exist are entered as they are; a missing one is made and reopened without following a link.
// The first failure ends the walk, and folders made by then stay in place and listed for the
// caller.
struct FolderHandle {
    int fd = -1;
    ~FolderHandle() {
        if (fd >= 0) close(fd);
    }
    void reset(int next) {
        if (fd >= 0) close(fd);
        fd = next;
    }
};

}  // namespace

HostError makeFoldersAbove(const std::string& filePath, std::vector<std::string>& made,
                           const std::function<void(const std::string&)>& afterMake) {
    const size_t slash = filePath.find_last_of('/');
    if (slash == std::string::npos) return HostError::none();
    const std::string folder = filePath.substr(0, slash);
    struct stat info;
    // An empty folder means the file sits directly in the root. Any failure of stat falls through
    // to the walk below, which finds the part at fault and names it.
    if (folder.empty() || (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) return HostError::none();

    const bool absolute = filePath[0] == '/';
    FolderHandle current;
    current.reset(open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.fd < 0) return HostError::input(std::string("cannot open the current folder: ") + std::strerror(errno));
    std::string sofar = absolute ? "/" : "";
    size_t start = 0;
    while (start <= folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string part = folder.substr(start, end - start);
        // Steps past the slash; after the last part start exceeds the size and ends the loop.
        // "out//shots" gives "out", an empty part that is skipped, then "shots".
        start = end + 1;
        if (part.empty() || part == ".") continue;
        const std::string name = sofar + part;
        int next = openat(current.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // A dangling link also arrives here: the open gives ENOENT, mkdirat gives EEXIST, and
            // the reopening without links then refuses it.
            if (mkdirat(current.fd, part.c_str(), 0777) == 0) {
                made.push_back(name);
                if (afterMake) afterMake(name);
            } else if (errno != EEXIST) {
                return HostError::input("cannot create folder " + name + ": " + std::strerror(errno));
            }
            // Just made (or made by someone else meanwhile): never through a link.
            next = openat(current.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                if (errno == ELOOP || errno == ENOTDIR)
                    return HostError::input("folder " + name +
                                            " was replaced by a link or file while it was made; nothing written");
                return HostError::input("cannot open folder " + name + ": " + std::strerror(errno));
            }
        } else if (next < 0) {
            return HostError::input("cannot use folder " + name + ": " + std::strerror(errno));
        }
        // The parent is closed only now, because the calls above resolve part against its handle.
        current.reset(next);
        sofar = name + "/";
    }
    return HostError::none();
}

}  // namespace gf
