#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "engine/connection_import/xml/xml_element.h"

namespace vesk::engine::connection_import {

// The bounds of one parse. Another tool's file may be hostile: these keep
// the work and memory of a parse in proportion to a real connection list.
inline constexpr std::size_t xml_max_elements = 200'000;
inline constexpr std::size_t xml_max_open_elements = 64;
inline constexpr std::size_t xml_max_attributes = 64;
inline constexpr std::size_t xml_max_entity_name = 10;

// Reads a whole document (UTF-8 text; a leading byte-order mark is
// skipped). Elements, attributes, character data, CDATA, comments and
// processing instructions; the five predefined entities and numeric
// references. Any "<!" declaration is refused, so no entity can be defined
// and nothing outside the text is ever referenced. Namespaces are not
// interpreted. The error is a short lower-case reason, without a final
// full stop, for the caller's own sentence; no partial tree is given.
std::expected<XmlElement, std::string_view> parse_xml(std::string_view text);

// Character data or an attribute value with its references replaced. Text
// without "&" comes back unchanged.
std::expected<std::string, std::string_view> decode_xml_entities(std::string_view text);

}  // namespace vesk::engine::connection_import
