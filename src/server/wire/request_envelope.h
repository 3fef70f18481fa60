#pragma once
// One UI request frame: an object {"id","method","params"} (any order, other
// members ignored) or an array [id, method] / [id, method, params].

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace vesk::server {

struct Envelope {
  std::uint64_t id = 0;
  std::string method;
  base::json::Value params;  // null when not given
};

// The envelope, or the reader's account of why the text is not one. A member
// given twice makes the frame unreadable.
std::expected<Envelope, std::string> read_envelope(std::string_view text);

// The id a session records for a frame before its request is read: the
// object's "id" when it is an unsigned 64-bit integer, else 0.
std::uint64_t read_request_id(std::string_view text);

}  // namespace vesk::server
