#pragma once
// What a MySQL or MariaDB login may send, judged inside Connector/C on the
// connection's own bytes, before the library writes its answer to them:
//
// - A mode that needs TLS goes no further with a server whose greeting
//   offers none: the socket is shut before the first byte of the login, so
//   nothing of it (the user, the proof, a password) reaches the server.
// - On a session in the clear the password leaves only as a proof: the
//   native or caching_sha2 scramble, the ed25519 signature. A server that
//   asks for a login which sends the password itself, or encrypts it to a
//   key the server sends, is refused by the login's name. Inside TLS every
//   login goes on as the library makes it.
// - No login asks the app's standard input or terminal anything: the dialog
//   login gets the password for its first password question and nothing
//   more.
//
// A look at the greeting on a connection of its own would prove nothing:
// the next answer may differ. The guard reads what the library reads.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/driver/mysql_connect_options.h"
#include "core/error/db_client_error.h"

struct st_mysql;

namespace vesk::core {

class MySqlLoginGuard {
 public:
  // For a connection made but not yet opened; sets what the guard needs of
  // its options.
  MySqlLoginGuard(st_mysql* connection, const MySqlConnectOptions& options);
  MySqlLoginGuard(const MySqlLoginGuard&) = delete;
  MySqlLoginGuard& operator=(const MySqlLoginGuard&) = delete;

  // While one lives, what Connector/C reads on this thread for the guarded
  // connection passes the guard. Every call into the library that may read
  // during the login runs inside one.
  class Watch {
   public:
    explicit Watch(MySqlLoginGuard& guard);
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    MySqlLoginGuard* outer_;
  };

  // The login failed with the library's error `number`: why, as the owner
  // should read it, when the guard (or the library on its word) stopped
  // it; none for any other failure.
  std::optional<DbClientError> refusal(unsigned number) const;

  // The hooks Connector/C calls; not for other callers.
  struct Hooks;

 private:
  void read(const unsigned char* bytes, std::size_t length);
  void packet_read();
  void greeted();
  void refuse(DbClientError why);

  st_mysql* connection_;
  MySqlSslMode mode_;
  std::optional<DbClientError> refusal_;
  // What the server sent as it arrives, packet by packet, while the guard
  // still reads: the packet's header, then the head of its payload.
  static constexpr std::size_t kept_packet_bytes = 1024;
  bool watching_ = true;
  unsigned char header_[4] = {};
  std::size_t header_read_ = 0;
  std::size_t length_ = 0;
  std::size_t at_ = 0;
  std::string payload_;
  std::size_t packets_ = 0;
  // The login the server asked for last.
  std::string requested_;
};

}  // namespace vesk::core
