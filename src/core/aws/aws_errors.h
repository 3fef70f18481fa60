#pragma once
// The plain messages that every failure of the `aws` tool becomes. The tool's
// own words stay in the error's detail, shortened.

#include <string>
#include <string_view>

#include "core/error/vesk_error.h"

namespace vesk::core {

// How much of a tool's output an error keeps, in characters.
inline constexpr std::size_t kAwsOutputTailChars = 1500;

// The last 1500 characters (Unicode scalar values) of `text`; a shorter text
// whole. Cuts only at a character boundary.
std::string output_tail(std::string_view text);

// One of the fixed AWS failure messages, chosen by what the tool wrote (its
// standard error, or the end of its standard output when that was blank).
VeskError aws_error_from_output(std::string_view text);

// Whether `message` is one of the system's own AWS failure messages, those
// that say the owner must act on the AWS side. Exact, case-sensitive.
bool is_aws_failure_title(std::string_view message);

}  // namespace vesk::core
