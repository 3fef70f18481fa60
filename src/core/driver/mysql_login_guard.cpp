#include "core/driver/mysql_login_guard.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysql/client_plugin.h>  // with cmake/include_fallback
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>

// Connector/C calls every function on this list after each read and write
// of every connection (its trace plugins use it). Exported by the library,
// but declared in none of its installed headers.
extern "C" int ma_pvio_register_callback(my_bool register_callback,
                                         void (*callback)(int mode, MYSQL* mysql, const unsigned char* buffer,
                                                          std::size_t length));

namespace vesk::core {

namespace {

// The guard of the connection whose login this thread is driving.
thread_local MySqlLoginGuard* watching = nullptr;

// The logins a session in the clear may use: each proves the password
// without sending it. Set as Connector/C's allowed list, which it checks
// before each login it starts (the first one too, before it writes).
constexpr const char* proof_logins = "mysql_native_password,client_ed25519,caching_sha2_password";
// Without this app's own caching_sha2 login, the library's would be used,
// which sends the password when the server asks for its full authentication.
constexpr const char* proof_logins_but_caching_sha2 = "mysql_native_password,client_ed25519";
bool own_caching_sha2 = false;

bool needs_tls(MySqlSslMode mode) {
  return mode == MySqlSslMode::Required || mode == MySqlSslMode::VerifyCa || mode == MySqlSslMode::VerifyIdentity;
}

DbClientError no_tls_offered() {
  return DbClientError::of_class(DbErrorClass::Tls,
                                 "TLS is required, but the server offers none; nothing of the login was sent");
}

// A login that would send the password (or encrypt it to the server's own
// key) on a session in the clear.
DbClientError password_login_refused(std::string_view login) {
  const std::string name(login);
  return DbClientError::refused(
      DbErrorClass::Tls,
      VeskError(ErrorKind::Tls, "The server asked for the " + name +
                                    " login, which would hand it the password itself. The password was not sent.")
          .with_hint("Such a login needs an encrypted connection: turn on SSL for this connection (Require or "
                     "Verify), or sign in as a user whose login proves the password without sending it."),
      "the server asked for " + name + " on a session without TLS; refused before any of the password was sent");
}

DbClientError further_question_refused() {
  return DbClientError::refused(
      DbErrorClass::Other,
      VeskError(ErrorKind::Auth, "The server's login asked more than the password. Only the password is answered."),
      "the dialog login asked a further question; none is answered");
}

// The caching_sha2 proof: SHA256(password) XOR SHA256(SHA256(SHA256(password)), nonce).
std::array<unsigned char, 32> caching_sha2_scramble(std::string_view password, const unsigned char* nonce) {
  std::array<unsigned char, 32> once{};
  std::array<unsigned char, 32> twice{};
  std::array<unsigned char, 32> salted{};
  EVP_Digest(password.data(), password.size(), once.data(), nullptr, EVP_sha256(), nullptr);
  EVP_Digest(once.data(), once.size(), twice.data(), nullptr, EVP_sha256(), nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  EVP_DigestUpdate(context, twice.data(), twice.size());
  EVP_DigestUpdate(context, nonce, SCRAMBLE_LENGTH);
  EVP_DigestFinal_ex(context, salted.data(), nullptr);
  EVP_MD_CTX_free(context);
  for (std::size_t i = 0; i < once.size(); ++i) once[i] ^= salted[i];
  return once;
}

constexpr unsigned char fast_auth_success = 3;
constexpr unsigned char perform_full_authentication = 4;

}  // namespace

struct MySqlLoginGuard::Hooks {
  static void on_io(int mode, MYSQL* mysql, const unsigned char* bytes, std::size_t length) {
    MySqlLoginGuard* guard = watching;
    // Only reads; a failed read reports its -1 as the length.
    if (guard == nullptr || mode != 0 || guard->connection_ != mysql || static_cast<ssize_t>(length) <= 0) return;
    guard->read(bytes, length);
  }

  static MySqlLoginGuard* of(MYSQL* mysql) {
    MySqlLoginGuard* guard = watching;
    return guard != nullptr && guard->connection_ == mysql ? guard : nullptr;
  }

  // caching_sha2_password as the library makes it (inside TLS the password
  // as it is, in the clear the scramble), except that in the clear the
  // server's call for the full authentication, which would send the
  // password or encrypt it to a key the server sends, ends the login.
  static int caching_sha2_login(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql) {
    unsigned char* packet = nullptr;
    int length = vio->read_packet(vio, &packet);
    if (length < 0) return CR_ERROR;
    if (length != SCRAMBLE_LENGTH + 1) return CR_SERVER_HANDSHAKE_ERR;
    std::array<unsigned char, SCRAMBLE_LENGTH> nonce{};
    std::memcpy(nonce.data(), packet, nonce.size());
    const std::string_view password = mysql->passwd != nullptr ? mysql->passwd : "";
    const auto write = [&](const void* data, std::size_t size) {
      return vio->write_packet(vio, static_cast<const unsigned char*>(data), static_cast<int>(size)) == 0;
    };
    if (mysql_get_ssl_cipher(mysql) != nullptr) {
      return write(password.data(), password.size() + 1) ? CR_OK : CR_ERROR;
    }
    if (password.empty()) return write(nullptr, 0) ? CR_OK : CR_ERROR;
    const auto proof = caching_sha2_scramble(password, nonce.data());
    if (!write(proof.data(), proof.size())) return CR_ERROR;
    // A call for a change of login makes the read fail; the library then
    // starts the login the server named.
    length = vio->read_packet(vio, &packet);
    if (length < 0) return CR_ERROR;
    if (length == 1 && packet[0] == fast_auth_success) return CR_OK;
    if (length == 1 && packet[0] == perform_full_authentication) {
      if (MySqlLoginGuard* guard = of(mysql)) {
        guard->refuse(password_login_refused("caching_sha2_password full authentication"));
      }
    }
    return CR_ERROR;
  }

  static void further_question(MYSQL* mysql) {
    if (MySqlLoginGuard* guard = of(mysql)) guard->refuse(further_question_refused());
  }

  static void install(MYSQL* mysql) {
    static st_mysql_client_plugin_AUTHENTICATION caching_sha2{
        MYSQL_CLIENT_AUTHENTICATION_PLUGIN,
        MYSQL_CLIENT_AUTHENTICATION_PLUGIN_INTERFACE_VERSION,
        "caching_sha2_password",
        "VESK",
        "caching_sha2_password that sends the password only inside TLS",
        {1, 0, 0},
        "LGPL",
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        caching_sha2_login,
    };
    ma_pvio_register_callback(1, on_io);
    own_caching_sha2 =
        mysql_client_register_plugin(mysql, reinterpret_cast<st_mysql_client_plugin*>(&caching_sha2)) != nullptr;
  }
};

MySqlLoginGuard::MySqlLoginGuard(MYSQL* connection, const MySqlConnectOptions& options)
    : connection_(connection), mode_(options.ssl_mode) {
  // Before any connection of the process reads: the callback list is
  // walked without a lock, and the library's own caching_sha2 login must
  // never be loaded first.
  static std::once_flag installed;
  std::call_once(installed, [connection] { Hooks::install(connection); });
}

MySqlLoginGuard::Watch::Watch(MySqlLoginGuard& guard) : outer_(watching) { watching = &guard; }
MySqlLoginGuard::Watch::~Watch() { watching = outer_; }

void MySqlLoginGuard::read(const unsigned char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length && watching_; ++i) {
    const unsigned char byte = bytes[i];
    if (header_read_ < sizeof header_) {
      header_[header_read_++] = byte;
      if (header_read_ == sizeof header_) {
        length_ = header_[0] | (std::size_t{header_[1]} << 8) | (std::size_t{header_[2]} << 16);
        at_ = 0;
        payload_.clear();
        if (length_ == 0) packet_read();
      }
      continue;
    }
    if (payload_.size() < kept_packet_bytes) payload_.push_back(static_cast<char>(byte));
    if (++at_ == length_) packet_read();
  }
}

// Runs on the read that completes a packet, before the library acts on it.
void MySqlLoginGuard::packet_read() {
  header_read_ = 0;
  if (packets_++ == 0) {
    greeted();
    return;
  }
  // A call for another login: its name, then what that login starts from.
  if (payload_.size() > 1 && static_cast<unsigned char>(payload_[0]) == 0xfe) {
    requested_ = payload_.substr(1, payload_.find('\0', 1) - 1);
  }
}

// The greeting: the protocol's version, the server's version ending in NUL,
// the connection id (4), the scramble's first part (8), a filler, then the
// low half of the capability flags, where TLS is offered. It ends with the
// name of the login the server starts with, after a NUL.
void MySqlLoginGuard::greeted() {
  // The server's error in place of a greeting: the library reports it, and
  // sends nothing after it.
  if (!payload_.empty() && static_cast<unsigned char>(payload_[0]) == 0xff) {
    watching_ = false;
    return;
  }
  unsigned capabilities = 0;
  if (const std::size_t version_end = payload_.find('\0', 1);
      version_end != std::string::npos && version_end + 15 < payload_.size()) {
    capabilities = static_cast<unsigned char>(payload_[version_end + 14]) |
                   (unsigned{static_cast<unsigned char>(payload_[version_end + 15])} << 8);
  }
  if (payload_.size() > 1 && payload_.back() == '\0') {
    const std::size_t name_start = payload_.rfind('\0', payload_.size() - 2);
    if (name_start != std::string::npos) requested_ = payload_.substr(name_start + 1, payload_.size() - name_start - 2);
  }
  const bool tls_offered = (capabilities & CLIENT_SSL) != 0;
  if (needs_tls(mode_) && !tls_offered) {
    refuse(no_tls_offered());
    watching_ = false;
    return;
  }
  // Inside TLS the rest is the library's; in the clear the guard goes on
  // reading, to name a login the allowed list refuses.
  if (mode_ != MySqlSslMode::Disabled && tls_offered) {
    watching_ = false;
    return;
  }
  mysql_optionsv(connection_, MARIADB_OPT_RESTRICTED_AUTH,
                 own_caching_sha2 ? proof_logins : proof_logins_but_caching_sha2);
}

// The library's next write fails on the shut socket, so nothing more leaves.
void MySqlLoginGuard::refuse(DbClientError why) {
  if (!refusal_) refusal_ = std::move(why);
  ::shutdown(mysql_get_socket(connection_), SHUT_RDWR);
}

std::optional<DbClientError> MySqlLoginGuard::refusal(unsigned number) const {
  if (refusal_) return refusal_;
  // The allowed list refused the login the server asked for, before it
  // started. The library's own text may name it wrongly (it points into a
  // buffer it has reused by then), so the name is the one the guard read.
  if (number == CR_PLUGIN_NOT_ALLOWED) return password_login_refused(requested_.empty() ? "requested" : requested_);
  return std::nullopt;
}

}  // namespace vesk::core

// Connector/C's dialog login asks this, when the program exports it, every
// question but a first password question (which it answers with the
// connection's password itself) instead of prompting on the terminal. No
// question is answered: the login fails.
extern "C" __attribute__((visibility("default"))) char* mariadb_auth_dialog(MYSQL* mysql, int, const char*, char*,
                                                                           int) {
  vesk::core::MySqlLoginGuard::Hooks::further_question(mysql);
  return nullptr;
}
