// The page's host: a host-kit instance with the effect linked in, and the
// command line's conversions between PNG samples and worlds.
#include "web/web_host.h"

#include <cstring>

#include "imageio/world_image.h"
#include "hostkit/effect_host.h"
#include "hostkit/time_units.h"
#include "shell/main_entry.h"
#include "web/sha256.h"

namespace gf {

// Drives one linked-in effect through its setup, render and setdown commands and turns the
// finished frame into samples, a hash or display pixels. Setup must succeed and a picture must be
// set before a frame can be rendered. A render converts the picture to a layer when needed,
// restarts the sequence if its stored sums no longer fit, then sends the render command, during
// which the effect's control reads are answered from the request's values. The frame stays in the
// output world, and the reading methods work from it until the next render.
struct WebHostState {
    EffectHost host{MainEntry};
    bool globalUp = false, sequenceUp = false;
    // The control values of the request being rendered: they hold at every
    // time, as single values do on the command line.
    std::vector<int32_t> raws;
    HostWorld layer, output;
    bool haveLayer = false;
    PngImage picture;
    bool layerDeep = false;
    // The last frame is in output; its PNG samples are made when asked for.
    bool haveFrame = false;
    bool samplesMade = false;
    PngImage frame;
    const PngImage& samples() {
        // The conversion runs once per render: render() clears samplesMade, and repeated sample or
        // hash requests reuse the image. Without a frame the cache becomes an empty image, so no
        // older samples show through.
        if (!samplesMade) {
            if (haveFrame) imageFromWorld(output.world, frame);
            else frame = PngImage{};
            samplesMade = true;
        }
        return frame;
    }
    // What the sequence's stored travel was summed with.
    bool sequenceFresh = true;
    std::vector<int32_t> sequenceRaws;
    uint32_t sequenceFpsNum = 0, sequenceFpsDen = 0;

    WebHostState() {
        // The callback captures this, so the state must keep its address; WebHost holds it through
        // a unique_ptr. An index outside raws, which is every index until start() has filled it,
        // gives false and leaves raw untouched.
        host.controlValue = [this](const ControlQuery& q, int32_t& raw) {
            if (q.control < 0 || static_cast<size_t>(q.control) >= raws.size()) return false;
            raw = raws[static_cast<size_t>(q.control)];
            return true;
        };
    }
    std::string failure(const std::string& what, PF_Err code) const {
        return what + ": error " + std::to_string(code) + ": " + host.describeFailure(code);
    }
    ~WebHostState() {
        // Undoes only the setups that succeeded, the sequence before the global one it was built
        // on. The host member is still alive here, because members are destroyed after this body.
        if (sequenceUp) host.send(PF_Cmd_SEQUENCE_SETDOWN);
        if (globalUp) host.send(PF_Cmd_GLOBAL_SETDOWN);
    }
};

namespace {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // A name such as a"b becomes "a\"b". Bytes below 0x20 are dropped, since JSON strings may
        // not hold them raw; the unsigned cast keeps bytes from 0x80 up from comparing as negative
        // and being dropped too.
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

const char* typeWord(int32_t type) {
    switch (type) {
        case PF_Param_SLIDER: return "integer";
        case PF_Param_FIX_SLIDER: return "fixed";
        case PF_Param_ANGLE: return "angle";
        default: return "other";
    }
}

}  // namespace

std::string controlsJson(const std::vector<WebControl>& controls) {
    std::string json = "[";
    for (const WebControl& c : controls) {
        // Anything longer than the opening bracket means an object is already there and needs a
        // comma after it.
        if (json.size() > 1) json += ",";
        json += "{\"name\":" + quoted(c.name) + ",\"type\":\"" + typeWord(c.paramType) + "\"" +
                ",\"validMin\":" + std::to_string(c.validMin) + ",\"validMax\":" + std::to_string(c.validMax) +
                ",\"sliderMin\":" + std::to_string(c.sliderMin) + ",\"sliderMax\":" + std::to_string(c.sliderMax) +
                ",\"default\":" + std::to_string(c.dephault) + ",\"precision\":" + std::to_string(c.precision) +
                ",\"percent\":" + (c.percent ? "true" : "false") + "}";
    }
    return json + "]";
}

WebHost::WebHost() : state_(std::make_unique<WebHostState>()) {}
WebHost::~WebHost() = default;

// The commands go out in a fixed order, and the first failure ends the run with its reason. Each
// flag is set only after its command succeeded, so the destructor knows what to undo.
std::string WebHost::start() {
    WebHostState& s = *state_;
    PF_Err code = s.host.send(PF_Cmd_GLOBAL_SETUP);
    if (code != PF_Err_NONE) return s.failure("global setup", code);
    s.globalUp = true;
    code = s.host.send(PF_Cmd_PARAMS_SETUP);
    if (code != PF_Err_NONE) return s.failure("parameter setup", code);
    // The reported count is one higher than the number of added parameters: three registered
    // controls must come with num_params of 4.
    if (s.host.addedParams.empty() || s.host.out.num_params != static_cast<int32_t>(s.host.addedParams.size()) + 1)
        return "the effect registered no controls, or not as many as it reported";
    s.host.useRegisteredControls();
    controls_.clear();
    for (const PF_ParamDef& def : s.host.addedParams) {
        WebControl c;
        c.name = def.name;
        c.paramType = def.param_type;
        if (def.param_type == PF_Param_FIX_SLIDER) {
            const PF_FixedSliderDef& f = def.u.fd;
            c.validMin = f.valid_min, c.validMax = f.valid_max, c.sliderMin = f.slider_min, c.sliderMax = f.slider_max;
            c.dephault = f.dephault, c.precision = f.precision;
            c.percent = (f.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
        } else if (def.param_type == PF_Param_SLIDER) {
            const PF_SliderDef& d = def.u.sd;
            c.validMin = d.valid_min, c.validMax = d.valid_max, c.sliderMin = d.slider_min, c.sliderMax = d.slider_max;
            c.dephault = d.dephault;
        } else if (def.param_type == PF_Param_ANGLE) {
            // An angle supplies only a default here; its ranges, precision and percent flag keep
            // their zero values.
            c.dephault = def.u.ad.dephault;
        }
        controls_.push_back(c);
    }
    // The defaults are in place before sequence setup, so a control read during that command finds
    // a value. Each render replaces the whole list.
    for (const WebControl& c : controls_) s.raws.push_back(c.dephault);
    code = s.host.send(PF_Cmd_SEQUENCE_SETUP);
    if (code != PF_Err_NONE) return s.failure("sequence setup", code);
    s.sequenceUp = true;
    return {};
}

std::string WebHost::setPicture(int32_t width, int32_t height, int bitDepth, std::vector<uint16_t> samples) {
    WebHostState& s = *state_;
    // The sign checks come first, so the casts below never see a negative size. A 2 x 1 picture
    // needs exactly 8 samples; a refusal leaves the earlier picture in place.
    if (width <= 0 || height <= 0 || (bitDepth != 8 && bitDepth != 16) ||
        samples.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return "the picture's size and samples do not agree";
    s.picture.width = width;
    s.picture.height = height;
    s.picture.bitDepth = bitDepth;
    s.picture.samples = std::move(samples);
    // The layer is built at the next render, because its depth comes from that request. Without
    // this reset, a render at the same depth would go on using the old picture's layer.
    s.haveLayer = false;
    return {};
}

std::string WebHost::render(const WebFrameRequest& r) {
    WebHostState& s = *state_;
    // Every check down to the time range comes before the first write to the state, so a request
    // refused by them leaves the last frame readable.
    if (!s.sequenceUp) return "the effect is not set up";
    if (s.picture.samples.empty()) return "no picture";
    if (r.raws.size() != controls_.size()) return "one value per control is needed";
    const TimeUnits units = TimeUnits::forRun(r.fpsNum, r.fpsDen, r.frame);
    if (r.fpsNum > 42949672u || r.fpsDen > 21474836u || !units.reaches(r.frame))
        return "the frame or frame rate lies outside the host's time range";
    if (!s.haveLayer || s.layerDeep != r.deep) {
        // Layer and output are rebuilt together so that their size and depth agree; frames with
        // the same picture and depth reuse both.
        layerFromImage(s.picture, 1, 1, r.deep, s.layer);
        s.output.allocate(s.layer.world.width, s.layer.world.height, r.deep);
        s.layerDeep = r.deep;
        s.haveLayer = true;
    }
    // The stored travel was summed with the values of earlier frames; after
    // any change but the frame a new sequence makes the effect sum it again
    // from time zero, as a render of this frame alone does.
    if (!s.sequenceFresh && (r.raws != s.sequenceRaws || r.fpsNum != s.sequenceFpsNum ||
                             r.fpsDen != s.sequenceFpsDen)) {
        // Cleared before the setdown is sent: if either command fails, the destructor sends no
        // second setdown and later renders are refused.
        s.sequenceUp = false;
        PF_Err code = s.host.send(PF_Cmd_SEQUENCE_SETDOWN);
        if (code != PF_Err_NONE) return s.failure("sequence setdown", code);
        code = s.host.send(PF_Cmd_SEQUENCE_SETUP);
        if (code != PF_Err_NONE) return s.failure("sequence setup", code);
        s.sequenceUp = true;
    }
    // Recorded before the render command, so even a failed render counts as having used the
    // sequence with these values.
    s.sequenceFresh = false;
    s.sequenceRaws = r.raws;
    s.sequenceFpsNum = r.fpsNum;
    s.sequenceFpsDen = r.fpsDen;

    s.host.setTimeBase(units.timeScale, units.timeStep);
    s.host.in.current_time = units.timeOf(r.frame);
    // Must be set before the render command, since the effect's control reads are answered from
    // this list while send() runs.
    s.raws = r.raws;
    s.host.prepareRender(static_cast<double>(r.frame), s.layer.world);
    // Not cleared here: the effect fills its whole output before anything else.
    PF_EffectWorld handed = s.output.world;
    // The effect gets a copy of the world's description that points at the same pixels, so changes
    // to the copy's fields do not reach the output world.
    const PF_Err code = s.host.send(PF_Cmd_RENDER, &handed);
    // A failed render leaves no frame: width and height then read 0 and the samples are empty.
    s.haveFrame = code == PF_Err_NONE;
    s.samplesMade = false;
    if (code != PF_Err_NONE) return s.failure("frame " + std::to_string(r.frame), code);
    return {};
}

void WebHost::watchCalls(std::function<PF_Err(const HostCallInfo&)> hook) { state_->host.onCall = std::move(hook); }

int64_t WebHost::checkouts() const { return state_->host.checkouts; }
int32_t WebHost::frameWidth() const { return state_->haveFrame ? state_->output.world.width : 0; }
int32_t WebHost::frameHeight() const { return state_->haveFrame ? state_->output.world.height : 0; }
int WebHost::frameBitDepth() const { return state_->layerDeep ? 16 : 8; }
// The reference points into the cached image, so its contents last only until the samples are made
// again after a later render.
const std::vector<uint16_t>& WebHost::frameSamples() const { return state_->samples().samples; }

std::string WebHost::frameHash() const {
    // Only the samples are hashed, not the size, so a 2 x 1 and a 1 x 2 frame with equal samples
    // share a hash. With no frame this is the hash of zero bytes.
    const PngImage& f = state_->samples();
    std::vector<uint8_t> bytes;
    if (f.bitDepth == 16) {
        bytes.resize(f.samples.size() * 2);
        for (size_t i = 0; i < f.samples.size(); ++i) {
            // High byte first whatever the machine's byte order: 0x1234 is stored as 0x12, 0x34.
            bytes[2 * i] = static_cast<uint8_t>(f.samples[i] >> 8);
            bytes[2 * i + 1] = static_cast<uint8_t>(f.samples[i]);
        }
    } else {
        bytes.resize(f.samples.size());
        for (size_t i = 0; i < f.samples.size(); ++i) bytes[i] = static_cast<uint8_t>(f.samples[i]);
    }
    return sha256Hex(bytes.data(), bytes.size());
}

void WebHost::frameOver(uint8_t red, uint8_t green, uint8_t blue, std::vector<uint8_t>& rgba) const {
    WebHostState& st = *state_;
    const uint32_t under[3] = {red, green, blue};
    if (!st.haveFrame) {
        rgba.clear();
        return;
    }
    // Reads the world directly, so showing a frame does not need the PNG samples to be made.
    const PF_EffectWorld& w = st.output.world;
    rgba.resize(static_cast<size_t>(w.width) * static_cast<size_t>(w.height) * 4);
    uint8_t* d = rgba.data();
    if (!st.layerDeep) {
        // Straight colour over the opaque colour: (c a + u (255 - a)) / 255,
        // rounded, read from the world's own alpha, red, green, blue bytes.
        for (int32_t y = 0; y < w.height; ++y) {
            // Rows start rowbytes apart, which may exceed width * 4, while the display buffer is
            // packed without gaps.
            const uint8_t* p = static_cast<const uint8_t*>(w.data) + static_cast<size_t>(y) * static_cast<size_t>(w.rowbytes);
            for (int32_t x = 0; x < w.width; ++x, p += 4, d += 4) {
                const uint32_t a = p[0];
                if (a == 255) {
                    // The formula below gives the same result at full alpha; this branch only
                    // saves the arithmetic.
                    d[0] = p[1], d[1] = p[2], d[2] = p[3];
                } else {
                    for (int c = 0; c < 3; ++c) {
                        // x / 255 without a division, exact for every x below 65536.
                        const uint32_t v = p[c + 1] * a + under[c] * (255 - a) + 127 + 1;
                        // With colour 200, alpha 128 and 50 beneath, v is 25600 + 6350 + 128 =
                        // 32078; adding v >> 8 = 125 gives 32203, and the last shift leaves 125,
                        // which is 31950 / 255 rounded.
                        d[c] = static_cast<uint8_t>((v + (v >> 8)) >> 8);
                    }
                }
                d[3] = 255;
            }
        }
        return;
    }
    // 16-bit worlds (full = 32768) are brought to 8 bits first: the view
    // shows 8 bits, the saved frame keeps all 16.
    for (int32_t y = 0; y < w.height; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(w.data) + static_cast<size_t>(y) * static_cast<size_t>(w.rowbytes);
        for (int32_t x = 0; x < w.width; ++x, d += 4) {
            PF_Pixel16 p;
            // Copying the pixel out avoids reading the byte buffer through a pointer of another
            // type.
            std::memcpy(&p, row + static_cast<size_t>(x) * sizeof p, sizeof p);
            const uint32_t to8[4] = {p.alpha, p.red, p.green, p.blue};
            uint32_t v8[4];
            // Rounds to nearest: 32768 becomes 255 and 16384 becomes 128. The cap keeps results
            // within 255; a larger alpha would make 255 - a wrap around in unsigned arithmetic.
            for (int c = 0; c < 4; ++c) v8[c] = ((to8[c] < 32768 ? to8[c] : 32768) * 255 + 16384) >> 15;
            const uint32_t a = v8[0];
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = v8[c + 1] * a + under[c] * (255 - a) + 127 + 1;
                d[c] = static_cast<uint8_t>((v + (v >> 8)) >> 8);
            }
            d[3] = 255;
        }
    }
}

}  // namespace gf
