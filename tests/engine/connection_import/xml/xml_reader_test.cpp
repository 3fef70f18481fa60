#include "engine/connection_import/xml/xml_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::engine::connection_import {
namespace {

std::string nested(std::size_t open, std::string_view inner) {
  std::string text;
  for (std::size_t i = 0; i < open; ++i) text += "<e>";
  text += inner;
  for (std::size_t i = 0; i < open; ++i) text += "</e>";
  return text;
}

std::string with_attributes(std::size_t count) {
  std::string text = "<a";
  for (std::size_t i = 0; i < count; ++i) text += " k" + std::to_string(i) + "='v'";
  return text + "/>";
}

std::string with_elements(std::size_t count) {
  std::string text = "<r>";
  for (std::size_t i = 1; i < count; ++i) text += "<c/>";
  return text + "</r>";
}

TEST(XmlReader, ReadsTheTree) {
  const auto root = parse_xml(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- first -->\n"
      "<data grt_format=\"2.0\" x:y='a&amp;b'> <c k=\"1\"/>t<![CDATA[&lt;]]><d>in</d > </data>\n<?pi?><!-- last "
      "-->\n\n");
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->name, "data");
  ASSERT_EQ(root->attributes.size(), 2u);
  EXPECT_EQ(root->attributes[1], (std::pair<std::string, std::string>{"x:y", "a&b"}));
  EXPECT_EQ(root->text, " t&lt; ");  // CDATA raw, white space kept
  ASSERT_EQ(root->children.size(), 2u);
  EXPECT_EQ(root->children[0].name, "c");
  EXPECT_EQ(root->children[1].text, "in");

  const auto spaced = parse_xml("<r> <c/> </r>");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->text, "  ");
  EXPECT_EQ(spaced->children.size(), 1u);

  const auto repeated = parse_xml("<a a='1'b='2' a=\"3\"/>");  // no space needed after a quote
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->attributes.size(), 3u);
  EXPECT_EQ(repeated->attributes[2].second, "3");

  for (const char* text : {"<a></a >", "<a></ a>", "<!--><a/>", "<?><a/>", "<a/>\n\n"})
    EXPECT_TRUE(parse_xml(text)) << text;
}

TEST(XmlReader, RefusesWithOneReason) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "the file has no root element"},
      {"\xEF\xBB\xBF", "the file has no root element"},
      {"<?xml version='1.0'?><!-- c -->  ", "the file has no root element"},
      {" \xEF\xBB\xBF<a/>", "text outside the root element"},
      {"<a/>x", "text outside the root element"},
      {"x<a/>", "text outside the root element"},
      {"<![CDATA[x]]><a/>", "text outside the root element"},
      {"<a><!-- open", "a comment is not closed"},
      {"<a><![CDATA[open", "a CDATA section is not closed"},
      {"<!DOCTYPE a><a/>", "a document type declaration is not accepted"},
      {"<a><!ENTITY x 'y'></a>", "a document type declaration is not accepted"},
      {"<?xml", "a processing instruction is not closed"},
      {"<a></a", "an end tag is not closed"},
      {"</a>", "an end tag has no start tag"},
      {"<a></A>", "an end tag does not match its start tag"},
      {"<a/><b/>", "more than one root element"},
      {"<a></a><b></b>", "more than one root element"},
      {"< a/>", "a tag has no name"},
      {"<", "a tag has no name"},
      {"<a k='v'", "a tag is not closed"},
      {"<a / >", "a tag is malformed"},
      {"<a ='1'/>", "an attribute has no name"},
      {"<a \"x\"/>", "an attribute has no name"},
      {"<a b/>", "an attribute has no value"},
      {"<a b", "an attribute has no value"},
      {"<a b=1/>", "an attribute value is not quoted"},
      {"<a b='1/>", "an attribute value is not closed"},
      {"<a>&nbsp;</a>", "an entity is not defined"},
      {"<a b='&#xD800;'/>", "an entity is not defined"},
      {"<a>&#x110000;</a>", "an entity is not defined"},
      {"<a>&#-1;</a>", "an entity is not defined"},
      {"<a>&#x;</a>", "an entity is not defined"},
      {"<a>&#12a;</a>", "an entity is not defined"},
      {"<a>&;</a>", "an entity is not defined"},
      {"<a>&abcdefghijk;</a>", "a character reference is not closed"},
      {"<a>a & b</a>", "a character reference is not closed"},
      {"<a><b></b>", "an element is not closed"},
  };
  for (const auto& c : cases) {
    const auto result = parse_xml(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
}

TEST(XmlReader, DecodesEntitiesAndReferences) {
  EXPECT_EQ(decode_xml_entities("&lt;&#65;&#x42;&#X43;&#+68;&gt;&quot;&apos;&amp;"), "<ABCD>\"'&");
  EXPECT_EQ(decode_xml_entities("&#x10FFFF;&#233;"), "\xF4\x8F\xBF\xBF\xC3\xA9");
  EXPECT_EQ(decode_xml_entities("&#0;"), std::string(1, '\0'));
  EXPECT_EQ(decode_xml_entities("&#x0000000041;").error(), "a character reference is not closed");  // 11 bytes
  EXPECT_EQ(decode_xml_entities("&#x00000041;"), "A");                                              // 10 bytes
  EXPECT_EQ(decode_xml_entities("no references"), "no references");
}

TEST(XmlReader, LimitsHoldAtTheBoundAndRefuseOnePast) {
  struct Case {
    std::string text;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {nested(64, ""), ""},
      {nested(64, "<leaf/>"), ""},  // an empty-element tag is not held open
      {nested(65, ""), "the file is nested too deeply"},
      {with_attributes(64), ""},
      {with_attributes(65), "a tag has too many attributes"},
      {with_elements(200'000), ""},
      {with_elements(200'001), "the file has too many elements"},
      {"<a>&abcdefghij;</a>", "an entity is not defined"},  // 10 bytes: looked up, not cut off
  };
  for (const auto& c : cases) {
    const auto result = parse_xml(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.text.substr(0, 80) << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.text.substr(0, 80);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace vesk::engine::connection_import
