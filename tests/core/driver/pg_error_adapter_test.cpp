// libpq's failure texts sorted into classes and I/O kinds, so that the
// owner's message and hint come out right.

#include "core/driver/pg_error_adapter.h"

#include <gtest/gtest.h>

#include "core/error/db_error_mapping.h"

namespace vesk::core {
namespace {

// Each text goes through pg_text_error, and the result through map_db_error, so a row pins both
// the sorting and what the owner is told. The checks are EXPECTs that print the text, so one wrong
// row does not hide the others.
TEST(PgErrorAdapter, SortsLibpqTexts) {
  struct Case {
    const char* text;
    DbErrorClass error_class;
    IoErrorKind io_kind;
    // Not a plain function of the class: the failed certificate check is sorted as Io with kind
    // Other, yet must map to Tls rather than Unreachable.
    ErrorKind mapped;
  };
  const Case cases[] = {
      {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that host "
       "and accepting TCP/IP connections?\n",
       DbErrorClass::Io, IoErrorKind::ConnectionRefused, ErrorKind::Unreachable},
      {"could not translate host name \"nope.invalid\" to address: Name or service not known\n", DbErrorClass::Io,
       IoErrorKind::NotFound, ErrorKind::Unreachable},
      {"connection to server at \"10.0.0.1\", port 5432 failed: No route to host", DbErrorClass::Io,
       IoErrorKind::HostUnreachable, ErrorKind::Unreachable},
      {"server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally\n",
       DbErrorClass::Io, IoErrorKind::UnexpectedEof, ErrorKind::Unreachable},
      {"SSL SYSCALL error: EOF detected", DbErrorClass::Io, IoErrorKind::UnexpectedEof, ErrorKind::Unreachable},
      {"could not receive data from server: Connection reset by peer", DbErrorClass::Io, IoErrorKind::ConnectionReset,
       ErrorKind::Unreachable},
      {"SSL SYSCALL error: Connection reset by peer", DbErrorClass::Io, IoErrorKind::ConnectionReset,
       ErrorKind::Unreachable},
      {"connection to server at \"127.0.0.1\", port 5432 failed: SSL error: certificate verify failed",
       DbErrorClass::Io, IoErrorKind::Other, ErrorKind::Tls},
      {"connection to server at \"127.0.0.1\", port 5432 failed: server does not support SSL, but SSL was required",
       DbErrorClass::Tls, IoErrorKind::Other, ErrorKind::Tls},
      {"could not read certificate file \"/x.crt\": No such file", DbErrorClass::Tls, IoErrorKind::Other,
       ErrorKind::Tls},
      {"invalid sslmode value: \"sometimes\"", DbErrorClass::Other, IoErrorKind::Other, ErrorKind::Other},
  };
  for (const Case& c : cases) {
    const DbClientError error = pg_text_error(c.text);
    EXPECT_EQ(error.error_class, c.error_class) << c.text;
    // In the Tls and Other rows io_kind is only a filler and is not compared.
    if (c.error_class == DbErrorClass::Io) {
      EXPECT_EQ(error.io_kind, c.io_kind) << c.text;
    }
    EXPECT_EQ(map_db_error(error).kind, c.mapped) << c.text;
    // Only the end is checked: the first text must lose its last line break but may keep the one
    // before "Is the server running". back() also needs a display that is not empty.
    EXPECT_EQ(error.display.back() == '\n', false) << c.text;
  }
}

// A refused login arrives as connection text with the server's own error inside it: severity,
// SQLSTATE, message and a LOCATION line. Such a text must become a Database error with its code,
// not an Io one, although it starts like the refused connections above.
TEST(PgErrorAdapter, ReadsServerErrorsOutOfLoginFailures) {
  const DbClientError error = pg_text_error(
      "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password authentication failed for "
      "user \"vesk\"\nLOCATION:  auth_failed, auth.c:335\n");
  ASSERT_EQ(error.error_class, DbErrorClass::Database);
  EXPECT_EQ(error.code, "28P01");
  EXPECT_EQ(error.message, "password authentication failed for user \"vesk\"");
  // The display keeps the connection prefix and the severity, but drops "28P01: ", the LOCATION
  // line and the last line break.
  EXPECT_EQ(error.display,
            "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed for "
            "user \"vesk\"");
  EXPECT_EQ(map_db_error(error).message, "The password was not accepted");

  // No host, port or LOCATION line this time: the code must be found without them, and 3D000 then
  // selects another message than 28P01 did.
  const DbClientError missing =
      pg_text_error("connection to server failed: FATAL:  3D000: database \"nope\" does not exist\n");
  EXPECT_EQ(map_db_error(missing).message, "That database does not exist");
}

}  // namespace
}  // namespace vesk::core
