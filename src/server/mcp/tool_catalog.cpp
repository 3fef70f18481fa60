/*
 * Builds the JSON description of each tool and the catalog that lists, finds and calls them. Small
 * helpers make the schema of single fields, `record` joins fields into an input schema, and `tool`
 * wraps that schema with the name, description and annotations. `build_tool_catalog` then pairs
 * each description with an agent tool by its position, so the order in `tool_objects` is part of
 * the contract. Once built, the catalog is only read: `find` gives an entry, and `call` hands its
 * variant to the handler together with the shared state.
 */
#include "server/mcp/tool_catalog.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "engine/agents/agent_tool.h"
#include "server/mcp/tool_handlers.h"

namespace vesk::server {

namespace {

namespace json = base::json;
using Members = std::initializer_list<std::pair<std::string_view, json::Value>>;

// Set by `record` alone, so the schema of list_connections, which is put together without it,
// names no dialect.
constexpr std::string_view schema_dialect = "https://json-schema.org/draft/2020-12/schema";

constexpr std::string_view connection_text = "A connection id, or a label like \"shop (Prod)\".";
constexpr std::string_view database_text =
    "A database on that connection, if not the one in use. Same as writing \"connection/database\". VESK switches "
    "to\nit only when the owner would lose no unsaved work.";

// The list's elements are const, so the values are copied into the object, not moved. A `Members`
// does not own its elements either: use it within the call it is passed to and do not store it.
json::Value object(Members members) { return json::Value(json::Object(members)); }

json::Value text() { return object({{"type", "string"}}); }
json::Value text(std::string_view description) { return object({{"type", "string"}, {"description", description}}); }

// The value of a "type" key, not a schema in itself: it lets a field hold either a text or an
// explicit null.
json::Value string_or_null() { return json::Value(json::Array{"string", "null"}); }

// Allows null, but does not by itself allow the field to be left out. That depends on the
// `required` list given to `record`, so an optional field needs this type and must also stay out
// of that list.
json::Value optional_text(std::string_view description) {
  return object({{"type", string_or_null()}, {"description", description}});
}

// An unsigned 32-bit field in standard JSON Schema: bounds instead of a
// "uint32" format, which validators with default options refuse to compile,
// so that a value past the bounds is refused before the call.
constexpr std::uint64_t u32_maximum = 4294967295;

// 4294967295 passes, while 4294967296 and -1 are refused. Null passes too, since JSON Schema
// applies the bounds to numbers only.
json::Value optional_count(std::string_view description) {
  return object({{"type", json::Value(json::Array{"integer", "null"})},
                 {"minimum", 0},
                 {"maximum", u32_maximum},
                 {"description", description}});
}

// Sets no least length, so an empty array passes the schema.
json::Value text_list() { return object({{"type", "array"}, {"items", text()}}); }

json::Value names(std::initializer_list<std::string_view> list) {
  json::Array out;
  for (std::string_view name : list) out.push_back(json::Value(name));
  return json::Value(std::move(out));
}

// A parameter record's advertised schema: type, properties, required (only
// when some field is), $defs (when given), then $schema.
json::Value record(Members properties, std::initializer_list<std::string_view> required,
                   std::optional<json::Value> defs = std::nullopt) {
  json::Object out;
  out.set("type", "object");
  out.set("properties", object(properties));
  if (required.size() > 0) out.set("required", names(required));
  // Placed at the root of the schema, because a reference such as "#/$defs/EditParams" is resolved
  // from there.
  if (defs) out.set("$defs", std::move(*defs));
  out.set("$schema", json::Value(schema_dialect));
  return json::Value(std::move(out));
}

// One alternative of the "oneOf" in `edit_params`, told apart by the constant in "op". The caller
// must name "op" in `required` itself: without it, an object with "key" and "column" but no "op"
// would match both update and delete, and "oneOf" accepts only exactly one match. With it, {"op":
// "delete", "key": ["7"]} matches delete alone.
json::Value edit_variant(std::string_view op, Members fields, std::initializer_list<std::string_view> required) {
  json::Object properties;
  properties.set("op", object({{"type", "string"}, {"const", op}}));
  for (const auto& [key, value] : fields) properties.set(key, value);
  return object({{"type", "object"}, {"properties", json::Value(std::move(properties))}, {"required", names(required)}});
}

// Gives the "$defs" object, not a schema: its one key, "EditParams", must stay the same as the
// name in the "$ref" of stage_edits. In an update "value" is not required, so the schema accepts
// an update without it as well as one where it is null.
json::Value edit_params() {
  json::Array variants{
      edit_variant("update", {{"key", text_list()}, {"column", text()}, {"value", object({{"type", string_or_null()}})}},
                   {"op", "key", "column"}),
      edit_variant("insert",
                   {{"values", object({{"type", "object"},
                                       {"additionalProperties", object({{"type", string_or_null()}})}})}},
                   {"op", "values"}),
      edit_variant("delete", {{"key", text_list()}}, {"op", "key"}),
  };
  return object({{"EditParams",
                  object({{"oneOf", json::Value(std::move(variants))},
                          {"description",
                           "One row edit. A key lists the primary key values in key order; a value of null is "
                           "NULL."}})}});
}

// The common input of run_query, run_write and explain_query; a field changed here changes for all
// three. The database is the one field that may be left out.
json::Value sql_params() {
  return record({{"connection", text(connection_text)},
                 {"database", optional_text(database_text)},
                 {"sql", text("The SQL to run, in the connection's own dialect.")},
                 {"reason", text("Why you are running it, in one sentence. The owner reads this.")}},
                {"connection", "sql", "reason"});
}

// Annotations are hints to the client; nothing in the catalog enforces them when a tool is called.
json::Value read_only() { return object({{"readOnlyHint", true}}); }
// `destructive` tells a tool that may change or remove existing data, such as run_write, from one
// that only adds something or prepares it for the owner, such as open_in_vesk.
json::Value writes(bool destructive) { return object({{"readOnlyHint", false}, {"destructiveHint", destructive}}); }

// Goes under "_meta" of the tools that return rows or the outcome of a script: run_query,
// run_write and fetch_rows.
json::Value max_result_size() { return object({{"anthropic/maxResultSizeChars", 500000}}); }

json::Value tool(std::string_view name, std::string_view description, json::Value input_schema,
                 json::Value annotations, std::optional<json::Value> meta = std::nullopt) {
  // This check runs while the catalog is being built, so an object schema with a missing or
  // different "type" stops the build with an exception instead of being listed to clients.
  if (const json::Object* root = input_schema.if_object()) {
    const json::Value* type = root->find("type");
    if (type == nullptr || !type->is_string() || type->as_string() != "object") {
      throw std::logic_error("a tool's input schema must describe an object");
    }
  }
  json::Object out;
  out.set("name", json::Value(name));
  out.set("description", json::Value(description));
  out.set("inputSchema", std::move(input_schema));
  out.set("annotations", std::move(annotations));
  if (meta) out.set("_meta", std::move(*meta));
  return json::Value(std::move(out));
}

// The thirteen tools in the agent tools' variant order.
std::vector<json::Value> tool_objects() {
  // Const and passed by value, so each of the three tools that use it gets a copy of its own.
  const json::Value sql = sql_params();
  // The position of each push becomes the entry's variant. A tool added, removed or moved here
  // needs the same change in the agent tools' order; otherwise a call would run as a different
  // tool from the one described.
  std::vector<json::Value> tools;
  // Takes no arguments, so its schema is a bare object with empty properties.
  tools.push_back(tool("list_connections",
                       "List the connections you may use: label, id, engine and your level on each, and whether VESK "
                       "is open.",
                       object({{"type", "object"}, {"properties", json::Value(json::Object{})}}), read_only()));
  tools.push_back(tool("list_objects",
                       "List the schemas, tables and views of a connection, with estimated row counts. Optionally "
                       "filter by name.",
                       record({{"connection", text(connection_text)},
                               {"database", optional_text(database_text)},
                               {"filter", optional_text("Only objects whose name contains this text (any case).")}},
                              {"connection"}),
                       read_only()));
  tools.push_back(tool("describe_table",
                       "Describe a table or view: columns and types, nullability, defaults, primary key, indexes and "
                       "foreign keys.",
                       record({{"connection", text(connection_text)},
                               {"database", optional_text(database_text)},
                               {"table", text("The table or view, as \"schema.name\" or \"name\".")}},
                              {"connection", "table"}),
                       read_only()));
  tools.push_back(tool("run_query",
                       "Run a read-only query (SELECT, SHOW, EXPLAIN ANALYZE of a read). Returns a preview and a "
                       "result_id for fetch_rows. A write sent here is refused; use run_write.",
                       sql, read_only(), max_result_size()));
  tools.push_back(tool("run_write",
                       "Run a write or DDL script within your level on the connection. A script of several "
                       "statements runs as one transaction; on MySQL, send each schema change as its own call. The "
                       "owner may have to approve it in VESK, using the configured approval timeout (2 minutes by "
                       "default).",
                       sql, writes(true), max_result_size()));
  // The two counts differ on null: "offset" takes only an integer, with 0 as its stated default,
  // while "limit" also takes null. Both may be left out, as only "result_id" is required.
  tools.push_back(tool("fetch_rows",
                       "Page through the rows VESK holds for an earlier result (up to 10,000 per result). For rows "
                       "past that, narrow the query with WHERE or LIMIT and OFFSET.",
                       record({{"result_id", text("The result_id of an earlier result.")},
                               {"offset", object({{"type", "integer"},
                                                  {"minimum", 0},
                                                  {"maximum", u32_maximum},
                                                  {"description", "The first row to return, counted from 0."},
                                                  {"default", 0}})},
                               {"limit", optional_count("How many rows to return at most; 0 is read as 1.")}},
                              {"result_id"}),
                       read_only(), max_result_size()));
  tools.push_back(tool("explain_query",
                       "Show the plan of a query with plain EXPLAIN. Nothing runs. For EXPLAIN ANALYZE use run_query "
                       "or run_write. A plan of a risky write may wait for the owner's approval (2 minutes by "
                       "default): send a progressToken and reset your request timeout on each progress notification, "
                       "or set a timeout above the approval timeout.",
                       sql, read_only()));
  tools.push_back(tool("open_in_vesk",
                       "Open SQL in a new VESK editor tab on a connection, for the owner to review and run. Runs "
                       "nothing. Needs VESK open.",
                       record({{"connection", text(connection_text)},
                               {"sql", text("The SQL to put in the new editor tab.")},
                               {"title", optional_text("Not used: the new tab takes VESK's own title.")}},
                              {"connection", "sql"}),
                       writes(false)));
  // The only tool that passes definitions to `record`: each item of "edits" refers to the schema
  // that `edit_params` supplies.
  tools.push_back(tool("stage_edits",
                       "Stage row updates, inserts and deletes on a table in VESK's staging. Nothing is written: the "
                       "owner reviews and saves them. Needs VESK open.",
                       record({{"connection", text(connection_text)},
                               {"table", text("The table, as \"schema.name\" or \"name\".")},
                               {"edits", object({{"type", "array"}, {"items", object({{"$ref", "#/$defs/EditParams"}})}})},
                               {"reason", text("Why you are staging these edits, in one sentence. The owner reads "
                                               "this.")}},
                              {"connection", "table", "edits", "reason"}, edit_params()),
                       writes(false)));
  // Nothing is required, so `record` leaves the "required" key out and a call with no arguments at
  // all fits the schema.
  tools.push_back(tool("search_history", "Search the owner's past queries, by connection and by text in the SQL.",
                       record({{"connection", optional_text("Only queries run on this connection.")},
                               {"text", optional_text("Only queries whose SQL contains this text.")},
                               {"limit", optional_count("How many entries to return at most, 20 when not given and "
                                                        "100 at most; 0 is read as 1.")}},
                              {}),
                       read_only()));
  tools.push_back(tool("list_saved_queries", "List the owner's saved queries, optionally for one connection.",
                       record({{"connection", optional_text("Only queries saved for this connection.")}}, {}),
                       read_only()));
  tools.push_back(tool("get_saved_query", "Get one saved query's SQL and note by its id.",
                       record({{"id", text("The id list_saved_queries shows.")}}, {"id"}), read_only()));
  tools.push_back(tool("save_query",
                       "Save a query in VESK for a connection, marked as written by you. Changes VESK's saved "
                       "queries, not the database. Needs VESK open.",
                       record({{"connection", text(connection_text)},
                               {"title", text()},
                               {"sql", text()},
                               {"note", optional_text("A note shown with the saved query.")}},
                              {"connection", "title", "sql"}),
                       writes(false)));
  return tools;
}

}  // namespace

// Sorts pointers, so `entries_` keeps its building order and each Tool object is copied just once,
// into the result. The pointers stay good because nothing changes `entries_` meanwhile.
std::vector<json::Value> ToolCatalog::list() const {
  std::vector<const Entry*> sorted;
  sorted.reserve(entries_.size());
  for (const Entry& entry : entries_) sorted.push_back(&entry);
  // std::string compares as unsigned bytes, so a prefix sorts first.
  std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->name < b->name; });
  std::vector<json::Value> out;
  out.reserve(sorted.size());
  for (const Entry* entry : sorted) out.push_back(entry->tool);
  return out;
}

// Compares the exact bytes, so case matters, and scans in building order, which is enough for so
// short a list. The pointer leads into `entries_` and must not outlive the catalog; an unknown
// name gives null, which the caller has to check before `call`.
const ToolCatalog::Entry* ToolCatalog::find(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Not a coroutine itself: it passes the variant by value and a copy of the state pointer, then
// returns the handler's own task. So `entry` is needed only until this returns, not until the
// answer is ready.
base::Async<ToolCallAnswer> ToolCatalog::call(const Entry& entry, json::Value arguments,
                                              McpRequestContext context) const {
  // Only null is replaced; an array or a text given as arguments reaches the handler unchanged.
  if (arguments.is_null()) arguments = json::Value(json::Object{});
  return handler_(state_, entry.variant, std::move(arguments), std::move(context));
}

ToolCatalog build_tool_catalog(std::shared_ptr<RelayState> state) {
  return build_tool_catalog(std::move(state), &handle_tool_call);
}

// The name in an entry comes from the engine, while the name a client sees in the list comes from
// the Tool object, so the two must agree at every index. For example, run_query is the fourth
// push, index 3, and `agent_tool_name(3)` must be "run_query" too; if it were not, `find` would
// miss the listed name or give another tool's entry. `handler` must not be null, as `call` uses it
// without a check.
ToolCatalog build_tool_catalog(std::shared_ptr<RelayState> state, ToolHandler handler) {
  ToolCatalog catalog;
  catalog.state_ = std::move(state);
  catalog.handler_ = handler;
  std::vector<json::Value> tools = tool_objects();
  for (std::size_t i = 0; i < tools.size(); ++i) {
    catalog.entries_.push_back(ToolCatalog::Entry{std::string(engine::agent_tool_name(i)), std::move(tools[i]), i});
  }
  return catalog;
}

}  // namespace vesk::server
