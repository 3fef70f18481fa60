#pragma once
// The owner's copy settings as the text forms of result rows use them.

#include <string_view>

#include "engine/store/settings_patch.h"

namespace vesk::engine {

// ",", "\t" or ";".
std::string_view copy_delimiter_text(CopyDelimiter delimiter);
// "", "NULL" or "\N".
std::string_view copy_null_text(CopyNullText null_text);

}  // namespace vesk::engine
