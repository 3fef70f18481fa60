/*
 * Runs the SQL file read and save calls against real files in a temporary folder and checks what
 * is refused, with which message, and what stays on disk. The read tests compare the error or the
 * returned bytes; the write tests read the target back, since a refused save must leave the
 * earlier text in place. Saves also take the path of a state database, whose folder is closed to
 * them. The last test changes the process's umask, which ScopedUmask puts back.
 */
#include "engine/owner_files/sql_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

// Folds a read into one comparable string: the error message on failure, otherwise the byte count,
// a colon and the first eight characters.
std::string outcome(const core::Result<SqlFileText>& read) {
  if (!read) return read.error().message;
  return std::to_string(read->bytes) + ":" + read->text.substr(0, 8);
}

TEST(SqlFiles, ReadsRegularFilesUpToTheLimitOnly) {
  test::TempDir dir;
  const fs::path fits = dir.path() / "fits.sql";
  const fs::path over = dir.path() / "over.sql";
  // Exactly the limit, 921600 bytes or 900 * 1024, must still open; one byte more must not.
  test::write_file(fits, std::string(max_sql_file_read_bytes, 'a'));
  test::write_file(over, std::string(max_sql_file_read_bytes + 1, 'a'));
  fs::create_symlink(fits, dir.path() / "link.sql");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.sql").c_str(), 0600), 0);

  EXPECT_EQ(outcome(read_sql_file(fits.string())), "921600:aaaaaaaa");
  const auto too_large = read_sql_file(over.string());
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, "Could not read SQL file: it is larger than 900 KiB");
  EXPECT_EQ(too_large.error().hint, "Open it in a text editor, or run it with the database's own tools.");
}

TEST(SqlFiles, ReadRefusalsNameTheFileAndKeepTheSystemText) {
  test::TempDir dir;
  const fs::path file = dir.path() / "q.sql";
  test::write_file(file, "SELECT 1");
  fs::create_symlink(file, dir.path() / "link.sql");
  fs::create_directory(dir.path() / "folder.sql");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.sql").c_str(), 0600), 0);
  // Built by count, because a string made from a literal holding just a NUL would end before it
  // and be empty.
  const std::string nul(1, '\0');

  using core::ErrorKind;
  struct Case {
    const char* label;
    std::string path;
    ErrorKind kind;
    std::string message;
  };
  // The last case is relative and also holds a NUL, yet expects the NUL message, so that check has
  // to come before the one for an absolute path. A missing file is the one case with the NotFound
  // kind; a path below a regular file also fails with the system's text but stays Other.
  const std::vector<Case> cases{
      {"relative", "relative.sql", ErrorKind::Other, "The path to open must be absolute"},
      {"link", (dir.path() / "link.sql").string(), ErrorKind::Other,
       "Could not read SQL file: link.sql is a link. Open the file it points to."},
      {"folder", (dir.path() / "folder.sql").string(), ErrorKind::Other, "Could not read SQL file: folder.sql is a folder"},
      // A FIFO would block the reader; it is never opened for reading.
      {"fifo", (dir.path() / "pipe.sql").string(), ErrorKind::Other,
       "Could not read SQL file: pipe.sql is not a regular file"},
      {"missing", (dir.path() / "gone.sql").string(), ErrorKind::NotFound,
       "Could not read SQL file: No such file or directory"},
      {"below a file", (file / "x.sql").string(), ErrorKind::Other, "Could not read SQL file: Not a directory"},
      // The system would read q.sql, the text before the NUL byte.
      {"NUL", file.string() + nul + ".txt", ErrorKind::Other, "The path cannot contain a NUL character"},
      {"NUL in a relative path", "q.sql" + nul, ErrorKind::Other, "The path cannot contain a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto read = read_sql_file(c.path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_EQ(read.error().kind, c.kind);
  }
}

TEST(SqlFiles, ReadsOnlyValidUtf8AndKeepsItByteForByte) {
  test::TempDir dir;
  struct Case {
    const char* label;
    std::string bytes;
    bool opens;
  };
  // E9 opens a three-byte sequence, but a quote follows in place of a continuation byte. C3 needs
  // one more byte and meets the end. ED A0 80 would decode to the surrogate U+D800, and C0 AF
  // spells the slash in two bytes where one is enough. The NUL case passes the length 10, nine
  // characters and the NUL, as the constructor would otherwise stop before it.
  const std::vector<Case> cases{
      {"Latin-1 accented letter", "SELECT 'caf\xE9'", false},
      {"truncated sequence at the end", "SELECT 1 -- \xC3", false},
      {"encoded surrogate", "SELECT '\xED\xA0\x80'", false},
      {"overlong slash", "SELECT '\xC0\xAF'", false},
      {"UTF-8 with a byte-order mark and CRLF", "\xEF\xBB\xBFSELECT 'caf\xC3\xA9';\r\n", true},
      {"NUL byte inside the text", std::string("SELECT 1;\0", 10), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = dir.path() / "f.sql";
    test::write_file(file, c.bytes);
    const auto read = read_sql_file(file.string());
    if (c.opens) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(read->text, c.bytes);
      EXPECT_EQ(read->bytes, c.bytes.size());
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, "Could not read SQL file: stream did not contain valid UTF-8");
      EXPECT_EQ(read.error().kind, core::ErrorKind::Other);
      EXPECT_EQ(test::read_file(file), c.bytes);
    }
    fs::remove(file);
  }
}

TEST(SqlFiles, WritesAtomicallyAndReplacesOnlyWhenAsked) {
  test::TempDir dir;
  const fs::path store = dir.path() / "data" / "vesk.db";
  fs::create_directories(store.parent_path());
  const fs::path target = dir.path() / "query.sql";

  auto written = write_sql_file(target.string(), "SELECT 1", false, store);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 8U);
  EXPECT_EQ(test::read_file(target), "SELECT 1");

  auto refused = write_sql_file(target.string(), "SELECT 2", false, store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(test::read_file(target), "SELECT 1");
  ASSERT_TRUE(write_sql_file(target.string(), "SELECT 2", true, store));
  EXPECT_EQ(test::read_file(target), "SELECT 2");

  struct Case {
    std::string path;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases{
      {"query.sql", "x", "The path to save to must be absolute"},
      {"/", "x", "The path needs a file name"},
      {(dir.path() / "big.sql").string(), std::string(max_sql_file_write_bytes + 1, 'x'),
       "Could not save SQL file: it is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    auto failed = write_sql_file(c.path, c.text, false, store);
    ASSERT_FALSE(failed) << c.path;
    EXPECT_EQ(failed.error().message, c.message);
  }
  // Exactly the limit is accepted, while the case above with one byte more is refused.
  EXPECT_TRUE(write_sql_file((dir.path() / "edge.sql").string(), std::string(max_sql_file_write_bytes, 'x'), false,
                             store));
  const std::string nul(1, '\0');
  // The system would replace the file named before the NUL byte.
  auto through_nul = write_sql_file(target.string() + nul + ".sql", "SELECT 3", true, store);
  ASSERT_FALSE(through_nul);
  EXPECT_EQ(through_nul.error().message, "The path cannot contain a NUL character");
  EXPECT_EQ(test::read_file(target), "SELECT 2");
  // Nothing is saved beside the state database, nor under another extension.
  EXPECT_FALSE(write_sql_file((store.parent_path() / "x.sql").string(), "x", false, store));
  EXPECT_FALSE(write_sql_file((dir.path() / "x.txt").string(), "x", false, store));
  // Looks for temporary files left by the saves and refusals above. The iterator does not descend
  // into the data folder.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
}

// Keeps the permission bits with setuid, setgid and sticky but drops the file type, so the result
// compares directly with a chmod value.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The process's mask for the life of one test; the save code itself never
// sets it.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which the destructor sets again. A copy would restore it a
  // second time, so copying is deleted.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(SqlFiles, AReplacedFileKeepsItsPermissionsAndANewOneGetsTheUmasks) {
  test::TempDir dir;
  const fs::path store = dir.path() / "data" / "vesk.db";
  fs::create_directories(store.parent_path());
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{027}}) {
    ScopedUmask umask(mask);
    // The trace prints decimal, so mask 022 shows as 18 and 077 as 63.
    SCOPED_TRACE(mask);
    const fs::path fresh = dir.path() / "fresh.sql";
    ASSERT_TRUE(write_sql_file(fresh.string(), "SELECT 1", false, store));
    // A new file gets 0666 less the mask: 022 gives 0644, 077 gives 0600 and 027 gives 0640.
    EXPECT_EQ(mode_of(fresh), 0666 & ~mask);
    fs::remove(fresh);
    for (const mode_t kept : {mode_t{0600}, mode_t{0640}, mode_t{0664}, mode_t{0444}}) {
      SCOPED_TRACE(kept);
      const fs::path existing = dir.path() / "existing.sql";
      test::write_file(existing, "old");
      // chmod ignores the umask, so the old file has exactly these bits. Under mask 077 a file of
      // 0664 must come back as 0664, not 0600, and one of 0444 must be replaced although it has no
      // write bit.
      ASSERT_EQ(::chmod(existing.c_str(), kept), 0);
      ASSERT_TRUE(write_sql_file(existing.string(), "SELECT 2", true, store));
      EXPECT_EQ(test::read_file(existing), "SELECT 2");
      EXPECT_EQ(mode_of(existing), kept);
      fs::remove(existing);
    }
  }
  // Nothing but the saved files was made to learn the permissions.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), fs::path("data"));
  }
}

}  // namespace
}  // namespace vesk::engine
