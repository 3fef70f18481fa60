#pragma once
// The wire form of every failure the front end sees: in the "error" member of
// a reply, inside push events that report a failure, and in the agent
// socket's replies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error/vesk_error.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::base::json {
class Writer;
}

namespace vesk::server {

// The SSH host key a host-key error is about.
struct HostKeyDto {
  std::string host;
  std::uint16_t port = 22;
  std::string algorithm;
  std::string fingerprint;
  std::vector<std::string> previous;  // fingerprints trusted before for this host

  friend bool operator==(const HostKeyDto&, const HostKeyDto&) = default;
};

// The connection setting a failure draws attention to.
enum class FailureField : std::uint8_t { Host, User, Password, Database, File, SshHost, SshUser, SshSecret, SshKey };

// "host", "user", "password", "database", "file", "ssh-host", "ssh-user",
// "ssh-secret", "ssh-key".
std::string_view failure_field_text(FailureField field);

// An explanation of a failed connection for the connection's settings form.
struct FailureDto {
  std::string title;
  std::optional<std::string> message;
  std::optional<std::string> fix;
  std::optional<FailureField> field;
  bool aws_sign_in = false;  // the owner should sign in to the connection's AWS profile

  friend bool operator==(const FailureDto&, const FailureDto&) = default;
};

struct StagedWorkDto {
  std::uint64_t tables = 0;
  std::uint64_t changes = 0;
  std::uint64_t saving = 0;

  friend bool operator==(const StagedWorkDto&, const StagedWorkDto&) = default;
};

// Work that a refused operation would lose.
struct UnsavedDto {
  std::uint64_t tabs = 0;
  std::uint64_t transactions = 0;
  std::uint64_t edits = 0;
  std::uint64_t running = 0;
  std::string summary;
  std::string consequences;
  StagedWorkDto staged;

  friend bool operator==(const UnsavedDto&, const UnsavedDto&) = default;
};

struct ErrorDto {
  // One of the fourteen error kinds in camelCase, or "badRequest",
  // "tooLarge", "superseded", "refused" (and "notFound", "other").
  std::string kind;
  std::string message;
  std::optional<std::string> hint;
  std::optional<std::string> detail;
  std::optional<HostKeyDto> host_key;
  std::optional<FailureDto> failure;
  std::optional<UnsavedDto> unsaved;
  std::optional<std::uint32_t> line;

  // The kind's wire text; the server's own words, when the error carries
  // them, as the message; hint, detail and the host key copied.
  static ErrorDto from_error(const core::VeskError& error);
  // Only the kind and the message set.
  static ErrorDto make(std::string kind, std::string message);
  static ErrorDto refused(std::string message);
  // A failure of the request itself, before or after its method ran.
  static ErrorDto bad_request(std::string message);

  friend bool operator==(const ErrorDto&, const ErrorDto&) = default;
};

VESK_REPLY_TYPE(HostKeyDto);
VESK_REPLY_TYPE(FailureField);
VESK_REPLY_TYPE(FailureDto);
VESK_REPLY_TYPE(StagedWorkDto);
VESK_REPLY_TYPE(UnsavedDto);
VESK_REPLY_TYPE(ErrorDto);

// Reply records hold an "error" as ErrorDto (always written) or as
// std::optional<ErrorDto> (written null when absent), with reply_field.

// The object, members in wire order: kind, message, hint and detail always
// (null when absent), then hostKey, failure, unsaved and line when present.
void write_error_dto(base::json::Writer& out, const ErrorDto& error);

// The member "error" of an open object: the record, or null when absent.
// An ErrorDto at hand goes to the first, which writes it where it is.
void write_error_field(base::json::Writer& out, const ErrorDto& error);
void write_error_field(base::json::Writer& out, const std::optional<ErrorDto>& error);

}  // namespace vesk::server
