// The host callbacks and the command protocol around MainEntry.
#include "hostkit/effect_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hostkit/work_threads.h"

namespace gf {

namespace {

// Plays the host's side of the command protocol: the EffectHost constructor fills the callback
// tables with the functions below, and send() runs the effect's entry point against them. While a
// command runs, a Serving object keeps this thread's pointer on the host, so callbacks without an
// effect_ref (handles, suites) can still find it; those with one go through hostOf. Callbacks that
// report to onCall do so through notify before they act. A non-zero answer turns the request down,
// but releases and disposals go ahead regardless. Handles, worlds, suite counts and added controls
// are kept in the host object.
thread_local EffectHost* tServed = nullptr;

constexpr SPErr kSuiteNotFound = 1;

// The instance a callback with an effect_ref serves. A ref that is not the
// instance being served on this thread is the effect's fault.
EffectHost* hostOf(PF_ProgPtr ref) {
    // The ref is only compared here, not dereferenced, so a wild pointer does no harm while a host
    // is served. With no host served it is taken at its word and may be null, which is why the
    // callers test the result.
    auto* host = static_cast<EffectHost*>(ref);
    EffectHost* served = EffectHost::served();
    if (served && host != served) {
        served->misuse("callback with a foreign effect_ref");
        return nullptr;
    }
    return host;
}

// Without an onCall hook the call simply goes on. A non-zero code from the hook is normally handed
// to the effect as the callback's own result, so a hook can make a chosen call fail.
PF_Err notify(EffectHost* host, const HostCallInfo& info) { return host->onCall ? host->onCall(info) : PF_Err_NONE; }

// The four numbers change meaning with the call: a new world sends width, height, format and
// clear, while a checkout sends time, step, index and scale.
HostCallInfo callOf(HostCall call, int64_t a = 0, int64_t b = 0, int64_t c = 0, int64_t d = 0) {
    HostCallInfo info{call};
    info.a = a;
    info.b = b;
    info.c = c;
    info.d = d;
    return info;
}

size_t pixelSizeOf(const PF_EffectWorld& w) { return (w.world_flags & PF_WorldFlag_DEEP) ? 8 : 4; }

// The row length is compared in 64 bits because width times 8 can pass the 32-bit range. A
// negative rowbytes fails the test too, so pixelAt can safely convert it to size_t.
bool usableWorld(const PF_EffectWorld* w) {
    return w && w->data && w->width > 0 && w->height > 0 &&
           static_cast<int64_t>(w->rowbytes) >= static_cast<int64_t>(w->width) * static_cast<int64_t>(pixelSizeOf(*w));
}

// Both coordinates must be non-negative, since they are converted to size_t; callers pass clipped
// spans or loop from zero.
uint8_t* pixelAt(const PF_EffectWorld& w, int32_t x, int32_t y) {
    return static_cast<uint8_t*>(w.data) + static_cast<size_t>(y) * static_cast<size_t>(w.rowbytes) +
           static_cast<size_t>(x) * pixelSizeOf(w);
}

// A rectangle clipped to a world; empty when nothing is left.
struct Span {
    // Right and bottom are exclusive, so right - left is the width.
    int32_t left, top, right, bottom;
    bool empty() const { return left >= right || top >= bottom; }
};

// A rectangle wholly outside comes back with crossed edges rather than zero size: left 120, right
// 150 on a world 100 wide gives 120 to 100. That is why empty() tests with >= and must be asked
// before any width is used.
Span clipTo(const PF_EffectWorld& w, const PF_Rect* rect) {
    if (!rect) return Span{0, 0, w.width, w.height};
    return Span{std::max(rect->left, 0), std::max(rect->top, 0), std::min(rect->right, w.width),
                std::min(rect->bottom, w.height)};
}

// One fill's rows, cut into parts of whole rows that may run on several threads.
struct FillJob {
    const PF_EffectWorld* world;
    Span span;
    size_t size;     // bytes per pixel
    bool clear;      // zeros rather than the pixel
    uint32_t word4;  // the pixel as one 4- or 8-byte word, stored whole
    uint64_t word8;

    void rows(int32_t top, int32_t bottom) const {
        // Bytes of the span in one row; the row loop writes just these, so padding and pixels
        // outside the span stay as they were.
        const size_t length = static_cast<size_t>(span.right - span.left) * size;
        if (clear && span.left == 0 && span.right == world->width &&
            static_cast<size_t>(world->rowbytes) == length) {
            // Whole rows without padding: one clear for the whole part.
            std::memset(pixelAt(*world, 0, top), 0, length * static_cast<size_t>(bottom - top));
            return;
        }
        for (int32_t y = top; y < bottom; ++y) {
            uint8_t* p = pixelAt(*world, span.left, y);
            if (clear) {
                std::memset(p, 0, length);
            } else if (size == 4) {
                // Copying through memcpy makes no demand on the alignment of the row, which comes
                // from the effect's record.
                for (size_t i = 0; i < length; i += 4) std::memcpy(p + i, &word4, 4);
            } else {
                for (size_t i = 0; i < length; i += 8) std::memcpy(p + i, &word8, 8);
            }
        }
    }
    // Static with an untyped context so that it can be passed to kitRunParts as a plain function
    // pointer.
    static void part(void* context, int index, int parts) {
        const FillJob& job = *static_cast<const FillJob*>(context);
        // Held in 64 bits so that height times index cannot overflow. Each part ends where the
        // next begins, so no row is missed or filled twice: 10 rows in 3 parts become 0-3, 3-6 and
        // 6-10.
        const int64_t height = job.span.bottom - job.span.top;
        const int32_t top = job.span.top + static_cast<int32_t>(height * index / parts);
        const int32_t bottom = job.span.top + static_cast<int32_t>(height * (index + 1) / parts);
        if (top < bottom) job.rows(top, bottom);
    }
};

PF_Err onFill(PF_ProgPtr ref, const PF_Pixel* colour, const PF_Rect* rect, PF_EffectWorld* world) {
    EffectHost* host = hostOf(ref);
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    // The hook learns whether a colour was given (1) or the fill is a clear (0), and it hears of
    // the call even when the world is then refused.
    HostCallInfo info = callOf(HostCall::Fill, colour != nullptr);
    if (const PF_Err code = notify(host, info)) return code;
    if (!usableWorld(world)) return PF_Err_BAD_CALLBACK_PARAM;
    const Span span = clipTo(*world, rect);
    // Nothing to fill is a success, not an error. Leaving here also keeps the later size and part
    // counts above zero.
    if (span.empty()) return PF_Err_NONE;
    const bool deep = (world->world_flags & PF_WorldFlag_DEEP) != 0;
    uint8_t pixel[8] = {};
    // Adding 127 before dividing by 255 rounds to the nearest value: 255 becomes 32768 and 128
    // becomes 16448.
    if (colour && deep) {
        // An 8-bit colour on a 16-bit world, scaled as 8-bit samples are.
        const PF_Pixel16 p16 = {static_cast<uint16_t>((colour->alpha * 32768u + 127) / 255),
                                static_cast<uint16_t>((colour->red * 32768u + 127) / 255),
                                static_cast<uint16_t>((colour->green * 32768u + 127) / 255),
                                static_cast<uint16_t>((colour->blue * 32768u + 127) / 255)};
        std::memcpy(pixel, &p16, sizeof p16);
    } else if (colour) {
        std::memcpy(pixel, colour, sizeof *colour);
    }
    FillJob job{world, span, pixelSizeOf(*world), colour == nullptr, 0, 0};
    // Both words are loaded from the same eight bytes, and rows() uses the one that fits the pixel
    // size. Copying bytes keeps the channel order in memory on any byte order.
    std::memcpy(&job.word4, pixel, sizeof job.word4);
    std::memcpy(&job.word8, pixel, sizeof job.word8);
    const size_t bytes = static_cast<size_t>(span.right - span.left) * job.size * static_cast<size_t>(span.bottom - span.top);
    const int parts = kitPartsFor(bytes, host->workThreads());
    // No more parts than rows, since a part is made of whole rows; a span of 3 rows runs as 3
    // parts at most.
    kitRunParts(&FillJob::part, &job, parts < span.bottom - span.top ? parts : span.bottom - span.top);
    return PF_Err_NONE;
}

PF_Err onCopy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* srcRect, PF_Rect* dstRect) {
    EffectHost* host = hostOf(ref);
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    if (const PF_Err code = notify(host, HostCallInfo{HostCall::Copy})) return code;
    if (!usableWorld(src) || !usableWorld(dst)) return PF_Err_BAD_CALLBACK_PARAM;
    // Worlds of different depth are refused, as the copy moves raw bytes and converts nothing.
    if ((src->world_flags & PF_WorldFlag_DEEP) != (dst->world_flags & PF_WorldFlag_DEEP))
        return PF_Err_BAD_CALLBACK_PARAM;
    // The source rectangle goes to the destination rectangle's corner; both
    // are clipped to their worlds, and no scaling is done.
    const Span from = clipTo(*src, srcRect);
    const int32_t toX = dstRect ? dstRect->left : 0, toY = dstRect ? dstRect->top : 0;
    // What clipping took off the source's left and top must also shift the target. With a source
    // left of -5, from.left is 0 and offX is 5, so a target corner at 10 starts receiving at 15.
    const int32_t offX = from.left - (srcRect ? srcRect->left : 0), offY = from.top - (srcRect ? srcRect->top : 0);
    Span to{toX + offX, toY + offY, toX + offX + (from.right - from.left), toY + offY + (from.bottom - from.top)};
    // The destination rectangle limits the copy as well as placing it: a source larger than it is
    // cut at its right and bottom edges.
    const Span limit = clipTo(*dst, dstRect);
    // Pixels lost at the target's left or top must be skipped in the source too, or the picture
    // would slide. A target starting at -3 gives cutLeft 3, and reading then starts at from.left +
    // 3.
    const int32_t cutLeft = std::max(limit.left - to.left, 0), cutTop = std::max(limit.top - to.top, 0);
    to.left += cutLeft;
    to.top += cutTop;
    to.right = std::min(to.right, limit.right);
    to.bottom = std::min(to.bottom, limit.bottom);
    if (from.empty() || to.empty()) return PF_Err_NONE;
    const size_t rowBytes = static_cast<size_t>(to.right - to.left) * pixelSizeOf(*dst);
    // Rows can be joined into one block only when they lie back to back in both worlds, which
    // needs equal row lengths with no padding and a span starting at column 0 on each side.
    if (to.left == 0 && from.left + cutLeft == 0 && static_cast<size_t>(dst->rowbytes) == rowBytes &&
        src->rowbytes == dst->rowbytes) {
        // Whole unpadded rows on both sides: one move for the whole block.
        std::memmove(pixelAt(*dst, 0, to.top), pixelAt(*src, 0, from.top + cutTop),
                     rowBytes * static_cast<size_t>(to.bottom - to.top));
        return PF_Err_NONE;
    }
    for (int32_t y = 0; y < to.bottom - to.top; ++y)
        std::memmove(pixelAt(*dst, to.left, to.top + y), pixelAt(*src, from.left + cutLeft, from.top + cutTop + y),
                     rowBytes);
    return PF_Err_NONE;
}

// (a (65536 - ratio) + b ratio + 32768) >> 16, which for every 16-bit sample
// stays below 2^32, so 32-bit lanes hold it exactly. Built also for AVX2,
// whose 32-bit lane multiply SSE2 lacks, where GCC can pick a version at load
// time (clang clones no templates, Windows and the web have no loader for it).
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
#define GLIMMER_BLEND_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define GLIMMER_BLEND_CLONES
#endif
template <class Sample>
GLIMMER_BLEND_CLONES void blendRows(const PF_EffectWorld& a, const PF_EffectWorld& b, int64_t ratio, PF_EffectWorld& d) {
    // Counts samples, not pixels: alpha is mixed with the same weights as the colours.
    const size_t count = static_cast<size_t>(d.width) * 4;
    // The ratio must already lie in 0 to 65536, or keep would wrap around; onBlend clamps it.
    // Samples 100 and 200 at ratio 16384 give (100 * 49152 + 200 * 16384 + 32768) >> 16 = 125.
    const uint32_t keep = static_cast<uint32_t>(65536 - ratio), take = static_cast<uint32_t>(ratio);
    for (int32_t y = 0; y < d.height; ++y) {
        // Each row start uses its own world's rowbytes, so the three worlds may be padded
        // differently.
        const auto* pa = reinterpret_cast<const Sample*>(pixelAt(a, 0, y));
        const auto* pb = reinterpret_cast<const Sample*>(pixelAt(b, 0, y));
        auto* pd = reinterpret_cast<Sample*>(pixelAt(d, 0, y));
        for (size_t i = 0; i < count; ++i) {
            pd[i] = static_cast<Sample>((uint32_t(pa[i]) * keep + uint32_t(pb[i]) * take + 32768u) >> 16);
        }
    }
}

// At ratio 0 or 65536 the mix is exactly one of the sources.
void copyRows(const PF_EffectWorld& from, PF_EffectWorld& d) {
    // The length comes from the destination alone, so the caller must have checked that both
    // worlds share size and depth.
    const size_t length = static_cast<size_t>(d.width) * pixelSizeOf(d);
    for (int32_t y = 0; y < d.height; ++y) std::memmove(pixelAt(d, 0, y), pixelAt(from, 0, y), length);
}

PF_Err onBlend(PF_ProgPtr ref, const PF_EffectWorld* a, const PF_EffectWorld* b, PF_Fixed ratio,
               PF_EffectWorld* d) {
    EffectHost* host = hostOf(ref);
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    // The hook sees the ratio as the effect passed it, before clamping.
    HostCallInfo info = callOf(HostCall::Blend, ratio);
    if (const PF_Err code = notify(host, info)) return code;
    if (!usableWorld(a) || !usableWorld(b) || !usableWorld(d)) return PF_Err_BAD_CALLBACK_PARAM;
    const int32_t deep = d->world_flags & PF_WorldFlag_DEEP;
    if ((a->world_flags & PF_WorldFlag_DEEP) != deep || (b->world_flags & PF_WorldFlag_DEEP) != deep ||
        a->width != d->width || b->width != d->width || a->height != d->height || b->height != d->height)
        return PF_Err_BAD_CALLBACK_PARAM;
    // Outside 0..1 the weights would push samples out of their range.
    const int64_t r = std::clamp<int64_t>(ratio, 0, 65536);
    // Besides saving work, this lets the ends of the range skip the weighted loop: 0 picks the
    // first source, 65536 the second.
    const PF_EffectWorld* whole = r == 0 ? a : (r == 65536 ? b : nullptr);
    if (whole) {
        // The identity leaves the destination untouched when it is that source.
        if (whole->data != d->data || whole->rowbytes != d->rowbytes) copyRows(*whole, *d);
        return PF_Err_NONE;
    }
    // The destination may be one of the sources with the same layout, because each sample is
    // written at the place it was read from.
    if (deep) blendRows<uint16_t>(*a, *b, r, *d);
    else blendRows<uint8_t>(*a, *b, r, *d);
    return PF_Err_NONE;
}

int onSprintf(char* buffer, const char* format, ...) {
    // A null argument gives a negative result, as sprintf does on failure, instead of a crash.
    if (!buffer || !format) return -1;
    va_list args;
    va_start(args, format);
    const int n = std::vsprintf(buffer, format, args);
    va_end(args);
    return n;
}

char* onStrcpy(char* dst, const char* src) {
    if (!dst || !src) return dst;
    return std::strcpy(dst, src);
}

PF_Handle onNewHandle(uint64_t size) {
    EffectHost* host = EffectHost::served();
    if (!host) return nullptr;
    HostCallInfo info = callOf(HostCall::NewHandle, static_cast<int64_t>(size));
    // This callback has no error code to return, so a refusal by the hook reaches the effect as a
    // null handle, just like a failed allocation.
    if (notify(host, info) != PF_Err_NONE) return nullptr;
    return host->handles.make(size);
}

void* onLockHandle(PF_Handle handle) {
    EffectHost* host = EffectHost::served();
    // A null handle quietly gives null; only a non-null handle that the host does not own counts
    // as misuse.
    if (!host || !handle) return nullptr;
    // Ownership is checked before the handle is dereferenced, so a stale or foreign pointer is
    // never read.
    if (!host->handles.owns(handle)) {
        host->misuse("lock of a handle the host never gave");
        return nullptr;
    }
    return *handle;
}

// Unlocking only checks ownership; no lock count is kept, so locks and unlocks need not balance
// here.
void onUnlockHandle(PF_Handle handle) {
    EffectHost* host = EffectHost::served();
    if (host && handle && !host->handles.owns(handle)) host->misuse("unlock of a handle the host never gave");
}

void onDisposeHandle(PF_Handle handle) {
    EffectHost* host = EffectHost::served();
    if (!host) return;
    HostCallInfo info = callOf(HostCall::DisposeHandle);
    info.handle = handle;
    // The hook's answer is dropped, as the callback returns nothing and the block should go in any
    // case. A null handle is still reported to the hook but is not misuse.
    notify(host, info);
    if (!handle) return;
    // Unknown or already disposed handles are ignored rather than freed twice.
    if (!host->handles.dispose(handle)) host->misuse("dispose of a handle the host never gave, or twice");
}

bool isWorldSuite(const char* name, int32_t version) {
    return name && std::strcmp(name, kPFWorldSuite) == 0 && version == kPFWorldSuiteVersion2;
}

SPErr onAcquireSuite(const char* name, int32_t version, const void** suite) {
    EffectHost* host = EffectHost::served();
    if (!suite) {
        if (host) host->misuse("suite acquired into nowhere");
        return kSuiteNotFound;
    }
    *suite = nullptr;
    // The result was cleared just before, so each refusal from here on leaves the effect with a
    // null suite rather than an old pointer.
    if (!host) return kSuiteNotFound;
    HostCallInfo info = callOf(HostCall::Acquire, version);
    info.name = name;
    if (const PF_Err code = notify(host, info)) return code;
    if (!isWorldSuite(name, version)) return kSuiteNotFound;
    *suite = &host->worldSuite;
    // Counted only on success; onReleaseSuite compares against this number. The suite handed out
    // is a member of the host, so it must not be used after the host is gone.
    ++host->suitesAcquired;
    return 0;
}

SPErr onReleaseSuite(const char* name, int32_t version) {
    EffectHost* host = EffectHost::served();
    if (!host) return kSuiteNotFound;
    HostCallInfo info = callOf(HostCall::Release, version);
    info.name = name;
    // The code is kept rather than returned at once: the release is still counted, so a failure
    // made up by the hook does not upset the balance.
    const PF_Err code = notify(host, info);
    if (!isWorldSuite(name, version)) {
        host->misuse("release of a suite the host never gave");
        return kSuiteNotFound;
    }
    // Keeps suitesReleased from ever passing suitesAcquired: after two acquisitions a third
    // release is reported and not counted.
    if (host->suitesReleased >= host->suitesAcquired) {
        host->misuse("suite released more often than acquired");
        return kSuiteNotFound;
    }
    ++host->suitesReleased;
    return code;
}

PF_Err onNewWorld(PF_ProgPtr ref, int32_t width, int32_t height, PF_Boolean clear, PF_PixelFormat format,
                  PF_EffectWorld* world) {
    EffectHost* host = hostOf(ref);
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    HostCallInfo info = callOf(HostCall::NewWorld, width, height, format, clear);
    if (const PF_Err code = notify(host, info)) return code;
    if (!world) {
        host->misuse("scratch world into nowhere");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Just the one pixel format is accepted, and a width or height of zero is refused along with
    // negative ones.
    if (format != PF_PixelFormat_ARGB32 || width <= 0 || height <= 0) return PF_Err_BAD_CALLBACK_PARAM;
    return host->worlds.make(width, height, clear != 0, *world, host->workThreads());
}

PF_Err onDisposeWorld(PF_ProgPtr ref, PF_EffectWorld* world) {
    EffectHost* host = hostOf(ref);
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    HostCallInfo info = callOf(HostCall::DisposeWorld);
    info.world = world;
    // As with suites, the world is given back even when the hook answers with an error, and that
    // error is returned afterwards.
    const PF_Err code = notify(host, info);
    // The world is looked up by its pixel address, not by the record's, so a copy of the record
    // works as well.
    if (!world || !host->worlds.giveBack(world->data)) {
        host->misuse("dispose of a world the host never gave, or twice");
        return code ? code : PF_Err_BAD_CALLBACK_PARAM;
    }
    *world = PF_EffectWorld{};
    return code;
}

PF_Err onCheckout(PF_ProgPtr ref, int32_t index, int32_t time, int32_t step, uint32_t scale, PF_ParamDef* param) {
    EffectHost* host = hostOf(ref);
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    HostCallInfo info = callOf(HostCall::Checkout, time, step, index, scale);
    if (const PF_Err code = notify(host, info)) return code;
    // A missing record is reported as misuse, whereas an index out of range is only refused.
    if (!param) host->misuse("checkout into nowhere");
    // Index 0 is the layer and controls start at 1, hence maxControls itself is allowed. The
    // second bound keeps the index inside paramDefs whatever maxControls says.
    if (!param || index < 0 || index > host->maxControls || index >= EffectHost::kMaxParams)
        return PF_Err_BAD_CALLBACK_PARAM;
    *param = host->paramDefs[index];
    // Times are read in the host's own time base, whatever step the effect names.
    int32_t raw = 0;
    // Control numbers in a query start at 0, so parameter 3 asks for control 2. When controlValue
    // is unset or returns false, the copy keeps the value already in paramDefs.
    if (index > 0 && host->controlValue && host->controlValue(ControlQuery{index - 1, time, host->frameAt(time)}, raw))
        setParamValue(*param, raw);
    ++host->checkouts;
    return PF_Err_NONE;
}

PF_Err onCheckin(PF_ProgPtr ref, PF_ParamDef*) {
    EffectHost* host = hostOf(ref);
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    if (const PF_Err code = notify(host, HostCallInfo{HostCall::Checkin})) return code;
    // Only successful checkins are counted, as with checkouts, so the two totals can be compared.
    ++host->checkins;
    return PF_Err_NONE;
}

PF_Err onAddParam(PF_ProgPtr ref, int32_t index, PF_ParamDef* def) {
    EffectHost* host = hostOf(ref);
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    HostCallInfo info = callOf(HostCall::AddParam, index);
    info.param = def;
    if (const PF_Err code = notify(host, info)) return code;
    if (!def) {
        host->misuse("add_param without a definition");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Either -1, meaning append, or exactly the next number: with two controls added, only -1 and
    // 3 pass. Controls therefore stay in order without gaps.
    if (index != -1 && index != static_cast<int32_t>(host->addedParams.size()) + 1) return PF_Err_BAD_CALLBACK_PARAM;
    if (static_cast<int32_t>(host->addedParams.size()) >= host->maxControls) return PF_Err_BAD_CALLBACK_PARAM;
    // A copy is stored, so the effect may reuse its record for the next control. Ending the name
    // by force keeps one that fills the whole field from running on.
    host->addedParams.push_back(*def);
    host->addedParams.back().name[sizeof def->name - 1] = '\0';
    return PF_Err_NONE;
}

PF_Err reportProgress(PF_ProgPtr ref, int32_t current, int32_t total) {
    EffectHost* host = hostOf(ref);
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    HostCallInfo info = callOf(HostCall::Progress, current, total);
    if (const PF_Err code = notify(host, info)) return code;
    // The hook can stop a render with its own code above; onProgress does it by returning true,
    // which becomes kHostInterrupted.
    if (host->onProgress && host->onProgress(current, total)) return kHostInterrupted;
    return PF_Err_NONE;
}

}  // namespace

void setParamValue(PF_ParamDef& def, int32_t raw) {
    // The type picks the union member to write. For a slider raw is a plain integer; for fixed
    // sliders and angles it is 16.16, so 1.5 is passed as 98304. Layers and other types are left
    // alone.
    switch (def.param_type) {
        case PF_Param_SLIDER: def.u.sd.value = raw; break;
        case PF_Param_FIX_SLIDER: def.u.fd.value = raw; break;
        case PF_Param_ANGLE: def.u.ad.value = raw; break;
        default: break;
    }
}

EffectHost* EffectHost::served() { return tServed; }

int EffectHost::workThreads() {
    // Zero or less means no count has been chosen; the limit is then asked for on first use and
    // kept.
    if (workThreadCount <= 0) workThreadCount = renderThreadLimit();
    return workThreadCount;
}

// The former pointer is saved and put back, so one host may call its effect while another is being
// served on the same thread.
EffectHost::Serving::Serving(EffectHost& host) : previous(tServed) { tServed = &host; }
EffectHost::Serving::~Serving() { tServed = previous; }

EffectHost::EffectHost(PF_MainEntryFunc mainEntry) : entry(mainEntry) {
    utils.fill = onFill;
    utils.copy = onCopy;
    utils.blend = onBlend;
    utils.sprintf = onSprintf;
    utils.strcpy = onStrcpy;
    utils.host_new_handle = onNewHandle;
    utils.host_lock_handle = onLockHandle;
    utils.host_unlock_handle = onUnlockHandle;
    utils.host_dispose_handle = onDisposeHandle;
    broker.AcquireSuite = onAcquireSuite;
    broker.ReleaseSuite = onReleaseSuite;
    worldSuite.PF_NewWorld = onNewWorld;
    worldSuite.PF_DisposeWorld = onDisposeWorld;

    in.inter.checkout_param = onCheckout;
    in.inter.checkin_param = onCheckin;
    in.inter.add_param = onAddParam;
    in.inter.progress = reportProgress;
    // From here the record points into this very object, as do effect_ref and the params list, so
    // a host copied or moved byte by byte would still refer to the old one.
    in.utils = &utils;
    in.effect_ref = this;
    in.pica_basicP = &broker;
    // Starting values: steps of 100 in a scale of 2400, which is 24 steps to the scale, then full
    // resolution and square pixels.
    setTimeBase(2400, 100);
    setScales(1, 1, 1, 1);

    paramDefs[0].param_type = PF_Param_LAYER;
    // The pointers are set once; later changes to paramDefs reach the effect without rebuilding
    // the list.
    for (int i = 0; i < kMaxParams; ++i) params[i] = &paramDefs[i];
}

// Whatever the effect left behind (handles, worlds) goes with the host.
EffectHost::~EffectHost() = default;

void EffectHost::setTimeBase(uint32_t timeScale, int32_t timeStep) {
    in.time_scale = timeScale;
    in.time_step = timeStep;
    in.local_time_step = timeStep;
}

void EffectHost::setScales(int32_t downsampleX, int32_t downsampleY, int32_t parNum, uint32_t parDen) {
    // The factor becomes the denominator: 2 gives 1/2, a layer at half width.
    in.downsample_x = PF_RationalScale{1, static_cast<uint32_t>(downsampleX)};
    in.downsample_y = PF_RationalScale{1, static_cast<uint32_t>(downsampleY)};
    in.pixel_aspect_ratio = PF_RationalScale{parNum, parDen};
}

PF_Err EffectHost::call(int32_t selector, PF_EffectWorld* output) {
    // Lives until the entry returns, and its destructor also restores the thread's pointer if the
    // effect throws.
    Serving serving(*this);
    return entry(selector, &in, &out, params, output, nullptr);
}

PF_Err EffectHost::send(int32_t selector, PF_EffectWorld* output) {
    // Message and flags are cleared first, so what is read after the command comes from that
    // command and not an earlier one.
    out.return_msg[0] = '\0';
    out.out_flags = 0;
    out.out_flags2 = 0;
    // Handing the current state over in advance means that a command which never touches
    // sequence_data keeps it.
    out.sequence_data = in.sequence_data;
    const PF_Err code = call(selector, output);
    // The effect may have filled the whole buffer, so the last byte is set to end the text before
    // anyone reads it.
    out.return_msg[sizeof out.return_msg - 1] = '\0';
    // Keep what the effect left as its sequence state; after setdown there is none.
    in.sequence_data = selector == PF_Cmd_SEQUENCE_SETDOWN ? nullptr : out.sequence_data;
    if (selector == PF_Cmd_SEQUENCE_SETDOWN) out.sequence_data = nullptr;
    return code;
}

void EffectHost::useRegisteredControls() {
    // Control i goes to slot i + 1 because slot 0 belongs to the layer; controls beyond the table
    // are left out.
    for (size_t i = 0; i < addedParams.size() && i + 1 < static_cast<size_t>(kMaxParams); ++i)
        paramDefs[i + 1] = addedParams[i];
}

void EffectHost::prepareRender(double frame, const PF_EffectWorld& layer) {
    paramDefs[0] = PF_ParamDef{};
    paramDefs[0].param_type = PF_Param_LAYER;
    // Copies the record only; the pixels stay the caller's and must outlive the render.
    paramDefs[0].u.ld = layer;
    for (int32_t i = 0; i < maxControls && i + 1 < kMaxParams; ++i) {
        // Starting again from the registered definition drops the previous frame's value, so a
        // control that gets no value now falls back to what the effect registered.
        if (i < static_cast<int32_t>(addedParams.size())) paramDefs[i + 1] = addedParams[i];
        int32_t raw = 0;
        // The time comes from in.current_time, which the caller must therefore set before this
        // call; frame is passed along as given.
        if (controlValue && controlValue(ControlQuery{i, in.current_time, frame}, raw))
            setParamValue(paramDefs[i + 1], raw);
    }
}

std::string EffectHost::describeFailure(PF_Err code) const {
    // The effect's own message wins over the general wording. It is the one left by the latest
    // command, so ask before sending another.
    if (out.return_msg[0]) return out.return_msg;
    switch (code) {
        case PF_Err_OUT_OF_MEMORY: return "out of memory";
        case PF_Err_INTERNAL_STRUCT_DAMAGED: return "internal structure damaged";
        case PF_Err_BAD_CALLBACK_PARAM: return "a host suite or callback parameter was refused";
        default: return "the effect reported a failure";
    }
}

}  // namespace gf
