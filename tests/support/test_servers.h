#pragma once
// Settings of the real database and SSH servers that scripts/test starts, read from
// the environment. Under CI=true a missing server fails the test; elsewhere
// the test is skipped with a message.

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vesk::test {

struct ServerSettings {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string database;
  std::string ca_file;  // the test CA, when the server speaks TLS

  // "host=... port=... user=... password=... dbname=..." for libpq.
  std::string libpq_conninfo() const;
};

// VESK_TEST_PG (with VESK_TEST_PG_CA) and VESK_TEST_MYSQL: URLs of the form
// scheme://user:password@host:port/database.
std::optional<ServerSettings> postgres_settings();
std::optional<ServerSettings> mysql_settings();

// VESK_TEST_MYSQL_TLS with VESK_TEST_MYSQL_TLS_CA: the second MariaDB, which
// speaks TLS with a certificate from its own authority. The certificate
// names localhost and 127.0.0.1; the server also listens on
// `mysql_tls_unnamed_host`, an address the certificate does not name.
std::optional<ServerSettings> mysql_tls_settings();
inline constexpr const char* mysql_tls_unnamed_host = "127.0.0.2";

// The OpenSSH server: VESK_TEST_SSH (ssh://user:password@host:port) and the
// files that go with it.
struct SshServerSettings {
  ServerSettings server;
  std::string key_file;         // VESK_TEST_SSH_KEY: an authorised ed25519 key, no passphrase
  std::string rsa_key_file;     // VESK_TEST_SSH_RSA_KEY: an authorised RSA key, no passphrase
  std::string host_key_folder;  // VESK_TEST_SSH_HOST_KEYS: the server's ssh_host_{ed25519,ecdsa,rsa}_key.pub
  // VESK_TEST_SSH_AGENT: an ssh-agent holding a refused RSA key, a refused
  // ECDSA key, then the authorised ed25519 key, in that order.
  std::string agent_socket;
};

std::optional<SshServerSettings> ssh_settings();

bool running_in_ci();

}  // namespace vesk::test

// Leaves the test when the server is absent: a failure in CI, a skip elsewhere.
#define VESK_REQUIRE_SERVER(settings_expr, var, what)                                 \
  auto var##_opt = (settings_expr);                                                   \
  if (!var##_opt) {                                                                   \
    if (::vesk::test::running_in_ci()) {                                              \
      FAIL() << what << " is not configured; run the tests through scripts/test";     \
    }                                                                                 \
    GTEST_SKIP() << what << " is not configured; run the tests through scripts/test"; \
  }                                                                                   \
  const auto& var = *var##_opt

#define VESK_REQUIRE_POSTGRES(var) VESK_REQUIRE_SERVER(::vesk::test::postgres_settings(), var, "VESK_TEST_PG")
#define VESK_REQUIRE_MYSQL(var) VESK_REQUIRE_SERVER(::vesk::test::mysql_settings(), var, "VESK_TEST_MYSQL")
#define VESK_REQUIRE_MYSQL_TLS(var) \
  VESK_REQUIRE_SERVER(::vesk::test::mysql_tls_settings(), var, "VESK_TEST_MYSQL_TLS")
#define VESK_REQUIRE_SSH(var) VESK_REQUIRE_SERVER(::vesk::test::ssh_settings(), var, "VESK_TEST_SSH")
