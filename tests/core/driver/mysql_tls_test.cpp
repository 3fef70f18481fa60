// TLS modes of MySQL connections against the two real MariaDB test servers:
// one without TLS, one with TLS under its own authority. Whether a session
// is encrypted is asked of the server itself.

#include "core/driver/mysql_tls.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>
#include <mysql.h>

#include <optional>
#include <string>

#include "core/driver/mysql_connection.h"
#include "core/error/db_error_mapping.h"
#include "support/driver_test_support.h"
#include "support/https_stand_in.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

using test::run;

// The session's cipher as the server sees it; empty for a session in the clear.
base::Async<DbResult<std::string>> server_cipher(MySqlConnection& conn) {
  if (auto sent = co_await conn.send_query(
          "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_CIPHER'");
      !sent) {
    co_return db_fail(sent.error());
  }
  std::string cipher;
  for (;;) {
    auto item = co_await conn.next();
    if (!item) co_return db_fail(item.error());
    if (item->kind == MySqlItemKind::End) co_return cipher;
    if (item->kind == MySqlItemKind::Row && item->cells[0]) cipher = std::string(*item->cells[0]);
  }
}

TEST(MySqlTls, ModesThatNeedTlsGetAnEncryptedSessionOrNone) {
  VESK_REQUIRE_MYSQL(plain);
  VESK_REQUIRE_MYSQL_TLS(tls);
  test::TempDir dir;
  const test::TestAuthority other_authority(dir.path());
  enum class Ca { None, Own, Other };
  enum class Outcome { Encrypted, Clear, Refused };
  struct Case {
    const char* what;
    const test::ServerSettings& server;
    std::string host;
    MySqlSslMode mode;
    Ca ca;
    Outcome outcome;
    const char* message = "";  // of a refusal, whose kind is always Tls
  };
  const std::string unnamed = test::mysql_tls_unnamed_host;
  const Case cases[] = {
      {"required, server without TLS", plain, plain.host, MySqlSslMode::Required, Ca::None, Outcome::Refused,
       "Could not reach the server"},
      {"verify-ca, server without TLS", plain, plain.host, MySqlSslMode::VerifyCa, Ca::Own, Outcome::Refused,
       "Could not reach the server"},
      {"verify-identity, server without TLS", plain, plain.host, MySqlSslMode::VerifyIdentity, Ca::Own,
       Outcome::Refused, "Could not reach the server"},
      {"preferred, server without TLS", plain, plain.host, MySqlSslMode::Preferred, Ca::None, Outcome::Clear},
      {"disabled, TLS server", tls, tls.host, MySqlSslMode::Disabled, Ca::None, Outcome::Clear},
      {"required, TLS server", tls, tls.host, MySqlSslMode::Required, Ca::None, Outcome::Encrypted},
      {"verify-ca, its authority", tls, tls.host, MySqlSslMode::VerifyCa, Ca::Own, Outcome::Encrypted},
      {"verify-ca checks no name", tls, unnamed, MySqlSslMode::VerifyCa, Ca::Own, Outcome::Encrypted},
      {"verify-ca, another authority", tls, tls.host, MySqlSslMode::VerifyCa, Ca::Other, Outcome::Refused,
       "Could not verify the server's certificate"},
      {"verify-ca, no CA file: the system's authorities", tls, tls.host, MySqlSslMode::VerifyCa, Ca::None,
       Outcome::Refused, "Could not verify the server's certificate"},
      {"verify-identity, named host", tls, tls.host, MySqlSslMode::VerifyIdentity, Ca::Own, Outcome::Encrypted},
      {"verify-identity, unnamed host", tls, unnamed, MySqlSslMode::VerifyIdentity, Ca::Own, Outcome::Refused,
       "Could not verify the server's certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MySqlConnectOptions options = test::mysql_options(c.server);
    options.host = c.host;
    options.ssl_mode = c.mode;
    if (c.ca == Ca::Own) options.ca_file = tls.ca_file;
    if (c.ca == Ca::Other) options.ca_file = other_authority.ca_file().string();
    auto conn = run(MySqlConnection::connect(options));
    if (c.outcome == Outcome::Refused) {
      ASSERT_FALSE(conn);
      const VeskError error = map_db_error(conn.error());
      EXPECT_EQ(error.kind, ErrorKind::Tls) << debug_string(error);
      EXPECT_EQ(error.message, c.message) << debug_string(error);
      continue;
    }
    ASSERT_TRUE(conn) << conn.error().display;
    const auto cipher = run(server_cipher(*conn));
    ASSERT_TRUE(cipher) << cipher.error().display;
    EXPECT_EQ(cipher->empty(), c.outcome == Outcome::Clear) << *cipher;
    EXPECT_EQ(mysql_get_ssl_cipher(conn->native()) == nullptr, c.outcome == Outcome::Clear);
    conn->close();
  }
}

}  // namespace
}  // namespace vesk::core
