// File names as the hosts tell formats apart by their endings.
#ifndef GLIMMERFLIGHT_PLATFORM_FILE_NAME_H
#define GLIMMERFLIGHT_PLATFORM_FILE_NAME_H

#include <cstring>
#include <string>

namespace gf {

// True when name is longer than ending and ends with it, the name's ASCII
// letters taken without case (".PNG" is ".png"); ending is in lower case.
inline bool hasEnding(const std::string& name, const char* ending) {
    const size_t length = std::strlen(ending);
    if (name.size() <= length) return false;
    const char* tail = name.data() + (name.size() - length);
    for (size_t i = 0; i < length; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ending[i]) return false;
    }
    return true;
}

}  // namespace gf

#endif
