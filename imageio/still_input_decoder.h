// The messages between the program and its still decoder, a child process
// (glimmerflight-still-decoder) that holds every decode of a still other
// than PNG, so that a crash, an assertion or a runaway allocation of the
// imaging library on a damaged file ends the child, not the run.
//
// One SOCK_SEQPACKET socket, the child's descriptor 3; each message is one
// StillDecoderMessage, descriptors travel beside it:
//   program: kRead or kSize, the reader's name, the limits, how to take float
//            samples (forEffect, colour: given or -1, convention, and in text
//            an OpenColorIO space's name or nothing), the file's descriptor
//   child:   kSize:  kDone with the size, or kFailed with the reason
//            kRead:  kHeader with the size, depth and the encoding the
//                    file declares (colour: a ColourSpace value, -1: none),
//                    or kFailed
//   program: kGo with a shared-memory descriptor of width * height * 8 bytes,
//            or kStop
//   child:   kDone once the samples are in the shared memory, with the
//            pixels of light at or above 1.0 in a float picture (clipped,
//            -1 for integer samples), or kFailed
// The child decodes one file at a time and ends when the socket closes.
#ifndef GLIMMERFLIGHT_IMAGEIO_STILL_INPUT_DECODER_H
#define GLIMMERFLIGHT_IMAGEIO_STILL_INPUT_DECODER_H

#include <cstdint>

namespace gf {

// The decoder's file name, beside the still-format module.
constexpr const char kStillDecoderName[] = "glimmerflight-still-decoder";

// CPU seconds one file may take in the decoder before the system ends it.
constexpr int kStillDecodeSeconds = 60;

// Stands for the file's name in the child's messages, which never sees it.
constexpr char kFileMark = '\x1f';

enum StillDecoderKind : uint32_t {
    kStillDecoderRead = 1,
    kStillDecoderSize = 2,
    kStillDecoderHeader = 3,
    kStillDecoderGo = 4,
    kStillDecoderStop = 5,
    kStillDecoderDone = 6,
    kStillDecoderFailed = 7,
};

struct StillDecoderMessage {
    uint32_t kind;
    int32_t width, height, bitDepth;
    int32_t colour;
    int64_t maxPixels;
    int64_t clipped;
    int32_t forEffect, convention;
    char reader[16];  // terminated
    // kFailed: the reason, terminated; kFileMark stands for the file's name.
    // kRead: the colour space name of float samples, terminated, or empty.
    char text[1000];
};

}  // namespace gf

#endif
