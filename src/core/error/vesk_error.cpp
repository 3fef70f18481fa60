/*
 * Builds, copies, compares and prints the app's error value, and translates its kinds to and from
 * their names. One table indexed by the kind's number serves both directions. The copy
 * constructor, the equality operator and debug_string each list the fields by hand, so a new field
 * has to be added to all three; copy assignment follows the copy constructor.
 */
#include "core/error/vesk_error.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/text/debug_quoted.h"

namespace vesk::core {

namespace {

struct KindNames {
  std::string_view debug;
  std::string_view wire;
};

// A row's place is the number of its kind: NotFound is 3 and sits in the fourth row. A new kind
// needs its row at its number and a higher error_kind_count; with a row too few this still
// compiles and leaves empty names at the end.
constexpr std::array<KindNames, error_kind_count> kind_names{{
    {"Auth", "auth"},
    {"Unreachable", "unreachable"},
    {"Tls", "tls"},
    {"NotFound", "notFound"},
    {"ReadOnly", "readOnly"},
    {"Lost", "lost"},
    {"Skipped", "skipped"},
    {"Conflict", "conflict"},
    {"Cancelled", "cancelled"},
    {"HostKeyUnknown", "hostKeyUnknown"},
    {"HostKeyChanged", "hostKeyChanged"},
    {"Other", "other"},
    {"OutcomeUnknown", "outcomeUnknown"},
    {"Retryable", "retryable"},
}};

std::string quoted(std::string_view text) { return base::debug_quoted(text); }

// Only a present text goes through quoted; an absent one prints as a bare none.
std::string optional_text(const std::optional<std::string>& text) {
  return text ? quoted(*text) : std::string("none");
}

std::string optional_number(const std::optional<std::uint32_t>& number) {
  return number ? std::to_string(*number) : std::string("none");
}

std::string host_key_debug(const HostKeyInfo* key) {
  if (key == nullptr) return "none";
  // A key with no previous entries prints as [], so it differs from a missing key, which prints
  // none.
  std::string previous = "[";
  for (std::size_t i = 0; i < key->previous.size(); ++i) {
    if (i > 0) previous += ", ";
    previous += quoted(key->previous[i]);
  }
  previous += "]";
  return fmt::format("HostKeyInfo {{ host: {}, port: {}, algorithm: {}, fingerprint: {}, previous: {} }}",
                     quoted(key->host), key->port, quoted(key->algorithm), quoted(key->fingerprint), previous);
}

}  // namespace

// The index is not checked, so the kind must be one of the enumerators.
std::string_view wire_name(ErrorKind kind) { return kind_names[static_cast<std::size_t>(kind)].wire; }

std::string_view debug_name(ErrorKind kind) { return kind_names[static_cast<std::size_t>(kind)].debug; }

// The match is exact, case included: "notFound" gives NotFound, while "NotFound" gives none.
std::optional<ErrorKind> error_kind_from_wire(std::string_view name) {
  for (std::size_t i = 0; i < kind_names.size(); ++i) {
    if (kind_names[i].wire == name) return static_cast<ErrorKind>(i);
  }
  return std::nullopt;
}

VeskError::VeskError(ErrorKind kind, std::string message) : kind(kind), message(std::move(message)) {}

VeskError VeskError::other(std::string message) { return VeskError(ErrorKind::Other, std::move(message)); }

VeskError VeskError::other_with_detail(std::string message, const std::error_code& io_error) {
  VeskError error(ErrorKind::Other, std::move(message));
  error.detail = io_error.message();
  return error;
}

// Callable on an rvalue only, as it moves the whole error into the result: chain it on a fresh
// error, or std::move a named one.
VeskError VeskError::with_hint(std::string text) && {
  hint = std::move(text);
  return std::move(*this);
}

VeskError VeskError::with_detail(std::string text) && {
  detail = std::move(text);
  return std::move(*this);
}

// The host key sits behind a unique_ptr, which cannot be copied, so the copy gets a HostKeyInfo of
// its own.
VeskError::VeskError(const VeskError& other)
    : kind(other.kind),
      message(other.message),
      hint(other.hint),
      detail(other.detail),
      line(other.line),
      host_key(other.host_key ? std::make_unique<HostKeyInfo>(*other.host_key) : nullptr),
      server(other.server),
      column(other.column) {}

VeskError& VeskError::operator=(const VeskError& other) {
  if (this != &other) {
    // The copy is made in full before anything changes, so if it throws, the target keeps its old
    // value.
    VeskError copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool operator==(const VeskError& a, const VeskError& b) {
  // Host keys are compared by content, not by address; a missing key equals only another missing
  // one.
  const bool keys_equal = (a.host_key == nullptr && b.host_key == nullptr) ||
                          (a.host_key != nullptr && b.host_key != nullptr && *a.host_key == *b.host_key);
  return a.kind == b.kind && a.message == b.message && a.hint == b.hint && a.detail == b.detail &&
         a.line == b.line && keys_equal && a.server == b.server && a.column == b.column;
}

std::string debug_string(const VeskError& error) {
  return fmt::format(
      "VeskError {{ kind: {}, message: {}, hint: {}, detail: {}, line: {}, host_key: {}, server: {}, column: {} }}",
      debug_name(error.kind), quoted(error.message), optional_text(error.hint), optional_text(error.detail),
      optional_number(error.line), host_key_debug(error.host_key.get()), optional_text(error.server),
      optional_number(error.column));
}

}  // namespace vesk::core
