// Text from outside (file names, arguments, an effect's messages) made safe to
// print on a terminal.
#ifndef GLIMMERFLIGHT_CLI_TERMINAL_TEXT_H
#define GLIMMERFLIGHT_CLI_TERMINAL_TEXT_H

#include <string>

namespace gf {

// The text with every control character shown as '?': C0 (below 0x20), DEL,
// and C1 (U+0080..U+009F) whether written as UTF-8 or as single bytes, as
// well as any byte that is not part of valid UTF-8. Everything else,
// including other UTF-8 characters, is kept, so the text stays one line
// and cannot drive the terminal.
std::string printableText(const std::string& text);

}  // namespace gf

#endif
