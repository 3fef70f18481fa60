#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::engine::connection_import {

// A binary property list ("bplist00") as the XML text of the same list, or
// nothing: malformed, nested deeper than the value reader goes, or turning
// into more than `plist_max_converted_bytes` of text.
std::optional<std::string> binary_plist_to_xml(std::string_view bytes);

}  // namespace vesk::engine::connection_import
