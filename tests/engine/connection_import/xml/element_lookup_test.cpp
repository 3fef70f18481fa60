#include "engine/connection_import/xml/element_lookup.h"

#include <gtest/gtest.h>

#include "engine/connection_import/xml/xml_reader.h"

namespace vesk::engine::connection_import {
namespace {

TEST(ElementLookup, FirstNamedChildDecidesAndIsTrimmed) {
  const auto root = parse_xml(
      "<r><user-name>  </user-name><user-name>alice</user-name><Host>x</Host><host>\n  db.local \n</host></r>");
  ASSERT_TRUE(root);
  EXPECT_EQ(lookup_import_field(root->children, "user-name"), std::nullopt);
  EXPECT_EQ(lookup_import_field(root->children, "host"), "db.local");
  EXPECT_EQ(lookup_import_field(root->children, "HOST"), std::nullopt);
  EXPECT_EQ(lookup_import_field(root->children, "port"), std::nullopt);
}

TEST(ElementLookup, CollectsInDocumentOrderWithoutRecursing) {
  const auto root = parse_xml("<A><A><A/><x/></A><B/><A/></A>");
  ASSERT_TRUE(root);
  std::vector<std::string> seen;
  const auto all = collect_matching_nodes(*root, [&](const XmlElement& e) {
    seen.push_back(e.name);
    return e.name != "x";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "A", "A", "x", "B", "A"}));
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], &*root);
  EXPECT_EQ(all[1], &root->children[0]);
  EXPECT_EQ(all[2], &root->children[0].children[0]);
  EXPECT_EQ(all[3], &root->children[1]);

  const std::string wanted = "B";
  const auto named = collect_matching_nodes<std::string>(
      *root, wanted, [](const std::string& name, const XmlElement& e) { return e.name == name; });
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0], &root->children[1]);
  EXPECT_TRUE(collect_matching_nodes(*root, [](const XmlElement&) { return false; }).empty());
}

}  // namespace
}  // namespace vesk::engine::connection_import
