// The effect's six controls as the host sets them: option names, raw ranges,
// defaults, and values that may change over the frames (keyframes).
#ifndef GLIMMERFLIGHT_CONTROLS_CONTROLS_H
#define GLIMMERFLIGHT_CONTROLS_CONTROLS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_api.h"
#include "hostkit/host_error.h"

namespace gf {

struct EffectHost;

enum class ControlForm {
    Number,   // 16.16 fixed point
    Angle,    // 16.16 fixed point degrees
    Integer,  // plain integer
};

// The command line's name for each control, in parameter order, and the kind
// it expects there: index i here is effect parameter i + 1. Everything else
// about a control (its name, range, default) comes from the effect.
struct ControlOption {
    const char* option;   // "--speed"
    int32_t paramType;    // PF_Param_*
    const char* picture;  // what it does to the picture, in one line (params, README)
};

constexpr int kControlCount = 6;
extern const ControlOption kControlOptions[kControlCount];

// One control as the effect registered it, in the forms the command line
// reads and prints.
struct ControlInfo {
    std::string option;  // "--speed"
    std::string name;    // "Speed"
    int32_t paramType = 0;
    ControlForm form = ControlForm::Number;
    int64_t rawMin = 0, rawMax = 0;  // accepted raw values, inclusive
    int32_t rawDefault = 0;
    bool percentAllowed = false;  // "50%" accepted: the effect shows it as a percentage
    std::string rangeText;        // the range as the user reads it: "-5..5", "integer 1..32"

    // The value form in the usage ("V", or "N" for an integer) and the help text.
    const char* valueForm() const { return form == ControlForm::Integer ? "N" : "V"; }
    std::string help() const;
};

// The controls from the definitions parameter setup added, in order; one
// per known option (checkRegisteredParams tells whether they match).
std::vector<ControlInfo> controlsFromParams(const std::vector<PF_ParamDef>& defs);

struct Keyframe {
    int64_t frame;
    int32_t raw;
};

// One control's value over time: a single key holds everywhere; between keys
// the raw value is interpolated linearly, outside them the nearest key holds.
struct ControlTrack {
    std::vector<Keyframe> keys;

    // The raw value at a frame position, which may lie between whole frames.
    int32_t valueAt(double frame) const;
};

// Parses one value of a control to its raw form ("2.5" -> 163840, "50%" ->
// 32768 where percentages are accepted); fails as Usage with the reason.
HostError parseControlValue(const ControlInfo& control, std::string_view text, int32_t& raw);

// Parses "V" or "F=V[,F=V...]" (frames >= 0, strictly ascending); fails as
// Usage with a message naming the option and, for a value out of range, the
// range.
HostError parseControlTrack(const ControlInfo& control, std::string_view text, ControlTrack& track);

// Sets a kit host up for the six controls: their kinds, at most six added
// in parameter setup, and values from the tracks (one per control) when given.
void bindControls(EffectHost& host, const ControlTrack* tracks);
// Checks that parameter setup registered the six known controls; fails as
// Failure (the effect's fault, not the user's) saying what is wrong.
HostError checkRegisteredParams(const EffectHost& host);

}  // namespace gf

#endif
