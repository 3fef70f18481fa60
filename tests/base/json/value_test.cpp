/*
 * Exercises Value, Array and Object without the parser. Numbers are held as text, so the checks
 * compare number_text() and equality follows the spelling. Objects keep insertion order and look
 * keys up either linearly or through a hash index, so the object tests run at sizes on both sides
 * of that switch, with replacing, copying, clearing and removal in between.
 */
#include "base/json/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace vesk::base::json {
namespace {

TEST(JsonValue, ScalarsKeepTheirKindAndText) {
  EXPECT_TRUE(Value().is_null());
  EXPECT_TRUE(Value(nullptr).is_null());
  EXPECT_EQ(Value(true).as_bool(), true);
  EXPECT_EQ(Value(false).as_bool(), false);
  EXPECT_EQ(Value(std::numeric_limits<std::int64_t>::min()).number_text(), "-9223372036854775808");
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).number_text(), "18446744073709551615");
  EXPECT_EQ(Value(std::uint8_t{255}).number_text(), "255");
  EXPECT_EQ(Value(14.0).number_text(), "14.0");
  // The float is formatted at its own width; widened to double first, it would read
  // 0.10000000149011612.
  EXPECT_EQ(Value(0.1f).number_text(), "0.1");
  EXPECT_TRUE(Value(std::nan("")).is_null());
  EXPECT_TRUE(Value(-std::numeric_limits<float>::infinity()).is_null());
  // Texts around the inline limit of 14 bytes.
  for (std::size_t n : {0u, 1u, 13u, 14u, 15u, 100u}) {
    const std::string text(n, 'x');
    Value v(text);
    EXPECT_EQ(v.as_string(), text);
    Value copy = v;
    Value moved = std::move(v);
    // Checked after v has been moved from, so the copy must hold its own text and not lean on v.
    EXPECT_EQ(copy.as_string(), text);
    EXPECT_EQ(moved, copy);
  }
}

TEST(JsonValue, NumberFromTextAcceptsOnlyJsonNumbers) {
  for (const char* ok : {"0", "-0", "12", "1.5e-3", "1E+2", "123456789012345678901234567890"}) {
    auto v = Value::number(ok);
    ASSERT_TRUE(v.has_value()) << ok;
    EXPECT_EQ(v->number_text(), ok);
  }
  // Each entry breaks one rule of the JSON number grammar, such as a leading zero, a bare point or
  // an exponent without digits.
  for (const char* bad : {"", "-", "01", "1.", ".5", "+1", "1e", "1e+", "NaN", "Infinity", "1 ", "0x10"}) {
    EXPECT_FALSE(Value::number(bad).has_value()) << bad;
  }
}

TEST(JsonObject, SetReplacesInPlaceAndAppendsNewKeys) {
  Object o{{"b", 1}, {"a", 2}};
  o.set("c", 3);
  o.set("b", "replaced");
  std::string order;
  for (const Member& m : o) order += m.key();
  // "b" was set again after "c" was added, yet keeps its first place.
  EXPECT_EQ(order, "bac");
  EXPECT_EQ(o.find("b")->as_string(), "replaced");
  EXPECT_EQ(o.find("missing"), nullptr);
  // Replacing through set is not a repeated key; the mark is not raised by it.
  EXPECT_FALSE(o.has_repeated_key());
}

TEST(JsonObject, LargeObjectsFindEveryKeyAfterGrowing) {
  // Past the size where objects switch to a hash index, and through several
  // regrowths of it.
  Object o;
  for (int i = 0; i < 1000; ++i) o.set("key" + std::to_string(i), i);
  for (int i = 0; i < 1000; i += 7) o.set("key" + std::to_string(i), -i);
  ASSERT_EQ(o.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    const Value* v = o.find("key" + std::to_string(i));
    ASSERT_NE(v, nullptr) << i;
    // Multiples of 7 were overwritten with their negative: 14 reads "-14". For 0 the negated int
    // is still 0, so no "-0" appears.
    EXPECT_EQ(v->number_text(), std::to_string(i % 7 == 0 ? -i : i));
  }
  EXPECT_EQ(o.begin()[999].key(), "key999");
  Object copy = o;
  EXPECT_EQ(copy, o);
  EXPECT_NE(copy.find("key500"), nullptr);
  copy.clear();
  EXPECT_TRUE(copy.empty());
  // clear() has to empty the lookup as well as the members, or a stale entry could still lead to
  // key500.
  EXPECT_EQ(copy.find("key500"), nullptr);
  copy.set("again", true);
  EXPECT_TRUE(copy.find("again")->as_bool());
}

TEST(JsonObject, SwapRemoveMovesTheLastMemberIntoTheGap) {
  // Small objects search linearly, large ones through the hash index; both
  // must still find every member after the move.
  for (const int count : {4, 40}) {
    Object o;
    for (int i = 0; i < count; ++i) o.set("k" + std::to_string(i), i);
    auto taken = o.swap_remove("k1");
    ASSERT_TRUE(taken) << count;
    EXPECT_EQ(taken->number_text(), "1");
    ASSERT_EQ(o.size(), static_cast<std::size_t>(count - 1));
    // The last member takes over slot 1: with four members the order becomes k0, k3, k2.
    EXPECT_EQ(o.begin()[1].key(), "k" + std::to_string(count - 1));
    EXPECT_EQ(o.find("k1"), nullptr);
    for (int i = 0; i < count; ++i) {
      if (i != 1) { EXPECT_NE(o.find("k" + std::to_string(i)), nullptr) << count << " k" << i; }
    }
    EXPECT_FALSE(o.swap_remove("k1"));
    // The last member itself leaves no gap.
    const std::string last = std::string(o.begin()[o.size() - 1].key());
    // The key was copied into a string first, because the member it came from goes away here.
    EXPECT_TRUE(o.swap_remove(last));
    EXPECT_EQ(o.find(last), nullptr);
    o.set("new", true);
    EXPECT_EQ(o.begin()[o.size() - 1].key(), "new");
  }
}

TEST(JsonArray, GrowsCopiesAndCompares) {
  Array a;
  // Element i is a text of i letters, so the array grows while holding both inline and heap texts.
  for (int i = 0; i < 100; ++i) a.push_back(Value(std::string(i, 'a')));
  a.push_back(Array{1, "two", Object{{"three", 3}}});
  Array copy = a;
  EXPECT_EQ(copy, a);
  copy.pop_back();
  EXPECT_NE(copy, a);
  EXPECT_EQ(a.back().as_array()[2].as_object().find("three")->number_text(), "3");
  EXPECT_EQ(a[99].as_string().size(), 99u);
}

TEST(JsonValue, EqualityComparesNumbersByText) {
  EXPECT_EQ(Value(Array{1, "x", nullptr}), Value(Array{1, "x", nullptr}));
  EXPECT_NE(*Value::number("1.0"), *Value::number("1"));
  // Member order counts in equality: the same pairs in another order are not equal.
  EXPECT_NE(Value(Object{{"a", 1}, {"b", 2}}), Value(Object{{"b", 2}, {"a", 1}}));
  EXPECT_NE(Value("1"), Value(1));
}

}  // namespace
}  // namespace vesk::base::json
