// The scaler flags the decoder and encoder children use.
#ifndef GLIMMERFLIGHT_VIDEO_SYMMETRIC_SCALING_H
#define GLIMMERFLIGHT_VIDEO_SYMMETRIC_SCALING_H
namespace gf {


// Y'CbCr <-> RGB rounded to the nearest both ways, and chroma brought to full
// resolution by repeating each sample and back by averaging each block: the
// pair is exact on its own output, so a render that leaves the picture alone
// gives back the clip's colours pass after pass instead of darkening them a
// little every time (as the scaler's default rounding and bicubic chroma do).
constexpr const char kDecoderScaling[] = "neighbor+accurate_rnd+full_chroma_int+bitexact";
constexpr const char kEncoderScaling[] = "area+accurate_rnd+full_chroma_int+bitexact";

}  // namespace gf

#endif
