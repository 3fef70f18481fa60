// The connection records of the replies: settings, summary, the connect
// reply for each outcome and the state reply; and the settings read back
// through the params reader.

#include <gtest/gtest.h>

#include "server/wire/reply_text.h"

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "engine/sessions/open_handles.h"
#include "engine/support/engine_fixture.h"
#include "server/params/read_params.h"
#include "server/wire/connection_replies.h"
#include "server/wire/connection_settings_reply.h"
#include "server/wire/connection_summary_dto.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {
namespace {

namespace json = base::json;

using test::reply_text;

// Builds the file-based connection. Host, port and user name stay at their defaults, which the
// first golden text shows as "", null and "". Callers get their own copy by value, so a test can
// change one without touching the next.
engine::SavedConnection sqlite_file() {
  engine::SavedConnection c;
  c.id = "s1";
  c.name = "notes";
  c.engine = core::EngineKind::Sqlite;
  c.file = "/home/o/notes.db";
  c.ssl = core::SslMode::Off;
  return c;
}

// Builds the networked connection with an SSH tunnel. The engine is not assigned here, so the
// golden text's "postgres" comes from the default of SavedConnection; a changed default would show
// up there. The agent is created without a socket, which is written as "socket":null.
engine::SavedConnection tunnelled() {
  engine::SavedConnection c;
  c.id = "p1";
  c.name = "shop";
  c.host = "db.internal";
  c.port = 5433;
  c.username = "owner";
  c.database = "shop";
  c.ssl = core::SslMode::VerifyFull;
  c.read_only = true;
  c.ssh = engine::SshSettings{"bastion", 2222, "jump", engine::SshAuth::agent()};
  c.tls_ca_file = "/ca.pem";
  c.tls_server_name = "db.example.com";
  c.time_zone = "Europe/Berlin";
  return c;
}

// Compares whole texts, so a moved key, a null that turns into a missing key, or a renamed enum
// word each fails here. The two connections complement each other: one sets file and leaves
// database null, the other does the reverse.
TEST(ConnectionRecords, SpecGoldenTexts) {
  EXPECT_EQ(reply_text(connection_spec_dto(sqlite_file())),
            R"({"engine":"sqlite","host":"","port":null,"user":"","database":null,"file":"/home/o/notes.db",)"
            R"("ssl":"off","readOnly":false,"ssh":null,"ssm":null,)"
            R"("tls":{"caFile":null,"clientCert":null,"clientKey":null,"serverName":null},"timeZone":null})");
  EXPECT_EQ(reply_text(connection_spec_dto(tunnelled())),
            R"({"engine":"postgres","host":"db.internal","port":5433,"user":"owner","database":"shop","file":null,)"
            R"("ssl":"verifyFull","readOnly":true,)"
            R"("ssh":{"host":"bastion","port":2222,"user":"jump","auth":{"kind":"agent","socket":null}},"ssm":null,)"
            R"("tls":{"caFile":"/ca.pem","clientCert":null,"clientKey":null,"serverName":"db.example.com"},)"
            R"("timeZone":"Europe/Berlin"})");

  // Pairs one way of signing in to the SSH host with the exact text of its "auth" object.
  struct Auth {
    engine::SshAuth auth;
    const char* text;
  };
  // The members depend on the kind: password writes the tag alone, key adds "path", and agent adds
  // "socket". The agent has a socket here because the tunnelled connection above covers the null
  // one.
  const Auth auths[] = {
      {engine::SshAuth::password(), R"({"kind":"password"})"},
      {engine::SshAuth::key("/k/id_ed25519"), R"({"kind":"key","path":"/k/id_ed25519"})"},
      {engine::SshAuth::agent("/run/agent.sock"), R"({"kind":"agent","socket":"/run/agent.sock"})"},
  };
  for (const Auth& a : auths) {
    // A new connection for each pass keeps one row's method from reaching the next. Its ssh
    // settings must be present, since the next statement writes through them.
    engine::SavedConnection c = tunnelled();
    c.ssh->auth = a.auth;
    EXPECT_EQ(reply_text(connection_spec_dto(c).ssh->auth), a.text);
  }

  engine::SavedConnection ssm = tunnelled();
  // Clears the SSH settings so that the text shows "ssh":null directly beside a filled "ssm"
  // object.
  ssm.ssh.reset();
  ssm.engine = core::EngineKind::MySql;
  // The members go in as target, profile, region and local port. Leaving only the profile empty
  // shows that a missing one is written as null in its place rather than dropped.
  ssm.ssm = core::SsmSettings{"i-0abc", std::nullopt, "eu-west-1", 15432};
  const std::string text = reply_text(connection_spec_dto(ssm));
  // The fragment starts at "ssh" and ends with the comma after the ssm object, so it pins the
  // order of the two keys as well as their contents. The rest of the record is covered by the
  // golden texts above.
  EXPECT_NE(text.find(R"("ssh":null,"ssm":{"target":"i-0abc","profile":null,"region":"eu-west-1","localPort":15432},)"),
            std::string::npos)
      << text;
}

// Round trip: connection to record, record to text, text to JSON, JSON back to a record. It
// compares records, not saved connections, so a field that connection_spec_dto itself dropped
// would pass here and has to be caught by the golden texts.
TEST(ConnectionRecords, SpecReadsBackUnchanged) {
  engine::SavedConnection with_key = tunnelled();
  with_key.ssh->auth = engine::SshAuth::key("/k/id");
  engine::SavedConnection with_ssm = sqlite_file();
  with_ssm.engine = core::EngineKind::MySql;
  // Turns the file connection into a networked one: without this reset the record would carry both
  // a file and a host.
  with_ssm.file.reset();
  with_ssm.host = "10.0.0.5";
  with_ssm.ssm = core::SsmSettings{"i-1", "prod", std::nullopt, std::nullopt};
  // Present but empty, unlike the other TLS fields, which are unset. If the record carries "" and
  // the reader turned it into null, the comparison below would fail.
  with_ssm.tls_client_cert = "";
  // The braced list holds copies of the four connections, which live until the loop ends. Together
  // they cover no tunnel, an SSH agent, an SSH key and SSM.
  for (const engine::SavedConnection& c : {sqlite_file(), tunnelled(), with_key, with_ssm}) {
    const ConnectionSpecDto written = connection_spec_dto(c);
    auto parsed = json::parse(reply_text(written));
    // Has to come before the dereference in the next statement. A failed ASSERT leaves the whole
    // test, so the connections after the failing one are not tried.
    ASSERT_TRUE(parsed);
    // The parsed value is moved into the reader, so it must not be used again after this.
    const auto read = params::read_nested<ConnectionSpecDto>(std::move(*parsed));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, written) << c.id;
  }
}

// Checks the summary twice: first with its optional members mostly unset, then with them filled.
// The same object is changed in between, so values such as groupKey and position carry over to the
// second half.
TEST(ConnectionRecords, SummaryGoldenTexts) {
  ConnectionSummaryDto s;
  s.id = "s1";
  s.name = "notes";
  s.env = engine::Environment::Local;
  s.engine = core::EngineKind::Sqlite;
  // The reason becomes the value of the "readOnly" key inside "access". The summary's own
  // "readOnly" is a separate member and stays false in the expected text.
  s.access = TableAccessDto::read_only("Opened read-only");
  s.group_key = "local";
  // A negative value shows that the position is written as a signed number.
  s.position = -3;
  s.session = ConnectionStateDto{4, connection_state::Idle{}};
  s.spec = connection_spec_dto(sqlite_file());
  // The nested spec is written on its own and spliced into the expected text, so this test checks
  // only that the summary embeds it unchanged as its last member.
  const std::string spec = reply_text(s.spec);
  // The two kinds of absence differ: label, groupId, color and colorCss are written as null, while
  // parentId and labelId are left out entirely.
  EXPECT_EQ(reply_text(s), R"({"id":"s1","name":"notes","label":null,"env":"local","engine":"sqlite","readOnly":false,)"
                        R"("access":{"readOnly":"Opened read-only"},"groupId":null,"groupKey":"local","color":null,)"
                        R"("colorCss":null,"position":-3,"hasPassword":false,"keychainUnreadable":false,)"
                        R"("session":{"seq":4,"state":"idle"},"spec":)" +
                            spec + "}");
  s.label = "Staging";
  s.access = TableAccessDto::locked();
  s.group_id = "g1";
  s.color = engine::SidebarColor::Purple;
  s.color_css = "hsl(270 60% 60%)";
  s.parent_id = "p0";
  s.label_id = "lbl";
  // This half builds its text from write_connection_summary, where the first half went through
  // reply_text.
  const std::string full = json::to_string(write_connection_summary(s));
  EXPECT_NE(full.find(R"("label":"Staging",)"), std::string::npos);
  // The colour text contains a closing parenthesis followed by a quote, which would end a plain
  // raw string early. The x delimiter on the second literal prevents that.
  EXPECT_NE(full.find(R"("access":"locked","groupId":"g1","groupKey":"local","color":"purple",)"
                      R"x("colorCss":"hsl(270 60% 60%)",)x"),
            std::string::npos)
      << full;
  // Once set, parentId and labelId follow the spec, in that order, and close the record. The
  // fragment starts with the end of the spec to pin that position.
  EXPECT_TRUE(full.ends_with(R"("timeZone":null},"parentId":"p0","labelId":"lbl"})")) << full;
  EXPECT_EQ(reply_text(ListConnectionsResult{}), R"({"items":[]})");
}

// Adds nothing to the fixture; it gives these tests their own suite name while they use its
// engine() and postgres() helpers.
class ConnectReply : public vesk::test::EngineFixture {};

// Runs each outcome of a connect attempt through connect_reply. Handle 7 is open, 8 is open but
// marked lost, and 99 is never inserted, so the three Connected rows differ only in what the
// engine knows about the handle.
TEST_F(ConnectReply, EachOutcome) {
  const engine::SavedConnection c = postgres("c1", true);
  engine::insert_open_handle(engine(), 7, c, std::nullopt);
  engine::insert_open_handle(engine(), 8, c, std::nullopt);
  // Comes after the insert, since the mark applies to a handle the engine already holds.
  engine::mark_handle_lost(engine(), 8);

  struct Row {
    ConnectOutcome outcome;
    const char* text;  // the reply, or the error
  };
  core::VeskError refused = core::VeskError::other("no route");
  // Replaces the kind that other() gave, so that the failure is reported as "unreachable".
  refused.kind = core::ErrorKind::Unreachable;
  const Row rows[] = {
      {connect_outcome::Cancelled{},
       R"({"kind":"cancelled","message":"The connection was closed while it was opening","hint":null,"detail":null})"},
      {connect_outcome::AlreadyConnecting{},
       R"({"kind":"refused","message":"This connection is already connecting","hint":null,"detail":null})"},
      {connect_outcome::Connected{7, "PostgreSQL 15.6", 3},
       R"({"conn":7,"version":"PostgreSQL 15.6","tableCount":3,)"
       R"("state":{"access":"locked","readOnly":true,"env":"dev"}})"},
      // A session gone before the reply: still answered, as closed.
      {connect_outcome::Connected{99, "PostgreSQL 15.6", 3},
       R"({"conn":99,"version":"PostgreSQL 15.6","tableCount":3,)"
       R"("state":{"access":"unavailable","readOnly":false,"env":"","message":"That connection is closed"}})"},
      {connect_outcome::Connected{8, "PostgreSQL 15.6", 3},
       R"({"conn":8,"version":"PostgreSQL 15.6","tableCount":3,"state":{"access":"unavailable","readOnly":true,)"
       R"("env":"dev","message":"The connection to the database was lost"}})"},
  };
  for (const Row& row : rows) {
    const auto reply = connect_reply(engine(), row.outcome, std::nullopt);
    // The result holds either a reply or an error, and one text column serves both: whichever side
    // is present is written and compared.
    EXPECT_EQ(reply ? json::to_string(*reply) : json::to_string(to_reply_value(reply.error())), row.text);
  }

  // With the saved connection at hand the error gains a failure explanation, whose message has to
  // name the address 127.0.0.1.
  const auto failed = connect_reply(engine(), connect_outcome::Failed{refused}, c);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, "unreachable");
  // Guards the dereference in the next check, which would be undefined on an empty failure.
  ASSERT_TRUE(failed.error().failure);
  EXPECT_NE(failed.error().failure->message.value_or("").find("127.0.0.1"), std::string::npos);
  // The same error without a connection has to equal the plain conversion, so nothing is explained
  // when there is nothing to explain it with.
  const auto unexplained = connect_reply(engine(), connect_outcome::Failed{refused}, std::nullopt);
  ASSERT_FALSE(unexplained);
  EXPECT_EQ(unexplained.error(), ErrorDto::from_error(refused));
}

// Follows the open database from the handle to the reply: open_database_facts reads it from the
// engine, and the encoder writes it after the connection facts.
TEST_F(ConnectReply, StateReplyTakesTheOpenDatabase) {
  engine::SavedConnection c = postgres("c2", true);
  // The database is given to the handle itself, and the facts must report this "sales".
  engine::insert_open_handle(engine(), 11, c, std::string("sales"));
  OpenDatabaseFacts open = open_database_facts(engine(), 11);
  EXPECT_EQ(open.database, "sales");
  EXPECT_TRUE(open.read_only);
  open.label_id = "lbl-9";
  core::OpenFacts facts{"PostgreSQL 15.6", 4, 0, std::nullopt};
  const engine::ConnectionStateView view{21, engine::ConnectionState{engine::ConnectionState::Open{11, facts, {}}}};
  // Takes the environment from the facts instead of fixing it in the text. The fragment brings its
  // own leading comma, as in ,"env":"dev", so an absent environment leaves the expected JSON well
  // formed.
  const std::string env = open.env ? std::string(",\"env\":\"") + std::string(engine::environment_text(*open.env)) + "\"" : "";
  EXPECT_EQ(json::to_string(encode_connection_state_reply(view, &c, open)),
            R"({"seq":21,"state":"connected","conn":11,"version":"PostgreSQL 15.6","tableCount":4,"database":"sales")" +
                env + R"(,"labelId":"lbl-9","readOnly":true})");
  // No handle 12 was inserted, and the lookup answers with empty facts.
  EXPECT_FALSE(open_database_facts(engine(), 12).database);
}

}  // namespace
}  // namespace vesk::server
