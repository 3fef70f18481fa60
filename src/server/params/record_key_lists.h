#pragma once
// The wire keys, in declaration order (hence array order and the order an
// unknown-key message lists them), of strict records whose other field
// rules live with their own methods' records. Their declarations take the
// keys from here.

#include <array>
#include <string_view>

namespace vesk::server::params {

inline constexpr std::array<std::string_view, 7> kExplainParamsKeys = {
    "conn", "tab", "sql", "selection", "caret", "analyze", "approved",
};

inline constexpr std::array<std::string_view, 4> kGenerateSqlParamsKeys = {"conn", "schema", "name", "kind"};

inline constexpr std::array<std::string_view, 12> kPrefsPatchKeys = {
    "sidebarWidth",   "queryEditorH", "sidebarOpen",  "sidebarPanel", "panelPlace",     "panelBottomH",
    "panelRightW",    "panelCollapsed", "foldedGroups", "expandedEnvs", "historyKeepSql", "welcomeSeen",
};

}  // namespace vesk::server::params
