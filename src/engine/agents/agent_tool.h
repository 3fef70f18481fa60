#pragma once
// One agent tool call, as the MCP server builds it from a tool's arguments
// and the app's agent socket receives it: a tagged record whose tag is the
// MCP tool name. The variant order is fixed; other code indexes by it.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk::engine {

namespace agent_tool {

struct ListConnections {
  friend bool operator==(const ListConnections&, const ListConnections&) = default;
};

// `connection` in these records is the agent's target text: a connection's
// id or label, optionally followed by "/" and a database name.
struct ListObjects {
  std::string connection;
  std::optional<std::string> filter;
  friend bool operator==(const ListObjects&, const ListObjects&) = default;
};

struct DescribeTable {
  std::string connection;
  std::string table;
  friend bool operator==(const DescribeTable&, const DescribeTable&) = default;
};

// run_query, run_write and explain_query carry the same fields.
struct SqlCall {
  std::string connection;
  std::string sql;
  std::string reason;
  friend bool operator==(const SqlCall&, const SqlCall&) = default;
};
struct RunQuery : SqlCall {};
struct RunWrite : SqlCall {};
struct ExplainQuery : SqlCall {};

struct FetchRows {
  std::string result_id;
  std::uint32_t offset = 0;
  std::optional<std::uint32_t> limit;
  friend bool operator==(const FetchRows&, const FetchRows&) = default;
};

struct OpenInVesk {
  std::string connection;
  std::string sql;
  std::optional<std::string> title;
  friend bool operator==(const OpenInVesk&, const OpenInVesk&) = default;
};

// One staged row edit; a key lists the row's primary key values in key
// order, and an absent value stores NULL.
struct UpdateEdit {
  std::vector<std::string> key;
  std::string column;
  std::optional<std::string> value;
  friend bool operator==(const UpdateEdit&, const UpdateEdit&) = default;
};
struct InsertEdit {
  // Ordered by column name, which is also the order the values travel in.
  std::map<std::string, std::optional<std::string>, std::less<>> values;
  friend bool operator==(const InsertEdit&, const InsertEdit&) = default;
};
struct DeleteEdit {
  std::vector<std::string> key;
  friend bool operator==(const DeleteEdit&, const DeleteEdit&) = default;
};

}  // namespace agent_tool

// Tagged by "op": "update", "insert", "delete".
using StageEdit = std::variant<agent_tool::UpdateEdit, agent_tool::InsertEdit, agent_tool::DeleteEdit>;

namespace agent_tool {

struct StageEdits {
  std::string connection;
  std::string table;
  std::vector<StageEdit> edits;
  std::string reason;
  friend bool operator==(const StageEdits&, const StageEdits&) = default;
};

struct SearchHistory {
  std::optional<std::string> connection;
  std::optional<std::string> text;
  std::optional<std::uint32_t> limit;
  friend bool operator==(const SearchHistory&, const SearchHistory&) = default;
};

struct ListSavedQueries {
  std::optional<std::string> connection;
  friend bool operator==(const ListSavedQueries&, const ListSavedQueries&) = default;
};

struct GetSavedQuery {
  std::string id;
  friend bool operator==(const GetSavedQuery&, const GetSavedQuery&) = default;
};

struct SaveQuery {
  std::string connection;
  std::string title;
  std::string sql;
  std::optional<std::string> note;
  friend bool operator==(const SaveQuery&, const SaveQuery&) = default;
};

}  // namespace agent_tool

using AgentTool =
    std::variant<agent_tool::ListConnections, agent_tool::ListObjects, agent_tool::DescribeTable, agent_tool::RunQuery,
                 agent_tool::RunWrite, agent_tool::FetchRows, agent_tool::ExplainQuery, agent_tool::OpenInVesk,
                 agent_tool::StageEdits, agent_tool::SearchHistory, agent_tool::ListSavedQueries,
                 agent_tool::GetSavedQuery, agent_tool::SaveQuery>;

// The tag of each variant, by variant index: the MCP tool names.
inline constexpr std::array<std::string_view, std::variant_size_v<AgentTool>> agent_tool_names = {
    "list_connections", "list_objects",   "describe_table", "run_query",          "run_write",
    "fetch_rows",       "explain_query",  "open_in_vesk",   "stage_edits",        "search_history",
    "list_saved_queries", "get_saved_query", "save_query"};

inline std::string_view agent_tool_name(std::size_t index) { return agent_tool_names.at(index); }

}  // namespace vesk::engine
