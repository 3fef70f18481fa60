// Other tools' files that try to make the app hold too much, smuggle a NUL
// into a saved connection, change under the owner between the listing and
// the import, or hold more than one listing shows: each through the real
// server's "/ws", read back through "listConnections".

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using vesk::test::member;
using vesk::test::text_of;
using vesk::test::UiServerProcess;
using vesk::test::WsReply;
using vesk::test::WsRequests;
namespace fs = std::filesystem;

// Points the server's search for other tools' files at the given directory, so discovery reads
// what a test wrote there and not the files of the person running it.
vesk::test::ProcessOptions import_options(const fs::path& import_home) {
  vesk::test::ProcessOptions o = vesk::test::server_environment(import_home);
  o.env["VESK_IMPORT_HOME"] = import_home.string();
  return o;
}

// A server with its own import home and the socket to it. A test writes files with write(), lists
// them with source(), passes the keys to import() and checks the outcome with saved_count().
// Members are built in declaration order and destroyed in reverse, so the directory exists before
// the server starts and outlives it; reordering them would break the constructor.
struct ImportServer {
  vesk::test::TempDir import_home;
  UiServerProcess server;
  WsRequests ws;

  ImportServer() : server({}, import_options(import_home.path())), ws(server.port()) {}

  // Writes the bytes at a path below the import home, creating missing directories, and returns
  // the full path for requests that name a file. Writing to the same relative path again replaces
  // the file. The mode is narrowed to the owner, as libpq demands of a .pgpass.
  fs::path write(const fs::path& relative, const std::string& bytes) {
    const fs::path path = import_home.path() / relative;
    fs::create_directories(path.parent_path());
    vesk::test::write_file(path, bytes);
    ::chmod(path.c_str(), 0600);
    return path;
  }

  // The one source of a chosen path, or the named tool's source of a
  // discovery.
  vesk::base::json::Value source(std::string_view tool, const std::optional<fs::path>& path = std::nullopt) {
    // With a path the server reads that one file, without one it searches the import home. The
    // path goes through the JSON writer so that special characters in it cannot break the request.
    const WsReply listed = path ? ws.ask("importableConnections",
                                         R"({"path":)" + vesk::base::json::to_string(vesk::base::json::Value(path->string())) + "}")
                                : ws.ask("importableConnections", "{}");
    // EXPECT and an early return are used because ASSERT cannot be used in a function that returns
    // a value. The caller then gets a null value, with the failure already recorded.
    EXPECT_TRUE(listed.result) << listed.error;
    if (!listed.result) return {};
    // The match is returned by value, since the reply it sits in ends with this function.
    for (const auto& source : member(*listed.result, "sources").as_array())
      if (text_of(member(source, "source")) == tool) return source;
    ADD_FAILURE() << "no source " << tool << " in " << listed.text.substr(0, 400);
    return {};
  }

  // Collects the candidates' keys in listing order; they are the handles import() sends back.
  std::vector<std::string> keys(const vesk::base::json::Value& source) {
    std::vector<std::string> out;
    for (const auto& candidate : member(source, "candidates").as_array()) out.push_back(text_of(member(candidate, "key")));
    return out;
  }

  // Builds the import request by hand. Keys "a" and "b" give
  // {"items":[{"key":"a","env":"dev"},{"key":"b","env":"dev"}]}. For a chosen file, pass the same
  // path as in the listing; leave it out for keys that came from discovery.
  WsReply import(const std::vector<std::string>& keys, const std::optional<fs::path>& path = std::nullopt) {
    std::string params = R"({"items":[)";
    for (std::size_t i = 0; i < keys.size(); ++i)
      params += (i ? "," : "") + std::string(R"({"key":)") + vesk::base::json::to_string(vesk::base::json::Value(keys[i])) +
                R"(,"env":"dev"})";
    params += "]";
    if (path) params += R"(,"path":)" + vesk::base::json::to_string(vesk::base::json::Value(path->string()));
    return ws.ask("importConnections", params + "}");
  }

  // Returns 0 for an empty list and for a failed call alike, but the failed call has also recorded
  // a test failure, so a zero cannot pass for an empty list.
  std::size_t saved_count() {
    const WsReply listed = ws.ask("listConnections");
    EXPECT_TRUE(listed.result) << listed.error;
    return listed.result ? member(*listed.result, "items").as_array().size() : 0;
  }
};

// A binary property list whose top array refers `references` times to one
// ASCII string of `size` bytes: small on disk, huge once copied out.
std::string fan_out_plist(std::size_t references, std::size_t size) {
  // The layout is the header, object 0 (the array), object 1 (the string), the offset table and a
  // 32-byte trailer. For 2000 references and 4 MiB the file is slightly over 4 MiB, while copying
  // the string once per reference would take 8000 MiB.
  std::string out = "bplist00";
  const std::size_t array_at = out.size();
  // Marks an array whose length does not fit in the marker itself, so it follows as a four-byte
  // integer, highest byte first: 2000 is written 00 00 07 D0.
  out += "\xAF\x12";
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((references >> (8 * i)) & 0xFF));
  // Each reference is one byte holding object number 1, the string, so an extra element costs a
  // single byte on disk.
  out.append(references, '\x01');
  const std::size_t string_at = out.size();
  // The same scheme for an ASCII string: the marker, then its length as a four-byte integer.
  out += "\x5F\x12";
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  out.append(size, 'a');
  const std::size_t table = out.size();
  // One four-byte offset per object, in object order. With 2000 references the array is at 8 and
  // the string at 8 + 2 + 4 + 2000 = 2014.
  for (std::size_t offset : {array_at, string_at})
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((offset >> (8 * i)) & 0xFF));
  // Bytes that stay zero matter too: the top object's number is left at 0, which selects the
  // array.
  std::string trailer(32, '\0');
  trailer[6] = 4;   // offset width
  trailer[7] = 1;   // reference width
  trailer[15] = 2;  // objects
  // Stores the table's position in the last eight bytes, lowest byte at index 31, which makes it
  // big-endian.
  for (int i = 0; i < 8; ++i) trailer[31 - i] = static_cast<char>((table >> (8 * i)) & 0xFF);
  return out + trailer;
}

TEST(ImportHostileFiles, AFanOutPropertyListIsRefusedByDiscoveryAndByPath) {
  ImportServer fixture;
  // 2000 references to a 4 MiB string. The second file expands to 1000 MiB, so both readers meet a
  // list far larger than its file.
  const std::string list = fan_out_plist(2000, 4u << 20);
  const fs::path discovered =
      fixture.write("Library/Application Support/com.tinyapp.TablePlus/Data/Connections.plist", list);
  const fs::path favorite = fixture.write("exports/shop.pgfav", fan_out_plist(1000, 1u << 20));

  // Found where TablePlus keeps it: its source says it cannot be read.
  const auto source = fixture.source("tableplus");
  // Discovery still lists the source and puts the refusal into its message and state, so one
  // unreadable file does not fail the whole call.
  EXPECT_EQ(text_of(member(source, "message")), "TablePlus's connection list is not in a format VESK knows");
  EXPECT_EQ(text_of(member(source, "state")), "unsupported_format");
  // Chosen: a list that cannot be read is no file the app recognises.
  for (const fs::path& chosen : {discovered, favorite}) {
    const std::string outcome = fixture.ws.outcome(
        "importableConnections", R"({"path":)" + vesk::base::json::to_string(vesk::base::json::Value(chosen.string())) + "}");
    // The message names the file without its directories; text after this sentence is left
    // uncompared.
    EXPECT_TRUE(outcome.starts_with("refused: " + chosen.filename().string() +
                                    " is not a connection file VESK recognises."))
        << outcome;
  }
  // The app is still there to answer.
  EXPECT_EQ(fixture.saved_count(), 0u);
}

// A ZIP archive of stored entries, as DbGate's export is one.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The bitwise CRC-32 that ZIP uses. 0u - (crc & 1u) is all ones when the low bit is set and zero
  // otherwise, so the polynomial is applied without a branch. The checksums have to be right, or a
  // reader could reject an archive as damaged before reaching the property under test.
  const auto crc32 = [](std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
      crc ^= static_cast<unsigned char>(c);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  // Appends the lowest `bytes` bytes of the value, lowest first: 20 in two bytes becomes 14 00.
  // Higher bytes are dropped silently.
  const auto le = [](std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  std::string out;
  std::string directory;
  // Local headers with their data go into out, while the matching directory entries gather in a
  // second string, because the directory must follow the last file.
  for (const auto& [name, data] : entries) {
    // Taken before the header is appended: the directory entry has to point at the start of the
    // local header, not at its data.
    const std::uint64_t offset = out.size();
    const std::uint32_t crc = crc32(data);
    le(out, 0x04034b50, 4);
    le(out, 20, 2);
    le(out, 0, 2);  // flags
    le(out, 0, 2);  // stored
    le(out, 0, 4);  // time and date
    le(out, crc, 4);
    // Compressed and uncompressed size are equal because entries are stored without compression.
    le(out, data.size(), 4);
    le(out, data.size(), 4);
    le(out, name.size(), 2);
    le(out, 0, 2);
    out += name + data;
    le(directory, 0x02014b50, 4);
    le(directory, 20, 2);
    le(directory, 20, 2);
    le(directory, 0, 2);
    le(directory, 0, 2);
    le(directory, 0, 4);
    le(directory, crc, 4);
    le(directory, data.size(), 4);
    le(directory, data.size(), 4);
    le(directory, name.size(), 2);
    le(directory, 0, 2);   // extra
    le(directory, 0, 2);   // comment
    le(directory, 0, 2);   // disk
    le(directory, 0, 2);   // internal attributes
    le(directory, 0, 4);   // external attributes
    // Leads back to the local header written above. A second entry's offset is 30 header bytes
    // plus the first entry's name and data lengths.
    le(directory, offset, 4);
    directory += name;
  }
  // Read before the directory is appended, since the end record must give where the directory
  // starts.
  const std::uint64_t directory_at = out.size();
  out += directory;
  le(out, 0x06054b50, 4);
  le(out, 0, 4);
  // The entry count is written twice, for this disk and in total, in two bytes each, which leaves
  // room for the 601 entries used below.
  le(out, entries.size(), 2);
  le(out, entries.size(), 2);
  le(out, directory.size(), 4);
  le(out, directory_at, 4);
  le(out, 0, 2);
  return out;
}

TEST(ImportHostileFiles, AnUnsafeDbgateArchiveGetsItsReadersSafetyText) {
  ImportServer fixture;
  // One valid connection, put into each archive, so that a refusal comes from the archive's shape
  // and not from a lack of connections.
  const std::string line = R"({"engine":"postgres@dbgate-plugin-postgres","server":"pg.example"})";
  std::vector<std::pair<std::string, std::string>> many{{"connections.jsonl", line}};
  // With connections.jsonl in front this makes 601 entries.
  for (int i = 0; i < 600; ++i) many.emplace_back("f" + std::to_string(i), "x");
  const struct {
    std::string file;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"climb.zip", stored_zip({{"connections.jsonl", line}, {"../outside", "x"}}),
       "The archive has an unsafe file name"},
      {"many.zip", stored_zip(many), "The archive has too many files"},
  };
  for (const auto& c : cases) {
    const auto source = fixture.source("dbgate", fixture.write("exports/" + c.file, c.bytes));
    EXPECT_EQ(text_of(member(source, "message")), c.message) << c.file;
    // The format is still recognised for a refused archive, which is why the answer can carry this
    // reader's message instead of the one for unknown files.
    EXPECT_EQ(text_of(member(source, "format")), "dbgate_zip") << c.file;
  }
  // A safe one is read.
  const auto safe = fixture.source("dbgate", fixture.write("exports/safe.zip", stored_zip({{"connections.jsonl", line}})));
  // The same connection line alone in an archive is offered, so the line did not cause the
  // refusals above.
  EXPECT_EQ(member(safe, "candidates").as_array().size(), 1u);
}

// A NUL in a host or user name, as each reader decodes one: a character
// reference in XML, an escape in JSON, a raw byte in a property list and
// in a password file. None is offered; each is flagged naming the setting.
TEST(ImportHostileFiles, ANulFromAnyReaderIsFlaggedAndNeverSaved) {
  ImportServer fixture;
  // Built by count, because a "\0" literal converted to std::string would be empty and the NUL
  // would be lost.
  const std::string nul(1, '\0');
  const struct {
    std::string tool;
    fs::path file;
    std::string bytes;
    // True when the file is passed by path; false when discovery has to find it under the import
    // home.
    bool chosen;
    // Compared with the end of the reported reason, so any text before the connection's name may
    // vary. The password file entry has no name here, so its expectation starts at the colon.
    std::string reason;
  } cases[] = {
      {"pgpass", ".pgpass", "pg" + nul + ".example:5432:db:ann:pw\n", false, ": its host holds a NUL character"},
      {"navicat", "exports/servers.ncx",
       R"(<Connections><Connection ConnectionName="Nav" ConnType="POSTGRESQL" Host="pg&#x0;.example" Port="5432" UserName="u"/></Connections>)",
       true, "Nav: its host holds a NUL character"},
      {"workbench", "Library/Application Support/MySQL/Workbench/connections.xml",
       R"(<?xml version="1.0"?><data grt_format="2.0"><value type="list" content-type="object">)"
       R"(<value type="object" struct-name="db.mgmt.Connection"><link type="object" key="driver">)"
       R"(com.mysql.rdbms.mysql.driver.native</link><value type="string" key="name">Wb</value>)"
       R"(<value type="dict" key="parameterValues"><value type="string" key="hostName">my&#0;.example</value>)"
       R"(</value></value></value></data>)",
       false, "Wb: its host holds a NUL character"},
      {"pgadmin", "exports/servers.json",
       R"({"Servers":{"1":{"Name":"Pga","Host":"pg.example","Port":5432,"Username":"ann\u0000root","MaintenanceDB":"postgres"}}})",
       true, "Pga: its user name holds a NUL character"},
      {"dbeaver", "Library/DBeaverData/workspace6/General/.dbeaver/data-sources.json",
       R"({"connections":{"pg-1":{"provider":"postgresql","driver":"postgres-jdbc","name":"Dbv",)"
       R"("configuration":{"host":"pg\u0000.example","port":5432,"database":"shop","user":"app"}}}})",
       false, "Dbv: its host holds a NUL character"},
      {"sqltools", "Library/Application Support/Code/User/settings.json",
       R"({"sqltools.connections":[{"name":"Sqt","driver":"PostgreSQL","server":"pg\u0000.example","username":"u"}]})",
       false, "Sqt: its host holds a NUL character"},
      {"tableplus", "Library/Application Support/com.tinyapp.TablePlus/Data/Connections.plist",
       "<plist version=\"1.0\"><array><dict><key>Driver</key><string>PostgreSQL</string><key>ConnectionName</key>"
       "<string>Tp</string><key>DatabaseHost</key><string>pg" +
           nul + ".example</string></dict></array></plist>",
       false, "Tp: its host holds a NUL character"},
  };
  for (const auto& c : cases) {
    const fs::path path = fixture.write(c.file, c.bytes);
    const auto source = fixture.source(c.tool, c.chosen ? std::optional(path) : std::nullopt);
    EXPECT_TRUE(member(source, "candidates").as_array().empty()) << c.tool;
    EXPECT_EQ(text_of(member(source, "flagged")), "1") << c.tool;
    // Fatal, because the next line indexes the first reason.
    ASSERT_EQ(member(source, "flagReasons").as_array().size(), 1u) << c.tool;
    const std::string reason = text_of(member(source, "flagReasons").as_array()[0]);
    EXPECT_TRUE(reason.ends_with(c.reason)) << c.tool << ": " << reason;
  }
  // Another tool's SQLite database keeps the whole text, NUL and all.
  const fs::path app_db = fixture.import_home.path() / "Library/Application Support/Beekeeper Studio/app.db";
  fs::create_directories(app_db.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(app_db.c_str(), &db), SQLITE_OK);
  // The NUL is made by SQLite's char(0): sqlite3_exec takes a C string, and a raw zero byte in it
  // would end the statement there.
  EXPECT_EQ(sqlite3_exec(db,
                         "CREATE TABLE saved_connection (id INTEGER PRIMARY KEY, name TEXT, connectionType TEXT, "
                         "host TEXT, port INTEGER, username TEXT);"
                         "INSERT INTO saved_connection VALUES (1, 'Bk', 'postgresql', 'pg' || char(0) || '.example', "
                         "5432, 'u')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  // Closed before the listing, so the server opens a finished file that this test no longer holds.
  sqlite3_close(db);
  const auto beekeeper = fixture.source("beekeeper");
  EXPECT_TRUE(member(beekeeper, "candidates").as_array().empty()) << text_of(beekeeper);
  EXPECT_EQ(text_of(member(beekeeper, "flagReasons")), R"(["Bk: its host holds a NUL character"])");
  EXPECT_EQ(fixture.saved_count(), 0u);

  // Typed in, a NUL is refused alike.
  const std::string draft =
      R"({"connection":{"name":"Typed","env":"dev","spec":{"engine":"postgres","host":"127.0.0.1\u0000.elsewhere",)"
      R"("port":5432,"user":"u","ssl":"prefer","readOnly":false,"tls":{}}}})";
  EXPECT_EQ(fixture.ws.outcome("saveConnection", draft), "other: The host cannot hold a NUL character.");
  EXPECT_EQ(fixture.saved_count(), 0u);
}

// A row stored before the refusal existed (here written by another
// program) is refused where it is used, never cut at the NUL.
TEST(ImportHostileFiles, ARowAlreadySavedWithANulIsRefusedAtConnect) {
  ImportServer fixture;
  // A clean entry, so the import succeeds and the NUL can be put into the stored row afterwards.
  fixture.write(".pgpass", "127.0.0.1:1:db:ann:pw\n");
  const auto keys = fixture.keys(fixture.source("pgpass"));
  ASSERT_EQ(keys.size(), 1u);
  const WsReply imported = fixture.import(keys);
  ASSERT_TRUE(imported.result) << imported.error;
  // The new row's id, needed both to change it in the database and to connect by it.
  const std::string id = text_of(member(member(*imported.result, "imported").as_array()[0], "id"));

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((fixture.server.data() / "vesk.db").c_str(), &db), SQLITE_OK);
  // The server is running on the same database, so the update waits up to 60 seconds for a lock
  // instead of failing at once as busy.
  sqlite3_busy_timeout(db, 60000);
  // Again char(0) produces the NUL inside SQLite. Read as a C string, the stored host would look
  // like plain 127.0.0.1.
  const std::string sql = "UPDATE connections SET host = '127.0.0.1' || char(0) || '.elsewhere' WHERE id = '" + id + "'";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  EXPECT_EQ(fixture.ws.outcome("connect", R"({"id":")" + id + R"("})"),
            "other: This connection's host holds a NUL character.");
}

// pgAdmin server "1" listed as one server, then rewritten to another under
// the same member key: the pick is skipped, the other pick saved.
TEST(ImportHostileFiles, APickWhoseFileChangedSinceItWasListedIsSkipped) {
  ImportServer fixture;
  // Host and port vary for server "1" alone. Server "2" is the same in both versions, so its key
  // must remain good.
  const auto servers = [](const std::string& host, int port) {
    return R"({"Servers":{"1":{"Name":"One","Host":")" + host + R"(","Port":)" + std::to_string(port) +
           R"(,"Username":"u","MaintenanceDB":"postgres"},"2":{"Name":"Two","Host":"kept.example",)"
           R"("Port":5432,"Username":"u","MaintenanceDB":"postgres"}}})";
  };
  const fs::path file = fixture.write("exports/servers.json", servers("shown.example", 5432));
  const auto keys = fixture.keys(fixture.source("pgadmin", file));
  ASSERT_EQ(keys.size(), 2u);
  // Overwrites the same path after the keys were taken. The member key "1" still exists but now
  // stands for another host and port.
  fixture.write("exports/servers.json", servers("swapped.example", 6000));

  // Sends the keys of the first listing together with the path, so the server reads the rewritten
  // file.
  const WsReply imported = fixture.import(keys, file);
  ASSERT_TRUE(imported.result) << imported.error;
  EXPECT_EQ(text_of(member(*imported.result, "skipped")), "1");
  EXPECT_EQ(text_of(member(*imported.result, "message")),
            "Imported 1 connection. 1 connection was skipped: its file changed since it was listed.");
  const WsReply listed = fixture.ws.ask("listConnections");
  ASSERT_TRUE(listed.result);
  ASSERT_EQ(member(*listed.result, "items").as_array().size(), 1u) << listed.text;
  EXPECT_EQ(text_of(member(member(*listed.result, "items").as_array()[0], "name")), "Two");
  // The name check shows which pick was saved; this one shows that the swapped host did not get in
  // under any name.
  EXPECT_EQ(listed.text.find("swapped.example"), std::string::npos);
}

// A SQLite connection whose file path alone is past the key limit, beside
// a short one: both offered within the limit, both imported.
TEST(ImportHostileFiles, ALongPathGivesAKeyWithinTheLimit) {
  ImportServer fixture;
  // 1 + 908 + 3 = 912 characters, so a key containing the path in full would exceed the 800
  // checked below.
  const std::string long_path = "/" + std::string(908, 'p') + ".db";
  fixture.write("Library/Application Support/com.tinyapp.TablePlus/Data/Connections.plist",
                "<plist version=\"1.0\"><array><dict><key>Driver</key><string>SQLite</string><key>ConnectionName</key>"
                "<string>long</string><key>Path</key><string>" +
                    long_path +
                    "</string></dict><dict><key>Driver</key><string>SQLite</string><key>ConnectionName</key>"
                    "<string>short</string><key>Path</key><string>/short.db</string></dict></array></plist>");
  const auto keys = fixture.keys(fixture.source("tableplus"));
  ASSERT_EQ(keys.size(), 2u);
  for (const std::string& key : keys) EXPECT_LE(key.size(), 800u) << key;
  // Keys are sent back after the listing ends, so listing the same file twice must give the same
  // keys, the shortened one included.
  EXPECT_EQ(fixture.keys(fixture.source("tableplus")), keys);  // stable between listings

  // The third key was made up and matches no candidate. It is counted as skipped, with another
  // reason than a changed file, and does not hold up the two good ones.
  const WsReply imported = fixture.import({keys[0], keys[1], "tableplus:gone~0123456789abcdef"});
  ASSERT_TRUE(imported.result) << imported.error;
  EXPECT_EQ(member(*imported.result, "imported").as_array().size(), 2u) << imported.text;
  EXPECT_EQ(text_of(member(*imported.result, "skipped")), "1");
  EXPECT_EQ(text_of(member(*imported.result, "message")),
            "Imported 2 connections. 1 connection was skipped: it is no longer offered for import.");
  const WsReply listed = fixture.ws.ask("listConnections");
  ASSERT_TRUE(listed.result);
  // The limit applies to the key alone: the saved connection keeps the full path of 912
  // characters.
  EXPECT_NE(listed.text.find(long_path), std::string::npos);
}

// 1,500 servers in a password file: each listing offers the next ones,
// however many are already saved, and says how many it left out.
TEST(ImportHostileFiles, APasswordFilePastTheCapIsImportedListingByListing) {
  ImportServer fixture;
  std::string lines;
  // The password field is left empty. Hosts are numbered from 0, so the first listing covers h0 to
  // h999.
  for (int i = 0; i < 1500; ++i) lines += "h" + std::to_string(i) + ".example:5432:db:ann:\n";
  fixture.write(".pgpass", lines);

  const auto first = fixture.source("pgpass");
  const auto first_keys = fixture.keys(first);
  ASSERT_EQ(first_keys.size(), 1000u);
  // 1500 - 1000 = 500 are left out, and the message says so.
  EXPECT_EQ(text_of(member(first, "message")), "500 more connections are not listed: at most 1000 are offered at a time.");
  // Saves the whole first listing; the next listing can move on only once these are stored.
  const WsReply imported = fixture.import(first_keys);
  ASSERT_TRUE(imported.result) << imported.error;
  EXPECT_EQ(text_of(member(*imported.result, "message")), "Imported 1000 connections.");

  const auto second = fixture.source("pgpass");
  const auto second_keys = fixture.keys(second);
  // Saved servers are dropped before the cap is applied. Were the cap applied first, the same 1000
  // would fill it and leave nothing to offer.
  ASSERT_EQ(second_keys.size(), 500u);
  // The second listing starts at h1000, directly after the last one saved, so file order is kept.
  EXPECT_EQ(text_of(member(second_keys.empty() ? second : member(second, "candidates").as_array()[0], "name")),
            "Db on h1000");
  ASSERT_TRUE(fixture.import(second_keys).result);

  const auto third = fixture.source("pgpass");
  EXPECT_TRUE(member(third, "candidates").as_array().empty());
  // With nothing left to offer, the source is still listed and explains why it is empty.
  EXPECT_EQ(text_of(member(third, "message")), "Every server in ~/.pgpass is already saved.");
  // 1000 + 500: no server was lost or saved twice between the listings.
  EXPECT_EQ(fixture.saved_count(), 1500u);
}

}  // namespace
