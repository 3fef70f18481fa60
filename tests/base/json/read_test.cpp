/*
 * Covers the typed readers that turn a Value into a C++ number, text or boolean, or into a
 * ReadError. Numbers are read by two routes: the default one looks only at the digits and the
 * width, while Route::Held first sorts the number by its text and words the failure by that class.
 * The exact messages are compared, so a change of wording breaks these tests.
 */
#include "base/json/read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json/parse.h"

namespace vesk::base::json {
namespace {

// Dereferences the result unchecked, so the text must be a valid JSON number.
Value num(const char* text) { return *Value::number(text); }

// The message of a failed read, or "ok:" and the value read.
template <class R>
std::string outcome(const R& r) {
  if (!r) return r.error().message();
  if constexpr (std::is_floating_point_v<typename R::value_type>) {
    return "ok:" + std::to_string(static_cast<double>(*r));
  } else {
    return "ok:" + std::to_string(static_cast<long long>(*r));
  }
}

TEST(JsonRead, DirectIntegersMustBePlainDigitsWithinTheirWidth) {
  // One text is read at five widths, so each row shows where the value stops fitting: 256 fails as
  // u8 but passes as u16.
  struct Case {
    const char* text;
    std::string u8, u16, u64, i8, i64;
  };
  // On the default route a number of the wrong shape, such as 7.0, and one out of range, such as
  // 256 for u8, give the same message. The signed readers take "-0" as 0, but the unsigned ones
  // refuse any minus sign.
  const std::string bad = "invalid number";
  const Case cases[] = {
      {"7", "ok:7", "ok:7", "ok:7", "ok:7", "ok:7"},
      {"255", "ok:255", "ok:255", "ok:255", bad, "ok:255"},
      {"256", bad, "ok:256", "ok:256", bad, "ok:256"},
      {"65536", bad, bad, "ok:65536", bad, "ok:65536"},
      {"-1", bad, bad, bad, "ok:-1", "ok:-1"},
      {"-128", bad, bad, bad, "ok:-128", "ok:-128"},
      {"-129", bad, bad, bad, bad, "ok:-129"},
      {"-0", bad, bad, bad, "ok:0", "ok:0"},
      {"7.0", bad, bad, bad, bad, bad},
      {"1e2", bad, bad, bad, bad, bad},
      {"18446744073709551615", bad, bad, "ok:-1", bad, bad},
      {"18446744073709551616", bad, bad, bad, bad, bad},
      {"-9223372036854775808", bad, bad, bad, bad, "ok:-9223372036854775808"},
      {"-9223372036854775809", bad, bad, bad, bad, bad},
  };
  for (const Case& c : cases) {
    const Value v = num(c.text);
    EXPECT_EQ(outcome(read_u8(v)), c.u8) << c.text;
    EXPECT_EQ(outcome(read_u16(v)), c.u16) << c.text;
    EXPECT_EQ(outcome(read_u64(v)), c.u64) << c.text;  // u64 max shows as -1 through long long
    EXPECT_EQ(outcome(read_i8(v)), c.i8) << c.text;
    EXPECT_EQ(outcome(read_i64(v)), c.i64) << c.text;
  }
  EXPECT_EQ(*read_u32(num("4294967295")), 4294967295u);
  EXPECT_EQ(outcome(read_u32(num("4294967296"))), bad);
  EXPECT_EQ(*read_i16(num("-32768")), -32768);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so negating that
  // literal would give a wider type.
  EXPECT_EQ(*read_i32(num("-2147483648")), -2147483647 - 1);
}

TEST(JsonRead, WrongKindsNameWhatWasFoundAndWhatWasExpected) {
  auto doc = parse(R"([null, true, false, 5, "7", "a\"b\n", [], {}])");
  ASSERT_TRUE(doc);
  // A reference into doc, which therefore has to stay alive for the rest of the test.
  const Array& a = doc->as_array();
  EXPECT_EQ(read_u16(a[0]).error().message(), "invalid type: null, expected u16");
  EXPECT_EQ(read_u16(a[1]).error().message(), "invalid type: boolean `true`, expected u16");
  EXPECT_EQ(read_usize(a[2]).error().message(), "invalid type: boolean `false`, expected usize");
  EXPECT_EQ(read_string(a[3]).error().message(), "invalid type: number, expected a string");
  EXPECT_EQ(read_u16(a[4]).error().message(), "invalid type: string \"7\", expected u16");
  // The text found is quoted again with its escapes, so a newline in the value cannot break the
  // message over two lines.
  EXPECT_EQ(read_bool(a[5]).error().message(), "invalid type: string \"a\\\"b\\n\", expected a boolean");
  EXPECT_EQ(read_f32(a[6]).error().message(), "invalid type: sequence, expected f32");
  EXPECT_EQ(read_string(a[7]).error().message(), "invalid type: map, expected a string");
  EXPECT_EQ(read_bool(a[3]).error().message(), "invalid type: number, expected a boolean");
  EXPECT_EQ(read_bool(a[4]).error().message(), "invalid type: string \"7\", expected a boolean");
  const ReadError e = read_i32(a[0]).error();
  EXPECT_EQ(e.failure, ReadFailure::InvalidType);
  EXPECT_EQ(e.found, "null");
  EXPECT_EQ(e.expected, "i32");
  EXPECT_EQ(*read_string(a[5]), "a\"b\n");
  EXPECT_TRUE(*read_bool(a[1]));
}

TEST(JsonRead, FloatsTakeAnyNumberAndOverflowToInfinity) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(*read_f32(num("120")), 120.0f);
  EXPECT_EQ(*read_f32(num("0.1")), 0.1f);
  EXPECT_EQ(*read_f32(num("1e39")), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*read_f32(num("-1e39")), -std::numeric_limits<float>::infinity());
  // This is the exact midpoint between the largest float and 2^128. The tie rounds to even, which
  // here means infinity.
  EXPECT_EQ(*read_f32(num("340282356779733661637539395458142568448")), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*read_f32(num("1e-50")), 0.0f);
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus survived the underflow.
  EXPECT_TRUE(std::signbit(*read_f32(num("-1e-50"))));
  EXPECT_EQ(*read_f32(num("1.4e-45")), std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(*read_f64(num("1e400")), kInf);
  // The exponent alone would fit, but the nine digits bring the value to about -1.2e309, below the
  // lowest double.
  EXPECT_EQ(*read_f64(num("-123456789e301")), -kInf);
  EXPECT_EQ(*read_f64(num("0.000001e-400")), 0.0);
  EXPECT_EQ(*read_f64(num("18446744073709551616")), 18446744073709551616.0);
  // The exponent itself is too large for 64 bits, so this must not wrap into a small or negative
  // one.
  EXPECT_EQ(*read_f64(num("1e99999999999999999999")), kInf);
}

TEST(JsonRead, HeldNumbersAreClassifiedByTheirText) {
  using C = HeldNumber::Class;
  struct Case {
    const char* text;
    C number_class;
  };
  // The class follows the spelling and not just the value: 1.5 is Float but 1.50 is Opaque, and
  // 1e20 is Float but 1E20 is Opaque. "-0" counts as Signed, and the first integer above the u64
  // range is Opaque.
  const Case cases[] = {
      {"5", C::Unsigned},   {"18446744073709551615", C::Unsigned}, {"-5", C::Signed}, {"-0", C::Signed},
      {"1.5", C::Float},    {"1.0", C::Float},  {"1e20", C::Float}, {"100000000000000000000", C::Float},
      {"0.0000001", C::Float}, {"1e-7", C::Float}, {"-2.5", C::Float},
      {"1.50", C::Opaque},  {"1e3", C::Opaque}, {"1E20", C::Opaque}, {"1e400", C::Opaque},
      {"18446744073709551616", C::Opaque}, {"0.1000000000000000055511151231257827", C::Opaque},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_number(c.text).number_class, c.number_class) << c.text;
}

TEST(JsonRead, HeldNumbersFailByTheirClass) {
  EXPECT_EQ(*read_u16(num("7"), Route::Held), 7);
  // An integer outside the width is an invalid value, while a floating point text is an invalid
  // type, even when it is a whole number like 1e20.
  EXPECT_EQ(read_u16(num("65536"), Route::Held).error().message(), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(read_u32(num("-1"), Route::Held).error().message(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_u16(num("7.5"), Route::Held).error().message(), "invalid type: floating point `7.5`, expected u16");
  EXPECT_EQ(read_u64(num("1e20"), Route::Held).error().message(), "invalid type: floating point `1e20`, expected u64");
  EXPECT_EQ(read_u16(num("1e2"), Route::Held).error().message(), "invalid type: map, expected u16");
  EXPECT_EQ(*read_i64(num("-5"), Route::Held), -5);
  EXPECT_EQ(read_string(num("5"), Route::Held).error().message(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_string(num("1.0"), Route::Held).error().message(), "invalid type: floating point `1.0`, expected a string");
  EXPECT_EQ(*read_f32(num("3"), Route::Held), 3.0f);
  EXPECT_EQ(*read_f64(num("-2.5"), Route::Held), -2.5);
  // 1e3 is classed as Opaque, and a held number of that class is reported as a map even to a
  // reader of floats, though the default route takes any number.
  EXPECT_EQ(read_f64(num("1e3"), Route::Held).error().message(), "invalid type: map, expected f64");
  EXPECT_EQ(read_bool(Value("x"), Route::Held).error().message(), "invalid type: string \"x\", expected a boolean");
}

}  // namespace
}  // namespace vesk::base::json
