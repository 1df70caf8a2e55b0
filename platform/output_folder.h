// Makes the missing folders above an output file, one part at a time.
#ifndef GLIMMERFLIGHT_PLATFORM_OUTPUT_FOLDER_H
#define GLIMMERFLIGHT_PLATFORM_OUTPUT_FOLDER_H

#include <functional>
#include <string>
#include <vector>

#include "hostkit/host_error.h"

namespace gf {

// Creates each missing folder of filePath's folder, outermost first, and
// appends the ones it made to made (as written: "out", "out/shots"). Folders
// that exist are used as they are, links included; a folder made here is
// entered without following a link, so one planted in its place between its
// creation and the next part stops the run instead of leading elsewhere.
// afterMake, when given, is called with each folder just made (tests plant
// links there). Fails as Input with the reason naming the folder.
HostError makeFoldersAbove(const std::string& filePath, std::vector<std::string>& made,
                           const std::function<void(const std::string&)>& afterMake = nullptr);

}  // namespace gf

#endif
