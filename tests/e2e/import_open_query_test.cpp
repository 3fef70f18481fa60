// Imported connections in use over "/ws": a ".pgpass" line for the test
// PostgreSQL server imported, opened and queried; a secret store that
// cannot be written keeps the connection and warns.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/ws_client.h"

namespace {

using vesk::base::json::Value;
using vesk::test::member;
using vesk::test::text_of;
using vesk::test::UiServerProcess;

// The folder is declared first because the server's environment is built from its path, and it is
// destroyed last. Tests write ".pgpass" once the server is up, which works as long as that happens
// before the first import request.
struct ImportHomeServer {
  vesk::test::TempDir import_home;
  UiServerProcess server;

  ImportHomeServer() : server({}, options(import_home.path())) {}

  static vesk::test::ProcessOptions options(const std::filesystem::path& import_home) {
    vesk::test::ProcessOptions o = vesk::test::server_environment(import_home);
    o.env["VESK_IMPORT_HOME"] = import_home.string();
    return o;
  }

  // Writes one line, host:port:database:user:password, replacing nothing else in the folder. The
  // values are not escaped, so a colon or backslash in one would shift the fields.
  void write_pgpass(const vesk::test::ServerSettings& pg) {
    const std::filesystem::path pgpass = import_home.path() / ".pgpass";
    vesk::test::write_file(pgpass, pg.host + ":" + std::to_string(pg.port) + ":" + pg.database + ":" + pg.user + ":" +
                                       pg.password + "\n");
    ::chmod(pgpass.c_str(), 0600);
  }
};

// Requests and the pushes that come between their replies.
class Socket {
 public:
  // The token is encoded because it becomes part of the URL's query.
  explicit Socket(std::uint16_t port) : client_(port, "/ws?token=" + vesk::test::encoded(vesk::test::web_token)) {}

  // Sends one request and reads frames until the reply with its id arrives. Pushes met on the way
  // are kept by next() for push() to find. `params` is pasted in unquoted, so it must be valid
  // JSON. Gives a null Value when the socket has no more text.
  Value ask(std::string_view method, std::string_view params) {
    const std::string id = std::to_string(++next_id_);
    client_.send_text(R"({"id":)" + id + R"(,"method":")" + std::string(method) + R"(","params":)" +
                      std::string(params) + "}");
    for (;;) {
      auto frame = next();
      if (!frame) return Value();
      if (text_of(member(*frame, "id")) == id) return std::move(*frame);
    }
  }

  // The first push of `event` for `job`, waiting for it when it has not come.
  std::optional<Value> push(std::string_view event, const std::string& job) {
    for (;;) {
      // Starts with the pushes already read, because a short job can end before the reply that
      // names it has been handled. Matches stay in the list, so asking again gives the same push.
      for (const Value& seen : pushes_) {
        if (text_of(member(seen, "event")) == event && text_of(member(member(seen, "data"), "jobId")) == job) {
          return seen;
        }
      }
      // The frame itself is dropped here: a push has already been stored by next(), and the loop
      // then searches the list again.
      if (!next()) return std::nullopt;
    }
  }

 private:
  // Tells two cases apart: nullopt when no text could be read, which ends the callers' loops, and
  // a null Value for text that is not JSON, which they pass over.
  std::optional<Value> next() {
    const auto text = client_.read_text();
    if (!text) return std::nullopt;
    auto frame = vesk::base::json::parse(*text);
    if (!frame) return Value();
    // Stored as a copy, since the frame itself is moved out to the caller on the next line.
    if (member(*frame, "event").is_string()) pushes_.push_back(*frame);
    return std::move(*frame);
  }

  vesk::test::WsClient client_;
  std::uint64_t next_id_ = 0;
  std::vector<Value> pushes_;
};

// Gives the key of the first ".pgpass" candidate. When there is none it records a failure and
// returns an empty key, so the calling test goes on and fails at its own checks as well.
std::string pgpass_key(Socket& socket) {
  const Value listed = socket.ask("importableConnections", "{}");
  for (const Value& source : member(member(listed, "result"), "sources").as_array()) {
    if (text_of(member(source, "source")) != "pgpass") continue;
    const auto& candidates = member(source, "candidates").as_array();
    if (!candidates.empty()) return text_of(member(candidates[0], "key"));
  }
  ADD_FAILURE() << "no .pgpass candidate: " << text_of(listed);
  return {};
}

TEST(ImportedConnectionOverSocket, APgpassLineIsImportedOpenedAndQueried) {
  VESK_REQUIRE_POSTGRES(pg);
  ImportHomeServer fixture;
  fixture.write_pgpass(pg);
  Socket socket(fixture.server.port());

  const Value imported =
      socket.ask("importConnections", R"({"items":[{"key":")" + pgpass_key(socket) + R"(","env":"dev"}]})");
  const Value& entries = member(member(imported, "result"), "imported");
  // Guards the [0] on the next line and prints the whole reply when the import went wrong.
  ASSERT_TRUE(entries.is_array() && entries.as_array().size() == 1u) << text_of(imported);
  const std::string id = text_of(member(entries.as_array()[0], "id"));

  const Value connected = socket.ask("connect", R"({"id":")" + id + R"("})");
  // Kept as JSON text and pasted into later requests without quotes, unlike the connection's id.
  // The check below therefore also rejects the text "null", which would otherwise be sent on as if
  // it were a connection.
  const std::string conn = text_of(member(member(connected, "result"), "conn"));
  ASSERT_FALSE(conn.empty() || conn == "null") << text_of(connected);
  const Value started = socket.ask("runQuery", R"({"conn":)" + conn + R"(,"tab":1,"sql":"SELECT 40 + 2 AS answer",)"
                                               R"("scope":"current","atomic":false})");
  const std::string job = text_of(member(member(started, "result"), "jobId"));
  ASSERT_FALSE(job.empty() || job == "null") << text_of(started);
  // The rows are requested after this push, so the query has finished by then.
  const auto ended = socket.push("run.ended", job);
  ASSERT_TRUE(ended);
  EXPECT_EQ(text_of(member(member(member(*ended, "data"), "outcome"), "state")), "completed") << text_of(*ended);
  // The job's id is passed as "run", with the same tab as runQuery. The SQL holds 40 + 2 but not
  // 42, so an echo of the statement could not supply the expected value.
  const Value rows = socket.ask("resultRows", R"({"conn":)" + conn + R"(,"tab":1,"run":)" + job +
                                              R"(,"index":0,"offset":0,"limit":10})");
  EXPECT_NE(text_of(rows).find("42"), std::string::npos) << text_of(rows);
}

TEST(ImportedConnectionOverSocket, ASecretStoreThatCannotBeWrittenKeepsTheConnectionAndWarns) {
  VESK_REQUIRE_POSTGRES(pg);
  ImportHomeServer fixture;
  fixture.write_pgpass(pg);
  Socket socket(fixture.server.port());
  // A folder where the secret file belongs: every write of a secret fails.
  std::filesystem::create_directories(fixture.server.data() / "secrets.json" / "planted");

  // The folder inside "secrets.json" keeps it from being empty, so it can be neither opened for
  // writing, nor replaced by a rename, nor removed as an empty folder.
  const Value imported =
      socket.ask("importConnections", R"({"items":[{"key":")" + pgpass_key(socket) + R"(","env":"dev"}]})");
  const Value& result = member(imported, "result");
  // The connection must count as imported although its password was lost; the warning and the
  // message carry that news.
  EXPECT_EQ(member(result, "imported").as_array().size(), 1u) << text_of(imported);
  EXPECT_EQ(text_of(member(result, "keychainWarning")), "true");
  EXPECT_EQ(text_of(member(result, "message")),
            "Imported 1 connection. Some passwords could not be stored in the Keychain.");
  // Asks for the saved connections separately, so the id must come from what was kept and not just
  // from the import's own reply.
  const Value listed = socket.ask("listConnections", "{}");
  EXPECT_NE(text_of(listed).find(text_of(member(member(result, "imported").as_array()[0], "id"))), std::string::npos);
}

}  // namespace
