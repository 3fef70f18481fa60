#pragma once
// What a reader says about the value it met, and how a held number is
// classified. Kept apart from the typed reads so that code built without
// std::expected (the fuzz targets) can use them too.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace vesk::base::json {

// Where the value comes from. Direct: straight from the parsed document.
// Held: set aside first (the entries a reader keeps for a nested part of the
// record); a held number is classified once by its text (classify_number),
// and is read and described by that class. Only numbers differ.
enum class Route : std::uint8_t { Direct, Held };

// What a failure names as found: "null", "boolean `true`", "number",
// "string \"…\"" (JSON escapes inside), "sequence", "map"; a held number is
// "integer `5`", "floating point `1.5`" or, when it has no exact form,
// "map".
std::string describe_found(const Value& value, Route route = Route::Direct);

struct HeldNumber {
  enum class Class : std::uint8_t { Unsigned, Signed, Float, Opaque };
  Class number_class = Class::Opaque;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// An unsigned integer when the text reads as a u64, else a signed one when it
// reads as an i64, else a float when it is a finite double whose shortest
// text or plain decimal text is exactly the text given (1.5, 1.0, 1e20, but
// not 1.50 or 1e3), else opaque.
HeldNumber classify_number(std::string_view text);

// A number text rounded to the nearest value of T; a magnitude beyond T's
// range reads as an infinity of its sign, one too small as zero. `text` must
// be a JSON number.
template <class T>
T float_from_text(std::string_view text);

}  // namespace vesk::base::json
