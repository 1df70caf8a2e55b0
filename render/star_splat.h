// One star drawn as a soft, depth-tested dot.
#ifndef GLIMMERFLIGHT_STAR_SPLAT_H
#define GLIMMERFLIGHT_STAR_SPLAT_H

#include "host/host_api.h"
#include "render/frame_types.h"

// radius, centre and depth in full-resolution pixels; depth is the rim's, the
// centre lies one radius nearer. depthBuffer must cover output.
void splatStar(const StarCanvas& canvas, double radius, double centreX, double centreY, double depth, PF_Pixel colour,
               PF_EffectWorld* depthBuffer, PF_EffectWorld* output);
void splatStar(const StarCanvas& canvas, double radius, double centreX, double centreY, double depth,
               PF_Pixel16 colour, PF_EffectWorld* depthBuffer, PF_EffectWorld* output);

#endif
