#pragma once
// A string field of a params record. It takes over the parsed string itself,
// so a large text (a script, a cell value) moves from the request into the
// record without a copy; short texts stay inline.

#include <compare>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/value.h"

namespace vesk::server::params {

class Text {
 public:
  Text() noexcept = default;
  Text(std::string_view text) : value_(text) {}
  Text(const char* text) : value_(std::string_view(text)) {}
  Text(const std::string& text) : value_(std::string_view(text)) {}
  // `value` must be a string.
  static Text adopt(base::json::Value&& value) noexcept {
    Text t;
    t.value_ = std::move(value);
    return t;
  }

  std::string_view view() const noexcept { return value_.is_string() ? value_.as_string() : std::string_view(); }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return view().empty(); }

  friend bool operator==(const Text& a, const Text& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) noexcept { return a.view() == b; }
  friend auto operator<=>(const Text& a, const Text& b) noexcept { return a.view() <=> b.view(); }

 private:
  base::json::Value value_;  // null while empty, else a string
};

}  // namespace vesk::server::params
