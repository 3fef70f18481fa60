#include "engine/connection_import/property_list.h"

#include "engine/connection_import/binary_plist.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine::connection_import {
namespace {

using Kind = PlistValue::Kind;

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// A binary list as libplist writes it from XML, the way the tools' files
// are made.
std::string to_binary(std::string_view xml) {
  plist_t plist = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &plist);
  if (plist == nullptr) return {};
  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(plist, &bin, &length);
  plist_free(plist);
  std::string out(bin, length);
  std::free(bin);
  return out;
}

// A hand-made binary list: objects given as their encoded bytes, one-byte
// references, object 0 on top.
std::string binary_of(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<std::size_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const std::size_t table = out.size();
  const std::size_t width = table > 0xFFFF ? 4 : table > 0xFF ? 2 : 1;
  for (std::size_t offset : offsets)
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<char>((offset >> (8 * i)) & 0xFF));
  std::string trailer(32, '\0');
  trailer[6] = static_cast<char>(width);
  trailer[7] = 1;
  trailer[15] = static_cast<char>(objects.size());
  trailer[23] = 0;
  for (int i = 0; i < 8; ++i) trailer[31 - i] = static_cast<char>((table >> (8 * i)) & 0xFF);
  return out + trailer;
}

std::string array_of(std::vector<unsigned char> refs) {
  std::string object(1, static_cast<char>(0xA0 | refs.size()));
  for (unsigned char r : refs) object.push_back(static_cast<char>(r));
  return object;
}

std::string nested_arrays(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "<array>";
  for (std::size_t i = 0; i < levels; ++i) text += "</array>";
  return text;
}

TEST(PropertyList, ReadsAnXmlListIntoItsTree) {
  const std::string xml = std::string(kHeader) +
                          "<dict>\n\t<key>Name</key>\n\t<string> a </string>\n\t<key>Port</key><integer> 42 </integer>"
                          "<key>a&amp;lt;b</key><real>1e3</real><key>On</key><true/><key>Pw</key><data>AAE=</data>"
                          "<key>List</key><array><string/><data/><false/></array><key>Name</key><string>second</string>"
                          "</dict>\n</plist>\n";
  const auto value = read_property_list(xml);
  ASSERT_TRUE(value);
  ASSERT_EQ(value->kind, Kind::Dict);
  ASSERT_EQ(value->entries.size(), 7u);
  EXPECT_EQ(value->entries[0].second.text, " a ");
  EXPECT_EQ(value->entries[1].second.integer, 42);
  EXPECT_EQ(value->entries[2].first, "a&lt;b");  // "&amp;" goes last
  EXPECT_EQ(value->entries[2].second.real, 1000.0);
  EXPECT_TRUE(value->entries[3].second.boolean);
  EXPECT_EQ(value->entries[4].second.kind, Kind::Other);
  EXPECT_EQ(value->entries[4].second.text, "AAE=");
  const auto& list = value->entries[5].second.items;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].kind, Kind::String);
  EXPECT_EQ(list[1].text, "data");
  EXPECT_FALSE(list[2].boolean);

  const std::string_view names[] = {"Missing", "Name", "Port"};
  const PlistValue* name = plist_dict_get(*value, names, 3);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text, " a ");  // the first entry of a repeated key
  EXPECT_EQ(plist_dict_get(*value, names, 1), nullptr);
  EXPECT_EQ(plist_dict_get(list[0], names, 3), nullptr);

  // No plist tag, and whatever follows the value, are fine.
  EXPECT_TRUE(read_property_list("<?xml version=\"1.0\"?><dict></dict><dict><key>"));
}

TEST(PropertyList, ValueShapes) {
  struct Case {
    std::string_view text;
    bool read;
  };
  const Case cases[] = {
      {"<integer>4.2</integer>", false},
      {"<integer></integer>", false},
      {"<integer>+-4</integer>", false},
      {"<integer>99999999999999999999</integer>", false},
      {"<integer>-9223372036854775808</integer>", true},
      {"<real>inf</real>", true},
      {"<real>NaN</real>", true},
      {"<real>1.5x</real>", false},
      {"<dict><!-- c --><key>a</key><string/></dict>", false},
      {"<dict><key/><string/></dict>", false},
      {"<dict><key>a</key></dict>", false},
      {"<string>open", false},
      {"<string attr='1'>x</string>", false},
      {"<unknown>x</unknown>", false},
      {"<>", false},
      {"text", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_plist_value(c.text, 0).has_value(), c.read) << c.text;
  EXPECT_EQ(unescape_plist_text("&lt;&gt;&quot;&apos;&amp;&#65;"), "<>\"'&&#65;");
}

TEST(PropertyList, NestingStopsAtItsLimit) {
  EXPECT_TRUE(read_property_list(nested_arrays(25)));
  EXPECT_FALSE(read_property_list(nested_arrays(26)));
}

TEST(PropertyList, EntityDeclarationsAreRefusedAnywhere) {
  EXPECT_FALSE(read_property_list("<!DOCTYPE plist [<!ENTITY x \"y\">]><plist><string>&x;</string></plist>"));
  EXPECT_FALSE(read_property_list("<plist><string>a</string><!-- <!ENTITY --></plist>"));
}

TEST(PropertyList, BinaryListsAreConvertedInProcess) {
  const std::string binary =
      to_binary(std::string(kHeader) +
                "<dict><key>Favorites</key><array><dict><key>host</key><string>db &amp; "
                "co</string><key>port</key><integer>3306</integer></dict></array></dict></plist>");
  ASSERT_TRUE(binary.starts_with("bplist00"));
  const auto value = read_property_list(binary);
  ASSERT_TRUE(value);
  const std::string_view key[] = {"Favorites"};
  const PlistValue* favorites = plist_dict_get(*value, key, 1);
  ASSERT_TRUE(favorites && favorites->items.size() == 1);
  ASSERT_EQ(favorites->items[0].entries.size(), 2u);
  EXPECT_EQ(favorites->items[0].entries[0].second.text, "db & co");
  EXPECT_EQ(favorites->items[0].entries[1].second.integer, 3306);

  // The nesting limit holds for binary lists too.
  EXPECT_TRUE(read_property_list(to_binary(std::string(kHeader) + nested_arrays(25) + "</plist>")));
  EXPECT_FALSE(read_property_list(to_binary(std::string(kHeader) + nested_arrays(26) + "</plist>")));
}

// An ASCII string object of `size` bytes.
std::string ascii_string(std::size_t size) {
  std::string object = "\x5F\x12";
  for (int i = 3; i >= 0; --i) object.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  return object + std::string(size, 'a');
}

TEST(PropertyList, ConvertedTextIsCappedAtEightMebibytes) {
  // One 1 MiB string shared by every slot: a small file that converts to
  // seven or nine copies of it.
  const auto copies = [](unsigned char n) {
    return binary_of({array_of(std::vector<unsigned char>(n, 1)), ascii_string(1u << 20)});
  };
  const auto seven = read_property_list(copies(7));
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->items.size(), 7u);
  EXPECT_EQ(seven->items[6].text.size(), 1u << 20);
  EXPECT_FALSE(read_property_list(copies(9)));
}

// An array of any length, its count in the extended form.
std::string long_array_of(const std::vector<unsigned char>& refs) {
  std::string object = "\xAF\x12";
  for (int i = 3; i >= 0; --i) object.push_back(static_cast<char>((refs.size() >> (8 * i)) & 0xFF));
  for (unsigned char r : refs) object.push_back(static_cast<char>(r));
  return object;
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(PropertyList, ConversionBoundCoversWhatLibplistWrites) {
  // Shapes the tools write, and the texts that grow most as XML: escapes,
  // characters outside ASCII (stored as UTF-16), data, deep nesting.
  const std::string many_entries = [] {
    std::string body = "<array>";
    for (int i = 0; i < 300; ++i)
      body += "<dict><key>Name</key><string>db " + std::to_string(i) +
              "</string><key>Port</key><integer>-9223372036854775807</integer><key>On</key><true/>"
              "<key>Ratio</key><real>-1.2345678901234567e-300</real><key>When</key><date>2024-01-02T03:04:05Z</date>"
              "</dict>";
    return body + "</array>";
  }();
  const std::vector<std::string> bodies = {
      "<string>plain</string>",
      "<string>" + repeated("&amp;", 5000) + repeated("&lt;", 5000) + "</string>",
      "<string>" + std::string(3000, 'a') + "\xE2\x82\xAC\xC3\xA9&gt;</string>",
      "<array><data>" + std::string(40000, 'A') + "</data><data></data></array>",
      nested_arrays(24),
      "<dict><key>a&amp;b</key><array><dict><key>k</key><data>AAECAwQF</data></dict></array></dict>",
      many_entries,
  };
  for (const std::string& body : bodies) {
    const std::string binary = to_binary(std::string(kHeader) + body + "</plist>");
    ASSERT_TRUE(binary.starts_with("bplist00")) << body.substr(0, 60);
    plist_t plist = nullptr;
    plist_from_bin(binary.data(), static_cast<std::uint32_t>(binary.size()), &plist);
    ASSERT_NE(plist, nullptr);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(plist, &xml, &length);
    plist_free(plist);
    plist_to_xml_free(xml);

    const auto bound = binary_plist_converted_bound(binary);
    ASSERT_TRUE(bound) << body.substr(0, 60);
    EXPECT_GE(*bound, length) << body.substr(0, 60);
    // Close enough that a list well under the cap is never refused.
    EXPECT_LE(*bound, 3 * std::uint64_t{length} + 512) << body.substr(0, 60);
  }
}

TEST(PropertyList, FanOutIsRefusedBeforeItIsBuilt) {
  // A 4 MiB string behind 2,000 references: 8 GB once copied out, from a
  // file of 4 MiB and 2,001 nodes. Refused from its object table.
  const std::string fan_out = binary_of({long_array_of(std::vector<unsigned char>(2000, 1)), ascii_string(4u << 20)});
  EXPECT_FALSE(binary_plist_converted_bound(fan_out));
  EXPECT_FALSE(binary_plist_to_xml(fan_out));
  EXPECT_FALSE(read_property_list(fan_out));

  // The same string reached by two references through each of three
  // levels of arrays is reached eight times: refused, where one level of
  // two is not.
  const std::string mib = ascii_string(1u << 20);
  EXPECT_TRUE(binary_plist_converted_bound(binary_of({array_of({1, 1}), mib})));
  EXPECT_FALSE(binary_plist_converted_bound(binary_of({array_of({1, 1}), array_of({2, 2}), array_of({3, 3}), mib})));

  // Escapes count at every reference too: 1.5 MiB of "&" is 7.5 MiB once
  // written, so two references are too many.
  std::string ampersands = "\x5F\x12";
  const std::size_t size = 3u << 19;
  for (int i = 3; i >= 0; --i) ampersands.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  ampersands += std::string(size, '&');
  EXPECT_TRUE(binary_plist_converted_bound(binary_of({array_of({1}), ampersands})));
  EXPECT_FALSE(binary_plist_converted_bound(binary_of({array_of({1, 1}), ampersands})));
}

TEST(PropertyList, HostileOrBrokenBinaryListsGiveNothing) {
  // An array that holds itself, and 23 levels of arrays whose two slots
  // share one object (16 million nodes once copied out): libplist would
  // recurse without end or copy without bound.
  const std::string self = binary_of({array_of({0})});
  std::vector<std::string> diamonds;
  for (unsigned char i = 0; i < 23; ++i)
    diamonds.push_back(array_of({static_cast<unsigned char>(i + 1), static_cast<unsigned char>(i + 1)}));
  diamonds.push_back(std::string(1, '\x09'));  // true
  const std::string shallow = binary_of({array_of({1, 1, 1}), std::string(1, '\x09')});
  std::string cut = shallow;
  cut[cut.size() - 1] = 60;  // the offset table past the end

  EXPECT_FALSE(read_property_list(self));
  EXPECT_FALSE(read_property_list(binary_of(diamonds)));
  EXPECT_FALSE(read_property_list(cut));
  EXPECT_FALSE(read_property_list("bplist00 but nothing else"));
  EXPECT_FALSE(read_property_list("bplist"));
  const auto fine = read_property_list(shallow);
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->items.size(), 3u);
}

}  // namespace
}  // namespace vesk::engine::connection_import
