/*
 * Tests the checks an archive must pass before any entry is read, and the limit on reading one
 * entry. open_safe_zip_archive returns either an archive or the message of the rule that was
 * broken, and read_entry then takes an entry index and a byte limit. The archives are built in
 * memory; some are patched afterwards so that a name or a declared size no longer matches what was
 * packed.
 */
#include "engine/connection_import/safe_zip_archive.h"

#include <gtest/gtest.h>

#include "engine/connection_import/zip_test_support.h"

namespace vesk::engine::connection_import {
namespace {

using import_test::declare_size;
using import_test::make_zip;
using import_test::rename_entry;
using import_test::ZipEntry;

// Returns an empty string when the archive opens after all, so error() is not called on a success
// and the caller's comparison with a message fails too.
std::string refusal(const std::string& bytes) {
  auto archive = open_safe_zip_archive(bytes);
  EXPECT_FALSE(archive);
  return archive ? std::string() : archive.error();
}

TEST(SafeZipArchive, ListsTheNamesOfAnArchiveThatKeepsTheRules) {
  // A "." component is allowed, and the name is listed as written, not normalised.
  const std::string bytes = make_zip({{"connections.jsonl", "{}\n"}, {"sub/./dbvis.xml", "<x/>"}, {"empty", ""}});
  auto archive = open_safe_zip_archive(bytes);
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(archive->names(), (std::vector<std::string>{"connections.jsonl", "sub/./dbvis.xml", "empty"}));
  // The limit is inclusive: the entry is exactly 3 bytes long and is read whole.
  auto content = archive->read_entry(0, 3);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "{}\n");
}

TEST(SafeZipArchive, RefusesEachUnsafeArchiveWithItsRule) {
  // One entry above the limit; the 512 entries below sit exactly on it and must open. Storing them
  // uncompressed keeps the ratio rule out of the result.
  std::vector<ZipEntry> crowd;
  for (int i = 0; i < 513; ++i) crowd.push_back({"f" + std::to_string(i), "x", ZIP_CM_STORE});
  std::vector<ZipEntry> full;
  for (int i = 0; i < 512; ++i) full.push_back({"f" + std::to_string(i), "x", ZIP_CM_STORE});

  // 16 MiB of zeros deflates to very little, which trips the ratio rule while staying well below
  // the 70,000,000 bytes used for the total.
  const std::string bomb_content(16u << 20, '\0');
  std::string expanding = make_zip({{"a", "tiny"}, {"b", "tiny"}});
  // The entry still holds four bytes, so this refusal rests on the declared sizes alone, before
  // anything is inflated.
  declare_size(expanding, "b", 70'000'000);

  std::string escape = make_zip({{"a_[31m", "x"}});
  // The replacement is as long as the name it overwrites, 6 bytes here and 3 for the C1 case, so
  // lengths and offsets recorded in the archive stay valid.
  rename_entry(escape, "a_[31m", "a\x1b[31m");
  std::string c1 = make_zip({{"a__", "x"}});
  rename_entry(c1, "a__", "a\xc2\x85");

  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"not an archive", "PK\x03\x04 but nothing more", "The archive could not be opened"},
      {"513 entries", make_zip(crowd), "The archive has too many files"},
      {"a climbing name", make_zip({{"ok", "x"}, {"../x", "x"}}), "The archive has an unsafe file name"},
      {"a climbing folder", make_zip({{"a/../../x", "x"}}), "The archive has an unsafe file name"},
      {"an absolute name", make_zip({{"/etc/passwd", "x"}}), "The archive has an unsafe file name"},
      {"a backslash", make_zip({{"a\\b", "x"}}), "The archive has an unsafe file name"},
      {"a control character", escape, "The archive has an unsafe file name"},
      {"a C1 control", c1, "The archive has an unsafe file name"},
      {"a link", make_zip({{"connections.jsonl", "/etc/passwd", ZIP_CM_STORE, true}}), "The archive holds a link"},
      {"too much in all", expanding, "The archive expands beyond the safe limit"},
      {"a ratio bomb", make_zip({{"bomb", bomb_content}}), "The archive has an unsafe compression ratio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.bytes), c.message);
  }
  EXPECT_TRUE(open_safe_zip_archive(make_zip(full)));
}

TEST(SafeZipArchive, AnEntryIsReadToItsLimitWhateverItsHeaderSays) {
  const std::string content(100'000, 'a');
  std::string bytes = make_zip({{"big", content}});
  {
    auto archive = open_safe_zip_archive(bytes);
    ASSERT_TRUE(archive);
    // One byte short of the content is refused outright; no shortened text is returned.
    EXPECT_EQ(archive->read_entry(0, 99'999).error(), ZipEntryFailure::too_large);
    EXPECT_EQ(archive->read_entry(0, 100'000).value(), content);
  }
  // Claims 10 bytes and inflates to far more: only the limit and one byte
  // come out before it is refused.
  declare_size(bytes, "big", 10);
  // Opening succeeds because the false size breaks none of the opening rules, which leaves the
  // catch to read_entry.
  auto archive = open_safe_zip_archive(bytes);
  ASSERT_TRUE(archive) << archive.error();
  const auto read = archive->read_entry(0, 1000);
  ASSERT_FALSE(read);
  // Which failure is reported is left open; it must only come from reading the entry, not from
  // opening it.
  EXPECT_NE(read.error(), ZipEntryFailure::cannot_open);
}

}  // namespace
}  // namespace vesk::engine::connection_import
