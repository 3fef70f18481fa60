/*
 * Writes and reads keymap files in a temporary folder and compares the bytes, the parsed keymap
 * and the reported error with exact expectations. Reading is lenient: damaged, oversized, missing
 * or special files give an empty keymap instead of an error. Writing is strict: it goes through a
 * temporary file that is renamed into place, so a refused or failed write leaves the old contents
 * alone. Several tests place a link, a folder or a pipe at one of those two names first, to pin
 * down what happens to it.
 */
#include "engine/shell/keymap/keymap_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// folder and nothing left at path() reaches the next one.
class KeymapFileTest : public ::testing::Test {
 protected:
  fs::path path() const { return keymap_path(dir_.path()); }
  // Replaces whatever text is at path(), so a loop can feed one case after another through the
  // real file reader.
  Keymap read_text(std::string_view text) {
    test::write_file(path(), text);
    return read_keymap(path());
  }
  // The process id in the name can be computed here because the writer runs in this same process.
  // The name must match the writer's own: if the two drift apart, the checks that nothing is left
  // at this path pass without testing anything.
  fs::path temp_path() const { return dir_.path() / (".keymap.vesk-" + std::to_string(::getpid()) + ".part"); }

  test::TempDir dir_;
};

// A text of exactly `size` bytes holding one valid member, padded with
// blanks after the object.
std::string padded_keymap(std::size_t size) {
  std::string text = R"({"QuickOpen": ["cmd-j"]})";
  // The object itself takes 24 bytes; a smaller size would cut it short instead of padding it.
  text.resize(size, ' ');
  return text;
}

TEST_F(KeymapFileTest, WrittenLayoutIsExact) {
  ASSERT_TRUE(write_keymap(path(), {}));
  EXPECT_EQ(test::read_file(path()), "{}");

  // ToggleSidebar is given first yet expected last, and the text ends at the brace with no
  // newline.
  const Keymap two{{"ToggleSidebar", {"cmd-shift-b"}}, {"QuickOpen", {"cmd-j"}}};
  ASSERT_TRUE(write_keymap(path(), two));
  EXPECT_EQ(test::read_file(path()),
            "{\n"
            "  \"QuickOpen\": [\n"
            "    \"cmd-j\"\n"
            "  ],\n"
            "  \"ToggleSidebar\": [\n"
            "    \"cmd-shift-b\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(read_keymap(path()), two);
  // Owner-only, like every file of the data folder, and nothing left beside it.
  EXPECT_EQ(test::file_mode(path()), 0600u);
  EXPECT_FALSE(fs::exists(temp_path()));
}

TEST_F(KeymapFileTest, KeysGoInByteOrder) {
  // Capitals sort before small letters by their bytes.
  const Keymap keymap{{"ZoomIn", {"cmd-j"}}, {"About", {"cmd-k", "ctrl-k"}}};
  EXPECT_EQ(keymap_text(keymap),
            "{\n  \"About\": [\n    \"cmd-k\",\n    \"ctrl-k\"\n  ],\n  \"ZoomIn\": [\n    \"cmd-j\"\n  ]\n}");
}

TEST_F(KeymapFileTest, SizeLimitOnRead) {
  // Both texts are valid JSON with the same member, so length alone decides: the limit itself is
  // accepted, and one blank more turns the result into an empty keymap.
  EXPECT_EQ(read_text(padded_keymap(keymap_max_bytes)).size(), 1u);
  EXPECT_TRUE(read_text(padded_keymap(keymap_max_bytes + 1)).empty());
}

TEST_F(KeymapFileTest, SizeLimitOnWrite) {
  ASSERT_TRUE(write_keymap(path(), {{"About", {"cmd-k"}}}));
  // One chord long enough to bring the text to the limit, then one byte more.
  const std::size_t fixed = keymap_text({{"About", {""}}}).size();
  // The fixed part is the layout around an empty chord: 2 bytes for the opening line, 13 for the
  // name line, 7 for the chord line, 4 for the closing bracket line and 1 for the brace, 27 in
  // all. The letter k needs no escaping, so each one adds exactly one byte.
  Keymap at_limit{{"About", {std::string(keymap_max_bytes - fixed, 'k')}}};
  ASSERT_EQ(keymap_text(at_limit).size(), keymap_max_bytes);
  EXPECT_TRUE(write_keymap(path(), at_limit));

  Keymap over{{"About", {std::string(keymap_max_bytes - fixed + 1, 'k')}}};
  // The file now holds the text that just fits. Comparing it afterwards shows that the size is
  // checked before the file is replaced.
  const std::string before = test::read_file(path());
  auto refused = write_keymap(path(), over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, core::ErrorKind::Other);
  EXPECT_EQ(refused.error().message, "The keymap is too large to save");
  EXPECT_EQ(test::read_file(path()), before);
}

TEST_F(KeymapFileTest, DamagedFilesAndMembers) {
  struct Case {
    const char* text;
    Keymap keymap;
  };
  const Keymap quick{{"QuickOpen", {"cmd-j"}}};
  // Nearly all damaged texts also hold a valid QuickOpen, which tells the two outcomes apart. A
  // member of the wrong JSON type, such as a number among the chords, voids the whole file. A
  // well-typed member with an unknown name, an empty list or a bad chord costs only itself, but as
  // a whole: in ["cmd-k", "cmd k"] the good chord goes too.
  const Case cases[] = {
      // Whole file empty: wrong shapes, syntax, data after the object.
      {R"({"QuickOpen": ["cmd-j"], "About": "cmd-k"})", {}},
      {R"({"QuickOpen": ["cmd-j"], "About": ["cmd-k", 3]})", {}},
      {R"({"QuickOpen": ["cmd-j"], "About": null})", {}},
      {R"([["cmd-j"]])", {}},
      {R"({"QuickOpen": ["cmd-j"]} {})", {}},
      {R"({"QuickOpen": ["cmd-j"],})", {}},
      {"", {}},
      // One member dropped, the valid one kept.
      {R"({"QuickOpen": ["cmd-j"], "NoSuchCommand": ["cmd-k"]})", quick},
      {R"({"QuickOpen": ["cmd-j"], "quickopen": ["cmd-k"], "About": []})", quick},
      {R"({"QuickOpen": ["cmd-j"], "About": ["cmd-k", "cmd k"]})", quick},
      {R"({"QuickOpen": ["cmd-j"], "About": ["a-b"]})", quick},
      {R"({"QuickOpen": ["cmd-j"], "About": ["cmd-"]})", quick},
      // White space around the value; a later repeated key wins.
      {" \t\r\n{\"QuickOpen\": [\"cmd-k\"], \"QuickOpen\": [\"cmd-j\"]}\n ", quick},
      // Chords stay as written.
      {R"({"About": ["Secondary-K", "fn-f5"]})", {{"About", {"Secondary-K", "fn-f5"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_text(c.text), c.keymap) << c.text;
}

TEST_F(KeymapFileTest, MissingOrSpecialFilesReadEmpty) {
  EXPECT_FALSE(load_keymap_file(path()).exists);
  // A folder can be opened but not read as a file, and it must count as an empty keymap too.
  fs::create_directory(path());
  EXPECT_TRUE(read_keymap(path()).empty());
  // The name has to be free again, since mkfifo fails on an existing path.
  fs::remove(path());
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so an
  // ordinary open would hang the test.
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  const KeymapFile fifo = load_keymap_file(path());  // must not block
  EXPECT_FALSE(fifo.exists);
  EXPECT_TRUE(fifo.keymap.empty());
}

TEST_F(KeymapFileTest, ALinkToTheKeymapIsFollowedOnRead) {
  test::write_file(dir_.path() / "elsewhere.json", R"({"About": ["cmd-k"]})");
  fs::create_symlink(dir_.path() / "elsewhere.json", path());
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(read_keymap(path()), (Keymap{{"About", {"cmd-k"}}}));
}

TEST_F(KeymapFileTest, ALinkedKeymapIsWrittenWhereTheLinkLeads) {
  const fs::path elsewhere = dir_.path() / "dotfiles";
  fs::create_directory(elsewhere);
  struct Case {
    const char* label;
    fs::path link_target;  // as written in the link
    bool exists;
  };
  const Case cases[] = {
      {"absolute link to a file", elsewhere / "keys.json", true},
      {"relative link to a file", fs::path("dotfiles") / "keys.json", true},
      {"dangling link", elsewhere / "new.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A relative link is resolved from the folder that holds the link, not from the working
    // directory, so the expected file is worked out the same way.
    const fs::path file = c.link_target.is_absolute() ? c.link_target : dir_.path() / c.link_target;
    // The first two cases share keys.json, so the file of the previous case is cleared before this
    // one sets up its own.
    fs::remove(file);
    if (c.exists) test::write_file(file, "{}");
    fs::remove(path());
    fs::create_symlink(c.link_target, path());
    ASSERT_TRUE(write_keymap(path(), {{"About", {"cmd-k"}}}));
    // Renaming onto path() itself would put a plain file in place of the link. The link must
    // survive with its target text unchanged, relative or absolute, while the new contents appear
    // in the file it names.
    EXPECT_TRUE(fs::is_symlink(path()));
    EXPECT_EQ(fs::read_symlink(path()), c.link_target);
    EXPECT_EQ(read_keymap(path()), (Keymap{{"About", {"cmd-k"}}}));
    EXPECT_EQ(read_keymap(file), (Keymap{{"About", {"cmd-k"}}}));
    // The temporary file was made beside the target and is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere / temp_path().filename())));
    // symlink_status looks at the name itself; a plain exists() follows links and would miss a
    // dangling one left here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_path())));
  }
}

TEST_F(KeymapFileTest, WhatStandsAtTheTemporaryNameIsNeitherFollowedNorTruncated) {
  const fs::path target = dir_.path() / "target";
  test::write_file(target, "keep me");
  // Opening this name for writing in the ordinary way would follow the link and empty the target.
  fs::create_symlink(target, temp_path());
  ASSERT_TRUE(write_keymap(path(), {{"About", {"cmd-k"}}}));
  EXPECT_EQ(test::read_file(target), "keep me");
  // Had the planted link been reused and renamed into place, path() would now be a link.
  EXPECT_FALSE(fs::is_symlink(path()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp_path())));

  // A hard link to another file, as a stale temporary of the same name.
  ASSERT_EQ(::link(target.c_str(), temp_path().c_str()), 0);
  // A hard link shares its contents with the target, so truncating the stale file would destroy
  // them as well. The writer has to end up with a new file under that name.
  ASSERT_TRUE(write_keymap(path(), {}));
  EXPECT_EQ(test::read_file(target), "keep me");
  EXPECT_EQ(test::read_file(path()), "{}");
}

TEST_F(KeymapFileTest, AFailedWriteLeavesNothingBehind) {
  // A folder at the keymap's name: the rename fails.
  fs::create_directory(path());
  // With something inside, the test can also show that the folder's contents outlive the failed
  // save.
  test::write_file(path() / "inside", "x");
  auto failed = write_keymap(path(), {{"About", {"cmd-k"}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, core::ErrorKind::Other);
  EXPECT_EQ(failed.error().message, "Could not save the keymap");
  EXPECT_TRUE(failed.error().detail.has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp_path())));
  EXPECT_EQ(test::read_file(path() / "inside"), "x");
}

TEST_F(KeymapFileTest, APathWithoutFolderIsRefused) {
  // The first path has an empty parent part, the second an empty file name; both get the same
  // refusal.
  for (const char* bare : {"keymap.json", "/some/folder/"}) {
    auto refused = write_keymap(bare, {});
    ASSERT_FALSE(refused) << bare;
    EXPECT_EQ(refused.error().message, "The keymap has no folder") << bare;
  }
}

}  // namespace
}  // namespace vesk::engine
