// The error record on the wire, and the explanation of a failed connection
// for the settings form.

#include "server/wire/error_dto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json/writer.h"
#include "core/aws/aws_errors.h"
#include "server/wire/connect_failure.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::server {
namespace {

using core::ErrorKind;
using core::VeskError;

// Writes the error record straight through the JSON writer and returns the finished text.
std::string written(const ErrorDto& error) {
  std::string text;
  base::json::Writer out(text);
  write_error_dto(out, error);
  return text;
}

// Cuts the failure object out of the written record, or returns "none" when there is no failure.
// Unsaved and line would be written after the failure and are not cleared, so callers must pass an
// error without them.
std::string failure_json(const ErrorDto& error) {
  if (!error.failure) return "none";
  ErrorDto only_failure = error;
  // Works on a copy and clears the optional members that the comparison does not cover. Their null
  // forms stay in front of the failure, where the cut below removes them.
  only_failure.hint.reset();
  only_failure.detail.reset();
  only_failure.host_key.reset();
  const std::string text = written(only_failure);
  // The key with its quotes and colon is 10 characters, so the cut starts 10 after the match. The
  // length takes off those 10 and one more for the record's closing brace. For "failure":X} the
  // result is X.
  return text.substr(text.find("\"failure\":") + 10, text.size() - text.find("\"failure\":") - 11);
}

// Grows the record step by step: the four members that are always there, then a host key, then
// failure, unsaved and line. Hint and detail are null when absent; the later members are left out.
TEST(ErrorDto, WritesMembersInWireOrder) {
  VeskError plain(ErrorKind::Lost, "The connection was lost");
  EXPECT_EQ(written(ErrorDto::from_error(plain)),
            R"({"kind":"lost","message":"The connection was lost","hint":null,"detail":null})");

  VeskError from_server = VeskError(ErrorKind::Conflict, "The row changed").with_hint("Reload").with_detail("d");
  // When the server's own words are present they replace the general message in the record, while
  // the hint and detail are kept.
  from_server.server = "duplicate key value violates unique constraint \"k\"";
  from_server.line = 3;  // the record's line is set where it is built, not taken from the error
  EXPECT_EQ(written(ErrorDto::from_error(from_server)),
            R"({"kind":"conflict","message":"duplicate key value violates unique constraint \"k\"",)"
            R"("hint":"Reload","detail":"d"})");

  VeskError host_key(ErrorKind::HostKeyUnknown, "Unknown host key");
  // The error owns the host key details through a unique pointer. With no earlier fingerprints,
  // "previous" is written as an empty array.
  host_key.host_key = std::make_unique<core::HostKeyInfo>(core::HostKeyInfo{"db.example", 2222, "ssh-ed25519", "SHA256:abc", {}});
  EXPECT_EQ(written(ErrorDto::from_error(host_key)),
            R"({"kind":"hostKeyUnknown","message":"Unknown host key","hint":null,"detail":null,)"
            R"("hostKey":{"host":"db.example","port":2222,"algorithm":"ssh-ed25519","fingerprint":"SHA256:abc","previous":[]}})");

  // An empty message is still written as "", so the key can be relied on.
  EXPECT_EQ(written(ErrorDto::refused("")), R"({"kind":"refused","message":"","hint":null,"detail":null})");

  ErrorDto full = ErrorDto::refused("Close the tabs first");
  // The missing message inside the failure is null, not left out, and the field is written in its
  // hyphenated form, "ssh-secret".
  full.failure = FailureDto{"t", std::nullopt, "f", FailureField::SshSecret, true};
  // Each number is different, so a swapped pair would show: tabs 1, transactions 2, edits 3 and
  // running 4, then 5, 6 and 7 inside the nested "staged" object.
  full.unsaved = UnsavedDto{1, 2, 3, 4, "s", "c", {5, 6, 7}};
  full.line = 9;
  EXPECT_EQ(written(full),
            R"({"kind":"refused","message":"Close the tabs first","hint":null,"detail":null,)"
            R"("failure":{"title":"t","message":null,"fix":"f","field":"ssh-secret","awsSignIn":true},)"
            R"("unsaved":{"tabs":1,"transactions":2,"edits":3,"running":4,"summary":"s","consequences":"c",)"
            R"("staged":{"tables":5,"changes":6,"saving":7}},"line":9})");
}

// Unlike the optional members within an error, the field that holds one is always written, as null
// when there is no error.
TEST(ErrorDto, ErrorFieldIsNullWhenAbsent) {
  std::string text;
  base::json::Writer out(text);
  out.begin_object().key("id").integer(1);
  // Writes a key and its value into the object that is already open. The test repeats the same key
  // to see both forms in one text; a real reply would need distinct keys.
  write_error_field(out, std::nullopt);
  write_error_field(out, ErrorDto::refused("no"));
  out.end_object();
  EXPECT_EQ(text, R"({"id":1,"error":null,"error":{"kind":"refused","message":"no","hint":null,"detail":null}})");
}

// A networked connection with a host and a user but no port, so messages that name a port have to
// fall back on the engine's default.
engine::SavedConnection connection(core::EngineKind kind) {
  engine::SavedConnection c;
  c.engine = kind;
  c.host = "db.internal";
  c.username = "ada";
  return c;
}

// Runs errors through explain_connect_failure against different connections. The rules depend on
// the error's kind, its message and the connection's settings, and an error can fit several of
// them, so the order in which they are tried matters.
TEST(ConnectFailure, FirstMatchingRuleExplains) {
  const auto pg = connection(core::EngineKind::Postgres);
  auto my_no_user = connection(core::EngineKind::MySql);
  // Without a user name the sign-in message says "this user" in place of a name.
  my_no_user.username.clear();
  auto sqlite = connection(core::EngineKind::Sqlite);
  sqlite.file = "/data/app.db";
  auto with_ssh = pg;
  with_ssh.ssh = engine::SshSettings{"jump", 22, "ops", engine::SshAuth::password()};
  auto with_port = pg;
  with_port.port = 6543;
  auto empty_host = pg;
  // Without a host the TLS message begins with "The server" in place of the host name.
  empty_host.host.clear();

  struct Case {
    const char* name;
    VeskError error;
    // Points at one of the connections above, which have to outlive the table. Null stands for no
    // connection and yields no failure.
    const engine::SavedConnection* on;
    std::string failure;
  };
  // Builds an error with an optional hint. The error is moved through with_hint and assigned back,
  // so the hint is attached to the one that is returned.
  auto err = [](ErrorKind kind, std::string message, std::optional<std::string> hint = std::nullopt) {
    VeskError e(kind, std::move(message));
    if (hint) e = std::move(e).with_hint(*hint);
    return e;
  };
  VeskError unknown_outcome = err(ErrorKind::OutcomeUnknown, "The commit's outcome is unknown");
  // The server's words become the title of the failure, in place of the message given above.
  unknown_outcome.server = "server closed the connection unexpectedly";
  // Shared by the three unreachable rows without an SSH tunnel. Behind a jump host the advice
  // differs, because the database host is resolved from there.
  const std::string unreachable_fix = "Check the host name for typos. If it is a private server, turn on the SSH tunnel under Advanced.";
  // Some pairs show which rule wins. The passphrase error has the Auth kind but points to
  // "ssh-secret", since its SSH text is recognised before the sign-in rule. A refused password
  // replaces the hint "h" with fixed advice, while another sign-in failure keeps it. With no port
  // set, the message names 5432 for PostgreSQL and 3306 for MySQL; a port of 6543 is used as
  // given. A missing file needs no particular message for SQLite, whereas for PostgreSQL the text
  // decides whether the database field is marked.
  const Case cases[] = {
      {"no connection", err(ErrorKind::Auth, "x"), nullptr, "none"},
      {"ssh passphrase beats auth", err(ErrorKind::Auth, "That SSH key needs its passphrase", "Type it"), &with_ssh,
       R"({"title":"That SSH key needs its passphrase","message":null,"fix":"Type it","field":"ssh-secret","awsSignIn":false})"},
      {"ssh unreachable", err(ErrorKind::Unreachable, "Could not reach the SSH server"), &with_ssh,
       R"({"title":"Could not reach the SSH server","message":null,"fix":null,"field":"ssh-host","awsSignIn":false})"},
      {"other ssh text", err(ErrorKind::Other, "SSH said no"), &with_ssh,
       R"({"title":"SSH said no","message":null,"fix":null,"field":null,"awsSignIn":false})"},
      {"ssh text without ssh settings", err(ErrorKind::Other, "SSH said no"), &pg,
       R"({"title":"SSH said no","message":null,"fix":null,"field":null,"awsSignIn":false})"},
      {"keychain", err(ErrorKind::Other, "Could not read the saved password from the Keychain", "h"), &pg,
       R"({"title":"Could not read the saved password from the Keychain","message":"The saved password was not sent.","fix":"h","field":"password","awsSignIn":false})"},
      {"password refused", err(ErrorKind::Auth, "The password was not accepted", "h"), &my_no_user,
       R"({"title":"The password was not accepted","message":"MySQL turned down the sign in for this user.","fix":"Re-type the password, or ask whoever runs the server for a new one. Nothing was changed.","field":"password","awsSignIn":false})"},
      {"other sign-in failure", err(ErrorKind::Auth, "No such role", "h"), &pg,
       R"({"title":"No such role","message":"PostgreSQL turned down the sign in for ada.","fix":"h","field":"user","awsSignIn":false})"},
      {"unreachable default port", err(ErrorKind::Unreachable, "x"), &pg,
       R"({"title":"Could not reach the server","message":"db.internal did not answer on port 5432.","fix":")" + unreachable_fix + R"(","field":"host","awsSignIn":false})"},
      {"unreachable mysql", err(ErrorKind::Unreachable, "x"), &my_no_user,
       R"({"title":"Could not reach the server","message":"db.internal did not answer on port 3306.","fix":")" + unreachable_fix + R"(","field":"host","awsSignIn":false})"},
      {"unreachable, own port", err(ErrorKind::Unreachable, "x"), &with_port,
       R"({"title":"Could not reach the server","message":"db.internal did not answer on port 6543.","fix":")" + unreachable_fix + R"(","field":"host","awsSignIn":false})"},
      {"unreachable behind a jump host", err(ErrorKind::Unreachable, "x"), &with_ssh,
       R"({"title":"Could not reach the server","message":"db.internal did not answer on port 5432.","fix":"Check the database host name as reached from the jump host.","field":"host","awsSignIn":false})"},
      {"tls without host or hint", err(ErrorKind::Tls, "x"), &empty_host,
       R"({"title":"The secure connection failed","message":"The server answered, but SSL could not be set up.","fix":"Check the SSL setting under Advanced. Some servers only accept SSL, others refuse it.","field":null,"awsSignIn":false})"},
      {"tls keeps its hint", err(ErrorKind::Tls, "x", "Trust the CA"), &pg,
       R"({"title":"The secure connection failed","message":"db.internal answered, but SSL could not be set up.","fix":"Trust the CA","field":null,"awsSignIn":false})"},
      {"sqlite file missing, any message", err(ErrorKind::NotFound, "whatever"), &sqlite,
       R"({"title":"That file is not there","message":"Nothing was found at /data/app.db.","fix":"Pick the file again, or check that the drive it is on is connected.","field":"file","awsSignIn":false})"},
      {"database missing", err(ErrorKind::NotFound, "That database does not exist"), &pg,
       R"({"title":"That database does not exist","message":null,"fix":null,"field":"database","awsSignIn":false})"},
      {"other not found", err(ErrorKind::NotFound, "No such table"), &pg,
       R"({"title":"No such table","message":null,"fix":null,"field":null,"awsSignIn":false})"},
      {"outcome unknown titles with the server's words", unknown_outcome, &pg,
       R"({"title":"server closed the connection unexpectedly","message":"The connection dropped during the save, so the changes may or may not be in the database. Reload before saving again.","fix":"Try the test again.","field":null,"awsSignIn":false})"},
      {"retryable", err(ErrorKind::Retryable, "Deadlock", "Wait"), &pg,
       R"({"title":"Deadlock","message":"Nothing was changed. Running it again usually works.","fix":"Wait","field":null,"awsSignIn":false})"},
      {"not a sqlite file", err(ErrorKind::Other, "That file is not a SQLite database"), &sqlite,
       R"({"title":"That file is not a SQLite database","message":null,"fix":null,"field":"file","awsSignIn":false})"},
  };
  for (const Case& c : cases) {
    // Names the row in any failure message, as the checks are the same for all rows.
    SCOPED_TRACE(c.name);
    const ErrorDto dto = explain_connect_failure(c.error, c.on);
    EXPECT_EQ(failure_json(dto), c.failure);
    // Explaining a failure must not change the kind: it stays the wire name of the original error,
    // including when there is no connection to explain it with.
    EXPECT_EQ(dto.kind, core::wire_name(c.error.kind));
  }
}

// Checks when a failed AWS sign-in offers the sign-in action, using a config file written for this
// test.
TEST(ConnectFailure, AwsSignInFollowsTheProfile) {
  test::TempDir home;
  const auto config = home.path() / "config";
  // The stream is a temporary and is closed at the end of this statement, so the content is on
  // disk before anything reads it. The work profile has an sso_session, while default has only a
  // region.
  std::ofstream(config) << "[default]\nregion = eu-west-1\n[profile work]\nsso_session = corp\n";
  // Points the AWS lookup at the test's own file. The variable has a name so that the setting
  // lasts to the end of the test; an unnamed temporary would end at once.
  test::ScopedEnv config_file("AWS_CONFIG_FILE", config.string());
  // Names a file that does not exist, which keeps profiles on the developer's machine from
  // affecting the result.
  test::ScopedEnv credentials("AWS_SHARED_CREDENTIALS_FILE", (home.path() / "none").string());

  // Any AWS failure title will do; take one the AWS error mapping produces.
  const VeskError aws = core::VeskError(ErrorKind::Auth, core::aws_error_from_output("Token has expired").message);
  // Makes sure the text counts as an AWS failure title. If it did not, the cases below would
  // exercise the ordinary sign-in rules instead.
  ASSERT_TRUE(core::is_aws_failure_title(aws.message));

  auto ssm = connection(core::EngineKind::Postgres);
  struct Case {
    // The profile as entered in the connection; unset means that none was named.
    std::optional<std::string> profile;
    ErrorKind kind;
    bool sign_in;
  };
  // The first row has spaces around the name and still finds the work profile, so the name is
  // trimmed before the lookup. The last row uses the same profile with another kind of error,
  // which shows that the profile alone does not offer the sign-in.
  const Case cases[] = {
      {" work ", ErrorKind::Auth, true},       // signs in through AWS sign-in
      {std::nullopt, ErrorKind::Auth, false},  // "default" is listed without it
      {"gone", ErrorKind::Auth, true},         // not listed
      {"work", ErrorKind::Other, false},       // not a sign-in failure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile.value_or("(none)"));
    ssm.ssm = engine::SsmSettings{"i-1", c.profile, std::nullopt, std::nullopt};
    // Keeps the AWS text in each row and changes only the kind, so a different result comes from
    // the kind or the profile.
    VeskError error(c.kind, aws.message);
    const ErrorDto dto = explain_connect_failure(error, &ssm);
    // Needed before the checks below, which read through the optional failure.
    ASSERT_TRUE(dto.failure);
    EXPECT_EQ(dto.failure->aws_sign_in, c.sign_in);
    EXPECT_EQ(dto.failure->title, aws.message);
    // No form field is marked, even for the Auth kind, which in the ordinary sign-in rules points
    // to the user or the password.
    EXPECT_EQ(dto.failure->field, std::nullopt);
  }
}

}  // namespace
}  // namespace vesk::server
