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

// Output rows a splat draws: those whose y modulo period lies from offset to
// offset + height - 1, in stripes; period 0 stands for every row. Splats of one
// star into row sets that together cover the output leave what splatStar leaves.
struct SplatRows {
    int32_t height;
    int32_t period;
    int32_t offset;

    bool contains(int64_t y) const { return period == 0 || (y % period >= offset && y % period < offset + height); }
    // The first row of the set at or after y.
    int64_t from(int64_t y) const {
        if (period == 0) return y;
        const int64_t m = y % period;
        if (m < offset) return y + (offset - m);
        if (m >= offset + height) return y + (period - m) + offset;
        return y;
    }
};

// The output rows top to bottom (inclusive) that a splat into an output of
// this height may draw; false when it draws none.
bool splatRowSpan(const StarCanvas& canvas, double radius, double centreY, double depth, int32_t height,
                  int32_t* top, int32_t* bottom);

void splatStarRows(const StarCanvas& canvas, double radius, double centreX, double centreY, double depth,
                   PF_Pixel colour, PF_EffectWorld* depthBuffer, PF_EffectWorld* output, const SplatRows& rows);
void splatStarRows(const StarCanvas& canvas, double radius, double centreX, double centreY, double depth,
                   PF_Pixel16 colour, PF_EffectWorld* depthBuffer, PF_EffectWorld* output, const SplatRows& rows);

#endif
