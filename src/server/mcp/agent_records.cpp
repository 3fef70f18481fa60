/*
 * Converts the agent socket's records between JSON and C++ structs. The first half describes each
 * record to the params reader as a table of keys and member pointers; read_record runs such a
 * table over a JSON value and yields the struct or a message. The second half writes the other
 * way: agent_tool_value tags a tool call with its name and lets the set_fields overload for its
 * variant add the keys. The key names in the tables and in the writers are one wire format, so a
 * change to one side needs the same change on the other.
 */
#include "server/mcp/agent_records.h"

#include <type_traits>

#include "base/json/writer.h"
#include "server/params/read_params.h"
#include "server/params/record_types.h"

namespace vesk::server {

namespace params {

VESK_PARAMS_TYPE(AgentSessionDto);
VESK_PARAMS_TYPE(AgentCallParams);
VESK_PARAMS_TYPE(AgentCallResult);
VESK_PARAMS_TYPE(RelayReply);
VESK_PARAMS_TYPE(HostKeyDto);
VESK_PARAMS_TYPE(FailureField);
VESK_PARAMS_TYPE(FailureDto);
VESK_PARAMS_TYPE(StagedWorkDto);
VESK_PARAMS_TYPE(UnsavedDto);
VESK_PARAMS_TYPE(ErrorDto);

// The table is a function-local static: it is built on the first call, with initialisation that is
// thread-safe, and later calls return the same ops. The other record types below follow this
// pattern.
const TypeOps& TypeOf<AgentSessionDto>::ops() {
  static const RecordType type(
      "AgentSessionDto", UnknownKeys::Ignore,
      {required_field<&AgentSessionDto::id>("id"), required_field<&AgentSessionDto::client>("client")});
  return type.ops;
}

// Only the outer shape is checked here. The tool stays a raw JSON value, so an unknown or
// malformed tool passes this step and is reported by the tool reader with its own message.
const TypeOps& TypeOf<AgentCallParams>::ops() {
  static const RecordType type(
      "AgentCallParams", UnknownKeys::Ignore,
      {required_field<&AgentCallParams::session>("session"), required_field<&AgentCallParams::tool>("tool")});
  return type.ops;
}

// The C++ member is is_error but the wire key is "isError"; agent_call_result_value has to write
// the same spelling.
const TypeOps& TypeOf<AgentCallResult>::ops() {
  static const RecordType type(
      "AgentCallResult", UnknownKeys::Ignore,
      {required_field<&AgentCallResult::text>("text"), required_field<&AgentCallResult::is_error>("isError")});
  return type.ops;
}

// A reply carries a result or an error, so neither is required here. The table does not check that
// they agree with "ok"; that is left to the caller.
const TypeOps& TypeOf<RelayReply>::ops() {
  static const RecordType type("RelayReply", UnknownKeys::Ignore,
                               {defaulted_field<&RelayReply::ok>("ok"), optional_field<&RelayReply::result>("result"),
                                optional_field<&RelayReply::error>("error")});
  return type.ops;
}

// `previous` is the list of fingerprints trusted before, as the app writes it.
const TypeOps& TypeOf<HostKeyDto>::ops() {
  static const RecordType type(
      "HostKeyDto", UnknownKeys::Ignore,
      {required_field<&HostKeyDto::host>("host"), required_field<&HostKeyDto::port>("port"),
       required_field<&HostKeyDto::algorithm>("algorithm"), required_field<&HostKeyDto::fingerprint>("fingerprint"),
       defaulted_field<&HostKeyDto::previous>("previous")});
  return type.ops;
}

// An enum is read from a fixed list of words instead of a table of fields. These spellings are
// part of the wire format.
const TypeOps& TypeOf<FailureField>::ops() {
  static const WordType type(
      {"host", "user", "password", "database", "file", "ssh-host", "ssh-user", "ssh-secret", "ssh-key"},
      &set_word<FailureField>);
  return type.ops;
}

const TypeOps& TypeOf<FailureDto>::ops() {
  static const RecordType type(
      "FailureDto", UnknownKeys::Ignore,
      {required_field<&FailureDto::title>("title"), optional_field<&FailureDto::message>("message"),
       optional_field<&FailureDto::fix>("fix"), optional_field<&FailureDto::field>("field"),
       defaulted_field<&FailureDto::aws_sign_in>("awsSignIn")});
  return type.ops;
}

const TypeOps& TypeOf<StagedWorkDto>::ops() {
  static const RecordType type(
      "StagedWorkDto", UnknownKeys::Ignore,
      {required_field<&StagedWorkDto::tables>("tables"), required_field<&StagedWorkDto::changes>("changes"),
       required_field<&StagedWorkDto::saving>("saving")});
  return type.ops;
}

const TypeOps& TypeOf<UnsavedDto>::ops() {
  static const RecordType type(
      "UnsavedDto", UnknownKeys::Ignore,
      {required_field<&UnsavedDto::tabs>("tabs"), required_field<&UnsavedDto::transactions>("transactions"),
       required_field<&UnsavedDto::edits>("edits"), required_field<&UnsavedDto::running>("running"),
       required_field<&UnsavedDto::summary>("summary"), required_field<&UnsavedDto::consequences>("consequences"),
       required_field<&UnsavedDto::staged>("staged")});
  return type.ops;
}

// Only the kind and the message are required. The nested host key, failure and unsaved records are
// read through their own tables above.
const TypeOps& TypeOf<ErrorDto>::ops() {
  static const RecordType type(
      "ErrorDto", UnknownKeys::Ignore,
      {required_field<&ErrorDto::kind>("kind"), required_field<&ErrorDto::message>("message"),
       optional_field<&ErrorDto::hint>("hint"), optional_field<&ErrorDto::detail>("detail"),
       optional_field<&ErrorDto::host_key>("hostKey"), optional_field<&ErrorDto::failure>("failure"),
       optional_field<&ErrorDto::unsaved>("unsaved"), optional_field<&ErrorDto::line>("line")});
  return type.ops;
}

}  // namespace params

namespace {

namespace json = base::json;
namespace tools = engine::agent_tool;

// The shared body of the public readers: the record starts value-initialised and the table fills
// it in place. A returned message means failure, and the partly filled record is then dropped, so
// callers get a whole record or an error.
template <class T>
std::expected<T, std::string> read_record(json::Value value) {
  T out{};
  if (auto message = params::read_nested_into(value, json::Route::Direct, params::TypeOf<T>::ops(), &out)) {
    return std::unexpected(std::move(*message));
  }
  return out;
}

// An absent value becomes an explicit null, so the key is still written and the reader sees the
// same set of keys for each call of a variant.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

json::Value optional_count(const std::optional<std::uint32_t>& count) {
  return count ? json::Value(*count) : json::Value();
}

// The order of the texts is kept, and an empty list gives an empty array, not null.
json::Value text_list(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(json::Value(text));
  return json::Value(std::move(out));
}

// Writes one edit as an object whose "op" names its kind. An update carries the key, one column
// and its new value; an insert carries an object of column values; a delete carries just the key.
json::Value stage_edit_value(const engine::StageEdit& edit) {
  json::Object out;
  if (const auto* update = std::get_if<tools::UpdateEdit>(&edit)) {
    out.set("op", "update");
    out.set("key", text_list(update->key));
    out.set("column", json::Value(update->column));
    out.set("value", optional_text(update->value));
  } else if (const auto* insert = std::get_if<tools::InsertEdit>(&edit)) {
    out.set("op", "insert");
    json::Object values;
    // A column listed without a value is written as null, which differs from a column that is not
    // listed at all.
    for (const auto& [column, value] : insert->values) values.set(column, optional_text(value));
    out.set("values", json::Value(std::move(values)));
  } else {
    out.set("op", "delete");
    // The last branch takes whatever is neither an update nor an insert to be a delete. std::get
    // throws for a different alternative, so a new kind of edit needs its own branch above.
    out.set("key", text_list(std::get<tools::DeleteEdit>(edit).key));
  }
  return json::Value(std::move(out));
}

// This call has no arguments, so its JSON is the tag alone. The empty overload is still needed,
// because std::visit must compile for each alternative of the variant.
void set_fields(json::Object&, const tools::ListConnections&) {}

void set_fields(json::Object& out, const tools::ListObjects& call) {
  out.set("connection", json::Value(call.connection));
  out.set("filter", optional_text(call.filter));
}

void set_fields(json::Object& out, const tools::DescribeTable& call) {
  out.set("connection", json::Value(call.connection));
  out.set("table", json::Value(call.table));
}

void set_fields(json::Object& out, const tools::SqlCall& call) {
  out.set("connection", json::Value(call.connection));
  out.set("sql", json::Value(call.sql));
  out.set("reason", json::Value(call.reason));
}

// The offset is a plain number and is written even when zero, while a missing limit goes out as
// null and not as some default count.
void set_fields(json::Object& out, const tools::FetchRows& call) {
  out.set("result_id", json::Value(call.result_id));
  out.set("offset", json::Value(call.offset));
  out.set("limit", optional_count(call.limit));
}

void set_fields(json::Object& out, const tools::OpenInVesk& call) {
  out.set("connection", json::Value(call.connection));
  out.set("sql", json::Value(call.sql));
  out.set("title", optional_text(call.title));
}

// The edits keep their order, each written as its own tagged object by stage_edit_value.
void set_fields(json::Object& out, const tools::StageEdits& call) {
  out.set("connection", json::Value(call.connection));
  out.set("table", json::Value(call.table));
  json::Array edits;
  edits.reserve(call.edits.size());
  for (const engine::StageEdit& edit : call.edits) edits.push_back(stage_edit_value(edit));
  out.set("edits", json::Value(std::move(edits)));
  out.set("reason", json::Value(call.reason));
}

// The connection is optional here, unlike in the calls that run SQL: null means that none was
// given.
void set_fields(json::Object& out, const tools::SearchHistory& call) {
  out.set("connection", optional_text(call.connection));
  out.set("text", optional_text(call.text));
  out.set("limit", optional_count(call.limit));
}

void set_fields(json::Object& out, const tools::ListSavedQueries& call) {
  out.set("connection", optional_text(call.connection));
}

void set_fields(json::Object& out, const tools::GetSavedQuery& call) { out.set("id", json::Value(call.id)); }

void set_fields(json::Object& out, const tools::SaveQuery& call) {
  out.set("connection", json::Value(call.connection));
  out.set("title", json::Value(call.title));
  out.set("sql", json::Value(call.sql));
  out.set("note", optional_text(call.note));
}

}  // namespace

std::expected<AgentEnvelope, std::string> read_agent_envelope(std::string_view text) { return read_envelope(text); }

std::expected<AgentCallParams, std::string> read_agent_call_params(json::Value params) {
  return read_record<AgentCallParams>(std::move(params));
}

std::expected<AgentCallResult, std::string> read_agent_call_result(json::Value value) {
  return read_record<AgentCallResult>(std::move(value));
}

std::expected<RelayReply, std::string> read_relay_reply(json::Value value) {
  // A failed read skips the null check below and passes its message on unchanged.
  auto reply = read_record<RelayReply>(std::move(value));
  // A null result or error is none, like a missing one.
  if (reply && reply->result && reply->result->is_null()) reply->result.reset();
  return reply;
}

std::expected<ErrorDto, std::string> read_error_dto(json::Value value) {
  return read_record<ErrorDto>(std::move(value));
}

json::Value agent_call_result_value(const AgentCallResult& result) {
  json::Object out;
  out.set("text", json::Value(result.text));
  out.set("isError", json::Value(result.is_error));
  return json::Value(std::move(out));
}

// The text is put together by hand, which needs no escaping because the id is only digits: request
// 7 gives {"started":7}.
std::string started_notice_text(std::uint64_t request_id) {
  return "{\"started\":" + std::to_string(request_id) + "}";
}

json::Value agent_tool_value(const engine::AgentTool& tool) {
  json::Object out;
  // The name comes from the variant's index, so the order of the alternatives and the names behind
  // agent_tool_name must stay in step.
  out.set("tool", json::Value(engine::agent_tool_name(tool.index())));
  // Overload resolution picks the writer for the alternative held. A new tool without a set_fields
  // overload stops the build here.
  std::visit([&out](const auto& call) { set_fields(out, call); }, tool);
  return json::Value(std::move(out));
}

// The counterpart of read_agent_call_params: the session is nested under "session" and the tagged
// tool under "tool", the two keys that reader requires.
json::Value agent_call_params_value(const AgentSessionDto& session, const engine::AgentTool& tool) {
  json::Object who;
  who.set("id", json::Value(session.id));
  who.set("client", json::Value(session.client));
  json::Object out;
  out.set("session", json::Value(std::move(who)));
  out.set("tool", agent_tool_value(tool));
  return json::Value(std::move(out));
}

}  // namespace vesk::server
