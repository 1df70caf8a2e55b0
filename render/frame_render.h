// One render command turned into one finished frame.
#ifndef GLIMMERFLIGHT_FRAME_RENDER_H
#define GLIMMERFLIGHT_FRAME_RENDER_H

#include "host/render_context.h"

PF_Err renderFrame8(RenderContext& ctx);
PF_Err renderFrame16(RenderContext& ctx);

#endif
