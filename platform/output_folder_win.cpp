// Folders above an output file, made one part at a time.
#include "platform/output_folder.h"

#include "platform/text_win.h"

namespace gf {

HostError makeFoldersAbove(const std::string& filePath, std::vector<std::string>& made,
                           const std::function<void(const std::string&)>& afterMake) {
    const size_t slash = filePath.find_last_of("/\\");
    if (slash == std::string::npos) return HostError::none();
    const std::string folder = filePath.substr(0, slash);
    if (folder.empty()) return HostError::none();
    const DWORD existing = GetFileAttributesW(widenPath(folder).c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY)) return HostError::none();
    for (size_t end = 0; end <= folder.size(); ++end) {
        if (end < folder.size() && folder[end] != '/' && folder[end] != '\\') continue;
        const std::string name = folder.substr(0, end);
        // Drive roots ("C:") and the empty part of an absolute path exist.
        if (name.empty() || (name.size() == 2 && name[1] == ':') || name.back() == '.') continue;
        const std::wstring wide = widenPath(name);
        if (CreateDirectoryW(wide.c_str(), nullptr)) {
            made.push_back(name);
            if (afterMake) afterMake(name);
            // A reparse point in place of the folder just made is not entered.
            const DWORD attributes = GetFileAttributesW(wide.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                return HostError::input("folder " + name +
                                        " was replaced by a link or file while it was made; nothing written");
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return HostError::input("cannot create folder " + name + ": " + systemMessage(GetLastError()));
        }
    }
    return HostError::none();
}

}  // namespace gf
