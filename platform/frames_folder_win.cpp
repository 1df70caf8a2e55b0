// Windows form of the frames folder: a file is removed only when it is a
// plain file (not a reparse point, which links and junctions are) with the
// same file index as when it was checked.
#include "platform/frames_folder.h"

#include <windows.h>

#include "platform/text_win.h"

namespace gf {

namespace {

// The volume and file index of a plain file at path, without following a
// reparse point; false for anything else.
bool plainFileId(const std::string& path, uint64_t& volume, uint64_t& index) {
    const HANDLE file = CreateFileW(widenPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(file, &info) &&
                    !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    CloseHandle(file);
    volume = info.dwVolumeSerialNumber;
    index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return ok;
}

}  // namespace

FramesFolder::~FramesFolder() = default;

HostError FramesFolder::open(const std::string& folder) {
    const DWORD attributes = GetFileAttributesW(widenPath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return HostError::input("cannot open the frames' folder " + folder + ": not a plain folder");
    folder_ = folder;
    return HostError::none();
}

HostError FramesFolder::verify(const std::string& path) {
    Verified v;
    if (!plainFileId(path, v.device, v.inode))
        return HostError::input(path + " is not a regular file; no frame is removed");
    v.name = path;
    verified_.push_back(v);
    return HostError::none();
}

void FramesFolder::removeVerified() const {
    for (const Verified& v : verified_) {
        uint64_t volume = 0, index = 0;
        if (plainFileId(v.name, volume, index) && volume == v.device && index == v.inode)
            DeleteFileW(widenPath(v.name).c_str());
    }
}

}  // namespace gf
