/*
 * Sorts JSON number texts into classes and words a value for a failure message. describe_found
 * asks classify_number about held numbers only, and the class picks the wording. float_from_text
 * rounds instead, turning a result out of range into an infinity or a zero.
 */
#include "base/json/found.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/json/number_format.h"
#include "base/json/writer.h"

namespace vesk::base::json {

namespace {

template <class T>
bool read_whole(std::string_view text, T& out) {
  // from_chars stops at the first character that does not fit, so the end is checked too: "1.5"
  // does not read as the integer 1.
  const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  return res.ec == std::errc{} && res.ptr == text.data() + text.size();
}

// Whether a JSON number text has a magnitude of at least one; used only when
// the text lies beyond a float type's range, to tell overflow from underflow.
bool magnitude_at_least_one(std::string_view text) {
  long long lead = 0;  // decimal exponent of the first non-zero digit, before the written exponent
  bool seen_digit = false;
  bool in_fraction = false;
  long long int_digits = 0;
  long long fraction_zeros = 0;
  // The text must not be empty, since its first character is read unchecked.
  std::size_t i = text[0] == '-' ? 1 : 0;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    if (!seen_digit && c == '0') {
      if (in_fraction) ++fraction_zeros;
      continue;
    }
    if (!seen_digit) {
      seen_digit = true;
      if (in_fraction) {
        // "0.05" has one zero after the point, so its lead is -2.
        lead = -(fraction_zeros + 1);
        break;
      }
    }
    if (!in_fraction) ++int_digits;
  }
  if (!seen_digit) return false;
  // A lead set from the fraction is at most -1, so 0 means the digit stood before the point: "250"
  // has three such digits and lead 2.
  if (lead == 0) lead = int_digits - 1;
  long long exponent = 0;
  const std::size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // An exponent too long to read is far beyond every float range.
    if (!read_whole(digits, exponent)) exponent = std::numeric_limits<int>::max();
    if (negative) exponent = -exponent;
  }
  // "0.001e400" gives -3 + 400, an overflow; "1e-400" gives 0 - 400, an underflow.
  return lead + exponent >= 0;
}

template <class T>
T read_float_text(std::string_view text) {
  T value{};
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves value untouched here and does not tell which end of the range was passed.
  if (res.ec == std::errc::result_out_of_range) {
    value = magnitude_at_least_one(text) ? std::numeric_limits<T>::infinity() : T(0);
    // An underflow keeps its sign too: "-1e-400" becomes negative zero.
    if (text[0] == '-') value = -value;
  }
  return value;
}

}  // namespace

template <class T>
T float_from_text(std::string_view text) {
  return read_float_text<T>(text);
}

// The template is defined in this source file, so another T needs its own line here to link.
template float float_from_text(std::string_view);
template double float_from_text(std::string_view);

// Only the member that number_class names counts: for "1.5" the failed integer read leaves 1 in u.
HeldNumber classify_number(std::string_view text) {
  HeldNumber n;
  if (text.empty()) return n;
  if (text[0] != '-' && read_whole(text, n.u)) {
    n.number_class = HeldNumber::Class::Unsigned;
  } else if (text[0] == '-' && read_whole(text, n.i)) {
    n.number_class = HeldNumber::Class::Signed;
  } else if (read_whole(text, n.f) && std::isfinite(n.f) &&
             (format_f64(n.f) == text || format_f64_plain(n.f) == text)) {
    n.number_class = HeldNumber::Class::Float;
  }
  return n;
}

std::string describe_found(const Value& value, Route route) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number: {
      if (route == Route::Direct) return "number";
      const HeldNumber n = classify_number(value.number_text());
      switch (n.number_class) {
        case HeldNumber::Class::Unsigned:
          return "integer `" + std::to_string(n.u) + "`";
        case HeldNumber::Class::Signed:
          return "integer `" + std::to_string(n.i) + "`";
        case HeldNumber::Class::Float:
          return "floating point `" + format_f64(n.f) + "`";
        case HeldNumber::Class::Opaque:
          return "map";
      }
      return "number";
    }
    case Kind::String: {
      std::string out = "string ";
      write_string(out, value.as_string());
      return out;
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return {};
}

}  // namespace vesk::base::json
