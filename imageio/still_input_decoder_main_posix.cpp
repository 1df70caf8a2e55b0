// The still decoder: a child of the program that decodes one still at a
// time through the still-format module, within an address-space and a
// CPU-time limit, into shared memory the program hands it (see
// imageio/still_input_decoder.h for the messages).
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imageio/still_input_decoder.h"
#include "imageio/still_library.h"

using namespace gf;

namespace {

constexpr int kSocket = 3;

// One message, and the descriptor that came with it (-1 for none); false
// when the program has gone.
bool receive(StillDecoderMessage& m, int& fd) {
    fd = -1;
    char control[CMSG_SPACE(sizeof(int))];
    struct iovec part = {&m, sizeof m};
    struct msghdr h;
    std::memset(&h, 0, sizeof h);
    h.msg_iov = &part;
    h.msg_iovlen = 1;
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = recvmsg(kSocket, &h, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof m)) return false;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    m.reader[sizeof m.reader - 1] = '\0';
    return true;
}

void send(const StillDecoderMessage& m) {
    ssize_t sent;
    do {
        sent = ::send(kSocket, &m, sizeof m, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof m)) _exit(0);
}

StillDecoderMessage reply(uint32_t kind) {
    StillDecoderMessage m;
    std::memset(&m, 0, sizeof m);
    m.kind = kind;
    return m;
}

// The reason as one line (the library's may hold several), with the name
// the library was given replaced by the mark.
void sendFailure(std::string text, const std::string& opened) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (size_t at; (at = text.find_first_of("\r\n")) != std::string::npos;) {
        size_t end = at;
        while (end < text.size() && (text[end] == '\r' || text[end] == '\n')) ++end;
        text.replace(at, end - at, "; ");
    }
    for (size_t at = 0; (at = text.find(opened, at)) != std::string::npos; ++at)
        text.replace(at, opened.size(), 1, kFileMark);
    StillDecoderMessage m = reply(kStillDecoderFailed);
    std::snprintf(m.text, sizeof m.text, "%s", text.c_str());
    send(m);
}

// The program's shared memory as last mapped: a sequence's frames come in
// the same memory, kept mapped rather than mapped and filled afresh for each
// (which took 8 ms of a 1080p frame's 16).
struct SharedMapping {
    dev_t device = 0;
    ino_t inode = 0;
    size_t bytes = 0;
    void* at = nullptr;

    // The mapping of shared for bytes, reusing the last one when it is the
    // same memory; null when it cannot be mapped. Takes shared.
    uint16_t* map(int shared, size_t wanted) {
        struct stat info;
        const bool known = fstat(shared, &info) == 0;
        if (known && at && info.st_dev == device && info.st_ino == inode && wanted == bytes) {
            close(shared);
            return static_cast<uint16_t*>(at);
        }
        if (at) munmap(at, bytes);
        at = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, shared, 0);
        close(shared);
        if (at == MAP_FAILED || !known) {
            if (at != MAP_FAILED) munmap(at, wanted);
            at = nullptr;
            return nullptr;
        }
        device = info.st_dev;
        inode = info.st_ino;
        bytes = wanted;
        return static_cast<uint16_t*>(at);
    }
};
SharedMapping sharedMapping;

// The state of one read between its header and its samples.
struct Read {
    uint16_t* mapped = nullptr;
    size_t mappedBytes = 0;
    bool programGone = false;
    bool stopped = false;
    int32_t colour = -1;  // the encoding the file declares, sent with its header
    int64_t clipped = -1;  // light at or above 1.0 in a float picture, sent when it is done
    std::string message;

    static void say(void* context, const char* text, size_t length) {
        static_cast<Read*>(context)->message.assign(text, length);
    }
    static void encoding(void* context, int32_t colour) { static_cast<Read*>(context)->colour = colour; }
    static void clippedPixels(void* context, int64_t pixels) { static_cast<Read*>(context)->clipped = pixels; }
    static uint16_t* samples(void* context, int32_t width, int32_t height, int bitDepth) {
        Read& r = *static_cast<Read*>(context);
        StillDecoderMessage m = reply(kStillDecoderHeader);
        m.width = width;
        m.height = height;
        m.bitDepth = bitDepth;
        m.colour = r.colour;
        send(m);
        int shared = -1;
        if (!receive(m, shared)) {
            r.programGone = true;
            return nullptr;
        }
        if (m.kind != kStillDecoderGo || shared < 0) {
            if (shared >= 0) close(shared);
            r.stopped = true;
            return nullptr;
        }
        r.mappedBytes = size_t(width) * size_t(height) * 8;
        r.mapped = sharedMapping.map(shared, r.mappedBytes);
        return r.mapped;
    }
};

// Each file gets kStillDecodeSeconds of processor time from now; past them
// the system ends this process (SIGXCPU), which the program reports.
void limitThisFilesTime() {
    struct rusage used;
    getrusage(RUSAGE_SELF, &used);
    struct rlimit cpu;
    getrlimit(RLIMIT_CPU, &cpu);
    const rlim_t soft = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1 + kStillDecodeSeconds);
    cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY || soft < cpu.rlim_max ? soft : cpu.rlim_max;
    setrlimit(RLIMIT_CPU, &cpu);
}

// The address space the process has now (its code and libraries) plus the
// budget: the fence behind the header's check of what a decode allocates.
void limitAddressSpace(int64_t memoryLimit) {
#ifndef GLIMMERFLIGHT_SANITIZED
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    if (pages <= 0 || memoryLimit <= 0) return;
    // 256 MiB besides the samples for what the library sets up on its first
    // use (its thread pool's stacks: some 115 MiB with OpenImageIO 2.4) and
    // its own buffers (a TIFF strip, an OpenEXR line block).
    const int64_t bytes = int64_t(pages) * sysconf(_SC_PAGESIZE) + memoryLimit + (int64_t(256) << 20);
    struct rlimit space = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    setrlimit(RLIMIT_AS, &space);
#else
    (void)memoryLimit;  // a sanitizer reserves terabytes of shadow memory
#endif
}

// What a status of the module means, as the program's message.
std::string outcome(int status, const Read& r, const std::string& opened) {
    switch (status) {
        case kStillDone: return {};
        case kStillNoMemory: return "cannot read " + opened + ": out of memory within the memory limit (--memory-limit)";
        case kStillStopped:
            return r.stopped || r.programGone ? std::string() : "cannot read " + opened + ": no room for its samples";
        default: return r.message.empty() ? "cannot read " + opened + ": the still-format module gave no reason" : r.message;
    }
}

void serve(const StillLibrary& library, int64_t memoryLimit) {
    for (;;) {
        StillDecoderMessage m;
        int file = -1;
        if (!receive(m, file)) return;
        if (file < 0) {
            sendFailure("cannot read \x1f: no file was given to the decoder", "/proc/self/fd/");
            continue;
        }
        const std::string opened = "/proc/self/fd/" + std::to_string(file);
        limitThisFilesTime();
        Read r;
        m.text[sizeof m.text - 1] = '\0';  // a read's colour space name
        const StillReply answer = {&r, &Read::say, &Read::samples, &Read::encoding, &Read::clippedPixels,
                                   m.forEffect, m.colour, m.convention, m.text};
        std::string error;
        if (m.kind == kStillDecoderSize) {
            StillDecoderMessage done = reply(kStillDecoderDone);
            error = outcome(library.readSize(m.reader, opened.c_str(), &done.width, &done.height, &answer), r, opened);
            if (error.empty()) send(done);
        } else {
            const int status = library.read(m.reader, opened.c_str(), m.maxPixels, memoryLimit, &answer);
            if (r.programGone) return;
            error = outcome(status, r, opened);
            // A stop the program asked for needs no answer.
            if (error.empty() && status == kStillDone) {
                StillDecoderMessage done = reply(kStillDecoderDone);
                done.clipped = r.clipped;
                send(done);
            }
        }
        close(file);
        if (!error.empty()) sendFailure(error, opened);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // glimmerflight-still-decoder --memory-limit BYTES --module PATH, as the
    // program starts it.
    int64_t memoryLimit = 0;
    if (argc == 5 && std::strcmp(argv[1], "--memory-limit") == 0 && std::strcmp(argv[3], "--module") == 0)
        memoryLimit = std::strtoll(argv[2], nullptr, 10);
    if (memoryLimit <= 0) {
        std::fprintf(stderr, "%s is started by glimmerflight, not by hand\n", argv[0]);
        return 2;
    }
    // No core file of a crash on a damaged picture in the user's folder.
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // One heap: each further arena would reserve address space the budget
    // does not hold.
    mallopt(M_ARENA_MAX, 1);
    // The library's decoding threads need little stack; 8 MiB each would
    // spend the address space the limit leaves.
    pthread_attr_t threads;
    if (pthread_attr_init(&threads) == 0) {
        pthread_attr_setstacksize(&threads, size_t(2) << 20);
        pthread_setattr_default_np(&threads);
        pthread_attr_destroy(&threads);
    }
    useStillLibraryAt(argv[4]);
    const StillLibrary* library = nullptr;
    const HostError loaded = stillLibrary(library);
    if (loaded.failed()) {
        // Every request is answered with the reason, as the program would give it.
        const std::string reason = "cannot read \x1f: formats other than PNG are read by " +
                                   std::string(kStillLibraryName) + ", and " + loaded.message;
        for (StillDecoderMessage m; ;) {
            int file = -1;
            if (!receive(m, file)) return 0;
            if (file >= 0) close(file);
            sendFailure(reason, "/proc/self/fd/");
        }
    }
    limitAddressSpace(memoryLimit);
    serve(*library, memoryLimit);
    return 0;
}
