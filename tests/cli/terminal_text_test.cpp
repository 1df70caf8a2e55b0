// Text from outside made safe for a terminal: every control character shown
// as '?', every other character kept.
#include <gtest/gtest.h>

#include <string>

#include "cli/terminal_text.h"

using namespace gf;

namespace {

// Runs printableText over a table of inputs and compares whole strings, so the number of marks is
// checked as well as their place.
TEST(TerminalText, ControlsShownAsQuestionMarks) {
    struct Row {
        const char* name;
        std::string text, shown;
    };
    const Row rows[] = {
        {"plain", "frame_0001.png", "frame_0001.png"},
        {"newline and escape", "a\nb\x1b[2J", "a?b?[2J"},
        {"DEL", "x\x7fy", "x?y"},
        {"C1 CSI in UTF-8", "a\xc2\x9b" "31m", "a?31m"},
        {"C1 first and last in UTF-8", "\xc2\x80\xc2\x9f", "??"},
        {"lone C1 byte", "a\x9b" "31m", "a?31m"},
        {"U+00A0 and beyond stay", "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x8c\x9f", "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x8c\x9f"},
        {"overlong form of ESC", "\xc0\x9b", "??"},
        {"cut sequence", "ab\xe2\x82", "ab??"},
        {"surrogate", "\xed\xa0\x80", "???"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A mismatch does not end the loop, so later rows still run.
        EXPECT_EQ(printableText(row.text), row.shown);
    }
}

}  // namespace
