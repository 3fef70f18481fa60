/*
 * Checks how an error from the database client becomes the application's own error, with a kind, a
 * plain message and an optional hint, detail and server text. Small helpers build the database and
 * I/O errors, and tables of cases run them through map_db_error, first comparing the whole result,
 * then only kind and message for a list of codes and numbers. The last test covers
 * value_read_error, which also places the error on a line of the script. The tests share only
 * constants and need no running server.
 */
#include "core/error/db_error_mapping.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::core {
namespace {

using Text = std::optional<std::string>;

constexpr auto pg = EngineKind::Postgres;
constexpr auto my = EngineKind::MySql;
constexpr auto lite = EngineKind::Sqlite;

// Hints that several cases expect: four I/O kinds share the closed hint, two the route hint, and
// two spellings of an unknown issuer the issuer hint.
constexpr const char* closed_hint = "The server closed the connection.";
constexpr const char* route_hint = "This Mac has no route to that host. Check the network or VPN.";
constexpr const char* issuer_hint =
    "The certificate is not signed by an authority this Mac trusts. Choose the server's CA file, or use Require to "
    "encrypt without verifying.";

// The server's message and the fixed "client text" differ on purpose: the first must come out in
// the server field and the second in detail, so a mix-up of the two shows. A number of 0 stands
// for an error without a MySQL number.
DbClientError db(EngineKind engine, std::string code, std::string message, std::uint16_t mysql_number = 0) {
  return DbClientError::database(engine, std::move(code), std::move(message), "client text", mysql_number);
}

// The first text is what the search for certificate failures depends on, and the default holds no
// such words, so the kind alone decides. The second is fixed and must come out as detail,
// whichever way the error is classified.
DbClientError io(IoErrorKind kind, std::string text = "os error") {
  return DbClientError::io(kind, std::move(text), "io client text");
}

// Empty braces in a Text field mean that the field must be absent; it is still compared, not
// skipped.
struct MapCase {
  const char* name;
  DbClientError in;
  ErrorKind kind;
  const char* message;
  Text hint;
  Text detail;
  Text server;
};

// For I/O errors the text can overrule the kind. A refused connection whose text speaks of a
// certificate from an unknown issuer is a Tls error, while "unknown issuer" without any word of a
// certificate or handshake stays Unreachable. Letter case does not matter, as "TLS HANDSHAKE eof"
// shows, and a certificate failure of no known sort still gets a general hint.
TEST(MapDbError, ClientErrorsBecomeOwnerErrors) {
  // SQLite codes arrive as decimal text. 2067 is 8 * 256 + 19, a constraint failure with a message
  // of its own, while 531 is 2 * 256 + 19 and gets the message of plain 19. 264 is 256 + 8, and
  // -248 is -256 + 8, so both have the low byte 8 and mean read only. 9223372036854775816 is 2^63
  // + 8: it does not fit a signed 64-bit integer, so it gets the general message despite its low
  // byte. One leading sign is accepted, two are not.
  const MapCase cases[] = {
      // Classes other than database errors.
      {"pool closed", DbClientError::of_class(DbErrorClass::PoolClosed, "pool closed"), ErrorKind::Lost,
       "That connection is closed", {}, "pool closed", {}},
      {"tls", DbClientError::of_class(DbErrorClass::Tls, "tls broke"), ErrorKind::Tls, "Could not reach the server", {},
       "tls broke", {}},
      {"pool timed out", DbClientError::of_class(DbErrorClass::PoolTimedOut, "timed out"), ErrorKind::Other,
       "The database is busy, try again", {}, "timed out", {}},
      {"other class", DbClientError::of_class(DbErrorClass::Other, "protocol"), ErrorKind::Other,
       "The database returned an error", {}, "protocol", {}},
      {"decode outside a row read", DbClientError::decode("bad int", "decode text"), ErrorKind::Other,
       "The database returned an error", {}, "decode text", {}},
      // I/O errors: a certificate failure first, else by the I/O kind.
      {"refused", io(IoErrorKind::ConnectionRefused), ErrorKind::Unreachable, "Could not reach the server",
       "Nothing is listening on that port. Check the port and that the server is running.", "io client text", {}},
      {"reset", io(IoErrorKind::ConnectionReset), ErrorKind::Unreachable, "Could not reach the server", closed_hint,
       "io client text", {}},
      {"aborted", io(IoErrorKind::ConnectionAborted), ErrorKind::Unreachable, "Could not reach the server",
       closed_hint, "io client text", {}},
      {"broken pipe", io(IoErrorKind::BrokenPipe), ErrorKind::Unreachable, "Could not reach the server", closed_hint,
       "io client text", {}},
      {"eof", io(IoErrorKind::UnexpectedEof), ErrorKind::Unreachable, "Could not reach the server", closed_hint,
       "io client text", {}},
      {"host unreachable", io(IoErrorKind::HostUnreachable), ErrorKind::Unreachable, "Could not reach the server",
       route_hint, "io client text", {}},
      {"network unreachable", io(IoErrorKind::NetworkUnreachable), ErrorKind::Unreachable,
       "Could not reach the server", route_hint, "io client text", {}},
      {"timed out", io(IoErrorKind::TimedOut), ErrorKind::Unreachable, "Could not reach the server",
       "The server did not answer in time. Check the host, the port and any firewall.", "io client text", {}},
      {"not found", io(IoErrorKind::NotFound), ErrorKind::Unreachable, "Could not reach the server",
       "Check the host name.", "io client text", {}},
      {"other io", io(IoErrorKind::Other), ErrorKind::Unreachable, "Could not reach the server", {}, "io client text",
       {}},
      {"unknown issuer", io(IoErrorKind::Other, "invalid peer certificate: UnknownIssuer"), ErrorKind::Tls,
       "Could not verify the server's certificate", issuer_hint, "io client text", {}},
      {"unknown issuer in words", io(IoErrorKind::ConnectionRefused, "Handshake: certificate from unknown issuer"),
       ErrorKind::Tls, "Could not verify the server's certificate", issuer_hint, "io client text", {}},
      {"issuer without certificate words", io(IoErrorKind::Other, "unknown issuer"), ErrorKind::Unreachable,
       "Could not reach the server", {}, "io client text", {}},
      {"wrong name", io(IoErrorKind::Other, "invalid peer certificate: NotValidForName"), ErrorKind::Tls,
       "Could not verify the server's certificate",
       "The certificate does not name this host. Set the certificate's server name, or use Verify CA.",
       "io client text", {}},
      {"expired", io(IoErrorKind::Other, "certificate verify failed: certificate has expired"), ErrorKind::Tls,
       "Could not verify the server's certificate", "The server's certificate has expired.", "io client text", {}},
      {"other handshake failure", io(IoErrorKind::UnexpectedEof, "TLS HANDSHAKE eof"), ErrorKind::Tls,
       "Could not verify the server's certificate", "Check the TLS mode and the certificate files.", "io client text",
       {}},
      // PostgreSQL database errors keep the server's message.
      {"pg unique", db(pg, "23505", "duplicate key value"), ErrorKind::Other, "Another row already has that value", {},
       "client text", "duplicate key value"},
      {"pg statement timeout", db(pg, "57014", "canceling statement due to Statement Timeout"), ErrorKind::Other,
       "The server stopped this query because it ran too long", {}, "client text",
       "canceling statement due to Statement Timeout"},
      {"pg user cancel", db(pg, "57014", "canceling statement due to user request"), ErrorKind::Cancelled, "Stopped",
       {}, "client text", "canceling statement due to user request"},
      {"pg lock timeout", db(pg, "57014", "canceling statement due to lock timeout"), ErrorKind::Retryable,
       "A row was locked by another session for too long. Try again", {}, "client text",
       "canceling statement due to lock timeout"},
      {"pg numeric code is no mysql number", db(pg, "1045", "x", 1045), ErrorKind::Other,
       "The database returned an error", {}, "client text", "x"},
      {"mysql password", db(my, "28000", "Access denied", 1045), ErrorKind::Auth, "The password was not accepted", {},
       "client text", "Access denied"},
      {"mysql duplicate with its sqlstate", db(my, "23000", "Duplicate entry", 1062), ErrorKind::Other,
       "Another row already has that value", {}, "client text", "Duplicate entry"},
      {"unknown code", db(pg, "XX000", "internal"), ErrorKind::Other, "The database returned an error", {},
       "client text", "internal"},
      // SQLite result codes: the primary code is the low byte.
      {"sqlite unique", db(lite, "2067", "UNIQUE constraint failed"), ErrorKind::Other,
       "Another row already has that value", {}, "client text", "UNIQUE constraint failed"},
      {"sqlite primary key", db(lite, "1555", "m"), ErrorKind::Other, "Another row already has that value", {},
       "client text", "m"},
      {"sqlite rowid", db(lite, "2579", "m"), ErrorKind::Other, "Another row already has that value", {},
       "client text", "m"},
      {"sqlite not null", db(lite, "1299", "m"), ErrorKind::Other, "This field needs a value", {}, "client text", "m"},
      {"sqlite check", db(lite, "275", "m"), ErrorKind::Other, "That value is not allowed by a rule on this table", {},
       "client text", "m"},
      {"sqlite foreign key", db(lite, "787", "m"), ErrorKind::Other, "That change breaks a link to another table", {},
       "client text", "m"},
      {"sqlite trigger", db(lite, "1811", "m"), ErrorKind::Other, "That change is not allowed by a rule on this table",
       {}, "client text", "m"},
      {"sqlite plain constraint", db(lite, "19", "m"), ErrorKind::Other,
       "That change is not allowed by a rule on this table", {}, "client text", "m"},
      {"sqlite commit hook", db(lite, "531", "m"), ErrorKind::Other,
       "That change is not allowed by a rule on this table", {}, "client text", "m"},
      {"sqlite busy", db(lite, "5", "database is locked"), ErrorKind::Retryable,
       "The file is locked by another program or connection. Try again", {}, "client text", "database is locked"},
      {"sqlite table locked", db(lite, "6", "Database Table Is Locked"), ErrorKind::Retryable,
       "The file is locked by another program or connection. Try again", {}, "client text",
       "Database Table Is Locked"},
      {"sqlite read only", db(lite, "8", "m"), ErrorKind::ReadOnly, "This connection is read only", {}, "client text",
       "m"},
      {"sqlite extended read only with sign", db(lite, "+264", "m"), ErrorKind::ReadOnly,
       "This connection is read only", {}, "client text", "m"},
      {"sqlite interrupt", db(lite, "9", "interrupted"), ErrorKind::Cancelled, "Stopped", {}, "client text",
       "interrupted"},
      {"sqlite cannot open", db(lite, "14", "m"), ErrorKind::NotFound, "That file is not there", {}, "client text",
       "m"},
      {"sqlite not a database", db(lite, "26", "m"), ErrorKind::Other, "That file is not a SQLite database", {},
       "client text", "m"},
      {"sqlite negative code", db(lite, "-248", "m"), ErrorKind::ReadOnly, "This connection is read only", {},
       "client text", "m"},
      {"sqlite code out of range", db(lite, "9223372036854775816", "m"), ErrorKind::Other,
       "The database returned an error", {}, "client text", "m"},
      {"sqlite code with a double sign", db(lite, "+-8", "m"), ErrorKind::Other, "The database returned an error", {},
       "client text", "m"},
      {"sqlite no such table", db(lite, "1", "no such table: t"), ErrorKind::NotFound, "That table does not exist", {},
       "client text", "no such table: t"},
      {"sqlite codes only for sqlite", db(pg, "8", "m"), ErrorKind::Other, "The database returned an error", {},
       "client text", "m"},
  };
  for (const MapCase& c : cases) {
    // The cases share these expectations, so a failure is traceable to its row only through the
    // name.
    SCOPED_TRACE(c.name);
    const VeskError out = map_db_error(c.in);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(out.hint, c.hint);
    // Detail carries the client's text even where the message is general, so the cause is not
    // lost. For a decode error it is the second text, not the first.
    EXPECT_EQ(out.detail, c.detail);
    EXPECT_EQ(out.server, c.server);
    // The mapping knows nothing of the script the statement came from, so it must leave the
    // position unset; value_read_error is what fills in the line.
    EXPECT_FALSE(out.line || out.column || out.host_key);
  }
}

// Every code and MySQL number of the database rules, each checked for both
// engines it names: a MySQL number only counts on a MySQL error.
TEST(MapDbError, DatabaseCodesAndMySqlNumbers) {
  // Either list may be empty, for an outcome that only one of the two engines' codes leads to
  // here.
  struct Rule {
    std::initializer_list<const char*> codes;
    std::initializer_list<std::uint16_t> numbers;
    ErrorKind kind;
    const char* message;
  };
  // Code 57014 gives "Stopped" here because the message "m" names no timeout. In the test above
  // the same code becomes a stopped long query or a retryable lock wait when the text says so,
  // which means that the text has to be looked at before this rule applies.
  const Rule rules[] = {
      {{}, {1044}, ErrorKind::Auth, "You do not have access to that database"},
      {{"28P01", "28000"}, {1045}, ErrorKind::Auth, "The password was not accepted"},
      {{}, {1130}, ErrorKind::Auth, "This server does not accept connections from this computer"},
      {{"42501"}, {1142, 1143, 1227}, ErrorKind::Auth, "You do not have access to that table"},
      {{"3D000"}, {1049}, ErrorKind::NotFound, "That database does not exist"},
      {{"42P01", "42S02"}, {1146}, ErrorKind::NotFound, "That table does not exist"},
      {{"25006"}, {}, ErrorKind::ReadOnly, "This connection is read only"},
      {{"40P01"}, {1213}, ErrorKind::Retryable, "Another transaction got in the way (a deadlock). Run it again"},
      {{"40001"}, {}, ErrorKind::Retryable, "Another transaction changed the same data at the same time. Run it again"},
      {{"55P03"}, {1205, 3572}, ErrorKind::Retryable, "A row was locked by another session for too long. Try again"},
      {{}, {1969, 3024}, ErrorKind::Other, "The server stopped this query because it ran too long"},
      {{"57014"}, {1317}, ErrorKind::Cancelled, "Stopped"},
      {{"23505"}, {1062}, ErrorKind::Other, "Another row already has that value"},
      {{"23502"}, {1048, 1364}, ErrorKind::Other, "This field needs a value"},
      {{"23503"}, {1216, 1217, 1451, 1452}, ErrorKind::Other, "That change breaks a link to another table"},
      {{"23514"}, {3819, 4025}, ErrorKind::Other, "That value is not allowed by a rule on this table"},
      {{"22003"}, {1264}, ErrorKind::Other, "That number does not fit this column"},
      {{"22001"}, {1406}, ErrorKind::Other, "That text is too long for this column"},
      {{"22P02", "22007", "22008"}, {1265, 1292, 1366}, ErrorKind::Other, "That value does not fit this column"},
  };
  for (const Rule& rule : rules) {
    for (const char* code : rule.codes) {
      SCOPED_TRACE(code);
      // The codes are tried on a PostgreSQL error without a number, and the message "m" has no
      // words to match, so the code alone must decide.
      const VeskError out = map_db_error(db(pg, code, "m"));
      EXPECT_EQ(out.kind, rule.kind);
      EXPECT_EQ(out.message, rule.message);
    }
    for (std::uint16_t number : rule.numbers) {
      SCOPED_TRACE(number);
      // HY000 is in none of the code lists above, so only the number can lead to the rule.
      const VeskError out = map_db_error(db(my, "HY000", "m", number));
      EXPECT_EQ(out.kind, rule.kind);
      EXPECT_EQ(out.message, rule.message);
      // The same number on a PostgreSQL error must be ignored. If the engine were not checked, the
      // rule's message would appear here instead of the general one.
      EXPECT_EQ(map_db_error(db(pg, "HY000", "m", number)).message, "The database returned an error");
    }
  }
}

// The offset counts lines from 1 within the statement, so the result is the start line plus the
// offset less one: 10 and 3 give 12. Offset 0 gives 10, not 9, and no offset gives the start line
// itself. The sum must not wrap: 4294967000 + 1000 - 1 is past the 32-bit maximum, so the line
// stops at 4294967295.
TEST(ValueReadError, AddsTheScriptLineAndKeepsDecoderErrors) {
  // The line is not optional here, since a value read error has one in every case, even when the
  // offset is missing.
  struct Case {
    const char* name;
    DbClientError in;
    std::uint32_t start_line;
    std::optional<std::uint32_t> offset;
    ErrorKind kind;
    const char* message;
    Text detail;
    Text server;
    std::uint32_t line;
  };
  // A decoder can attach an error of its own, whose kind and message then replace the general
  // ones, with no detail or server text added. Without a line it gets the computed one, 7 + 2 - 1
  // = 8; with a line it keeps that, here 4.
  VeskError own_error(ErrorKind::Other, "That is not a date");
  VeskError own_error_with_line = own_error;
  own_error_with_line.line = 4;
  const Case cases[] = {
      {"offset within the statement", db(pg, "22P02", "bad"), 10, 3, ErrorKind::Other,
       "That value does not fit this column", "client text", "bad", 12},
      {"offset zero", db(pg, "22P02", "bad"), 10, 0, ErrorKind::Other, "That value does not fit this column",
       "client text", "bad", 10},
      {"no offset", DbClientError::of_class(DbErrorClass::PoolClosed, "gone"), 10, std::nullopt, ErrorKind::Lost,
       "That connection is closed", "gone", {}, 10},
      {"decoder error of our own", DbClientError::decode("x", "y", own_error), 7, 2, ErrorKind::Other,
       "That is not a date", {}, {}, 8},
      {"decoder error that has a line", DbClientError::decode("x", "y", own_error_with_line), 7, 2, ErrorKind::Other,
       "That is not a date", {}, {}, 4},
      {"other decoding error", DbClientError::decode("invalid utf-8", "column 2: invalid utf-8"), 5, std::nullopt,
       ErrorKind::Other, "The database returned a value that could not be read", "invalid utf-8", {}, 5},
      {"line stays in range", db(pg, "22P02", "bad"), 4'294'967'000u, 1'000u, ErrorKind::Other,
       "That value does not fit this column", "client text", "bad", 4'294'967'295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VeskError out = value_read_error(c.in, c.start_line, c.offset);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.message, c.message);
    // A decode error without one of our own gives its first text as detail here, "invalid utf-8",
    // whereas map_db_error gives the second.
    EXPECT_EQ(out.detail, c.detail);
    EXPECT_EQ(out.server, c.server);
    EXPECT_EQ(out.line, c.line);
    EXPECT_EQ(out.hint, std::nullopt);
  }
}

}  // namespace
}  // namespace vesk::core
