# Cross toolchain for the Windows x64 plug-in and command-line host (Debian's mingw-w64, posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GLIMMERFLIGHT_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${GLIMMERFLIGHT_MINGW_PREFIX}-gcc-posix ${GLIMMERFLIGHT_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${GLIMMERFLIGHT_MINGW_PREFIX}-g++-posix ${GLIMMERFLIGHT_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${GLIMMERFLIGHT_MINGW_PREFIX}-windres REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${GLIMMERFLIGHT_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${GLIMMERFLIGHT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The module and the host must run on a bare Windows: no libstdc++, libgcc or
# winpthread DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release files carry no symbols and no link time stamp: the same sources give the same bytes.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_RELEASE_INIT "-s -Wl,--no-insert-timestamp")
  set(CMAKE_${kind}_LINKER_FLAGS_MINSIZEREL_INIT "-s -Wl,--no-insert-timestamp")
endforeach()

# The test suite runs on the build machine against this build (tests/resources.cmake);
# there is no GoogleTest for the target.
set(GLIMMERFLIGHT_TESTS OFF CACHE BOOL "Build the test suite")
