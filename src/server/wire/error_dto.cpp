/*
 * Turns an engine error into the wire's error record and declares how it and the records nested in
 * it are written. ErrorDto::from_error or ErrorDto::make fills the record, and the write functions
 * pass it to the table that ReplyOf gives for its type. A table lists its members in wire order,
 * so moving a line there changes the text sent. The tables are function-local statics, built once
 * on first use and shared by later calls. A new member needs both a field in the struct and a line
 * in the table.
 */
#include "server/wire/error_dto.h"

#include "base/json/writer.h"
#include "engine/store/store_refusal.h"
#include "server/wire/encode/reply_types.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {

namespace json = base::json;

// The same nine words stand in the table of FailureField below, so a new or renamed setting has to
// be changed in both places.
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
  // Reached only by a number outside the enum, such as a cast from 9 or more; it then reads as
  // "host".
  return "host";
}

// Leaves failure, unsaved and line empty, so those members stay out of the text unless the caller
// sets them afterwards.
ErrorDto ErrorDto::from_error(const core::VeskError& error) {
  ErrorDto dto;
  // A write the state database refused reads the same from every method.
  dto.kind = engine::is_store_refusal(error) ? std::string("refused") : std::string(core::wire_name(error.kind));
  // value_or tests presence alone: a server text that is present but empty still replaces
  // error.message.
  dto.message = error.server.value_or(error.message);
  dto.hint = error.hint;
  dto.detail = error.detail;
  if (error.host_key) {
    const core::HostKeyInfo& key = *error.host_key;
    // Filled by position, so the order must follow the fields of HostKeyDto; several are strings,
    // and two of them swapped could still compile.
    dto.host_key = HostKeyDto{key.host, key.port, key.algorithm, key.fingerprint, key.previous};
  }
  return dto;
}

ErrorDto ErrorDto::make(std::string kind, std::string message) {
  ErrorDto dto;
  dto.kind = std::move(kind);
  dto.message = std::move(message);
  return dto;
}

ErrorDto ErrorDto::refused(std::string message) { return make("refused", std::move(message)); }

ErrorDto ErrorDto::bad_request(std::string message) { return make("badRequest", std::move(message)); }

const ReplyOps& ReplyOf<HostKeyDto>::ops() {
  static const ReplyRecordType type({
      reply_field<&HostKeyDto::host>("host"),
      reply_field<&HostKeyDto::port>("port"),
      reply_field<&HostKeyDto::algorithm>("algorithm"),
      reply_field<&HostKeyDto::fingerprint>("fingerprint"),
      reply_field<&HostKeyDto::previous>("previous"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<FailureField>::ops() {
  // The word is found by the value's position, so the list keeps the order of the enum: SshHost is
  // 5 and gives the sixth word, "ssh-host".
  static const ReplyWordType type(
      {"host", "user", "password", "database", "file", "ssh-host", "ssh-user", "ssh-secret", "ssh-key"},
      &word_position<FailureField>);
  return type.ops;
}

const ReplyOps& ReplyOf<FailureDto>::ops() {
  // The optional members use reply_field and are written as null when absent, unlike the last four
  // of ErrorDto, which drop out.
  static const ReplyRecordType type({
      reply_field<&FailureDto::title>("title"),
      reply_field<&FailureDto::message>("message"),
      reply_field<&FailureDto::fix>("fix"),
      reply_field<&FailureDto::field>("field"),
      reply_field<&FailureDto::aws_sign_in>("awsSignIn"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<StagedWorkDto>::ops() {
  static const ReplyRecordType type({
      reply_field<&StagedWorkDto::tables>("tables"),
      reply_field<&StagedWorkDto::changes>("changes"),
      reply_field<&StagedWorkDto::saving>("saving"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<UnsavedDto>::ops() {
  static const ReplyRecordType type({
      reply_field<&UnsavedDto::tabs>("tabs"),
      reply_field<&UnsavedDto::transactions>("transactions"),
      reply_field<&UnsavedDto::edits>("edits"),
      reply_field<&UnsavedDto::running>("running"),
      reply_field<&UnsavedDto::summary>("summary"),
      reply_field<&UnsavedDto::consequences>("consequences"),
      reply_field<&UnsavedDto::staged>("staged"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<ErrorDto>::ops() {
  // An error from make("refused", "x") reads
  // {"kind":"refused","message":"x","hint":null,"detail":null}.
  static const ReplyRecordType type({
      reply_field<&ErrorDto::kind>("kind"),
      reply_field<&ErrorDto::message>("message"),
      reply_field<&ErrorDto::hint>("hint"),
      reply_field<&ErrorDto::detail>("detail"),
      omitted_when_absent<&ErrorDto::host_key>("hostKey"),
      omitted_when_absent<&ErrorDto::failure>("failure"),
      omitted_when_absent<&ErrorDto::unsaved>("unsaved"),
      omitted_when_absent<&ErrorDto::line>("line"),
  });
  return type.ops;
}

void write_error_dto(json::Writer& out, const ErrorDto& error) { write_reply_record(out, error); }

void write_error_field(json::Writer& out, const ErrorDto& error) {
  // write_error_dto writes just the object, so the key has to come first.
  out.key("error");
  write_error_dto(out, error);
}

void write_error_field(json::Writer& out, const std::optional<ErrorDto>& error) {
  if (error) {
    // The dereferenced value is an ErrorDto, which picks the other overload; this is not a
    // recursion.
    write_error_field(out, *error);
  } else {
    out.key("error").null();
  }
}

}  // namespace vesk::server
