#pragma once
// The text format of COPY ... TO STDOUT: one line a row, fields apart at
// tabs, "\N" for NULL, backslash escapes inside a value.

#include <string>
#include <string_view>

namespace vesk::core {

// Appends one field with its backslash escapes undone, as the server's own
// COPY FROM reads them.
void append_copy_text_unescaped(std::string& out, std::string_view field);

}  // namespace vesk::core
