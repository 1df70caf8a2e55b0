// Who the effect is: the values that both the registration resource and the
// running module report, kept in one place so that they cannot disagree.
#ifndef GLIMMERFLIGHT_EFFECT_IDENTITY_H
#define GLIMMERFLIGHT_EFFECT_IDENTITY_H

#include <cstdint>

#include "host/host_api.h"

// The host's packed version: major << 19 | minor << 15 | fix << 11 | stage << 9 | build.
constexpr uint32_t packEffectVersion(uint32_t major, uint32_t minor, uint32_t fix, uint32_t stage, uint32_t build) {
    return (major << 19) | (minor << 15) | (fix << 11) | (stage << 9) | build;
}

inline constexpr char kEffectName[] = "Glimmerflight";
inline constexpr char kEffectMatchName[] = "Glimmerflight";
// The host's localisable category string.
inline constexpr char kEffectCategory[] = "$$$/AE/Effect/Category/Simulation=Simulation";
inline constexpr char kEntryPointName[] = "MainEntry";
inline constexpr char kEffectVendor[] = "Vantorel Software";
inline constexpr char kEffectDescription[] = "Starfield simulation using layer pixels color and alpha.";
// Heading and platform as the about box shows them.
inline constexpr char kAboutHeading[] = "Vantorel 1.8.3";
inline constexpr char kAboutPlatform[] = "Wintel x64";

inline constexpr uint32_t kVersionMajor = 2;
inline constexpr uint32_t kVersionMinor = 1;
inline constexpr uint32_t kVersionFix = 0;
inline constexpr uint32_t kVersionStageRelease = 3;
inline constexpr uint32_t kVersionBuild = 0;
inline constexpr uint32_t kEffectVersion =
    packEffectVersion(kVersionMajor, kVersionMinor, kVersionFix, kVersionStageRelease, kVersionBuild);
static_assert(kEffectVersion == 0x00108600u, "version 2.1, release stage, build 0");

// None of these asks for a larger output buffer: the renderer relies on the
// output having the input layer's size.
inline constexpr int32_t kGlobalOutFlags =
    PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_WIDE_TIME_INPUT | PF_OutFlag_DEEP_COLOR_AWARE;
static_assert(kGlobalOutFlags == 0x02000006, "reads other times, varies with time, 16 bits per channel");
// The second set of global flags: none.
inline constexpr int32_t kGlobalOutFlags2 = 0;

#endif
