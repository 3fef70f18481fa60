// Paths the owner hands in to read or write files, tried through the real
// server's "/ws" as a hostile front end would: texts with a NUL byte (which
// the system would cut, opening another file), the folders of the account's
// keys, text that is not UTF-8, and the permissions of files written over
// older ones, under the server's own umask.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "e2e/socket_session.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using vesk::base::json::Value;
using vesk::test::json_string;
using vesk::test::json_text;
using vesk::test::member;
using vesk::test::outcome_of;

// The count-and-character constructor is needed here: a std::string made from the literal "\0"
// would stop at its first byte and be empty, so appending it would leave a path unchanged.
const std::string nul(1, '\0');
constexpr std::string_view nul_refusal = "refused: The path cannot contain a NUL character";
constexpr std::string_view kept_refusal = "refused: VESK keeps its own files in that folder";

// Uses lstat, so a link would report its own mode and not its target's. The mask 07777 drops the
// file type and keeps the set-id and sticky bits beside the permissions, so a stray special bit
// fails a comparison with 0600 too. If the call fails, the failure is recorded and the zeroed
// struct gives mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The name goes into the JSON as it is, without escaping, so it must hold no quote, backslash or
// control character.
std::string theme(std::string_view name) {
  const auto side = [](std::string_view surface) {
    return R"({"surface":")" + std::string(surface) +
           R"(","side":"#F1F4F7","ink":"#16243A","line":"#D9E0E8","accent":"#1D4ED8","code":null})";
  };
  return R"({"id":"custom-1","name":")" + std::string(name) + R"(","light":)" + side("#F7F9FB") + R"(,"dark":)" +
         R"({"surface":"#121821","side":"#0D121A","ink":"#DCE3EE","line":"#263142","accent":"#6E9BFF","code":null}})";
}

// Helpers turn a request into one short string that a table of cases can compare. Call open_shop()
// first wherever conn_ or result_ is used: the exports, the backup, and the import and restore
// requests. write_sql and write_theme need neither. A document write answers "ok" at once, while
// exports and backups run as jobs and end as "completed".
class OwnerPathsOverSocket : public vesk::test::SocketServerTest {
 protected:
  // An SQLite file with a table "items", connected, and one held result of
  // it in tab 1: the handle and the result's reference (without its brace).
  void open_shop() {
    // The file is made with the SQLite library directly and closed again before the server
    // connects to it, so the table and its one row are there from the server's first read.
    const fs::path file = server_->home() / "shop.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO items VALUES (1, 'pen')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    conn_ = connect_sqlite_file("Shop", file);
    Value started = ask("runQuery", R"({"conn":)" + conn_ +
                                        R"(,"tab":1,"sql":"SELECT id, name FROM items","scope":"current",)"
                                        R"("atomic":false,"approved":true})");
    ASSERT_EQ(outcome_of(started), "ok") << json_text(&started);
    const std::string run = json_text(member(member(&started, "result"), "jobId"));
    // The export names this result by its run id and index, so the query has to be over before any
    // test asks for it.
    ASSERT_NE(wait_job_push("job.ended", run), nullptr);
    // Left without its closing brace so that export_result can add the format, path and overwrite
    // members and close the object itself.
    result_ = R"({"conn":)" + conn_ + R"(,"tab":1,"run":)" + run + R"(,"index":0)";
  }

  // The outcome of a method that starts a job: the refusal, or the job's
  // end state ("completed", "failed" …).
  std::string job_outcome(std::string_view method, const std::string& params) {
    // A request refused at once has no jobId to wait for, so its refusal is returned before the
    // wait. This also separates the two kinds of failure: a refusal in the reply keeps its full
    // text, while a job that started and then failed gives only its end state, such as "failed".
    Value started = ask(method, params);
    if (outcome_of(started) != "ok") return outcome_of(started);
    const Value* ended = wait_job_push("job.ended", json_text(member(member(&started, "result"), "jobId")));
    // Matches none of the expected outcomes, so a job that never reports its end fails the
    // comparison with a readable text.
    if (!ended) return "(no end)";
    const Value* outcome = member(member(ended, "data"), "outcome");
    const Value* state = member(outcome, "state");
    // A string state comes back without JSON quotes, to compare with plain words. Anything else
    // comes back as the whole outcome, so the failure message shows what arrived.
    return state && state->is_string() ? std::string(state->as_string()) : json_text(outcome);
  }

  // path.string() carries its length, so bytes after a NUL are still part of the text handed to
  // json_string. Going through c_str() would cut the path here in the test, before the server saw
  // it.
  std::string write_sql(const fs::path& path, bool overwrite) {
    return outcome_of(ask("writeSqlFile", R"({"path":)" + json_string(path.string()) + R"(,"text":"SELECT 2","overwrite":)" +
                                              (overwrite ? "true" : "false") + "}"));
  }
  std::string write_theme(const fs::path& path, bool overwrite) {
    return outcome_of(ask("writeThemeFile", R"({"path":)" + json_string(path.string()) + R"(,"definition":)" +
                                                theme("Harbour") + R"(,"overwrite":)" + (overwrite ? "true" : "false") +
                                                "}"));
  }
  std::string export_result(const fs::path& path, bool overwrite) {
    return job_outcome("exportResult", result_ + R"(,"format":"csv","path":)" + json_string(path.string()) +
                                           R"(,"overwrite":)" + (overwrite ? "true" : "false") + "}");
  }
  // The two closing braces end first the spec and then the parameters, so path and overwrite
  // belong to the spec, unlike in export_result, where they stand beside the connection.
  std::string export_table(const fs::path& path, bool overwrite) {
    return job_outcome("exportStart", R"({"conn":)" + conn_ +
                                          R"(,"spec":{"table":{"schema":"main","name":"items"},"format":"csv",)"
                                          R"("scope":{"kind":"all"},"path":)" +
                                          json_string(path.string()) + R"(,"overwrite":)" +
                                          (overwrite ? "true" : "false") + "}}");
  }
  std::string backup(const fs::path& path, bool overwrite) {
    return job_outcome("backupStart", R"({"conn":)" + conn_ + R"(,"dest":)" + json_string(path.string()) +
                                          R"(,"overwrite":)" + (overwrite ? "true" : "false") + "}");
  }

  // Held as JSON text, ready to be pasted after "conn": without further quoting.
  std::string conn_;
  std::string result_;
};

// The requests run while the list of cases is built, in the order written, and are compared only
// afterwards. The checks of the folder at the end therefore cover the effects of all of them
// together.
TEST_F(OwnerPathsOverSocket, APathWithANulByteIsRefusedByEveryMethodAndNoFileIsTouched) {
  open_shop();
  const fs::path home = server_->home();
  // The file the cut paths would name: outside every protected folder, so
  // only the NUL check stands between the request and it.
  fs::create_directory(home / "notes");
  // The name has no extension because the tail after the NUL supplies one. For "notes/keys" + NUL
  // + ".sql", the whole text ends in ".sql", but a system call taking a C string would open
  // "notes/keys".
  const fs::path victim = home / "notes" / "keys";
  vesk::test::write_file(victim, "ssh-ed25519 AAAA owner\n");
  // Set explicitly, so that the mode compared at the end does not depend on the umask of the test
  // process.
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  const std::string cut = victim.string() + nul;
  // Readable files whose names the read paths would reach.
  vesk::test::write_file(home / "notes" / "q.sql", "SELECT 1");
  vesk::test::write_file(home / "notes" / "t.json", theme("Harbour"));
  vesk::test::write_file(home / "notes" / "rows.csv", "id\n1\n");
  // Cut at the NUL, this names q.sql, which exists and is readable. A read that missed the NUL
  // would thus answer "ok" instead of failing for some other reason.
  const std::string read_cut = (home / "notes" / "q.sql").string() + nul + ".sql";

  struct Case {
    std::string label;
    std::string outcome;
  };
  // Overwriting is allowed in all the writes but "writeSqlFile new", so the existing victim cannot
  // be the reason they are refused. The paths come both with a suffix after the NUL and with the
  // NUL as their last byte.
  const std::vector<Case> cases{
      {"writeSqlFile", write_sql(cut + ".sql", true)},
      {"writeSqlFile new", write_sql(cut + ".sql", false)},
      {"writeThemeFile", write_theme(cut + ".json", true)},
      {"exportResult", export_result(cut + ".csv", true)},
      {"exportStart", export_table(cut + ".csv", true)},
      {"backupStart", backup(cut + ".sqlite", true)},
      {"readSqlFile", outcome_of(ask("readSqlFile", R"({"path":)" + json_string(read_cut) + "}"))},
      {"readThemeFile",
       outcome_of(ask("readThemeFile", R"({"path":)" + json_string((home / "notes" / "t.json").string() + nul + ".json") +
                                           "}"))},
      {"importParse", outcome_of(ask("importParse", R"({"conn":)" + conn_ + R"(,"format":"csv","path":)" +
                                                        json_string((home / "notes" / "rows.csv").string() + nul) + "}"))},
      {"restorePrompt",
       outcome_of(ask("restorePrompt", R"({"conn":)" + conn_ + R"(,"source":)" + json_string(cut + ".sqlite") + "}"))},
      {"restoreStart", outcome_of(ask("restoreStart", R"({"conn":)" + conn_ + R"(,"source":)" +
                                                          json_string(cut + ".sqlite") + R"(,"understood":true})"))},
      {"importableConnections", outcome_of(ask("importableConnections", R"({"path":)" + json_string(cut) + "}"))},
      {"importConnections",
       outcome_of(ask("importConnections", R"({"items":[{"key":"k"}],"path":)" + json_string(cut) + "}"))},
  };
  // The expected text can only come from the reply itself: an export or backup that had started
  // its job and failed there would read "failed". EXPECT lets the remaining cases report as well.
  for (const Case& c : cases) EXPECT_EQ(c.outcome, nul_refusal) << c.label;

  EXPECT_EQ(vesk::test::read_file(victim), "ssh-ed25519 AAAA owner\n");
  EXPECT_EQ(mode_of(victim), 0600);
  // directory_iterator gives entries in no set order, hence the sort. Comparing the full list also
  // catches a new or temporary file left beside the four made above.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(home / "notes")) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"keys", "q.sql", "rows.csv", "t.json"}));
}

// The protected folders are reached directly, from a folder below, through a symbolic link and
// through "..". This test makes no "notes" folder, so "notes/../.ssh" leads to .ssh only when the
// ".." is resolved on the text of the path. Joining with / does not normalise, so the server
// receives the ".." as written.
TEST_F(OwnerPathsOverSocket, NoFileIsWrittenAmongTheAccountsKeys) {
  open_shop();
  const fs::path home = server_->home();
  const fs::path ssh = home / ".ssh";
  // Makes .ssh as well as keys.d. The subfolder serves the "SQL file below" case and is why the
  // final listing expects two names.
  fs::create_directories(ssh / "keys.d");
  fs::create_directory(home / ".gnupg");
  const fs::path authorized = ssh / "authorized_keys";
  vesk::test::write_file(authorized, "ssh-ed25519 AAAA owner\n");
  ASSERT_EQ(::chmod(authorized.c_str(), 0600), 0);
  // A link elsewhere that leads into the keys' folder.
  fs::create_directory_symlink(ssh, home / "innocent");

  struct Case {
    std::string label;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {"SQL file", write_sql(ssh / "config.sql", false)},
      {"SQL file below", write_sql(ssh / "keys.d" / "x.sql", false)},
      {"SQL file through a link", write_sql(home / "innocent" / "x.sql", false)},
      {"SQL file through ..", write_sql(home / "notes" / ".." / ".ssh" / "x.sql", false)},
      {"theme file", write_theme(home / ".gnupg" / "gpg.json", false)},
      {"result export over the keys", export_result(authorized, true)},
      {"table export over the keys", export_table(authorized, true)},
      {"backup over the keys", backup(authorized, true)},
      {"backup through a link", backup(home / "innocent" / "authorized_keys", true)},
  };
  // The cases aimed at the existing authorized_keys allow overwriting, so this refusal has to come
  // from the folder and not from the file being there.
  for (const Case& c : cases) EXPECT_EQ(c.outcome, kept_refusal) << c.label;
  EXPECT_EQ(vesk::test::read_file(authorized), "ssh-ed25519 AAAA owner\n");
  EXPECT_EQ(mode_of(authorized), 0600);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(ssh)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"authorized_keys", "keys.d"}));
  // Covers the theme file case, the only one aimed at this folder.
  EXPECT_TRUE(fs::is_empty(home / ".gnupg"));
}

// readSqlFile takes no connection, so open_shop() is not needed here.
TEST_F(OwnerPathsOverSocket, AnSqlFileThatIsNotUtf8IsRefusedAndLeftAsItIs) {
  const fs::path home = server_->home();
  // In UTF-8 the byte E9 opens a three-byte sequence, but the quote (27) that follows is no
  // continuation byte, so the text is invalid. In Latin-1 the same byte is a plain é.
  const std::string latin1 = "SELECT 'caf\xE9';\n";
  vesk::test::write_file(home / "latin1.sql", latin1);
  fs::create_directory(home / "folder.sql");
  const auto read = [&](const fs::path& path) {
    return outcome_of(ask("readSqlFile", R"({"path":)" + json_string(path.string()) + "}"));
  };
  // The whole message is compared, kind included: a missing file is "notFound", while bad content
  // and a folder are "refused". The folder is named with ".sql" so that its extension cannot be
  // what is refused.
  EXPECT_EQ(read(home / "latin1.sql"), "refused: Could not read SQL file: stream did not contain valid UTF-8");
  EXPECT_EQ(vesk::test::read_file(home / "latin1.sql"), latin1);
  EXPECT_EQ(read(home / "missing.sql"), "notFound: Could not read SQL file: No such file or directory");
  EXPECT_EQ(read(home / "folder.sql"), "refused: Could not read SQL file: folder.sql is a folder");

  // Valid UTF-8 opens byte for byte: the byte-order mark and line ends kept.
  const std::string utf8 = "\xEF\xBB\xBFSELECT 'caf\xC3\xA9';\r\n";
  vesk::test::write_file(home / "utf8.sql", utf8);
  // member() returns pointers into this reply, so it is kept in a variable for as long as text is
  // read.
  Value opened = ask("readSqlFile", R"({"path":)" + json_string((home / "utf8.sql").string()) + "}");
  const Value* text = member(member(&opened, "result"), "text");
  ASSERT_TRUE(text && text->is_string()) << json_text(&opened);
  EXPECT_EQ(text->as_string(), utf8);
  EXPECT_EQ(json_text(member(member(&opened, "result"), "bytes")), std::to_string(utf8.size()));
}

// The umask the server starts with.
class OwnerFileModesOverSocket : public OwnerPathsOverSocket, public ::testing::WithParamInterface<mode_t> {
 protected:
  // Takes the place of the inherited SetUp, because the umask has to be given when the server
  // process starts. The server comes first, since the socket needs its port.
  void SetUp() override {
    server_ = std::make_unique<vesk::test::UiServerProcess>(std::vector<std::string>{}, std::nullopt, GetParam());
    socket_ = std::make_unique<vesk::test::SocketSession>(server_->port());
  }
};

// Each writer makes a new file once and then replaces it three times, with the file's mode changed
// before each replacement. A new document gets 0666 less the umask: 0644 under 022, 0600 under
// 077. An export or backup ends at 0600 each time, whatever mode the old file had.
TEST_P(OwnerFileModesOverSocket, DocumentsKeepTheModeOfTheFileTheyReplaceAndExportsStayPrivate) {
  open_shop();
  const mode_t mask = GetParam();
  const fs::path folder = server_->home() / "out";
  fs::create_directory(folder);
  // Fixes the folder's mode, which create_directory would otherwise derive from the test process's
  // own umask.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);

  using Write = std::function<std::string(const fs::path&, bool)>;
  struct Case {
    std::string label;
    std::string name;
    Write write;
    bool document;  // a document follows the umask and the replaced file; an export stays 0600
  };
  // The writers are stored as callables and not as outcomes, as in the other tests, because each
  // runs four times with mode changes in between.
  const std::vector<Case> cases{
      {"SQL file", "q.sql", [this](const fs::path& p, bool o) { return write_sql(p, o); }, true},
      {"theme file", "t.json", [this](const fs::path& p, bool o) { return write_theme(p, o); }, true},
      {"result export", "r.csv", [this](const fs::path& p, bool o) { return export_result(p, o); }, false},
      {"table export", "e.csv", [this](const fs::path& p, bool o) { return export_table(p, o); }, false},
      {"backup", "b.sqlite", [this](const fs::path& p, bool o) { return backup(p, o); }, false},
  };
  const std::string done_document = "ok";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path path = folder / c.name;
    const std::string done = c.document ? done_document : "completed";
    // Without overwrite, so the path must not exist yet. ASSERT stops the test here because the
    // chmod below needs the file.
    ASSERT_EQ(c.write(path, false), done);
    EXPECT_EQ(mode_of(path), c.document ? 0666 & ~mask : 0600);
    // Under umask 022, creating the file afresh would give 0644, which is none of these three
    // modes. Under 077 it would give 0600, which 0640 and 0664 tell apart. So the old mode has to
    // be carried over on purpose to pass under both.
    for (const mode_t before : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
      SCOPED_TRACE(before);
      ASSERT_EQ(::chmod(path.c_str(), before), 0);
      ASSERT_EQ(c.write(path, true), done);
      EXPECT_EQ(mode_of(path), c.document ? before : 0600);
    }
  }
  // Nothing else was made in the folder to learn what a new file gets.
  std::vector<std::string> left;
  // Five names for five writers: a probe or temporary file left in the folder would show up as an
  // extra one.
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"b.sqlite", "e.csv", "q.sql", "r.csv", "t.json"}));
}

// GoogleTest needs parameter names that are unique and made of letters, digits and underscores.
// The generator names every mask other than 022 "Umask077", so adding a third value means
// extending it as well.
INSTANTIATE_TEST_SUITE_P(Umask, OwnerFileModesOverSocket, ::testing::Values(mode_t{022}, mode_t{077}),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                           return info.param == 022 ? std::string("Umask022") : std::string("Umask077");
                         });

TEST_F(OwnerPathsOverSocket, RepliesNameTheFileAndWhatIsWrongWithIt) {
  open_shop();
  const fs::path home = server_->home();
  const fs::path fifo = home / "pipe.sqlite";
  // Opening a FIFO for reading normally blocks until a writer comes, and nothing here opens the
  // other end. An answer at all shows that the server did not wait on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(home / "folder.sqlite");
  const fs::path socket = home / "sock.sqlite";
  {
    // bind() creates the socket's entry in the folder, and closing the descriptor does not remove
    // it, so a socket file with no listener stays behind. The path must fit in sun_path. The
    // leading :: is needed because the local variable named socket hides the function.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  const auto test_file = [&](const std::string& file) {
    return outcome_of(ask("testConnection", R"({"spec":{"engine":"sqlite","host":"","user":"","file":)" +
                                                json_string(file) + R"(,"ssl":"prefer","readOnly":false,"tls":{}}})"));
  };
  const auto prompt = [&](const std::string& source) {
    return outcome_of(ask("restorePrompt", R"({"conn":)" + conn_ + R"(,"source":)" + json_string(source) + "}"));
  };
  // Takes the same connection and source as prompt, so that the two answers can be compared word
  // for word.
  const auto start = [&](const std::string& source) {
    return outcome_of(ask("restoreStart", R"({"conn":)" + conn_ + R"(,"source":)" + json_string(source) +
                                              R"(,"understood":true})"));
  };
  const std::string not_sqlite = "other: That file is not a SQLite database";
  // A path ending in a slash has an empty file name, so "trail.sql/" is refused and not taken as
  // "trail.sql".
  const std::string trail_refusal = "refused: The path needs a file name";

  struct Case {
    std::string label;
    std::string outcome;
    std::string expected;
  };
  // /dev/zero and /dev/urandom never reach an end of file, so a server that read them whole would
  // not answer. The writes with a trailing slash allow overwriting, leaving the missing file name
  // as the reason for the refusal.
  std::vector<Case> cases{
      {"test a fifo", test_file(fifo.string()), not_sqlite},
      {"test /dev/zero", test_file("/dev/zero"), not_sqlite},
      {"test /dev/urandom", test_file("/dev/urandom"), not_sqlite},
      {"test a folder", test_file((home / "folder.sqlite").string()),
       "other: That is a folder, not a SQLite database file"},
      {"test a socket", test_file(socket.string()), not_sqlite},
      {"test a kernel file", test_file("/proc/self/environ"), not_sqlite},
      {"test a missing file", test_file((home / "missing.sqlite").string()), "notFound: That file is not there"},
      {"parse the root", outcome_of(ask("importParse", R"({"conn":)" + conn_ + R"(,"format":"csv","path":"/"})")),
       "refused: / is a folder"},
      {"parse ..", outcome_of(ask("importParse", R"({"conn":)" + conn_ + R"(,"format":"csv","path":)" +
                                                     json_string((home / "..").string()) + "}")),
       "refused: " + (home / "..").string() + " is a folder"},
      {"import from the root", outcome_of(ask("importableConnections", R"({"path":"/"})")),
       "refused:  is a folder with no DBeaver or JetBrains connection files in it"},
      {"import from a kernel file", outcome_of(ask("importableConnections", R"({"path":"/proc/self/mem"})")),
       "refused: mem is not a file"},
      {"SQL file with a trailing slash", write_sql(home / "trail.sql/", true), trail_refusal},
      {"theme file with a trailing slash", write_theme(home / "trail.json/", true), trail_refusal},
      {"result export with a trailing slash", export_result(home / "trail.csv/", true), trail_refusal},
      {"table export with a trailing slash", export_table(home / "trail.csv/", true), trail_refusal},
      {"backup with a trailing slash", backup(home / "trail.sqlite/", true), trail_refusal},
  };
  // The prompt refuses what the start refuses, in the same words.
  const std::vector<std::string> sources{fifo.string(), "/dev/zero",       (home / "folder.sqlite").string(),
                                         socket.string(), "",               "relative.sqlite",
                                         "~/shop.sqlite", "C:\\shop.sqlite", (home / "missing.sqlite").string()};
  // The start's own answer becomes the expected answer of the prompt, so the wording is not
  // repeated here. The check against "ok" matters: without it, two acceptances would count as
  // agreement.
  for (const std::string& source : sources) {
    const std::string refused = start(source);
    EXPECT_NE(refused, "ok") << source;
    cases.push_back({"restore prompt of " + source, prompt(source), refused});
  }
  for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.label;
  // A refusal alone does not prove that nothing was written. This looks for the files that
  // dropping the slash would have made; both exports share trail.csv.
  for (const char* name : {"trail.sql", "trail.json", "trail.csv", "trail.sqlite"}) EXPECT_FALSE(fs::exists(home / name));
}

}  // namespace
