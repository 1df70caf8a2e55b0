// Entry point of the glimmerflight command-line host.
#include <iostream>
#include <string>
#include <vector>

#include "cli/app.h"

using namespace gf;

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int code = runGlimmerflight(args, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
