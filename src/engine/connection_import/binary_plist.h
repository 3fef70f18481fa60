#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::engine::connection_import {

// At least as many bytes as libplist's XML text of a binary property list
// ("bplist00") would take, found from the file's object table alone without
// building anything: every reference counts what it expands to, an object
// shared by many references once for each. Nothing when the list is
// malformed, nested deeper than the value reader goes (a reference cycle
// always is), or certain to turn into more than
// `plist_max_converted_bytes` of text.
std::optional<std::uint64_t> binary_plist_converted_bound(std::string_view bytes);

// A binary property list as the XML text of the same list, or nothing:
// refused by `binary_plist_converted_bound`, or not a list libplist reads.
std::optional<std::string> binary_plist_to_xml(std::string_view bytes);

}  // namespace vesk::engine::connection_import
