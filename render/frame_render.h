// One render command turned into one finished frame.
#ifndef GLIMMERFLIGHT_FRAME_RENDER_H
#define GLIMMERFLIGHT_FRAME_RENDER_H

#include "host/render_context.h"

struct BandPool;

// The star field's splats go to the module's band pool.
PF_Err renderFrame8(RenderContext& ctx);
PF_Err renderFrame16(RenderContext& ctx);
// The same with the given pool; null draws everything on the calling thread.
// generatorState, when given, receives the star generator's last state.
PF_Err renderFrame8(RenderContext& ctx, BandPool* pool, uint32_t* generatorState = nullptr);
PF_Err renderFrame16(RenderContext& ctx, BandPool* pool, uint32_t* generatorState = nullptr);

#endif
