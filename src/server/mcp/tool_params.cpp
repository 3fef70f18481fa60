/*
 * Turns the argument object of one MCP tool into an engine::AgentTool value. read_tool_call picks
 * the record by tool index, and read_record fills it through the descriptor that
 * TypeOf<...>::ops() returns. The filled record is then either moved whole into the agent tool or,
 * for tools that name a database separately, rebuilt around one joined target text. An error text
 * from the reader is passed up unchanged. The descriptors are the only state kept between calls.
 */
#include "server/mcp/tool_params.h"

#include <utility>

#include "base/text/white_space.h"
#include "server/mcp/agent_tool_reader.h"
#include "server/params/read_params.h"
#include "server/params/record_types.h"

namespace vesk::server {

namespace {

// The records of the tools that take a database beside the connection.
struct SqlParams {
  std::string connection;
  // sql_tool folds this into the connection text, so the call it builds is not given a separate
  // database.
  std::optional<std::string> database;
  std::string sql;
  std::string reason;
};

struct DescribeTableParams {
  std::string connection;
  std::optional<std::string> database;
  std::string table;
};

struct ListObjectsParams {
  std::string connection;
  std::optional<std::string> database;
  std::optional<std::string> filter;
};

}  // namespace

namespace params {

// These declarations must come before the ops() definitions below. The first three name types from
// this file's unnamed namespace, so they cannot move to a header.
VESK_PARAMS_TYPE(SqlParams);
VESK_PARAMS_TYPE(DescribeTableParams);
VESK_PARAMS_TYPE(ListObjectsParams);
VESK_PARAMS_TYPE(engine::agent_tool::FetchRows);
VESK_PARAMS_TYPE(engine::agent_tool::OpenInVesk);
VESK_PARAMS_TYPE(engine::agent_tool::StageEdits);
VESK_PARAMS_TYPE(engine::agent_tool::SearchHistory);
VESK_PARAMS_TYPE(engine::agent_tool::ListSavedQueries);
VESK_PARAMS_TYPE(engine::agent_tool::GetSavedQuery);
VESK_PARAMS_TYPE(engine::agent_tool::SaveQuery);

// The descriptor is a function-local static: it is built on the first call, with thread-safe
// initialisation, and the returned reference to its ops member stays valid afterwards. With a
// plain local the reference would dangle. The other ops() functions rely on the same arrangement.
const TypeOps& TypeOf<SqlParams>::ops() {
  static const RecordType type(
      "SqlParams", UnknownKeys::Ignore,
      {required_field<&SqlParams::connection>("connection"), optional_field<&SqlParams::database>("database"),
       required_field<&SqlParams::sql>("sql"), required_field<&SqlParams::reason>("reason")});
  return type.ops;
}

// The order of the fields decides which missing one is reported: an empty object is refused for
// connection, not for table.
const TypeOps& TypeOf<DescribeTableParams>::ops() {
  static const RecordType type("DescribeTableParams", UnknownKeys::Ignore,
                               {required_field<&DescribeTableParams::connection>("connection"),
                                optional_field<&DescribeTableParams::database>("database"),
                                required_field<&DescribeTableParams::table>("table")});
  return type.ops;
}

const TypeOps& TypeOf<ListObjectsParams>::ops() {
  static const RecordType type("ListObjectsParams", UnknownKeys::Ignore,
                               {required_field<&ListObjectsParams::connection>("connection"),
                                optional_field<&ListObjectsParams::database>("database"),
                                optional_field<&ListObjectsParams::filter>("filter")});
  return type.ops;
}

const TypeOps& TypeOf<engine::agent_tool::FetchRows>::ops() {
  using engine::agent_tool::FetchRows;
  // The first argument is the record's name for messages. It is given by hand and differs from the
  // C++ type, which is FetchRows here, so renaming the type leaves the message text alone.
  static const RecordType type("FetchRowsParams", UnknownKeys::Ignore,
                               {required_field<&FetchRows::result_id>("result_id"),
                                defaulted_field<&FetchRows::offset>("offset"),
                                optional_field<&FetchRows::limit>("limit")});
  return type.ops;
}

const TypeOps& TypeOf<engine::agent_tool::OpenInVesk>::ops() {
  using engine::agent_tool::OpenInVesk;
  static const RecordType type("OpenInVeskParams", UnknownKeys::Ignore,
                               {required_field<&OpenInVesk::connection>("connection"),
                                required_field<&OpenInVesk::sql>("sql"), optional_field<&OpenInVesk::title>("title")});
  return type.ops;
}

const TypeOps& TypeOf<engine::agent_tool::StageEdits>::ops() {
  using engine::agent_tool::StageEdits;
  static const RecordType type(
      "StageEditsParams", UnknownKeys::Ignore,
      {required_field<&StageEdits::connection>("connection"), required_field<&StageEdits::table>("table"),
       required_field<&StageEdits::edits>("edits"), required_field<&StageEdits::reason>("reason")});
  return type.ops;
}

const TypeOps& TypeOf<engine::agent_tool::SearchHistory>::ops() {
  using engine::agent_tool::SearchHistory;
  static const RecordType type("SearchHistoryParams", UnknownKeys::Ignore,
                               {optional_field<&SearchHistory::connection>("connection"),
                                optional_field<&SearchHistory::text>("text"),
                                optional_field<&SearchHistory::limit>("limit")});
  return type.ops;
}

const TypeOps& TypeOf<engine::agent_tool::ListSavedQueries>::ops() {
  using engine::agent_tool::ListSavedQueries;
  static const RecordType type("ListSavedQueriesParams", UnknownKeys::Ignore,
                               {optional_field<&ListSavedQueries::connection>("connection")});
  return type.ops;
}

const TypeOps& TypeOf<engine::agent_tool::GetSavedQuery>::ops() {
  using engine::agent_tool::GetSavedQuery;
  static const RecordType type("GetSavedQueryParams", UnknownKeys::Ignore,
                               {required_field<&GetSavedQuery::id>("id")});
  return type.ops;
}

const TypeOps& TypeOf<engine::agent_tool::SaveQuery>::ops() {
  using engine::agent_tool::SaveQuery;
  static const RecordType type(
      "SaveQueryParams", UnknownKeys::Ignore,
      {required_field<&SaveQuery::connection>("connection"), required_field<&SaveQuery::title>("title"),
       required_field<&SaveQuery::sql>("sql"), optional_field<&SaveQuery::note>("note")});
  return type.ops;
}

}  // namespace params

// Takes connection by value so it can be edited in place and returned; the callers move theirs in.
// Without a database, or with a blank one, it comes back untouched, trailing slashes included:
// "prod/" with "  " stays "prod/".
std::string join_agent_target(std::string connection, const std::optional<std::string>& database) {
  if (!database) return connection;
  // This is a view into the caller's string, which must stay alive and unchanged until the append
  // below. Callers therefore move the connection in but only lend the database.
  const std::string_view trimmed = base::trim_white_space(*database);
  // From here on exactly one slash separates the parts: "prod//" with " sales " gives
  // "prod/sales". An empty connection, or one made only of slashes, ends as "/sales"; ends_with is
  // false on an empty string, which stops the loop.
  if (trimmed.empty()) return connection;
  while (connection.ends_with('/')) connection.pop_back();
  connection += '/';
  connection += trimmed;
  return connection;
}

namespace {

template <class Record>
std::expected<Record, std::string> read_record(base::json::Value arguments) {
  // The arguments reach us as a parsed value, so numbers are named by their
  // class ("integer `5`") as any held value is.
  return params::read_nested<Record>(std::move(arguments), base::json::Route::Held);
}

// Call must be default constructible and have connection, sql and reason; Record needs the same
// three plus database. The tools served by this template differ only in Call, so their arguments
// follow the same rules.
template <class Call, class Record>
std::expected<engine::AgentTool, std::string> sql_tool(base::json::Value arguments) {
  auto read = read_record<Record>(std::move(arguments));
  if (!read) return std::unexpected(std::move(read.error()));
  Call call;
  // Moving connection out leaves read->database intact, since they are separate members of the
  // record.
  call.connection = join_agent_target(std::move(read->connection), read->database);
  call.sql = std::move(read->sql);
  call.reason = std::move(read->reason);
  return engine::AgentTool(std::move(call));
}

// For tools whose engine type is itself the record: the reader fills it and it is moved on as it
// stands. Nothing is joined here, so a connection field, where there is one, keeps its text as
// read.
template <class Call>
std::expected<engine::AgentTool, std::string> plain_tool(base::json::Value arguments) {
  auto read = read_record<Call>(std::move(arguments));
  if (!read) return std::unexpected(std::move(read.error()));
  return engine::AgentTool(std::move(*read));
}

}  // namespace

// The case numbers are indices of the agent tool variant and must change together with it. Every
// case returns the same type, so the compiler would not notice a mismatch, and one tool's
// arguments would be read as another's.
std::expected<engine::AgentTool, std::string> read_tool_call(std::size_t tool, base::json::Value arguments) {
  namespace kind = engine::agent_tool;
  switch (tool) {
    case 0:
      // The arguments are not looked at, so this call succeeds whatever was sent with it.
      return engine::AgentTool(kind::ListConnections{});
    case 1: {
      auto read = read_record<ListObjectsParams>(std::move(arguments));
      if (!read) return std::unexpected(std::move(read.error()));
      return engine::AgentTool(
          kind::ListObjects{join_agent_target(std::move(read->connection), read->database), std::move(read->filter)});
    }
    case 2: {
      auto read = read_record<DescribeTableParams>(std::move(arguments));
      if (!read) return std::unexpected(std::move(read.error()));
      return engine::AgentTool(
          kind::DescribeTable{join_agent_target(std::move(read->connection), read->database), std::move(read->table)});
    }
    case 3:
      return sql_tool<kind::RunQuery, SqlParams>(std::move(arguments));
    case 4:
      return sql_tool<kind::RunWrite, SqlParams>(std::move(arguments));
    case 5:
      return plain_tool<kind::FetchRows>(std::move(arguments));
    case 6:
      return sql_tool<kind::ExplainQuery, SqlParams>(std::move(arguments));
    case 7:
      return plain_tool<kind::OpenInVesk>(std::move(arguments));
    case 8:
      return plain_tool<kind::StageEdits>(std::move(arguments));
    case 9:
      return plain_tool<kind::SearchHistory>(std::move(arguments));
    case 10:
      return plain_tool<kind::ListSavedQueries>(std::move(arguments));
    case 11:
      return plain_tool<kind::GetSavedQuery>(std::move(arguments));
    case 12:
      return plain_tool<kind::SaveQuery>(std::move(arguments));
    // Reached by 13 and above. handle_tool_call adds its prefix, so the client sees "failed to
    // deserialize parameters: unknown tool".
    default:
      return std::unexpected("unknown tool");
  }
}

}  // namespace vesk::server
