#pragma once
// Typed reads of one JSON value, the ground the parameter and document
// readers stand on. A failed read says what was found and what was wanted,
// so each reader can build its own message around it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json/found.h"
#include "base/json/value.h"

namespace vesk::base::json {

enum class ReadFailure : std::uint8_t {
  InvalidType,    // "invalid type: {found}, expected {expected}"
  InvalidValue,   // "invalid value: {found}, expected {expected}"
  InvalidNumber,  // "invalid number": the text does not read as the wanted number
};

struct ReadError {
  ReadFailure failure;
  std::string found;
  std::string expected;

  std::string message() const;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// Direct: the text must be an optional "-" (signed types only) and digits,
// within range, else "invalid number". Held: by the number's class; out of
// range is an invalid value "integer `n`", a float an invalid type.
// Anything but a number is an invalid type expecting `type_name`.
template <class T>
ReadResult<T> read_integer(const Value& value, std::string_view type_name, Route route = Route::Direct);

// Any number, rounded to the nearest value of T; a magnitude beyond T's range
// reads as an infinity of its sign.
template <class T>
ReadResult<T> read_float(const Value& value, std::string_view type_name, Route route = Route::Direct);

ReadResult<std::string_view> read_string(const Value& value, Route route = Route::Direct);
ReadResult<bool> read_bool(const Value& value, Route route = Route::Direct);

inline ReadResult<std::uint8_t> read_u8(const Value& v, Route r = Route::Direct) { return read_integer<std::uint8_t>(v, "u8", r); }
inline ReadResult<std::uint16_t> read_u16(const Value& v, Route r = Route::Direct) { return read_integer<std::uint16_t>(v, "u16", r); }
inline ReadResult<std::uint32_t> read_u32(const Value& v, Route r = Route::Direct) { return read_integer<std::uint32_t>(v, "u32", r); }
inline ReadResult<std::uint64_t> read_u64(const Value& v, Route r = Route::Direct) { return read_integer<std::uint64_t>(v, "u64", r); }
inline ReadResult<std::uint64_t> read_usize(const Value& v, Route r = Route::Direct) { return read_integer<std::uint64_t>(v, "usize", r); }
inline ReadResult<std::int8_t> read_i8(const Value& v, Route r = Route::Direct) { return read_integer<std::int8_t>(v, "i8", r); }
inline ReadResult<std::int16_t> read_i16(const Value& v, Route r = Route::Direct) { return read_integer<std::int16_t>(v, "i16", r); }
inline ReadResult<std::int32_t> read_i32(const Value& v, Route r = Route::Direct) { return read_integer<std::int32_t>(v, "i32", r); }
inline ReadResult<std::int64_t> read_i64(const Value& v, Route r = Route::Direct) { return read_integer<std::int64_t>(v, "i64", r); }
inline ReadResult<float> read_f32(const Value& v, Route r = Route::Direct) { return read_float<float>(v, "f32", r); }
inline ReadResult<double> read_f64(const Value& v, Route r = Route::Direct) { return read_float<double>(v, "f64", r); }

}  // namespace vesk::base::json
