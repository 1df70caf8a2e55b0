// Reading the registration resource straight out of a Windows module file.
#ifndef GLIMMERFLIGHT_PIPL_PIPL_PE_H
#define GLIMMERFLIGHT_PIPL_PIPL_PE_H

#include <cstdint>
#include <string>
#include <vector>

// The bytes of the "PIPL" resource of a PE file, found through its resource
// tree with every offset checked against the file's size: the file may be
// anything. Returns an empty string on success, otherwise a message naming
// the module and what is wrong.
std::string readPiplFromPeFile(const std::string& path, std::vector<uint8_t>& bytes);

#endif
