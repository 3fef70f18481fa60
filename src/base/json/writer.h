#pragma once
// The one JSON writer. Members go out in their order; strings carry only the
// escapes JSON needs (quote, backslash, \b \t \n \f \r, \u00xx for the other
// control characters) and otherwise their UTF-8 bytes, with every invalid
// sequence replaced by U+FFFD, so no text leaves the server invalid; numbers
// of a value go out as their text; floating-point numbers given to the
// writer take their shortest round-trip text (number_format.h), `null` when
// not finite. Output is compact: no blank between tokens.

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"

namespace vesk::base::json {

void write(std::string& out, const Value& value);
std::string to_string(const Value& value);

// For texts people read: each member and element on its own line, indented
// `indent` spaces a level, a blank after each key's colon; empty containers
// stay "[]" and "{}". Strings and numbers as in the compact form.
void write_pretty(std::string& out, const Value& value, std::size_t indent = 2);
std::string to_pretty_string(const Value& value, std::size_t indent = 2);

// `text` as a JSON string, quotes included.
void write_string(std::string& out, std::string_view text);

// One row of texts: a string or null a cell.
using TextRow = std::vector<std::optional<std::string>>;

// Writes a document straight into `out` without building a value, for
// records whose writers know their members:
//
//   Writer w(out);
//   w.begin_object().key("conn").integer(4).key("name").string(name).end_object();
//
// Commas come by themselves; the caller keeps keys and values paired and
// containers balanced.
class Writer {
 public:
  explicit Writer(std::string& out) noexcept : out_(out) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& null();
  Writer& boolean(bool b);
  Writer& string(std::string_view text);
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Writer& integer(T n) {
    if constexpr (std::is_signed_v<T>) {
      return signed_integer(n);
    } else {
      return unsigned_integer(n);
    }
  }
  Writer& f64(double d);
  Writer& f32(float f);
  Writer& value(const Value& v);
  // An array of rows, each an array of its cells: the rows of a page,
  // thousands of cells written in one loop instead of a call a cell.
  Writer& text_rows(std::span<const TextRow> rows);
  Writer& text_rows(std::span<const TextRow* const> rows);
  // An array whose items are arrays of strings or null: the keys of a
  // page's rows.
  Writer& text_lists(std::span<const std::optional<std::vector<std::string>>> lists);

 private:
  Writer& signed_integer(long long n);
  Writer& unsigned_integer(unsigned long long n);
  void separate() {
    if (need_comma_) out_.push_back(',');
    need_comma_ = true;
  }

  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace vesk::base::json
