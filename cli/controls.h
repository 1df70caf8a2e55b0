// The effect's six controls as the host sets them: option names, raw ranges,
// defaults, and values that may change over the frames (keyframes).
#ifndef GLIMMERFLIGHT_CLI_CONTROLS_H
#define GLIMMERFLIGHT_CLI_CONTROLS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_api.h"

struct EffectHost;

enum class ControlForm {
    Number,   // 16.16 fixed point
    Angle,    // 16.16 fixed point degrees
    Integer,  // plain integer
};

struct ControlInfo {
    const char* option;    // "--speed"
    const char* name;      // "Speed", as the effect registers it
    int32_t paramType;     // PF_Param_*
    ControlForm form;
    int64_t rawMin, rawMax;  // accepted raw values, inclusive
    int32_t rawDefault;
    bool percentAllowed;   // "50%" accepted
    const char* rangeText; // the range as the user reads it
};

constexpr int kControlCount = 6;
// Controls in parameter order: index i here is effect parameter i + 1.
extern const ControlInfo kControls[kControlCount];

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
// 32768 where percentages are accepted). Returns an empty string on success,
// otherwise the reason.
std::string parseControlValue(const ControlInfo& control, std::string_view text, int32_t& raw);

// Parses "V" or "F=V[,F=V...]" (frames >= 0, strictly ascending). Returns an
// empty string on success, otherwise a message naming the option and, for a
// value out of range, the range.
std::string parseControlTrack(const ControlInfo& control, std::string_view text, ControlTrack& track);

// Sets a kit host up for the six controls: their kinds, at most six added
// in parameter setup, and values from the tracks (one per control) when given.
void bindControls(EffectHost& host, const ControlTrack* tracks);
// Checks that parameter setup registered the six known controls; returns an
// empty string when it did, otherwise what is wrong.
std::string checkRegisteredParams(const EffectHost& host);

#endif
