#include "core/driver/mysql_error_adapter.h"

#include <errmsg.h>
#include <mysql.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <fmt/format.h>

#include "core/driver/client_error_text.h"

namespace vesk::core {

namespace {

using driver_detail::TextRule;

// How Connector/C words its own failures, and what each one is.
//
// | Connector/C says (number, text)                        | class | I/O kind           |
// |--------------------------------------------------------|-------|--------------------|
// | 2026 with "unable to get local issuer", "self-signed", | I/O   | other (certificate:|
// |   "self signed"                                         |       |   unknown issuer)  |
// | 2026 with "hostname", "does not match", "name mismatch"| I/O   | other (certificate:|
// |                                                        |       |   not valid for name)|
// | 2026 with "expired"                                    | I/O   | other (certificate:|
// |                                                        |       |   expired)         |
// | 2026 with "certificate" or "verify"                    | I/O   | other (certificate)|
// | 2026 otherwise, any text with "SSL" or "TLS"           | TLS   |                    |
// | 2002/2003 with "(111)" / "Connection refused"          | I/O   | connection refused |
// | 2002/2003 with "(113)" / "No route to host"            | I/O   | host unreachable   |
// | 2002/2003 with "(101)" / "Network is unreachable"      | I/O   | network unreachable|
// | 2002/2003 with "(110)" / "timed out"                   | I/O   | timed out          |
// | 2002 with "(2)" (no socket file), 2005 unknown host    | I/O   | not found          |
// | "system error: N" (2013 and kin): N as an errno below   | I/O   | by the errno       |
// | "(104)", "Connection reset"                            | I/O   | connection reset   |
// | "(32)", "Broken pipe"                                  | I/O   | broken pipe        |
// | 2006 gone away, 2013/2055 lost, 5013/5014 read/write   | I/O   | unexpected end     |
// | 0 with no text (a failed call that set no error)       | I/O   | unexpected end     |
// | any other client number                                | other |                    |
constexpr std::array certificate_rules{
    TextRule{"unable to get local issuer", DbErrorClass::Io, IoErrorKind::Other, "invalid peer certificate: UnknownIssuer"},
    TextRule{"self-signed", DbErrorClass::Io, IoErrorKind::Other, "invalid peer certificate: UnknownIssuer"},
    TextRule{"self signed", DbErrorClass::Io, IoErrorKind::Other, "invalid peer certificate: UnknownIssuer"},
    TextRule{"hostname", DbErrorClass::Io, IoErrorKind::Other, "invalid peer certificate: NotValidForName"},
    TextRule{"does not match", DbErrorClass::Io, IoErrorKind::Other, "invalid peer certificate: NotValidForName"},
    TextRule{"name mismatch", DbErrorClass::Io, IoErrorKind::Other, "invalid peer certificate: NotValidForName"},
    TextRule{"expired", DbErrorClass::Io, IoErrorKind::Other, "invalid peer certificate: Expired"},
    TextRule{"certificate", DbErrorClass::Io, IoErrorKind::Other, "invalid peer certificate: certificate verify failed"},
    TextRule{"verify", DbErrorClass::Io, IoErrorKind::Other, "invalid peer certificate: certificate verify failed"},
};

constexpr std::array network_rules{
    TextRule{"(111)", DbErrorClass::Io, IoErrorKind::ConnectionRefused, ""},
    TextRule{"connection refused", DbErrorClass::Io, IoErrorKind::ConnectionRefused, ""},
    TextRule{"(113)", DbErrorClass::Io, IoErrorKind::HostUnreachable, ""},
    TextRule{"no route to host", DbErrorClass::Io, IoErrorKind::HostUnreachable, ""},
    TextRule{"(101)", DbErrorClass::Io, IoErrorKind::NetworkUnreachable, ""},
    TextRule{"network is unreachable", DbErrorClass::Io, IoErrorKind::NetworkUnreachable, ""},
    TextRule{"(110)", DbErrorClass::Io, IoErrorKind::TimedOut, ""},
    TextRule{"timed out", DbErrorClass::Io, IoErrorKind::TimedOut, ""},
    TextRule{"(104)", DbErrorClass::Io, IoErrorKind::ConnectionReset, ""},
    TextRule{"connection reset", DbErrorClass::Io, IoErrorKind::ConnectionReset, ""},
    TextRule{"(32)", DbErrorClass::Io, IoErrorKind::BrokenPipe, ""},
    TextRule{"broken pipe", DbErrorClass::Io, IoErrorKind::BrokenPipe, ""},
    TextRule{"(2)", DbErrorClass::Io, IoErrorKind::NotFound, ""},
    TextRule{"ssl", DbErrorClass::Tls, IoErrorKind::Other, ""},
    TextRule{"tls", DbErrorClass::Tls, IoErrorKind::Other, ""},
};

// Connector/C words a failed socket call "..., system error: 104" on a lost
// connection; the number says what happened, whatever the words before it
// (which name the protocol step, "handshake" included, even without TLS).
std::optional<IoErrorKind> system_error_kind(std::string_view text) {
  constexpr std::string_view marker = "system error: ";
  const std::size_t at = text.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const char* begin = text.data() + at + marker.size();
  int number = 0;
  const auto [end, status] = std::from_chars(begin, text.data() + text.size(), number);
  if (status != std::errc() || end == begin) return std::nullopt;
  switch (number) {
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case ECONNABORTED: return IoErrorKind::ConnectionAborted;
    case EPIPE: return IoErrorKind::BrokenPipe;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case EHOSTUNREACH: return IoErrorKind::HostUnreachable;
    case ENETUNREACH: return IoErrorKind::NetworkUnreachable;
    // 0: the server closed the stream.
    case 0: return IoErrorKind::UnexpectedEof;
    default: return std::nullopt;
  }
}

bool is_client_number(unsigned number) {
  return (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) || (number >= 5000 && number <= 5999);
}

DbClientError client_failure(unsigned number, std::string text) {
  if (number == CR_SSL_CONNECTION_ERROR) {
    DbClientError certificate = driver_detail::classify_client_text(text, certificate_rules);
    if (certificate.error_class != DbErrorClass::Other) return certificate;
    return DbClientError::of_class(DbErrorClass::Tls, std::move(text));
  }
  // Only a TLS failure (above) may read as a certificate problem: the I/O
  // text of every other failure is left empty, so no word of the library's
  // text can give the certificate hint.
  if (auto kind = system_error_kind(text)) return DbClientError::io(*kind, {}, std::move(text));
  DbClientError network = driver_detail::classify_client_text(text, network_rules);
  if (network.error_class == DbErrorClass::Io) network.io_text.clear();
  if (network.error_class != DbErrorClass::Other) return network;
  switch (number) {
    case CR_UNKNOWN_HOST:
      return DbClientError::io(IoErrorKind::NotFound, {}, text);
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
      return DbClientError::io(IoErrorKind::UnexpectedEof, {}, text);
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
      return DbClientError::io(IoErrorKind::Other, {}, text);
    default:
      return DbClientError::of_class(DbErrorClass::Other, std::move(text));
  }
}

}  // namespace

DbClientError mysql_client_error(unsigned number, std::string_view sqlstate, std::string_view message) {
  if (is_client_number(number)) return client_failure(number, std::string(message));
  // A call that failed with no error set: Connector/C leaves it so when the
  // session died under a row read, and a lost session is what it is.
  if (number == 0 && message.empty()) return client_failure(CR_SERVER_LOST, "Lost connection to server");
  return DbClientError::database(EngineKind::MySql, std::string(sqlstate), std::string(message),
                                 fmt::format("{} ({}): {}", number, sqlstate, message),
                                 static_cast<std::uint16_t>(number));
}

DbClientError mysql_connection_error(MYSQL* connection) {
  if (connection == nullptr) return DbClientError::of_class(DbErrorClass::Other, "out of memory");
  return mysql_client_error(mysql_errno(connection), mysql_sqlstate(connection), mysql_error(connection));
}

}  // namespace vesk::core
