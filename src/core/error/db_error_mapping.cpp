/*
 * Turns a client library's error into a kind to branch on and a sentence to show. map_db_error
 * uses the app's own words if the record has them; otherwise classify picks by error class, and
 * database and I/O errors go on to mappers of their own. Those run their tests from top to bottom
 * and return at the first match, so the order of the tests is part of the result. value_read_error
 * wraps this path for failures met while reading rows, handling decoding errors itself and adding
 * a script line.
 */
#include "core/error/db_error_mapping.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>

namespace vesk::core {

namespace {

// Most of these sentences serve more than one branch, so the same failure reads alike whichever
// engine or code reported it.
constexpr std::string_view too_long_message = "The server stopped this query because it ran too long";
constexpr std::string_view change_rule_message = "That change is not allowed by a rule on this table";
constexpr std::string_view value_rule_message = "That value is not allowed by a rule on this table";
constexpr std::string_view link_message = "That change breaks a link to another table";
constexpr std::string_view needs_value_message = "This field needs a value";
constexpr std::string_view duplicate_message = "Another row already has that value";
constexpr std::string_view password_message = "The password was not accepted";
constexpr std::string_view table_access_message = "You do not have access to that table";
constexpr std::string_view no_table_message = "That table does not exist";
constexpr std::string_view read_only_message = "This connection is read only";
constexpr std::string_view stopped_message = "Stopped";
constexpr std::string_view db_error_message = "The database returned an error";
constexpr std::string_view unreachable_message = "Could not reach the server";

// Changes A to Z only, whatever the locale; the bytes of UTF-8 letters beyond ASCII pass through
// unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; });
  return out;
}

VeskError error(ErrorKind kind, std::string_view message) { return VeskError(kind, std::string(message)); }

// SQLite reports its result code as decimal text: an optional sign and
// digits within the signed 64-bit range.
std::optional<std::int64_t> sqlite_result_code(std::string_view code) {
  // std::from_chars takes a leading minus but no plus, so the plus has to go first.
  if (!code.empty() && code.front() == '+') code.remove_prefix(1);
  const std::string_view digits = !code.empty() && code.front() == '-' ? code.substr(1) : code;
  // An empty text or a lone sign has no digits and gives none.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, status] = std::from_chars(code.data(), code.data() + code.size(), value);
  // A number beyond the signed 64-bit range fails here and gives none, so the caller goes on as if
  // there were no code.
  if (status != std::errc() || end != code.data() + code.size()) return std::nullopt;
  return value;
}

// The extended code of a constraint failure is 19 plus 256 times the kind of
// constraint.
std::string_view sqlite_constraint_message(std::int64_t code) {
  // 2067 is 19 + 256 * 8, a UNIQUE failure; 787 is 19 + 256 * 3, a foreign key. A bare 19 or a
  // kind not listed gets the general wording.
  switch (code) {
    case 275: return value_rule_message;    // CHECK
    case 787: return link_message;          // FOREIGNKEY
    case 1299: return needs_value_message;  // NOTNULL
    case 1555:                              // PRIMARYKEY
    case 2067:                              // UNIQUE
    case 2579:                              // ROWID
      return duplicate_message;
    default: return change_rule_message;
  }
}

std::optional<VeskError> map_sqlite_code(std::int64_t code) {
  // The low byte of an extended code is its primary code: 1299 & 0xFF is 19, so every constraint
  // failure reaches the same case. The full code is passed on there, since only it tells which
  // constraint failed.
  switch (static_cast<std::uint64_t>(code) & 0xFF) {
    case 8: return error(ErrorKind::ReadOnly, read_only_message);
    case 9: return error(ErrorKind::Cancelled, stopped_message);
    case 14: return error(ErrorKind::NotFound, "That file is not there");
    case 26: return error(ErrorKind::Other, "That file is not a SQLite database");
    case 19: return error(ErrorKind::Other, sqlite_constraint_message(code));
    // None lets the caller try the message text. A busy database (code 5) takes this way and is
    // known by "database is locked".
    default: return std::nullopt;
  }
}

// SQLite's result code is tried first, then MySQL numbers and SQLSTATEs, and the message text
// last. A new test belongs above any broader one that would also match its error.
VeskError map_database_error(const DbClientError& db) {
  if (db.engine == EngineKind::Sqlite) {
    if (const auto code = sqlite_result_code(db.code)) {
      if (auto mapped = map_sqlite_code(*code)) return std::move(*mapped);
    }
  }
  // The numbers count for MySQL only, but the SQLSTATE test below is not tied to an engine, so a
  // MySQL error whose number is not listed can still match by its SQLSTATE.
  const bool is_mysql = db.engine == EngineKind::MySql;
  const auto mysql = [&](std::initializer_list<std::uint16_t> numbers) {
    return is_mysql && std::find(numbers.begin(), numbers.end(), db.mysql_number) != numbers.end();
  };
  const auto code = [&](std::initializer_list<std::string_view> codes) {
    return std::find(codes.begin(), codes.end(), std::string_view(db.code)) != codes.end();
  };
  // Lower-cased once, so the phrases given to says must be in lower case.
  const std::string message = ascii_lower(db.message);
  const auto says = [&](std::string_view text) { return message.find(text) != std::string::npos; };

  if (mysql({1044})) return error(ErrorKind::Auth, "You do not have access to that database");
  if (mysql({1045})) return error(ErrorKind::Auth, password_message);
  if (mysql({1130})) return error(ErrorKind::Auth, "This server does not accept connections from this computer");
  if (code({"28P01", "28000"})) return error(ErrorKind::Auth, password_message);
  if (mysql({1142, 1143, 1227}) || code({"42501"})) return error(ErrorKind::Auth, table_access_message);
  if (mysql({1049}) || code({"3D000"})) return error(ErrorKind::NotFound, "That database does not exist");
  if (mysql({1146}) || code({"42P01", "42S02"})) return error(ErrorKind::NotFound, no_table_message);
  if (code({"25006"})) return error(ErrorKind::ReadOnly, read_only_message);
  // MySQL sends SQLSTATE 40001 with its deadlock error 1213, so this test must stay above the one
  // for 40001, or a deadlock would be worded as a serialization failure.
  if (mysql({1213}) || code({"40P01"})) {
    return error(ErrorKind::Retryable, "Another transaction got in the way (a deadlock). Run it again");
  }
  if (code({"40001"})) {
    return error(ErrorKind::Retryable, "Another transaction changed the same data at the same time. Run it again");
  }
  // A 57014 that names a lock timeout must be caught before the general 57014 test below, which
  // would report it as Cancelled instead of Retryable.
  if (code({"55P03"}) || mysql({1205, 3572}) || (code({"57014"}) && says("lock timeout"))) {
    return error(ErrorKind::Retryable, "A row was locked by another session for too long. Try again");
  }
  if (mysql({1969, 3024})) return error(ErrorKind::Other, too_long_message);
  // 57014 stands for a cancelled statement whatever the cause, so the text tells a time limit from
  // a stop. Without "statement timeout" it counts as a stop.
  if (code({"57014"})) {
    return says("statement timeout") ? error(ErrorKind::Other, too_long_message)
                                     : error(ErrorKind::Cancelled, stopped_message);
  }
  if (mysql({1062}) || code({"23505"})) return error(ErrorKind::Other, duplicate_message);
  if (mysql({1317})) return error(ErrorKind::Cancelled, stopped_message);
  if (mysql({1048, 1364}) || code({"23502"})) return error(ErrorKind::Other, needs_value_message);
  if (mysql({1216, 1217, 1451, 1452}) || code({"23503"})) return error(ErrorKind::Other, link_message);
  if (mysql({3819, 4025}) || code({"23514"})) return error(ErrorKind::Other, value_rule_message);
  if (mysql({1264}) || code({"22003"})) return error(ErrorKind::Other, "That number does not fit this column");
  if (mysql({1406}) || code({"22001"})) return error(ErrorKind::Other, "That text is too long for this column");
  if (mysql({1265, 1292, 1366}) || code({"22P02", "22007", "22008"})) {
    return error(ErrorKind::Other, "That value does not fit this column");
  }
  // SQLite reports a missing table under its general error code 1, which has no case above, so
  // only the message tells it apart.
  if (says("no such table")) return error(ErrorKind::NotFound, no_table_message);
  if (says("database is locked") || says("database table is locked")) {
    return error(ErrorKind::Retryable, "The file is locked by another program or connection. Try again");
  }
  // Nothing matched: the sentence stays general, and map_db_error still passes on the server's
  // message and the display text.
  return error(ErrorKind::Other, db_error_message);
}

// None for Other: the error is then shown without advice rather than with a guess.
std::optional<std::string_view> unreachable_hint(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::ConnectionReset:
    case IoErrorKind::ConnectionAborted:
    case IoErrorKind::BrokenPipe:
    case IoErrorKind::UnexpectedEof:
      return "The server closed the connection.";
    case IoErrorKind::HostUnreachable:
    case IoErrorKind::NetworkUnreachable:
      return "This Mac has no route to that host. Check the network or VPN.";
    case IoErrorKind::TimedOut:
      return "The server did not answer in time. Check the host, the port and any firewall.";
    case IoErrorKind::NotFound:
      return "Check the host name.";
    case IoErrorKind::ConnectionRefused:
      return "Nothing is listening on that port. Check the port and that the server is running.";
    case IoErrorKind::Other:
      break;
  }
  return std::nullopt;
}

// The certificate test comes first because a failed TLS handshake can arrive as an I/O error;
// otherwise it would be reported as an unreachable server.
VeskError map_io_error(const DbClientError& io) {
  if (auto hint = certificate_hint(io)) {
    return error(ErrorKind::Tls, "Could not verify the server's certificate").with_hint(std::move(*hint));
  }
  VeskError out = error(ErrorKind::Unreachable, unreachable_message);
  if (const auto hint = unreachable_hint(io.io_kind)) out.hint = std::string(*hint);
  return out;
}

// A decoding error gets only the general sentence here; value_read_error words it better and does
// so before coming this way.
VeskError classify(const DbClientError& client) {
  switch (client.error_class) {
    case DbErrorClass::PoolClosed: return error(ErrorKind::Lost, "That connection is closed");
    case DbErrorClass::Tls: return error(ErrorKind::Tls, unreachable_message);
    case DbErrorClass::PoolTimedOut: return error(ErrorKind::Other, "The database is busy, try again");
    case DbErrorClass::Io: return map_io_error(client);
    case DbErrorClass::Database: return map_database_error(client);
    case DbErrorClass::Decode:
    case DbErrorClass::Other: break;
  }
  return error(ErrorKind::Other, db_error_message);
}

}  // namespace

// The record is taken apart only after it is classified, because the mappers read the message and
// the I/O text. The display replaces any detail that the app's own words already carried.
VeskError map_db_error(DbClientError client) {
  VeskError out = client.own_words ? std::move(*client.own_words) : classify(client);
  out.detail = std::move(client.display);
  if (client.error_class == DbErrorClass::Database) out.server = std::move(client.message);
  return out;
}

// The lambda takes exactly one of its returns, so the record is moved from at most once and is not
// read afterwards.
VeskError value_read_error(DbClientError client, std::uint32_t start_line, std::optional<std::uint32_t> line_offset) {
  VeskError out = [&] {
    if (client.error_class != DbErrorClass::Decode) return map_db_error(std::move(client));
    // An error of ours is kept whole, with its own detail; the decoder's text is used only when
    // there is none.
    if (client.decode_error) return std::move(*client.decode_error);
    return error(ErrorKind::Other, "The database returned a value that could not be read")
        .with_detail(std::move(client.decode_text));
  }();
  if (!out.line) {
    // Kept within the line type: a statement far down a huge script must not
    // wrap round to an early line.
    const std::uint64_t line =
        line_offset && *line_offset >= 1 ? std::uint64_t{start_line} + *line_offset - 1 : start_line;
    out.line = static_cast<std::uint32_t>(std::min<std::uint64_t>(line, std::numeric_limits<std::uint32_t>::max()));
  }
  return out;
}

// Works on lower-cased text, so both a name such as UnknownIssuer and the spaced phrase are found.
std::optional<std::string> certificate_hint(const DbClientError& io_error) {
  const std::string text = ascii_lower(io_error.io_text);
  const auto says = [&](std::string_view part) { return text.find(part) != std::string::npos; };
  // This gate also guards the tests below: "expired" alone, without a certificate or handshake in
  // the text, gives no advice, and map_io_error goes on to the unreachable wording.
  if (!says("certificate") && !says("handshake")) return std::nullopt;
  if (says("unknownissuer") || says("unknown issuer")) {
    return "The certificate is not signed by an authority this Mac trusts. Choose the server's CA file, or use "
           "Require to encrypt without verifying.";
  }
  if (says("notvalidforname") || says("not valid for name")) {
    return "The certificate does not name this host. Set the certificate's server name, or use Verify CA.";
  }
  if (says("expired")) return "The server's certificate has expired.";
  // Reached when the text speaks of a certificate or handshake but gives none of the reasons
  // above.
  return "Check the TLS mode and the certificate files.";
}

}  // namespace vesk::core
