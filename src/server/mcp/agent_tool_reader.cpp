/*
 * Turns the JSON of one agent tool call into an engine::AgentTool. read_agent_tool first walks the
 * whole value for repeated keys, then hands it to the params reader with the table from
 * TypeOf<engine::AgentTool>::ops(), which picks the variant by the "tool" tag. The edits inside a
 * stage_edits call go through the StageEdit table, tagged by "op". Both tables are function-local
 * statics, built on first use and shared by later calls.
 */
#include "server/mcp/agent_tool_reader.h"

#include <optional>

#include "server/params/read_params.h"
#include "server/params/record_types.h"

namespace vesk::server {

namespace params {

// Declared here, not in the header as StageEdit is: the header offers read_agent_tool as the way
// to read a call, and that adds the check for repeated keys.
VESK_PARAMS_TYPE(engine::AgentTool);

// Statics are initialised in the order they stand, so the three records exist when `type` is built
// from them. The returned reference stays good because `type` is static.
const TypeOps& TypeOf<engine::StageEdit>::ops() {
  using namespace engine::agent_tool;
  // An update may leave out "value", but not "key" or "column".
  static const RecordType update("variant StageEdit::Update", UnknownKeys::Ignore,
                                 {required_field<&UpdateEdit::key>("key"), required_field<&UpdateEdit::column>("column"),
                                  optional_field<&UpdateEdit::value>("value")});
  static const RecordType insert("variant StageEdit::Insert", UnknownKeys::Ignore,
                                 {required_field<&InsertEdit::values>("values")});
  // A delete names its row by key alone. With a stray "column" beside the key it still reads as a
  // delete, since unknown keys are ignored.
  static const RecordType remove("variant StageEdit::Delete", UnknownKeys::Ignore,
                                 {required_field<&DeleteEdit::key>("key")});
  static const TaggedType type("StageEdit", "op",
                               {record_variant<engine::StageEdit, UpdateEdit>("update", update),
                                record_variant<engine::StageEdit, InsertEdit>("insert", insert),
                                record_variant<engine::StageEdit, DeleteEdit>("delete", remove)});
  return type.ops;
}

// Each record lists the fields of a call, and `type` at the end ties it to a tag. A new tool with
// fields needs both: a record that `type` does not name is never reached.
const TypeOps& TypeOf<engine::AgentTool>::ops() {
  using namespace engine::agent_tool;
  using engine::AgentTool;
  static const RecordType list_objects("variant AgentTool::ListObjects", UnknownKeys::Ignore,
                                       {required_field<&ListObjects::connection>("connection"),
                                        optional_field<&ListObjects::filter>("filter")});
  static const RecordType describe_table("variant AgentTool::DescribeTable", UnknownKeys::Ignore,
                                         {required_field<&DescribeTable::connection>("connection"),
                                          required_field<&DescribeTable::table>("table")});
  // Shared by run_query, run_write and explain_query, so a field made required here is demanded of
  // all three; even an explain must give its "reason".
  static const RecordType sql_call("variant AgentTool::RunQuery", UnknownKeys::Ignore,
                                   {required_field<&SqlCall::connection>("connection"),
                                    required_field<&SqlCall::sql>("sql"), required_field<&SqlCall::reason>("reason")});
  // "offset" has no default: a call for the first rows must say "offset": 0, while "limit" may be
  // left out.
  static const RecordType fetch_rows("variant AgentTool::FetchRows", UnknownKeys::Ignore,
                                     {required_field<&FetchRows::result_id>("result_id"),
                                      required_field<&FetchRows::offset>("offset"),
                                      optional_field<&FetchRows::limit>("limit")});
  static const RecordType open_in_vesk("variant AgentTool::OpenInVesk", UnknownKeys::Ignore,
                                       {required_field<&OpenInVesk::connection>("connection"),
                                        required_field<&OpenInVesk::sql>("sql"),
                                        optional_field<&OpenInVesk::title>("title")});
  // Each element of "edits" is read by the StageEdit table above, so one bad edit, such as a
  // delete without its "key", refuses the whole call.
  static const RecordType stage_edits("variant AgentTool::StageEdits", UnknownKeys::Ignore,
                                      {required_field<&StageEdits::connection>("connection"),
                                       required_field<&StageEdits::table>("table"),
                                       required_field<&StageEdits::edits>("edits"),
                                       required_field<&StageEdits::reason>("reason")});
  // With no required field, {"tool": "search_history"} is already a complete call.
  static const RecordType search_history("variant AgentTool::SearchHistory", UnknownKeys::Ignore,
                                         {optional_field<&SearchHistory::connection>("connection"),
                                          optional_field<&SearchHistory::text>("text"),
                                          optional_field<&SearchHistory::limit>("limit")});
  static const RecordType list_saved("variant AgentTool::ListSavedQueries", UnknownKeys::Ignore,
                                     {optional_field<&ListSavedQueries::connection>("connection")});
  static const RecordType get_saved("variant AgentTool::GetSavedQuery", UnknownKeys::Ignore,
                                    {required_field<&GetSavedQuery::id>("id")});
  static const RecordType save_query("variant AgentTool::SaveQuery", UnknownKeys::Ignore,
                                     {required_field<&SaveQuery::connection>("connection"),
                                      required_field<&SaveQuery::title>("title"),
                                      required_field<&SaveQuery::sql>("sql"),
                                      optional_field<&SaveQuery::note>("note")});
  // The lower-case strings are what a client sends as "tool". run_query and run_write share one
  // record, so the tag alone tells them apart: swapping the two types here would still read
  // without an error. list_connections takes no fields and so needs no record.
  static const TaggedType type("AgentTool", "tool",
                               {unit_variant<AgentTool, ListConnections>("list_connections"),
                                record_variant<AgentTool, ListObjects>("list_objects", list_objects),
                                record_variant<AgentTool, DescribeTable>("describe_table", describe_table),
                                record_variant<AgentTool, RunQuery>("run_query", sql_call),
                                record_variant<AgentTool, RunWrite>("run_write", sql_call),
                                record_variant<AgentTool, FetchRows>("fetch_rows", fetch_rows),
                                record_variant<AgentTool, ExplainQuery>("explain_query", sql_call),
                                record_variant<AgentTool, OpenInVesk>("open_in_vesk", open_in_vesk),
                                record_variant<AgentTool, StageEdits>("stage_edits", stage_edits),
                                record_variant<AgentTool, SearchHistory>("search_history", search_history),
                                record_variant<AgentTool, ListSavedQueries>("list_saved_queries", list_saved),
                                record_variant<AgentTool, GetSavedQuery>("get_saved_query", get_saved),
                                record_variant<AgentTool, SaveQuery>("save_query", save_query)});
  return type.ops;
}

}  // namespace params

namespace {

// The JSON layer keeps a key given twice with its last value and marks it;
// a tool call must not be read with either value silently.
std::optional<std::string> repeated_field(const base::json::Value& value) {
  if (const auto* object = value.if_object()) {
    // An object's own keys are checked before its members are entered, so the outermost repetition
    // is the one reported: {"a": {"x": 1, "x": 2}, "b": 1, "b": 2} gives "duplicate field `b`".
    for (const base::json::Member& member : *object) {
      if (member.repeated()) return "duplicate field `" + std::string(member.key()) + "`";
    }
    for (const base::json::Member& member : *object) {
      if (auto found = repeated_field(member.value)) return found;
    }
  } else if (const auto* array = value.if_array()) {
    // Array items have no keys but may hold objects, as "edits" does; a key doubled inside one
    // edit is found here.
    for (const base::json::Value& item : *array) {
      if (auto found = repeated_field(item)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<engine::AgentTool, std::string> read_agent_tool(base::json::Value value) {
  // This runs on the raw value because the tables ignore unknown keys: a repetition under a key
  // they do not list would otherwise go unnoticed.
  if (auto repeated = repeated_field(value)) return std::unexpected(std::move(*repeated));
  engine::AgentTool tool;
  // The ops must be those of the type of `tool`, since they decide how the object behind the
  // pointer is filled.
  if (auto message = params::read_nested_into(value, base::json::Route::Direct,
                                              params::TypeOf<engine::AgentTool>::ops(), &tool)) {
    // Whatever was read into `tool` before the fault is dropped with it; the caller gets the
    // message alone.
    return std::unexpected(std::move(*message));
  }
  return tool;
}

}  // namespace vesk::server
