#pragma once

#include <string>
#include <string_view>

namespace vesk::base {

// The text as a terminal may show it: every control character (C0, DEL and
// the C1 range U+0080 to U+009F, which some terminals also obey) in a
// visible escaped form: "\e" for escape, "\n", "\r", "\t", "\x07" for the
// other C0 characters, "\u007f" and "\u009b" for DEL and C1 (forms that JSON
// reads too, so a JSON document written through this stays valid). A stored
// or given text printed this way cannot move the cursor, retitle the window
// or clear the screen. With `keep_line_feeds`, line feeds stay: for output
// whose own lines end in them. Other bytes pass unchanged.
std::string visible_controls(std::string_view text, bool keep_line_feeds = false);

// The text without its control characters (C0, DEL, C1) and without the
// bidirectional embedding, override and isolate marks (U+202A to U+202E,
// U+2066 to U+2069), which would make a name shown beside others read in
// another order. For names that come from files or peers.
std::string without_controls(std::string_view text);

// Whether the text holds a C0 control character or DEL.
bool has_ascii_control(std::string_view text);

}  // namespace vesk::base
