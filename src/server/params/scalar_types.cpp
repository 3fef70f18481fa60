// The tables of the built-in field types: texts, booleans, numbers and any
// JSON value.

#include <charconv>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/json/found.h"
#include "server/params/reader.h"
#include "server/params/reader_messages.h"
#include "server/params/type_ops.h"

namespace vesk::server::params {

namespace json = base::json;

namespace {

// Reports a value of the wrong kind and hands back the result of fail, so a reading function can
// return it directly. The reader's route is passed on because it takes part in how the found value
// is described.
bool fail_type(Reader& reader, const json::Value& found, std::string_view expected) {
  return reader.fail(invalid_type(json::describe_found(found, reader.route()), expected));
}

// Moves the whole JSON value into the Text, so the kind check has to come first: after the move
// the value can no longer be described in a message.
bool read_text(Reader& reader, json::Value& value, void* out, const void*) {
  if (!value.is_string()) return fail_type(reader, value, "a string");
  *static_cast<Text*>(out) = Text::adopt(std::move(value));
  return true;
}

// Copies the characters into the string's own storage, replacing what it held, where read_text
// takes over the value itself.
bool read_std_string(Reader& reader, json::Value& value, void* out, const void*) {
  if (!value.is_string()) return fail_type(reader, value, "a string");
  static_cast<std::string*>(out)->assign(value.as_string());
  return true;
}

// There is no conversion from other kinds: 1 and "true" are both refused.
bool read_boolean(Reader& reader, json::Value& value, void* out, const void*) {
  if (!value.is_bool()) return fail_type(reader, value, "a boolean");
  *static_cast<bool*>(out) = value.as_bool();
  return true;
}

// Takes whatever stands there, null included, so it has no failing path. The source value is moved
// from afterwards.
bool read_any(Reader&, json::Value& value, void* out, const void*) {
  *static_cast<json::Value*>(out) = std::move(value);
  return true;
}

// Read directly, a number's text must read as T; held, its class decides.
template <class T>
bool read_integer(Reader& reader, json::Value& value, T& out, std::string_view type_name) {
  if (!value.is_number()) return fail_type(reader, value, type_name);
  // On the direct route a number that does not fit and one that is not whole end in the same fixed
  // message: for a u8, "300" overflows and "1.5" leaves ".5" unread.
  if (!reader.held()) {
    if (integer_from_text(value.number_text(), out)) return true;
    return reader.fail(std::string(kInvalidNumber));
  }
  const json::HeldNumber n = json::classify_number(value.number_text());
  switch (n.number_class) {
    case json::HeldNumber::Class::Unsigned:
      // std::in_range compares by mathematical value whatever the signs of the two types. With n.u
      // at 300 and T a u8 it is false, and control breaks out to the invalid-value message.
      if (std::in_range<T>(n.u)) {
        out = static_cast<T>(n.u);
        return true;
      }
      break;
    case json::HeldNumber::Class::Signed:
      // A plain comparison could turn -1 into a large unsigned number; in_range refuses it for an
      // unsigned T.
      if (std::in_range<T>(n.i)) {
        out = static_cast<T>(n.i);
        return true;
      }
      break;
    // These classes are a wrong type, not a wrong value, and a Float is refused here even if its
    // value is whole.
    case json::HeldNumber::Class::Float:
    case json::HeldNumber::Class::Opaque:
      return fail_type(reader, value, type_name);
  }
  // Reached when a held integer is outside the range of T. The route can be named outright because
  // the direct route has already returned.
  return reader.fail(invalid_value(json::describe_found(value, json::Route::Held), type_name));
}

// Unlike read_integer, this takes held integers too and converts them, which may round: 16777217
// becomes 16777216 in an f32.
template <class T>
bool read_float(Reader& reader, json::Value& value, T& out, std::string_view type_name) {
  if (!value.is_number()) return fail_type(reader, value, type_name);
  if (!reader.held()) {
    out = json::float_from_text<T>(value.number_text());
    return true;
  }
  const json::HeldNumber n = json::classify_number(value.number_text());
  switch (n.number_class) {
    case json::HeldNumber::Class::Unsigned:
      out = static_cast<T>(n.u);
      return true;
    case json::HeldNumber::Class::Signed:
      out = static_cast<T>(n.i);
      return true;
    case json::HeldNumber::Class::Float:
      out = static_cast<T>(n.f);
      return true;
    // Leaves the switch for the type failure below, the one refusal of a number in this function.
    case json::HeldNumber::Class::Opaque:
      break;
  }
  return fail_type(reader, value, type_name);
}

// `type_name` must point to a zero-terminated string, since the view finds its length by scanning.
// The branch is chosen at compile time because std::in_range does not compile for floating-point
// types.
template <class T>
bool read_number(Reader& reader, json::Value& value, void* out, const void* type_name) {
  const std::string_view name = static_cast<const char*>(type_name);
  if constexpr (std::is_floating_point_v<T>) {
    return read_float(reader, value, *static_cast<T*>(out), name);
  } else {
    return read_integer(reader, value, *static_cast<T*>(out), name);
  }
}

}  // namespace

template <class T>
bool integer_from_text(std::string_view text, T& out) {
  // A "+" must be followed by a digit, so "+-1" stays refused.
  if (text.size() > 1 && text[0] == '+' && text[1] >= '0' && text[1] <= '9') text.remove_prefix(1);
  // from_chars skips no spaces and takes no "+", hence the step above: "+5" is read as "5". The
  // end pointer must reach the end of the text, so "12x" fails, though `out` then already holds
  // 12. A "-" is refused for unsigned types.
  const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && res.ec == std::errc{} && res.ptr == text.data() + text.size();
}

// The template's body is in this file, so other files link against these instances; a further
// integer type used elsewhere needs its own line here.
template bool integer_from_text(std::string_view, std::uint8_t&);
template bool integer_from_text(std::string_view, std::uint16_t&);
template bool integer_from_text(std::string_view, std::uint32_t&);
template bool integer_from_text(std::string_view, std::uint64_t&);
template bool integer_from_text(std::string_view, std::int8_t&);
template bool integer_from_text(std::string_view, std::int16_t&);
template bool integer_from_text(std::string_view, std::int32_t&);
template bool integer_from_text(std::string_view, std::int64_t&);

// Pairs the reading function for T with the name its messages show. The name is a literal, so the
// stored pointer stays valid.
#define VESK_PARAMS_NUMBER(T, NAME)                         \
  const TypeOps& TypeOf<T>::ops() {                         \
    static const TypeOps ops{&read_number<T>, NAME};        \
    return ops;                                             \
  }

VESK_PARAMS_NUMBER(std::uint8_t, "u8")
VESK_PARAMS_NUMBER(std::uint16_t, "u16")
VESK_PARAMS_NUMBER(std::uint32_t, "u32")
VESK_PARAMS_NUMBER(std::uint64_t, "u64")
VESK_PARAMS_NUMBER(std::int8_t, "i8")
VESK_PARAMS_NUMBER(std::int16_t, "i16")
VESK_PARAMS_NUMBER(std::int32_t, "i32")
VESK_PARAMS_NUMBER(std::int64_t, "i64")
VESK_PARAMS_NUMBER(float, "f32")
VESK_PARAMS_NUMBER(double, "f64")

#undef VESK_PARAMS_NUMBER

const TypeOps& TypeOf<Usize>::ops() {
  // Usize wraps its number, so the reader is given the inner `value`. The lambda captures nothing,
  // which lets it stand as a plain function pointer, and it writes the name "usize" itself.
  static const TypeOps ops{[](Reader& reader, json::Value& value, void* out, const void*) {
    return read_integer(reader, value, static_cast<Usize*>(out)->value, "usize");
  }};
  return ops;
}

const TypeOps& TypeOf<Text>::ops() {
  static const TypeOps ops{&read_text};
  return ops;
}

const TypeOps& TypeOf<std::string>::ops() {
  static const TypeOps ops{&read_std_string};
  return ops;
}

const TypeOps& TypeOf<bool>::ops() {
  static const TypeOps ops{&read_boolean};
  return ops;
}

const TypeOps& TypeOf<json::Value>::ops() {
  static const TypeOps ops{&read_any};
  return ops;
}

}  // namespace vesk::server::params
