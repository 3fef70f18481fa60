// The listed methods, the shown keys and the three final texts.

#include "server/params/failure_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "server/params/reader_messages.h"

namespace vesk::server::params {
namespace {

using Kind = Segment::Kind;

// Sets make the golden file's line order free and fold a line repeated within a section into one
// entry.
struct Lists {
  std::set<std::string> methods;
  std::set<std::string> keys;
};

// A header line switches which set the following lines go into, and lines before the first header
// are dropped. If the file can't be opened, both sets come back empty, and the size checks in the
// test report it.
Lists golden_lists() {
  std::ifstream in(VESK_SOURCE_DIR "/tests/server/params/listed_methods_and_shown_keys.txt");
  Lists lists;
  std::set<std::string>* into = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Headers are compared as whole lines, so one with a trailing space would be stored as an
    // ordinary entry of the section before it.
    if (line == "[listed methods]") {
      into = &lists.methods;
    } else if (line == "[shown path keys]") {
      into = &lists.keys;
    } else if (into) {
      into->insert(line);
    }
  }
  return lists;
}

TEST(ParamsFailureText, ListsMatchTheGoldenFile) {
  const Lists golden = golden_lists();
  // The counts are fixed here as well as in the golden file, so adding a method or key means
  // changing both. ASSERT stops the test before an unread file fills the output with differences.
  ASSERT_EQ(golden.methods.size(), 53u);
  ASSERT_EQ(golden.keys.size(), 134u);

  const std::set<std::string> methods(listed_params_methods().begin(), listed_params_methods().end());
  const std::set<std::string> keys(shown_path_keys().begin(), shown_path_keys().end());
  EXPECT_EQ(methods, golden.methods);
  EXPECT_EQ(keys, golden.keys);
  // The sets above hide repeats: 54 entries with one name twice still make a set of 53. Comparing
  // the raw length finds that.
  EXPECT_EQ(listed_params_methods().size(), golden.methods.size()) << "a listed method appears twice";
  EXPECT_EQ(shown_path_keys().size(), golden.keys.size()) << "a shown key appears twice";

  for (const std::string& m : golden.methods) EXPECT_TRUE(is_listed_params_method(m)) << m;
  for (const std::string& k : golden.keys) EXPECT_TRUE(is_shown_path_key(k)) << k;
  // Whole names, case included.
  for (const char* m : {"", "runquery", "runQuery ", "runQ", "getChanges", "importableConnectionsX"}) {
    // The names tried are empty, in the wrong case, with a trailing space, cut short, unlisted,
    // and with a letter added.
    EXPECT_FALSE(is_listed_params_method(m)) << m;
  }
  for (const char* k : {"Name", "databaseLabels", "names", ""}) EXPECT_FALSE(is_shown_path_key(k)) << k;
}

// Segments are filled by position as kind, text and number; a key leaves the number at 0 and an
// index leaves the text empty.
Segment key(const char* k) { return Segment{Kind::Key, k, 0}; }
Segment index(std::size_t i) { return Segment{Kind::Index, {}, i}; }

TEST(ParamsFailureText, PathTexts) {
  const std::string shape = "Bad params for saveConnection: the params are missing a field or have the wrong shape";
  const auto shown = [](const char* path) {
    return "Bad params for saveConnection: `" + std::string(path) + "` is missing, unknown or has the wrong type";
  };
  struct PathCase {
    FailingPath path;
    std::string expected;
  };
  // Keys are joined with dots and indexes go in brackets, up to the first segment that can't be
  // shown. `connection`, `databaseLabels`, `env` stops at `connection`; with `databaseLabels`
  // first nothing is left, so the general shape sentence is used. Choice and Other segments end
  // the text too, even when a key that can be shown follows.
  const PathCase cases[] = {
      {{}, shape},
      {{key("connection"), key("spec"), key("port")}, shown("connection.spec.port")},
      {{key("items"), index(2), key("id")}, shown("items[2].id")},
      {{index(1)}, shown("[1]")},
      {{index(0), index(3), key("name")}, shown("[0][3].name")},
      {{key("databaseLabels"), index(0), key("env")}, shape},
      {{key("connection"), key("databaseLabels"), key("env")}, shown("connection")},
      {{key("format"), Segment{Kind::Choice, "csv", 0}}, shown("format")},
      {{key("format"), Segment{Kind::Other, {}, 0}, key("name")}, shown("format")},
  };
  for (const PathCase& c : cases) EXPECT_EQ(bad_params_message("saveConnection", c.path), c.expected);

  // The form follows the method; a listed method never shows the reader message.
  const Failure failure{"invalid type: string \"hunter2\", expected u16", {key("password")}};
  // The reader message quotes the sent value. It is passed on for getChanges, while the
  // testConnection text is built from the path alone.
  EXPECT_EQ(params_failure_text("getChanges", failure),
            "Bad params for getChanges: invalid type: string \"hunter2\", expected u16");
  EXPECT_EQ(params_failure_text("testConnection", failure),
            "Bad params for testConnection: `password` is missing, unknown or has the wrong type");
}

// The wording depends on the count: a bare name, two joined by "or", or a "one of" list for three.
// The noun follows the number as well, as in 1 element and 2 elements.
TEST(ParamsFailureText, NameLists) {
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"sql", "csv"};
  const std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(name_list(one), "`a`");
  EXPECT_EQ(name_list(two), "`sql` or `csv`");
  EXPECT_EQ(name_list(three), "one of `a`, `b`, `c`");
  EXPECT_EQ(struct_with_count("struct ConnParams", 1), "struct ConnParams with 1 element");
  EXPECT_EQ(elements_in_sequence(2), "2 elements in sequence");
}

}  // namespace
}  // namespace vesk::server::params
