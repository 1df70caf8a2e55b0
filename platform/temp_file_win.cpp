// Windows form of the temporary files: a random name created with CREATE_NEW
// (never an existing file or link), written by name, moved into place.
#define _CRT_RAND_S
#include <stdlib.h>

#include <string>

#include "platform/temp_file.h"
#include "platform/text_win.h"

namespace gf {

namespace {

// The trailing separator is kept so a name can be appended directly: "out\a.png" gives "out\",
// while a bare "a.png" gives an empty string and the temporary file lands in the current folder.
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name stays in the target's own folder, so the final move is a rename rather than a copy
// between volumes.
std::string randomName(const std::string& folder) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".gf-";
    for (int i = 0; i < 16; ++i) {
        unsigned int value = 0;
        rand_s(&value);
        name += kLetters[value % 36];
    }
    return folder + name + ".tmp";
}

}  // namespace

std::string TempFile::nameForChild() const { return path; }

// Attributes that cannot be read, as for a target that does not exist yet, count as no refusal;
// commitTempFile's move then reports its own error.
HostError refusalToReplace(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widenPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return HostError::none();
    // Tested before the folder case because a link to a folder carries both attributes.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return HostError::input(path + " is a link; name the file it points to instead");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return HostError::input(path + " is a folder; name a file in it");
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return HostError::input(path + " is a device, not a file; it is not replaced");
    return HostError::none();
}

HostError createTempFile(const std::string& finalPath, TempFile& file, bool) {
    discardTempFile(file);
    file.folder = folderOf(finalPath);
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string candidate = randomName(file.folder);
        HANDLE handle = CreateFileW(widenPath(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            // Only the empty file is left behind to hold the name; whoever writes the content
            // opens it again through file.path.
            CloseHandle(handle);
            file.path = candidate;
            return HostError::none();
        }
        const DWORD error = GetLastError();
        // Only a name already taken is worth another attempt; a missing folder or denied access
        // would fail alike for every name.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return HostError::failure(systemMessage(error));
    }
    return HostError::failure(systemMessage(ERROR_FILE_EXISTS));
}

HostError commitTempFile(TempFile& file, const std::string& finalPath) {
    if (!file.open()) return HostError::failure("no temporary file");
    const HostError refusal = refusalToReplace(finalPath);
    if (refusal.failed()) {
        discardTempFile(file);
        return refusal;
    }
    if (!MoveFileExW(widenPath(file.path).c_str(), widenPath(finalPath).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // The error is read first, since the DeleteFileW in discardTempFile can overwrite it.
        const HostError reason = HostError::failure(systemMessage(GetLastError()));
        discardTempFile(file);
        return reason;
    }
    file.path.clear();
    return HostError::none();
}

// Repeated calls do no harm: the cleared path makes the next one skip the deletion.
void discardTempFile(TempFile& file) {
    if (!file.path.empty()) DeleteFileW(widenPath(file.path).c_str());
    file.path.clear();
    file.fd = -1;
}

}  // namespace gf
