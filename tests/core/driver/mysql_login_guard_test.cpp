// What a MySQL login sends to a server that lies, told by what a scripted
// server on loopback received: no byte of the login before TLS when TLS is
// required, no password (nor a key-encrypted one) without TLS, and no
// answer taken from the app's standard input.

#include "core/driver/mysql_login_guard.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "core/driver/mysql_connection.h"
#include "core/error/db_error_mapping.h"
#include "support/driver_test_support.h"
#include "support/fake_mysql_server.h"
#include "support/https_stand_in.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

using test::FakeMySqlPeer;
using test::FakeMySqlServer;
using test::run;

constexpr const char* password = "hunter2-secret";

std::string sha256(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The auth data of a login packet (the layout this fake's greeting asks
// for: 4.1 protocol, length-coded auth data).
std::string login_auth_data(const std::string& login) {
  const std::size_t user_end = login.find('\0', 32);
  const auto length = static_cast<unsigned char>(login.at(user_end + 1));
  return login.substr(user_end + 2, length);
}

// The server's side of caching_sha2_password's fast path: the reply XOR
// SHA256(stored, nonce) must hash to the stored SHA256(SHA256(password)).
bool caching_sha2_proof_holds(const std::string& reply) {
  const std::string stored = sha256(sha256(password));
  const std::string mask = sha256(stored + FakeMySqlPeer::scramble());
  if (reply.size() != mask.size()) return false;
  std::string candidate = reply;
  for (std::size_t i = 0; i < candidate.size(); ++i) candidate[i] ^= mask[i];
  return sha256(candidate) == stored;
}

MySqlConnectOptions fake_options(const FakeMySqlServer& server, MySqlSslMode mode) {
  MySqlConnectOptions options;
  options.host = "127.0.0.1";
  options.port = server.port();
  options.user = "owner";
  options.password = password;
  options.ssl_mode = mode;
  return options;
}

TEST(MySqlLoginGuard, ALoginThatNeedsTlsSendsNothingToAServerWithout) {
  for (const MySqlSslMode mode : {MySqlSslMode::Required, MySqlSslMode::VerifyCa, MySqlSslMode::VerifyIdentity}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // The server would take any login, and then ask for the password itself.
    FakeMySqlServer server([](FakeMySqlPeer& peer) {
      peer.greet({});
      if (!peer.read()) return;
      peer.switch_to("mysql_clear_password", "");
      if (peer.read()) peer.send_ok();
      peer.serve_commands();
    });
    auto connection = run(MySqlConnection::connect(fake_options(server, mode)));
    ASSERT_FALSE(connection);
    EXPECT_EQ(map_db_error(connection.error()).kind, ErrorKind::Tls) << connection.error().display;
    EXPECT_EQ(server.received_from(1), "");
  }
}

TEST(MySqlLoginGuard, WithoutTlsThePasswordLeavesOnlyAsAProof) {
  struct Case {
    const char* what;
    MySqlSslMode mode;
    FakeMySqlServer::Script script;
    const char* refused_login;  // named in the refusal; none when the login succeeds
    bool login_sent;
  };
  const auto switch_after_login = [](std::string plugin, std::string data) {
    return [plugin, data](FakeMySqlPeer& peer) {
      peer.greet({});
      if (!peer.read()) return;
      peer.switch_to(plugin, data);
      if (peer.read()) peer.send_ok();
      peer.serve_commands();
    };
  };
  const auto caching_sha2 = [](bool cached) {
    return [cached](FakeMySqlPeer& peer) {
      peer.greet({.plugin = "caching_sha2_password"});
      auto login = peer.read();
      if (!login) return;
      if (!caching_sha2_proof_holds(login_auth_data(*login))) {
        peer.send_error(1045, "Access denied");
        return;
      }
      if (cached) {
        peer.send(std::string("\x01\x03", 2));
        peer.send_ok();
        peer.serve_commands();
        return;
      }
      peer.send(std::string("\x01\x04", 2));
      // The library's full authentication: the password itself, or a call
      // for the server's key to encrypt it to.
      if (peer.read()) peer.send(std::string("\x01-----BEGIN PUBLIC KEY-----\n", 28));
      if (peer.read()) peer.send_ok();
      peer.serve_commands();
    };
  };
  const std::string scramble = FakeMySqlPeer::scramble() + std::string(1, '\0');
  const Case cases[] = {
      {"a switch to the clear password", MySqlSslMode::Preferred, switch_after_login("mysql_clear_password", ""),
       "mysql_clear_password", true},
      {"a switch to the clear password, TLS off", MySqlSslMode::Disabled,
       switch_after_login("mysql_clear_password", ""), "mysql_clear_password", true},
      {"a switch to dialog", MySqlSslMode::Disabled, switch_after_login("dialog", "\x04Password: "), "dialog", true},
      {"a switch to sha256_password", MySqlSslMode::Preferred, switch_after_login("sha256_password", scramble),
       "sha256_password", true},
      {"a greeting that names the clear password", MySqlSslMode::Preferred,
       [](FakeMySqlPeer& peer) {
         peer.greet({.plugin = "mysql_clear_password"});
         if (peer.read()) peer.send_ok();
         peer.serve_commands();
       },
       "mysql_clear_password", false},
      {"caching_sha2 full authentication", MySqlSslMode::Preferred, caching_sha2(false),
       "caching_sha2_password full authentication", true},
      {"caching_sha2 full authentication, TLS off", MySqlSslMode::Disabled, caching_sha2(false),
       "caching_sha2_password full authentication", true},
      {"caching_sha2 fast path", MySqlSslMode::Preferred, caching_sha2(true), nullptr, true},
      {"native", MySqlSslMode::Preferred, switch_after_login("mysql_native_password", scramble), nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMySqlServer server(c.script);
    auto connection = run(MySqlConnection::connect(fake_options(server, c.mode)));
    if (c.refused_login == nullptr) {
      ASSERT_TRUE(connection) << connection.error().display;
      connection->close();
    } else {
      ASSERT_FALSE(connection);
      const VeskError error = map_db_error(connection.error());
      EXPECT_NE(error.message.find(std::string("the ") + c.refused_login + " login"), std::string::npos)
          << debug_string(error);
    }
    const std::string received = server.received_from(1);
    EXPECT_EQ(received.find(password), std::string::npos);
    EXPECT_EQ(received.empty(), !c.login_sent);
  }
}

// The app's standard input, holding an answer a prompt would read and send.
class TypedAnswerOnStandardInput {
 public:
  TypedAnswerOnStandardInput() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    EXPECT_EQ(::write(ends[1], "typed-answer\n", 13), 13);
    ::close(ends[1]);
    saved_ = ::dup(0);
    ::dup2(ends[0], 0);
    ::close(ends[0]);
  }
  ~TypedAnswerOnStandardInput() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

TEST(MySqlLoginGuard, InsideTlsTheDialogGetsThePasswordAndNoOtherAnswer) {
  test::TempDir dir;
  const test::TestAuthority authority(dir.path());
  const TypedAnswerOnStandardInput stdin_answer;
  struct Case {
    const char* what;
    const char* question;  // the dialog's first question: its kind, then its text
    bool succeeds;
  };
  const Case cases[] = {
      {"a password question", "\x04Password: ", true},
      {"a question that is not the password", "\x02One-time code: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string question = c.question;
    FakeMySqlServer server(
        [&question](FakeMySqlPeer& peer) {
          peer.greet({.offer_tls = true});
          if (!peer.accept_tls() || !peer.read()) return;
          peer.switch_to("dialog", question);
          if (peer.read()) peer.send_ok();
          peer.serve_commands();
        },
        &authority);
    auto connection = run(MySqlConnection::connect(fake_options(server, MySqlSslMode::Required)));
    if (c.succeeds) {
      ASSERT_TRUE(connection) << connection.error().display;
      connection->close();
    } else {
      ASSERT_FALSE(connection);
      EXPECT_EQ(map_db_error(connection.error()).message,
                "The server's login asked more than the password. Only the password is answered.");
    }
    const std::string received = server.received_from(1);
    EXPECT_EQ(received.find(password) != std::string::npos, c.succeeds);
    EXPECT_EQ(received.find("typed-answer"), std::string::npos);
  }
}

}  // namespace
}  // namespace vesk::core
