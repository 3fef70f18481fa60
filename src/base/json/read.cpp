#include "base/json/read.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "base/json/number_format.h"
#include "base/json/writer.h"

namespace vesk::base::json {

namespace {

template <class T>
bool read_whole(std::string_view text, T& out) {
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
        lead = -(fraction_zeros + 1);
        break;
      }
    }
    if (!in_fraction) ++int_digits;
  }
  if (!seen_digit) return false;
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
  return lead + exponent >= 0;
}

template <class T>
T read_float_text(std::string_view text) {
  T value{};
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    value = magnitude_at_least_one(text) ? std::numeric_limits<T>::infinity() : T(0);
    if (text[0] == '-') value = -value;
  }
  return value;
}

ReadError invalid_type(const Value& value, std::string_view expected, Route route) {
  return {ReadFailure::InvalidType, describe_found(value, route), std::string(expected)};
}

template <class T, class N>
bool fits(N n) {
  return std::in_range<T>(n);
}

}  // namespace

std::string ReadError::message() const {
  switch (failure) {
    case ReadFailure::InvalidType:
      return "invalid type: " + found + ", expected " + expected;
    case ReadFailure::InvalidValue:
      return "invalid value: " + found + ", expected " + expected;
    case ReadFailure::InvalidNumber:
      return "invalid number";
  }
  return {};
}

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

template <class T>
ReadResult<T> read_integer(const Value& value, std::string_view type_name, Route route) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, type_name, route));
  const std::string_view text = value.number_text();
  if (route == Route::Direct) {
    T n{};
    if (!read_whole(text, n)) return std::unexpected(ReadError{ReadFailure::InvalidNumber, {}, std::string(type_name)});
    return n;
  }
  const HeldNumber n = classify_number(text);
  switch (n.number_class) {
    case HeldNumber::Class::Unsigned:
      if (fits<T>(n.u)) return static_cast<T>(n.u);
      break;
    case HeldNumber::Class::Signed:
      if (fits<T>(n.i)) return static_cast<T>(n.i);
      break;
    case HeldNumber::Class::Float:
    case HeldNumber::Class::Opaque:
      return std::unexpected(invalid_type(value, type_name, route));
  }
  return std::unexpected(ReadError{ReadFailure::InvalidValue, describe_found(value, route), std::string(type_name)});
}

template <class T>
ReadResult<T> read_float(const Value& value, std::string_view type_name, Route route) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, type_name, route));
  if (route == Route::Direct) return read_float_text<T>(value.number_text());
  const HeldNumber n = classify_number(value.number_text());
  switch (n.number_class) {
    case HeldNumber::Class::Unsigned:
      return static_cast<T>(n.u);
    case HeldNumber::Class::Signed:
      return static_cast<T>(n.i);
    case HeldNumber::Class::Float:
      return static_cast<T>(n.f);
    case HeldNumber::Class::Opaque:
      break;
  }
  return std::unexpected(invalid_type(value, type_name, route));
}

ReadResult<std::string_view> read_string(const Value& value, Route route) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string", route));
  return value.as_string();
}

ReadResult<bool> read_bool(const Value& value, Route route) {
  if (!value.is_bool()) return std::unexpected(invalid_type(value, "a boolean", route));
  return value.as_bool();
}

template ReadResult<std::uint8_t> read_integer(const Value&, std::string_view, Route);
template ReadResult<std::uint16_t> read_integer(const Value&, std::string_view, Route);
template ReadResult<std::uint32_t> read_integer(const Value&, std::string_view, Route);
template ReadResult<std::uint64_t> read_integer(const Value&, std::string_view, Route);
template ReadResult<std::int8_t> read_integer(const Value&, std::string_view, Route);
template ReadResult<std::int16_t> read_integer(const Value&, std::string_view, Route);
template ReadResult<std::int32_t> read_integer(const Value&, std::string_view, Route);
template ReadResult<std::int64_t> read_integer(const Value&, std::string_view, Route);
template ReadResult<float> read_float(const Value&, std::string_view, Route);
template ReadResult<double> read_float(const Value&, std::string_view, Route);

}  // namespace vesk::base::json
