// The about box text, formatted with the host's sprintf.
#include "shell/about_text.h"

#include <cstddef>

#include "shell/effect_identity.h"

namespace {

constexpr size_t kFormatBufferSize = 1280;
constexpr size_t kMessageLength = PF_MAX_EFFECT_MSG_LEN;  // characters, without the terminator

// Vendor line, a blank line, then what the effect does.
constexpr char kDescriptionLine[] = "Vantorel Software\r\rStarfield simulation using layer pixels color and alpha.";

constexpr bool startsWith(const char* s, const char* prefix) {
    return *prefix == '\0' || (*s == *prefix && startsWith(s + 1, prefix + 1));
}
constexpr size_t length(const char* s) { return *s ? 1 + length(s + 1) : 0; }
static_assert(startsWith(kDescriptionLine, kEffectVendor) &&
                  startsWith(kDescriptionLine + length(kEffectVendor), "\r\r") &&
                  startsWith(kDescriptionLine + length(kEffectVendor) + 2, kEffectDescription),
              "the about text names the vendor and the description");
// Everything the host's sprintf can write stays inside the format buffer:
// the fixed part, two version digits each, and the bounded incoming message.
static_assert(length(kAboutHeading) + length(kEffectName) + length(kAboutPlatform) + length(kDescriptionLine) + 32 +
                      kMessageLength <
                  kFormatBufferSize,
              "the formatted about text fits its buffer");
static_assert(kVersionMajor < 100 && kVersionMinor < 100, "two digits per version part");

}  // namespace

PF_Err writeAboutText(PF_InData* in_data, PF_OutData* out_data) {
    // The host may hand over a return message without a terminator: read no
    // more than the field holds.
    char incoming[kMessageLength + 1];
    size_t n = 0;
    while (n < kMessageLength && out_data->return_msg[n] != '\0') {
        incoming[n] = out_data->return_msg[n];
        ++n;
    }
    incoming[n] = '\0';

    char text[kFormatBufferSize];
    in_data->utils->sprintf(text, "%s\r%s, v%d.%d  (%s)\r%s%s", kAboutHeading, kEffectName,
                            static_cast<int>(kVersionMajor), static_cast<int>(kVersionMinor), kAboutPlatform,
                            kDescriptionLine, incoming);
    text[kMessageLength] = '\0';
    in_data->utils->sprintf(out_data->return_msg, "%s", text);
    return PF_Err_NONE;
}
