/*
 * Explains a failed connection in terms of the settings form. explain_connect_failure starts from
 * the plain error record; when the saved connection is known, failure_for adds a title, message,
 * fix and the field to look at, and calls_for_aws_sign_in decides whether to offer a sign-in. Many
 * rules compare the error's message text, so rewording a message where it is raised changes which
 * rule applies here.
 */
#include "server/wire/connect_failure.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/text/white_space.h"
#include "core/aws/aws_errors.h"
#include "core/aws/aws_profiles.h"
#include "core/engine/engine_kind.h"

namespace vesk::server {

namespace {

using core::ErrorKind;

constexpr std::string_view password_refused = "The password was not accepted";

// Matches the whole message, not a part of it. An SSH message outside the table gives no field,
// and the form then has a text to show but no setting to point at.
std::optional<FailureField> ssh_failure_field(std::string_view message) {
  static constexpr std::array<std::pair<std::string_view, FailureField>, 6> table{{
      {"Could not reach the SSH server", FailureField::SshHost},
      {"The SSH password was not accepted", FailureField::SshSecret},
      {"That SSH key needs its passphrase", FailureField::SshSecret},
      {"The key passphrase was not accepted", FailureField::SshSecret},
      {"That SSH key file is not there", FailureField::SshKey},
      {"That file is not an SSH key", FailureField::SshKey},
  }};
  for (const auto& [text, field] : table) {
    if (text == message) return field;
  }
  return std::nullopt;
}

// A saved port wins, so 6433 on Postgres gives "6433"; without one, the engine's usual port is
// named. SQLite has no port and gives an empty text.
std::string port_text(const engine::SavedConnection& connection) {
  if (connection.port) return std::to_string(*connection.port);
  switch (connection.engine) {
    case core::EngineKind::Postgres: return "5432";
    case core::EngineKind::MySql: return "3306";
    case core::EngineKind::Sqlite: return "";
  }
  return "";
}

// The first rule that applies, in order; the last one always does.
FailureDto failure_for(const core::VeskError& error, const engine::SavedConnection& connection) {
  const std::string& message = error.message;
  // Falls back to the error's own message, so the titles taken from it below still have a source
  // when the server sent no text.
  const std::string& server_text = error.server ? *error.server : error.message;
  const bool sqlite = connection.engine == core::EngineKind::Sqlite;
  FailureDto failure;
  // Every rule starts from the error's message and hint and overwrites only what it can say
  // better.
  failure.title = message;
  failure.fix = error.hint;

  // Has to come before the switch on kind. An Auth error saying "The SSH password was not
  // accepted" would otherwise be put down to the database user; here it points at SshSecret. The
  // test for "SSH" or "passphrase" is loose, so the rule ends the search even when no field is
  // found.
  if (connection.ssh &&
      (message.find("SSH") != std::string::npos || message.find("passphrase") != std::string::npos)) {
    failure.field = ssh_failure_field(message);
    return failure;
  }
  // An AWS failure keeps its own title and hint and names no field, since the database rules below
  // would blame the host or user.
  if (connection.ssm && core::is_aws_failure_title(message)) return failure;
  if (message == "Could not read the saved password from the Keychain") {
    failure.message = "The saved password was not sent.";
    failure.field = FailureField::Password;
    return failure;
  }
  switch (error.kind) {
    case ErrorKind::Auth: {
      const std::string user = connection.username.empty() ? std::string("this user") : connection.username;
      failure.message =
          std::string(core::engine_kind_label(connection.engine)) + " turned down the sign in for " + user + ".";
      // Only this exact message points at the password and replaces the hint. Other sign-in
      // failures keep their hint and point at the user.
      if (message == password_refused) {
        failure.fix = "Re-type the password, or ask whoever runs the server for a new one. Nothing was changed.";
        failure.field = FailureField::Password;
      } else {
        failure.field = FailureField::User;
      }
      return failure;
    }
    // Title and fix are replaced even if the error had a hint. The fix depends on the tunnel: with
    // SSH on, the host name has to make sense from the jump host.
    case ErrorKind::Unreachable:
      failure.title = "Could not reach the server";
      failure.message = connection.host + " did not answer on port " + port_text(connection) + ".";
      failure.fix = connection.ssh ? "Check the database host name as reached from the jump host."
                                   : "Check the host name for typos. If it is a private server, turn on the SSH "
                                     "tunnel under Advanced.";
      failure.field = FailureField::Host;
      return failure;
    case ErrorKind::Tls:
      failure.title = "The secure connection failed";
      failure.message =
          (connection.host.empty() ? std::string("The server") : connection.host) + " answered, but SSL could not be set up.";
      // An existing hint is kept here; the general advice only fills the gap.
      if (!failure.fix) {
        failure.fix = "Check the SSL setting under Advanced. Some servers only accept SSL, others refuse it.";
      }
      return failure;
    // For SQLite the missing thing is the file. For a server, a field is named only when the
    // message says that the database does not exist.
    case ErrorKind::NotFound:
      if (sqlite) {
        failure.title = "That file is not there";
        failure.message = "Nothing was found at " + connection.file.value_or("") + ".";
        failure.fix = "Pick the file again, or check that the drive it is on is connected.";
        failure.field = FailureField::File;
        return failure;
      }
      if (message == "That database does not exist") failure.field = FailureField::Database;
      return failure;
    case ErrorKind::OutcomeUnknown:
      failure.title = server_text;
      failure.message =
          "The connection dropped during the save, so the changes may or may not be in the database. Reload before "
          "saving again.";
      if (!failure.fix) failure.fix = "Try the test again.";
      return failure;
    case ErrorKind::Retryable:
      failure.title = server_text;
      failure.message = "Nothing was changed. Running it again usually works.";
      if (!failure.fix) failure.fix = "Try the test again.";
      return failure;
    default:
      break;
  }
  // Reached only by kinds without a case above, because each of those cases returns.
  if (sqlite &&
      (message == "That file is not a SQLite database" || message == "That is a folder, not a SQLite database file")) {
    failure.field = FailureField::File;
  }
  return failure;
}

// An AWS sign-in helps only with a profile that signs in that way; a profile
// that is not listed may still be one that the owner has yet to set up.
bool calls_for_aws_sign_in(const core::VeskError& error, const engine::SavedConnection& connection) {
  // These tests come first so that the profile files are read only for an AWS sign-in failure on
  // an SSM connection.
  if (!connection.ssm || error.kind != ErrorKind::Auth || !core::is_aws_failure_title(error.message)) return false;
  std::string profile(base::trim_white_space(connection.ssm->profile.value_or("")));
  // A blank name means the default profile: "  " is trimmed to nothing and looked up as "default".
  if (profile.empty()) profile = "default";
  const std::vector<core::AwsProfile> profiles = core::list_aws_profiles();
  const auto found = std::find_if(profiles.begin(), profiles.end(),
                                  [&profile](const core::AwsProfile& p) { return p.name == profile; });
  return found == profiles.end() || found->sso;
}

}  // namespace

ErrorDto explain_connect_failure(const core::VeskError& error, const engine::SavedConnection* connection) {
  ErrorDto dto = ErrorDto::from_error(error);
  // Without a connection there are no settings to point at, so failure stays unset.
  if (!connection) return dto;
  FailureDto failure = failure_for(error, *connection);
  failure.aws_sign_in = calls_for_aws_sign_in(error, *connection);
  dto.failure = std::move(failure);
  return dto;
}

}  // namespace vesk::server
