#pragma once
// Texts of the owner's lists that are kept whole but sent cut: a query tab's
// text or an agent's saved query stored longer than a front end can show
// would make the whole list too large for one reply. The sent copy begins
// with a line that says so; that line is not SQL, so the copy cannot run as
// if it were the whole script, and a save of it is refused.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::engine {

// The most of a query tab's text a workspace reply carries, in bytes: the
// most the editor writes to a file or formats.
inline constexpr std::size_t listed_tab_text_bytes = 1'048'576;

// The longest prefix of `text` of at most `max_bytes` bytes that does not
// end inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The text itself when it is at most `max_bytes` long; otherwise the cut
// line followed by the first `max_bytes` bytes (never ending inside a UTF-8
// sequence).
std::string cut_for_listing(std::string_view text, std::size_t max_bytes);

// The most of an agent's statement (or reason) that a history or activity
// row keeps, in bytes: enough to recognise any statement, while a row stays
// small enough for the owner's lists of a hundred rows to fit one reply.
inline constexpr std::size_t kept_agent_text_bytes = 65'536;

// The text itself when it is at most `max_bytes` long; otherwise a first
// line saying how much of how many bytes was kept, then that head. Like a
// listed copy, it cannot run as the whole statement.
std::string cut_for_keeping(std::string_view text, std::size_t max_bytes);

// Whether the text is a cut copy of either kind.
bool is_cut_for_listing(std::string_view text);

// What follows a cut copy's first line; the text itself when it is whole.
std::string_view kept_text_body(std::string_view text);

// The first line of a kept copy that holds the head of each of its
// statements: it begins like every kept copy's line.
std::string kept_heads_line(std::size_t kept, std::size_t total);

}  // namespace vesk::engine
