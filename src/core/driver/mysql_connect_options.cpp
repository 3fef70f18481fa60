/*
 * Turns connect options into one line of text for logs; `{:?}` escapes quotes and line breaks
 * inside values, and start settings appear only as their count.
 */
#include "core/driver/mysql_connect_options.h"

#include <fmt/format.h>

namespace vesk::core {

namespace {

std::string_view ssl_mode_word(MySqlSslMode mode) {
  switch (mode) {
    case MySqlSslMode::Disabled: return "disabled";
    case MySqlSslMode::Preferred: return "preferred";
    case MySqlSslMode::Required: return "required";
    case MySqlSslMode::VerifyCa: return "verify-ca";
    case MySqlSslMode::VerifyIdentity: return "verify-identity";
  }
  // Reached only by a value outside the enum.
  return "preferred";
}

}  // namespace

std::string debug_string(const MySqlConnectOptions& options) {
  // Unset prints as bare none and a set value in quotes, so a database named none stays distinct.
  const auto opt = [](const std::optional<std::string>& value) {
    return value ? fmt::format("{:?}", *value) : std::string("none");
  };
  // The password is tested for presence, so an empty one also prints `<set>`.
  return fmt::format(
      "MySqlConnectOptions {{ host: {:?}, port: {}, socket: {}, user: {:?}, password: {}, database: {}, ssl_mode: {}, "
      "ca_file: {}, client_cert: {}, client_key: {}, time_zone: {}, start_settings: {} }}",
      options.host, options.port, opt(options.socket), options.user, options.password ? "<set>" : "none",
      opt(options.database), ssl_mode_word(options.ssl_mode), opt(options.ca_file), opt(options.client_cert),
      opt(options.client_key), opt(options.time_zone), options.start_settings.size());
}

}  // namespace vesk::core
