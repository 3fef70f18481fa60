/*
 * Converts one `Value` to a C++ integer, float, string view or bool, or returns a `ReadError` that
 * carries the pieces of its message. The kind is checked first, and a mismatch is an invalid type
 * on either route. For numbers the route then decides: Direct parses the stored text straight into
 * the target type, while the other route classifies the text first and converts from the wider
 * number that gives.
 */
#include "base/json/read.h"

#include <charconv>
#include <utility>

namespace vesk::base::json {

namespace {

// `from_chars` is content with a prefix, so the end pointer is checked too: `12.5` read as an
// integer stops at the point and fails, and `300` fails for `uint8_t` as out of range.
template <class T>
bool read_whole(std::string_view text, T& out) {
  const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  return res.ec == std::errc{} && res.ptr == text.data() + text.size();
}

ReadError invalid_type(const Value& value, std::string_view expected, Route route) {
  return {ReadFailure::InvalidType, describe_found(value, route), std::string(expected)};
}

// `std::in_range` compares by mathematical value, so a negative `n` fits no unsigned `T`; a plain
// comparison would convert the sign away.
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

template <class T>
ReadResult<T> read_integer(const Value& value, std::string_view type_name, Route route) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, type_name, route));
  const std::string_view text = value.number_text();
  if (route == Route::Direct) {
    T n{};
    if (!read_whole(text, n)) return std::unexpected(ReadError{ReadFailure::InvalidNumber, {}, std::string(type_name)});
    return n;
  }
  // Only a whole number that does not fit breaks out of the switch, to the invalid value at the
  // end: 300 held as Unsigned and wanted as u8 ends there, while a Float is refused as a type.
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
  if (route == Route::Direct) return float_from_text<T>(value.number_text());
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

// The result is a view, not a copy, so `value` must stay alive and unchanged while it is used.
ReadResult<std::string_view> read_string(const Value& value, Route route) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string", route));
  return value.as_string();
}

ReadResult<bool> read_bool(const Value& value, Route route) {
  if (!value.is_bool()) return std::unexpected(invalid_type(value, "a boolean", route));
  return value.as_bool();
}

// The templates are defined in this source file, so other files can link only against the types
// listed here; a reader for a further type needs its own line.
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
