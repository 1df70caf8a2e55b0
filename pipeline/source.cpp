// The frames a run reads, from the render's input or from a PNG sequence.
#include "pipeline/source.h"

#include "imageio/world_image.h"
#include "platform/frames_folder.h"

namespace gf {

Source Source::pngSequence(const FramePattern& pattern, FramesFolder* removing) {
    Source source;
    source.pngFrames = true;
    source.pattern = pattern;
    source.removing = removing;
    return source;
}

HostError Source::open(RenderJob& job, const PngHeaderCheck& check) {
    // A PNG sequence has nothing to open ahead of time: its files are opened one by one in read,
    // and job is left as it was.
    if (pngFrames) return HostError::none();
    return openInput(job, footage, check);
}

int64_t Source::frameCount(const RenderJob& job) const {
    return pngFrames ? -1 : footage.frameCount(job.fpsNum, job.fpsDen);
}

HostError Source::start(const RenderJob& job, bool deepFrames, int64_t firstFrame) {
    if (pngFrames) return HostError::none();
    return footage.start(job.fpsNum, job.fpsDen, deepFrames, firstFrame);
}

HostError Source::read(int64_t frame, PngImage& image) {
    if (!pngFrames) return footage.frame(frame, image);
    const std::string path = pattern.pathFor(frame);
    // The check comes before the file is read, so a refused frame ends the read with its pixels
    // untouched. A frame that passes is noted for removal at once, even if decoding it then fails.
    if (removing) {
        const HostError refusal = removing->verify(path);
        if (refusal.failed()) return refusal;
    }
    const HostError read = readPng(path, image, kPngMaxPixelsCeiling);
    if (read.failed()) return HostError::input(read.message);
    // A width of 0 means no frame has been read yet, so the first one sets the size and depth for
    // the rest. After a 1920x1080 frame of 16 bits, one of the same size with 8 bits is refused.
    if (width == 0) {
        width = image.width;
        height = image.height;
        deep = image.bitDepth == 16;
    } else if (image.width != width || image.height != height || (image.bitDepth == 16) != deep) {
        return HostError::input(path + ": its size or depth differs from the first frame's");
    }
    return HostError::none();
}

HostError Source::read(int64_t frame, const RenderJob& job, bool deepLayer, PngImage& scratch, HostWorld& layer) {
    // A clip's frame goes from the pipe to the layer with no picture between.
    if (!pngFrames && footage.kind == InputKind::clip)
        return footage.clipLayer(frame, job.downsampleX, job.downsampleY, deepLayer, layer);
    // Stills and PNG sequences go through scratch at full size, and the layer is made from it only
    // once the read has succeeded.
    const HostError error = read(frame, scratch);
    if (error.failed()) return error;
    layerFromImage(scratch, job.downsampleX, job.downsampleY, deepLayer, layer);
    return HostError::none();
}

}  // namespace gf
