// The star field pass: one star per visible grid point, generated, faded,
// projected and splatted.
#ifndef GLIMMERFLIGHT_STAR_FIELD_H
#define GLIMMERFLIGHT_STAR_FIELD_H

#include "host/host_api.h"
#include "render/frame_types.h"

struct BandPool;


// The grid walk is bounded: a frame may measure at most kMaxFrameExtent
// full-resolution units either way (35 times the largest layer a host makes,
// and every row and progress value then fits 32 bits) and hold at most
// kMaxGridPoints grid points (the largest layer at Grid Spacing 1 has about
// 2.3e8), so a hostile downsampling or pixel-aspect rational or Grid Spacing
// costs a refusal instead of an endless or astronomically long walk.
constexpr double kMaxFrameExtent = 1048576.0;
constexpr double kMaxGridPoints = 268435456.0;

// Why the grid walk of this frame cannot be run, for the user; null when it
// can. A frame whose walk has no rows is never refused.
const char* gridWalkRefusal(const StarCanvas& canvas, double gridStep);

// True when the star's bounding square touches the frame.
bool starInFrame(double fullWidth, double fullHeight, double radius, double centreX, double centreY);

// Walks the grid row by row and reports progress after every row; returns 0,
// or the non-zero code with which the host asked to stop. Pixel is PF_Pixel or
// PF_Pixel16, matching the input and output worlds. With a pool the walk and
// every host call stay on the calling thread while the pool's threads splat
// the stars, each into its own band of rows, in the order of the walk; when
// the pass returns, every star of the rows walked is drawn. Each pass keeps its
// own generator (the widely published 32-bit linear congruential one, starting
// at 1024); when generatorState is given, the state after the last finished
// row is left there.
template <class Pixel>
PF_Err drawStarField(const PF_InData* in_data, const PF_EffectWorld* input, PF_EffectWorld* output,
                     PF_EffectWorld* depthBuffer, const StarCanvas& canvas, const StarFieldConstants& constants,
                     BandPool* pool = nullptr, uint32_t* generatorState = nullptr);

#endif
