/*
 * Checks percent decoding and encoding, and that decoding undoes encoding. Decoding is lenient: a
 * percent sign without two hex digits stays as it is, and a plus sign is not a space.
 */
#include "engine/connections/percent_encoding.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

TEST(PercentEncoding, DecodeKeepsWhatIsNotAnEscape) {
  // In %%41 the first percent sign stays and the second starts an escape, which gives %A.
  const std::pair<const char*, const char*> cases[] = {
      {"a%20b", "a b"},   {"%2f%2F", "//"}, {"a+b", "a+b"},       {"100%", "100%"},      {"%4", "%4"},
      {"%zz%41", "%zzA"}, {"%%41", "%A"},   {"%C3%A9", "\u00e9"}, {"%FFok", "\uFFFDok"},  // an invalid byte becomes the
                                                                                          // replacement character
      {"", ""},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(percent_decode(text), decoded) << text;
}

TEST(PercentEncoding, EncodeKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percent_encode_component("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode_component(" /@:?&=#%+"), "%20%2F%40%3A%3F%26%3D%23%25%2B");
  EXPECT_EQ(percent_encode_component("\u00e9"), "%C3%A9");
  // The explicit length keeps the zero byte, where a plain C string would end.
  EXPECT_EQ(percent_encode_component(std::string("a\0b", 3)), "a%00b");
  for (const char* text : {"a%2540b", "p@ss w:rd", "\u00e9t\u00e9/%", ""}) {
    EXPECT_EQ(percent_decode(percent_encode_component(text)), text);
  }
}

}  // namespace
}  // namespace vesk::engine
