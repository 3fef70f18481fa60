#include "core/driver/pg_error_adapter.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/driver/client_error_text.h"

namespace vesk::core {

namespace {

using driver_detail::TextRule;

// How libpq words its failures, and what each one is.
//
// | libpq (and OpenSSL through libpq) says            | class | I/O kind           |
// |---------------------------------------------------|-------|--------------------|
// | "certificate verify failed"                       | I/O   | other (certificate)|
// | "server certificate for ... does not match host"  | I/O   | other (certificate)|
// | "certificate has expired"                         | I/O   | other (certificate)|
// | "SSL error", "SSL SYSCALL error" (not EOF),       | TLS   |                    |
// |   "server does not support SSL", "SSL connection" |       |                    |
// |   "could not read certificate/private key" ...    |       |                    |
// | "Connection refused"                              | I/O   | connection refused |
// | "No route to host"                                | I/O   | host unreachable   |
// | "Network is unreachable"                          | I/O   | network unreachable|
// | "Connection timed out", "timeout expired"         | I/O   | timed out          |
// | "could not translate host name", "Name or         | I/O   | not found          |
// |   service not known", "No such file or directory" |       |                    |
// |   (a missing socket file)                         |       |                    |
// | "Connection reset by peer"                        | I/O   | connection reset   |
// | "Software caused connection abort"                | I/O   | connection aborted |
// | "Broken pipe"                                     | I/O   | broken pipe        |
// | "server closed the connection unexpectedly",      | I/O   | unexpected end     |
// |   "EOF detected", "unexpected EOF",               |       |                    |
// |   "no connection to the server",                  |       |                    |
// |   "connection to server was lost"                 |       |                    |
// | anything else                                     | other |                    |
//
// The certificate rows come first: their texts also carry "SSL error", and
// they are I/O errors so that the owner gets the certificate advice. Their
// I/O text is rewritten into the words that advice looks for. The other TLS
// rows come last, so that "SSL SYSCALL error: Connection reset by peer"
// still reads as a reset.
constexpr std::array rules{
    TextRule{"certificate verify failed", DbErrorClass::Io, IoErrorKind::Other, "invalid peer certificate: certificate verify failed"},
    TextRule{"does not match host name", DbErrorClass::Io, IoErrorKind::Other, "invalid peer certificate: certificate not valid for name"},
    TextRule{"certificate has expired", DbErrorClass::Io, IoErrorKind::Other, "invalid peer certificate: certificate expired"},
    TextRule{"ssl syscall error: eof", DbErrorClass::Io, IoErrorKind::UnexpectedEof, ""},
    TextRule{"eof detected", DbErrorClass::Io, IoErrorKind::UnexpectedEof, ""},
    TextRule{"connection refused", DbErrorClass::Io, IoErrorKind::ConnectionRefused, ""},
    TextRule{"no route to host", DbErrorClass::Io, IoErrorKind::HostUnreachable, ""},
    TextRule{"network is unreachable", DbErrorClass::Io, IoErrorKind::NetworkUnreachable, ""},
    TextRule{"timed out", DbErrorClass::Io, IoErrorKind::TimedOut, ""},
    TextRule{"timeout expired", DbErrorClass::Io, IoErrorKind::TimedOut, ""},
    TextRule{"could not translate host name", DbErrorClass::Io, IoErrorKind::NotFound, ""},
    TextRule{"name or service not known", DbErrorClass::Io, IoErrorKind::NotFound, ""},
    TextRule{"no such file or directory", DbErrorClass::Io, IoErrorKind::NotFound, ""},
    TextRule{"connection reset by peer", DbErrorClass::Io, IoErrorKind::ConnectionReset, ""},
    TextRule{"software caused connection abort", DbErrorClass::Io, IoErrorKind::ConnectionAborted, ""},
    TextRule{"broken pipe", DbErrorClass::Io, IoErrorKind::BrokenPipe, ""},
    TextRule{"server closed the connection unexpectedly", DbErrorClass::Io, IoErrorKind::UnexpectedEof, ""},
    TextRule{"unexpected eof", DbErrorClass::Io, IoErrorKind::UnexpectedEof, ""},
    TextRule{"no connection to the server", DbErrorClass::Io, IoErrorKind::UnexpectedEof, ""},
    TextRule{"connection to server was lost", DbErrorClass::Io, IoErrorKind::UnexpectedEof, ""},
    TextRule{"ssl error", DbErrorClass::Tls, IoErrorKind::Other, ""},
    TextRule{"ssl syscall error", DbErrorClass::Tls, IoErrorKind::Other, ""},
    TextRule{"support ssl", DbErrorClass::Tls, IoErrorKind::Other, ""},
    TextRule{"ssl connection", DbErrorClass::Tls, IoErrorKind::Other, ""},
    TextRule{"ssl library", DbErrorClass::Tls, IoErrorKind::Other, ""},
    TextRule{"certificate", DbErrorClass::Tls, IoErrorKind::Other, ""},
    TextRule{"private key", DbErrorClass::Tls, IoErrorKind::Other, ""},
};

// A server may send an error of any length; past this only its head is
// kept, once, with the length of the whole, so that nothing downstream
// copies the rest again (libpq holds the whole until the result is freed).
constexpr std::size_t error_text_head = 64 * 1024;

std::string head_of(std::string_view text) {
  if (text.size() <= error_text_head) return std::string(text);
  std::size_t cut = error_text_head;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes in all)", text.substr(0, cut), text.size());
}

std::string field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  return value == nullptr ? std::string() : head_of(value);
}

// A server error met while logging in reaches us only as libpq's text. With
// verbose errors on during connect it reads "FATAL:  28P01: message" and a
// "LOCATION:" line; the code and message are taken from there, and the
// display text is given back without them, as libpq would show it.
std::optional<DbClientError> server_error_in_text(std::string_view text) {
  for (std::string_view severity : {"FATAL:  ", "ERROR:  ", "PANIC:  "}) {
    const std::size_t at = text.find(severity);
    if (at == std::string_view::npos) continue;
    const std::size_t code_at = at + severity.size();
    if (text.size() < code_at + 7 || text.substr(code_at + 5, 2) != ": ") continue;
    const std::string_view code = text.substr(code_at, 5);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); })) {
      continue;
    }
    std::string_view message = text.substr(code_at + 7);
    message = message.substr(0, message.find('\n'));
    std::string display;
    std::string_view rest = text;
    while (!rest.empty()) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      if (line.starts_with("LOCATION:  ")) continue;
      if (const std::size_t in_line = line.find(std::string(severity) + std::string(code) + ": ");
          in_line != std::string_view::npos) {
        display.append(line.substr(0, in_line + severity.size()));
        display.append(line.substr(in_line + severity.size() + 7));
      } else {
        display.append(line);
      }
      display.push_back('\n');
    }
    return DbClientError::database(EngineKind::Postgres, std::string(code), std::string(message),
                                   driver_detail::trim_client_text(display));
  }
  return std::nullopt;
}

// A FATAL or PANIC error ends the session: the server closes the
// connection right after sending it (pg_terminate_backend reports 57P01 this
// way), often before libpq has read the end of the stream.
bool ends_session(const PGresult* result) {
  if (result == nullptr) return false;
  std::string severity = field(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity.empty()) severity = field(result, PG_DIAG_SEVERITY);
  return severity == "FATAL" || severity == "PANIC";
}

// A command on a connection that is gone failed as a lost connection,
// whatever the text says; the text (the server's last words, when it sent
// any) stays the display.
DbClientError session_ended_error(std::string_view libpq_text) {
  DbClientError error = driver_detail::classify_client_text(driver_detail::trim_client_text(libpq_text), rules);
  if (error.error_class == DbErrorClass::Io || error.error_class == DbErrorClass::Tls) return error;
  std::string io_text = error.display.empty() ? std::string("server closed the connection") : error.display;
  return DbClientError::io(IoErrorKind::UnexpectedEof, std::move(io_text), std::move(error.display));
}

}  // namespace

DbClientError pg_text_error(std::string_view libpq_text) {
  const std::string text = head_of(libpq_text);
  if (auto server = server_error_in_text(text)) return std::move(*server);
  return driver_detail::classify_client_text(driver_detail::trim_client_text(text), rules);
}

DbClientError pg_result_error(const PGresult* result, const PGconn* connection) {
  std::string code = result == nullptr ? std::string() : field(result, PG_DIAG_SQLSTATE);
  const bool lost = (connection != nullptr && PQstatus(connection) == CONNECTION_BAD) || ends_session(result);
  if (code.empty() || lost) {
    const char* text = result != nullptr ? PQresultErrorMessage(result) : "";
    if ((text == nullptr || *text == '\0') && connection != nullptr) text = PQerrorMessage(connection);
    const std::string_view libpq_text = text == nullptr ? std::string_view() : std::string_view(text);
    return lost ? session_ended_error(head_of(libpq_text)) : pg_text_error(libpq_text);
  }
  std::string message = field(result, PG_DIAG_MESSAGE_PRIMARY);
  DbClientError error = DbClientError::database(EngineKind::Postgres, std::move(code), message,
                                                driver_detail::trim_client_text(head_of(PQresultErrorMessage(result))));
  const std::string position = field(result, PG_DIAG_STATEMENT_POSITION);
  std::uint32_t value = 0;
  const auto [end, status] = std::from_chars(position.data(), position.data() + position.size(), value);
  if (!position.empty() && status == std::errc() && end == position.data() + position.size()) error.position = value;
  return error;
}

DbClientError pg_connection_error(const PGconn* connection) {
  return pg_text_error(connection == nullptr ? "out of memory" : PQerrorMessage(connection));
}

}  // namespace vesk::core
