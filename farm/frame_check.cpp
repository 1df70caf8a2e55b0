// The frame-completeness check, reading only the head and tail of the file.
#include "farm/frame_check.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace gf {

bool fileWithContent(const std::string& path) {
    // stat follows symbolic links, so a link that leads to a regular file passes too.
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

bool frameComplete(const std::string& path) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The IEND chunk: length 0, its type and its CRC.
    static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // The floor is 8 + 25 + 12 = 45 bytes, so a 40-byte stub is refused before it is opened. It
    // also keeps the seek to 12 bytes before the end inside the file and clear of the head.
    if (info.st_size < static_cast<off_t>(sizeof kSignature + 25 + sizeof kEnd)) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    unsigned char head[8], tail[12];
    // The first step that fails skips the rest and may leave the buffers unfilled. The comparisons
    // below therefore depend on ok, which is kept until the file is closed.
    const bool ok = std::fread(head, 1, sizeof head, file) == sizeof head &&
                    std::fseek(file, -static_cast<long>(sizeof tail), SEEK_END) == 0 &&
                    std::fread(tail, 1, sizeof tail, file) == sizeof tail;
    std::fclose(file);
    return ok && std::memcmp(head, kSignature, sizeof head) == 0 && std::memcmp(tail, kEnd, sizeof tail) == 0;
}

}  // namespace gf
