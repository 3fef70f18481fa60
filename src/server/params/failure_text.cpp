/*
 * Turns a failed params read into the text sent back, choosing between two forms by the method's
 * name. Methods in the first table get a text built from the failing path, cut at the first
 * segment that may not be shown; the others get the reader's own message. Both tables are kept in
 * reading order, and each lookup works on a copy sorted on first use and searched by halving.
 */
#include "server/params/failure_text.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vesk::server::params {

namespace {

// The array size is written out by hand: one name too many fails to compile, while one too few
// would leave an empty name in the table. Change the count with the list.
constexpr std::array<std::string_view, 53> kListedMethods = {
    "roles",           "explain",          "runQuery",          "complete",          "formatSql",
    "saveQuery",       "structure",        "processes",         "databases",         "copyResult",
    "planSchema",      "backupInfo",       "planObject",        "updateQuery",       "readSqlFile",
    "schemaGraph",     "planColumns",      "applySchema",       "importParse",       "importStart",
    "exportStart",     "backupStart",      "serverStats",       "killProcess",       "searchStart",
    "searchState",     "listObjects",      "applyObject",       "saveTabQuery",      "exportResult",
    "writeSqlFile",    "restoreStart",     "searchCancel",      "suggestDraft",      "importMapping",
    "importDiscard",   "restorePrompt",    "readThemeFile",     "importTunnels",     "saveConnection",
    "testConnection",  "importValidate",   "newObjectDraft",    "writeThemeFile",    "designerOptions",
    "objectDefinition", "savedQueryTarget", "discardSchemaPlan", "discardObjectPlan", "importConnections",
    "parseConnectionUrl", "clearRelatedFilter", "importableConnections",
};

// Adding a key here lets it appear in error texts. The list is shared by the listed methods, so a
// key is shown wherever in a path it turns up.
constexpr std::array<std::string_view, 134> kShownPathKeys = {
    "connection", "password", "sshSecret", "id", "name", "label", "env", "groupId", "spec", "engine",
    "host", "port", "user", "database", "file", "ssl", "readOnly", "ssh", "tls", "timeZone",
    "auth", "kind", "path", "socket", "caFile", "clientCert", "clientKey", "serverName", "value", "url",
    "editOf", "trust", "sslTouched", "conn", "tab", "sql", "selection", "from", "to", "caret",
    "scope", "atomic", "approved", "params", "timeoutSecs", "offset", "connectionId", "title", "note", "run",
    "index", "format", "options", "overwrite", "delimiter", "nullText", "bom", "neutralizeFormulas", "allRows", "table",
    "filter", "sort", "column", "dir", "analyze", "schema", "change", "op", "typeName", "default",
    "nullable", "primary", "original", "unique", "columns", "targetColumns", "onDelete", "onUpdate", "expression",
    "primaryKey", "dropped", "planId", "understood", "typedName", "draftId", "text", "mapping", "mode", "types",
    "query", "thenBy", "filters", "anyOf", "rows", "dest", "source", "encoding", "header", "unescapeBackslash",
    "emptyIsNull", "autoLegacy", "target", "queryOnly", "expectedUser", "includeViews", "maxTables", "searchId",
    "jobId", "object", "identity", "owner", "draft", "portText", "activeConnectionId", "cell", "definition",
    "light", "dark", "surface", "side", "ink", "line", "accent", "code", "command", "chord",
    "items", "key", "ssm", "profile", "region", "localPort", "sessionId", "endTransactions",
};

// Names compared by length first, then by content.
bool shorter_first(std::string_view a, std::string_view b) {
  // Most comparisons end at the length, without reading characters: "tab" sorts before "conn"
  // because 3 is less than 4, although "c" comes before "t".
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Takes the array by value, so the constant table passed in keeps its own order.
template <std::size_t N>
std::array<std::string_view, N> sorted(std::array<std::string_view, N> names) {
  std::sort(names.begin(), names.end(), shorter_first);
  return names;
}

// The names must already be sorted with `shorter_first`; in plain alphabetical order the search
// could miss names that are present.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& sorted_names, std::string_view name) {
  return std::binary_search(sorted_names.begin(), sorted_names.end(), name, shorter_first);
}

}  // namespace

// The sorted copy is a function-local static, so it is made once, and its first construction is
// safe under concurrent calls.
bool is_listed_params_method(std::string_view method) {
  static const auto names = sorted(kListedMethods);
  return contains(names, method);
}

// Gives the table in its written order, not the sorted copy; the span stays valid because the
// array has static storage.
std::span<const std::string_view> listed_params_methods() { return kListedMethods; }

std::span<const std::string_view> shown_path_keys() { return kShownPathKeys; }

bool is_shown_path_key(std::string_view key) {
  static const auto names = sorted(kShownPathKeys);
  return contains(names, key);
}

// The path is walked from the outside in: key `columns`, index 2, key `name` gives
// `columns[2].name`.
std::string bad_params_message(std::string_view method, const FailingPath& path) {
  std::string shown;
  for (const Segment& segment : path) {
    if (segment.kind == Segment::Kind::Index) {
      shown += '[';
      shown += std::to_string(segment.index);
      shown += ']';
    } else if (segment.kind == Segment::Kind::Key && is_shown_path_key(segment.key)) {
      // A dot goes only between parts, so a path that opens with an index reads `[0].name` and one
      // that opens with a key has no leading dot.
      if (!shown.empty()) shown += '.';
      shown += segment.key;
    } else {
      // Stops instead of skipping, since later segments would otherwise seem to belong to the
      // wrong parent: `filters`, 0, an unlisted key, `name` yields `filters[0]`, not
      // `filters[0].name`.
      break;
    }
  }
  std::string out = "Bad params for ";
  out += method;
  // Reached for an empty path and also when the very first segment could not be shown.
  if (shown.empty()) return out + ": the params are missing a field or have the wrong shape";
  out += ": `";
  out += shown;
  out += "` is missing, unknown or has the wrong type";
  return out;
}

std::string plain_params_message(std::string_view method, std::string_view message) {
  std::string out = "Bad params for ";
  out += method;
  out += ": ";
  out += message;
  return out;
}

// For a listed method `failure.message` is dropped here, which is what keeps reader wording out of
// the path form.
std::string params_failure_text(std::string_view method, const Failure& failure) {
  if (is_listed_params_method(method)) return bad_params_message(method, failure.path);
  return plain_params_message(method, failure.message);
}

}  // namespace vesk::server::params
