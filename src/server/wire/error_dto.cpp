#include "server/wire/error_dto.h"

#include "base/json/writer.h"

namespace vesk::server {

namespace json = base::json;

std::string_view failure_field_text(FailureField field) {
  switch (field) {
    case FailureField::Host: return "host";
    case FailureField::User: return "user";
    case FailureField::Password: return "password";
    case FailureField::Database: return "database";
    case FailureField::File: return "file";
    case FailureField::SshHost: return "ssh-host";
    case FailureField::SshUser: return "ssh-user";
    case FailureField::SshSecret: return "ssh-secret";
    case FailureField::SshKey: return "ssh-key";
  }
  return "host";
}

ErrorDto ErrorDto::from_error(const core::VeskError& error) {
  ErrorDto dto;
  dto.kind = std::string(core::wire_name(error.kind));
  dto.message = error.server.value_or(error.message);
  dto.hint = error.hint;
  dto.detail = error.detail;
  if (error.host_key) {
    const core::HostKeyInfo& key = *error.host_key;
    dto.host_key = HostKeyDto{key.host, key.port, key.algorithm, key.fingerprint, key.previous};
  }
  return dto;
}

ErrorDto ErrorDto::refused(std::string message) {
  ErrorDto dto;
  dto.kind = "refused";
  dto.message = std::move(message);
  return dto;
}

ErrorDto ErrorDto::bad_request(std::string message) {
  ErrorDto dto;
  dto.kind = "badRequest";
  dto.message = std::move(message);
  return dto;
}

namespace {

void optional_text(json::Writer& out, std::string_view key, const std::optional<std::string>& text) {
  out.key(key);
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

void write_host_key(json::Writer& out, const HostKeyDto& key) {
  out.begin_object();
  out.key("host").string(key.host);
  out.key("port").integer(key.port);
  out.key("algorithm").string(key.algorithm);
  out.key("fingerprint").string(key.fingerprint);
  out.key("previous").begin_array();
  for (const std::string& fingerprint : key.previous) out.string(fingerprint);
  out.end_array();
  out.end_object();
}

void write_failure(json::Writer& out, const FailureDto& failure) {
  out.begin_object();
  out.key("title").string(failure.title);
  optional_text(out, "message", failure.message);
  optional_text(out, "fix", failure.fix);
  out.key("field");
  if (failure.field) {
    out.string(failure_field_text(*failure.field));
  } else {
    out.null();
  }
  out.key("awsSignIn").boolean(failure.aws_sign_in);
  out.end_object();
}

void write_unsaved(json::Writer& out, const UnsavedDto& unsaved) {
  out.begin_object();
  out.key("tabs").integer(unsaved.tabs);
  out.key("transactions").integer(unsaved.transactions);
  out.key("edits").integer(unsaved.edits);
  out.key("running").integer(unsaved.running);
  out.key("summary").string(unsaved.summary);
  out.key("consequences").string(unsaved.consequences);
  out.key("staged").begin_object();
  out.key("tables").integer(unsaved.staged.tables);
  out.key("changes").integer(unsaved.staged.changes);
  out.key("saving").integer(unsaved.staged.saving);
  out.end_object();
  out.end_object();
}

}  // namespace

void write_error_dto(json::Writer& out, const ErrorDto& error) {
  out.begin_object();
  out.key("kind").string(error.kind);
  out.key("message").string(error.message);
  optional_text(out, "hint", error.hint);
  optional_text(out, "detail", error.detail);
  if (error.host_key) {
    out.key("hostKey");
    write_host_key(out, *error.host_key);
  }
  if (error.failure) {
    out.key("failure");
    write_failure(out, *error.failure);
  }
  if (error.unsaved) {
    out.key("unsaved");
    write_unsaved(out, *error.unsaved);
  }
  if (error.line) out.key("line").integer(*error.line);
  out.end_object();
}

void write_error_field(json::Writer& out, const std::optional<ErrorDto>& error) {
  out.key("error");
  if (error) {
    write_error_dto(out, *error);
  } else {
    out.null();
  }
}

}  // namespace vesk::server
