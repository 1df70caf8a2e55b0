// Whether a rendered frame is on disk in full.
#ifndef GLIMMERFLIGHT_FARM_FRAME_CHECK_H
#define GLIMMERFLIGHT_FARM_FRAME_CHECK_H

#include <string>

namespace gf {

// True when path is a regular file that starts with the PNG signature and
// ends with the IEND chunk, as every frame the render writes does. A frame
// cut short by a full disk or a killed task fails the test; decoding every
// frame of a long run would cost as much as a good part of rendering it.
bool frameComplete(const std::string& path);

// True when path is a regular file that is not empty (a video the encode
// job wrote).
bool fileWithContent(const std::string& path);

}  // namespace gf

#endif
