#pragma once

#include <string_view>

namespace vesk::server {

// The Content-Type of a served file, by the text after the last "." of its
// name (letter case ignored); "application/octet-stream" when unknown.
std::string_view media_type_for(std::string_view name);

}  // namespace vesk::server
