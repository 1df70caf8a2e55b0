// The program's side of the still decoder: starting the child, handing it a
// file and shared memory, and turning its end into one line.
#include "imageio/still_input_decoder_posix.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "imageio/still_input_decoder.h"
#include "imageio/still_library.h"
#include "platform/subprocess.h"
#include "platform/platform.h"

namespace gf {

namespace {

// The one decoder of the process, started on first use and again after a
// file ended it.
struct DecoderChild {
    std::mutex lock;
    Subprocess process;
    int socket = -1;
    int shared = -1;  // the samples' shared memory, emptied after each read
    int64_t memoryLimit = 0;
    int64_t startedWith = 0;
    // The OpenColorIO configuration the child inherited ($OCIO), which it
    // converts float pictures of a named space by.
    std::string colourConfig;

    // At the program's end the child, whose socket closes, ends too; it is
    // waited for, so that no decoder outlives the run (and its memory
    // counts among the run's children).
    ~DecoderChild() {
        if (!process.running()) return;
        close(socket);
        (void)process.finish(false);
    }
};

DecoderChild& child() {
    static DecoderChild c;
    return c;
}

int64_t defaultLimit() {
    const long long physical = physicalMemoryBytes();
    return physical > 0 ? physical / 4 : int64_t(1) << 30;
}

// The decoder lives beside the still-format module, which it loads.
std::string decoderPath(const std::string& module) {
    const size_t slash = module.rfind('/');
    return (slash == std::string::npos ? std::string("./") : module.substr(0, slash + 1)) + kStillDecoderName;
}

std::string describeEnd(const Subprocess& ended) {
    if (ended.endSignal != 0) return "the decoder failed (signal " + std::to_string(ended.endSignal) + ")";
    if (ended.exitStatus >= 0) return "the decoder failed (exit status " + std::to_string(ended.exitStatus) + ")";
    return "the decoder failed";
}

void stop(DecoderChild& c) {
    if (!c.process.running()) return;
    c.process.kill();
    close(c.socket);
    c.socket = -1;
}

// A decoder that ended between files (its starting thread gone, or a kill
// from outside) is started again rather than blamed on the next file.
std::string activeColourConfig() {
    const char* path = std::getenv("OCIO");
    return path ? path : "";
}

HostError ensureStarted(DecoderChild& c) {
    if (c.process.running()) {
        if (c.process.ended()) {
            close(c.socket);
            c.socket = -1;
        } else if (c.startedWith != c.memoryLimit || c.colourConfig != activeColourConfig()) {
            stop(c);
        }
    }
    if (c.process.running()) return HostError::none();
    std::string module;
    const HostError found = stillLibraryPath(module);
    if (found.failed())
        return found.within("formats other than PNG are read by " + std::string(kStillLibraryName) + ", and ");
    const std::string program = decoderPath(module);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return HostError::input(std::string("the decoder cannot be started: ") + std::strerror(errno));
    c.process.input = c.process.output = c.process.error = ChildStream::null;
    c.process.extra = ends[1];
    // No core file of a crash on a damaged picture, from its first line on.
    c.process.limits = {{RLIMIT_CORE, 0}};
    const int64_t limit = c.memoryLimit > 0 ? c.memoryLimit : defaultLimit();
    const HostError started = c.process.start(program, {"--memory-limit", std::to_string(limit), "--module", module});
    close(ends[1]);
    if (started.failed()) {
        close(ends[0]);
        return HostError::input("the decoder " + program + " cannot be started: " + started.message);
    }
    c.socket = ends[0];
    c.startedWith = c.memoryLimit;
    c.colourConfig = activeColourConfig();
    return HostError::none();
}

bool sendMessage(DecoderChild& c, const StillDecoderMessage& m, int fd) {
    char control[CMSG_SPACE(sizeof(int))];
    std::memset(control, 0, sizeof control);
    struct iovec part = {const_cast<StillDecoderMessage*>(&m), sizeof m};
    struct msghdr h;
    std::memset(&h, 0, sizeof h);
    h.msg_iov = &part;
    h.msg_iovlen = 1;
    if (fd >= 0) {
        h.msg_control = control;
        h.msg_controllen = sizeof control;
        struct cmsghdr* header = CMSG_FIRSTHDR(&h);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof fd);
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    ssize_t sent;
    do {
        sent = sendmsg(c.socket, &h, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof m);
}

// The child's next message; otherwise an interruption after a stop request,
// or why the child ended (it is then reaped).
HostError receiveMessage(DecoderChild& c, StillDecoderMessage& m) {
    for (;;) {
        if (interruptRequested()) {
            stop(c);
            return HostError::interrupted("interrupted");
        }
        struct pollfd waiting = {c.socket, POLLIN, 0};
        const int ready = poll(&waiting, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t got;
        do {
            got = recv(c.socket, &m, sizeof m, 0);
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof m)) {
            m.text[sizeof m.text - 1] = '\0';
            return HostError::none();
        }
        break;
    }
    // Nothing more will come: the child ended, or is ended now.
    stop(c);
    return HostError::input(describeEnd(c.process));
}

HostError named(const char* text, const std::string& path) {
    std::string said = text;
    for (size_t at; (at = said.find(kFileMark)) != std::string::npos;) said.replace(at, 1, path);
    return HostError::input(said.empty() ? "cannot read " + path + ": the decoder gave no reason" : said);
}

HostError cannotRead(const std::string& path, const std::string& reason) {
    return HostError::input("cannot read " + path + ": " + reason);
}

StillDecoderMessage request(uint32_t kind, const std::string& reader, int64_t maxPixels) {
    StillDecoderMessage m;
    std::memset(&m, 0, sizeof m);
    m.kind = kind;
    m.maxPixels = maxPixels;
    std::strncpy(m.reader, reader.c_str(), sizeof m.reader - 1);
    return m;
}

// Room for the samples, shared with the child; false when it cannot be made.
bool makeRoom(DecoderChild& c, size_t bytes) {
    if (c.shared < 0) c.shared = memfd_create("glimmerflight-still", MFD_CLOEXEC);
    if (c.shared < 0) return false;
    struct stat info;
    if (fstat(c.shared, &info) == 0 && info.st_size == static_cast<off_t>(bytes)) return true;
    return ftruncate(c.shared, static_cast<off_t>(bytes)) == 0;
}

// The samples out of the shared memory (read, not mapped, so that this
// process never holds them twice), which is emptied after unless more
// frames of the same size are coming (keep).
bool takeSamples(DecoderChild& c, PngImage& image, bool keep) {
    uint8_t* to = reinterpret_cast<uint8_t*>(image.samples.data());
    const size_t bytes = image.samples.size() * sizeof(uint16_t);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t got = pread(c.shared, to + done, bytes - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    if (!keep && ftruncate(c.shared, 0) != 0) {
        close(c.shared);
        c.shared = -1;
    }
    return done == bytes;
}

// The child's answer to a request about path, into m: a stop as it is, the
// child's own refusal or its end named for the file.
HostError answerFor(DecoderChild& c, StillDecoderMessage& m, const std::string& path) {
    const HostError error = receiveMessage(c, m);
    if (error.isInterrupted()) return error;
    if (error.failed()) return error.within("cannot read " + path + ": ");
    if (m.kind == kStillDecoderFailed) return named(m.text, path);
    return HostError::none();
}

}  // namespace

void setStillDecoderMemoryLimit(int64_t bytes) {
    DecoderChild& c = child();
    std::lock_guard<std::mutex> hold(c.lock);
    c.memoryLimit = bytes;
}

HostError decodeInChild(int fd, const std::string& reader, const std::string& path, PngImage& image,
                        int64_t maxPixels, const PngHeaderCheck& check, bool moreOfTheSameSize,
                        const StillFloatColour& floats) {
    DecoderChild& c = child();
    std::lock_guard<std::mutex> hold(c.lock);
    HostError error = ensureStarted(c);
    if (error.failed()) return error.within("cannot read " + path + ": ");
    StillDecoderMessage m = request(kStillDecoderRead, reader, maxPixels);
    m.forEffect = floats.forEffect ? 1 : 0;
    m.colour = floats.given ? int32_t(floats.colour) : -1;
    m.convention = int32_t(floats.convention);
    if (floats.colourName.size() >= sizeof m.text)
        return cannotRead(path, "the colour space name " + floats.colourName.substr(0, 40) + "... is too long");
    std::memcpy(m.text, floats.colourName.data(), floats.colourName.size());
    if (!sendMessage(c, m, fd)) m.kind = 0;  // the answer tells how the child ended
    error = answerFor(c, m, path);
    if (error.failed()) return error;
    if (m.kind != kStillDecoderHeader || m.width <= 0 || m.height <= 0 || m.width > kPngMaxSide ||
        m.height > kPngMaxSide || int64_t(m.width) * m.height > maxPixels || (m.bitDepth != 8 && m.bitDepth != 16)) {
        stop(c);
        return cannotRead(path, "the decoder answered out of turn");
    }
    const int32_t width = m.width, height = m.height;
    const int bitDepth = m.bitDepth;
    const int32_t colour = m.colour >= 0 && m.colour <= 2 ? m.colour : -1;
    std::string refusal;
    try {
        if (check) refusal = check(width, height, bitDepth).message;
    } catch (...) {
        // The child waits for a go or a stop: it gets the stop.
        if (!sendMessage(c, request(kStillDecoderStop, reader, 0), -1)) stop(c);
        throw;
    }
    const size_t bytes = size_t(width) * size_t(height) * 8;
    if (refusal.empty() && !makeRoom(c, bytes)) refusal = std::string("no shared memory for its samples: ") + std::strerror(errno);
    if (!refusal.empty()) {
        if (!sendMessage(c, request(kStillDecoderStop, reader, 0), -1)) stop(c);
        return cannotRead(path, refusal);
    }
    if (!sendMessage(c, request(kStillDecoderGo, reader, 0), c.shared)) m.kind = 0;
    error = answerFor(c, m, path);
    if (error.failed()) return error;
    if (m.kind != kStillDecoderDone) {
        stop(c);
        return cannotRead(path, "the decoder answered out of turn");
    }
    PngImage result;
    result.width = width;
    result.height = height;
    result.bitDepth = bitDepth;
    result.declaredColour = colour;
    result.clippedPixels = m.clipped >= 0 && m.clipped <= int64_t(width) * height ? m.clipped : -1;
    result.effectEncoded = floats.forEffect && result.clippedPixels >= 0;
    result.samples.resize(size_t(width) * size_t(height) * 4);
    if (!takeSamples(c, result, moreOfTheSameSize)) return cannotRead(path, "the decoder's samples cannot be read back");
    image = std::move(result);
    return HostError::none();
}

HostError sizeInChild(int fd, const std::string& reader, const std::string& path, int32_t& width,
                      int32_t& height) {
    DecoderChild& c = child();
    std::lock_guard<std::mutex> hold(c.lock);
    HostError error = ensureStarted(c);
    if (error.failed()) return error.within("cannot read " + path + ": ");
    StillDecoderMessage m = request(kStillDecoderSize, reader, 0);
    if (!sendMessage(c, m, fd)) m.kind = 0;
    error = answerFor(c, m, path);
    if (error.failed()) return error;
    if (m.kind != kStillDecoderDone) {
        stop(c);
        return cannotRead(path, "the decoder answered out of turn");
    }
    width = m.width;
    height = m.height;
    return HostError::none();
}

}  // namespace gf
