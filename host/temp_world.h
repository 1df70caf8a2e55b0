// A scratch world the host allocates for the length of one frame render and
// that is given back on every way out.
#ifndef GLIMMERFLIGHT_TEMP_WORLD_H
#define GLIMMERFLIGHT_TEMP_WORLD_H

#include "host/render_context.h"

struct TempWorld {
    bool allocated = false;
    RenderContext* context;
    PF_EffectWorld worldRecord = {};

    explicit TempWorld(RenderContext& ctx) : context(&ctx) {}
    ~TempWorld() { dispose(); }
    TempWorld(const TempWorld&) = delete;
    TempWorld& operator=(const TempWorld&) = delete;

    PF_Err allocate(int32_t width, int32_t height, PF_PixelFormat format, bool clear);
    // The world when held and its pixels are there; null otherwise.
    PF_EffectWorld* world();
    PF_Err dispose();
};

#endif
