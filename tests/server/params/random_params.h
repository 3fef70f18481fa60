/*
 * Turns a byte string into a JSON value and checks that value against a record type through both
 * read modes. ByteSource hands out small numbers, and random_value uses them to choose kinds,
 * lengths and entries from the pools of keys, strings and numbers. Each entry of declared_records
 * pairs a name with an instance of modes_disagree, so code that knows none of the record types can
 * loop over the table and pass each check a value and a route. A check returns an empty string for
 * agreement or a short text for the first difference found. The only state that changes between
 * draws is the position inside ByteSource.
 */
#pragma once
// Random params for every declared record, and the check that the plain and
// the path-recording reads agree on them: both accept or both refuse, with
// the same record or the same reader message, and only the path mode
// records a path. Shared by the seeded tests and the fuzz target, so it
// keeps to what builds without std::expected.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "engine/store/settings_patch.h"
#include "server/params/agent_control_params.h"
#include "server/params/backup_params.h"
#include "server/dispatch/decoder_params.h"
#include "server/params/cancel_params.h"
#include "server/params/color_name.h"
#include "server/params/clipboard_check_params.h"
#include "server/params/copy_params.h"
#include "server/params/fill_source_dto.h"
#include "server/params/grid_layout_params.h"
#include "server/params/panel_patch_dto.h"
#include "server/params/paste_anchor_dto.h"
#include "server/params/paste_and_fill_params.h"
#include "server/params/structure_view_dto.h"
#include "server/params/column_drafts.h"
#include "server/params/connection_draft_dto.h"
#include "server/params/connection_group_params.h"
#include "server/params/connection_import_params.h"
#include "server/params/connection_settings_dto.h"
#include "server/params/connection_tool_params.h"
#include "server/params/database_params.h"
#include "server/params/env_kind_word.h"
#include "server/params/import_params.h"
#include "server/params/kept_secret.h"
#include "server/params/label_params.h"
#include "server/params/ssl_mode_word.h"
#include "server/params/test_connection_params.h"
#include "server/params/copy_format.h"
#include "server/params/designer_params.h"
#include "server/params/engine_kind_word.h"
#include "server/params/export_options_dto.h"
#include "server/params/export_scope_dto.h"
#include "server/params/file_format.h"
#include "server/params/failure_text.h"
#include "server/params/cell_and_filter_params.h"
#include "server/params/cell_staging_params.h"
#include "server/params/filter_dto.h"
#include "server/params/insert_cell_dto.h"
#include "server/params/key_binding_params.h"
#include "server/params/open_tab_params.h"
#include "server/params/prefs_patch_dto.h"
#include "server/params/page_params.h"
#include "server/params/query_dto.h"
#include "server/params/reader.h"
#include "server/params/row_operation_params.h"
#include "server/params/object_params.h"
#include "server/params/panel_place.h"
#include "server/params/query_dto.h"
#include "server/params/reader.h"
#include "server/params/result_params.h"
#include "server/params/result_row_range_dto.h"
#include "server/params/result_sort_dto.h"
#include "server/params/run_query_params.h"
#include "server/params/saved_query_params.h"
#include "server/params/server_tool_params.h"
#include "server/params/settings_patch_params.h"
#include "server/params/sidebar_panel.h"
#include "server/params/spotlight_mode.h"
#include "server/params/sql_text_params.h"
#include "server/params/tab_session_params.h"
#include "server/params/text_range_dto.h"
#include "server/params/sample_records.h"
#include "server/params/search_pick_dto.h"
#include "server/params/search_step_params.h"
#include "server/params/search_suggest_params.h"
#include "server/params/suggest_draft_params.h"
#include "server/params/tab_action_params.h"
#include "server/params/table_export_params.h"
#include "server/params/table_params.h"
#include "server/params/table_ref_dto.h"
#include "server/params/tunnel_control_params.h"
#include "server/params/type_ops.h"
#include "server/params/theme_params.h"
#include "server/params/value_view_params.h"
#include "server/params/workspace_lookup_params.h"

namespace vesk::server::params::testing {

// Draws choices from a byte string; past its end every draw is 0.
class ByteSource {
 public:
  // Keeps a view of the bytes, not a copy, so the caller's buffer must outlive this source.
  explicit ByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // Hands out the bytes in order. After the last one the position stops moving and each call gives
  // 0, so an empty or short input is valid and no read goes past the end.
  std::uint8_t next() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0; }
  // Maps one byte to 0 up to n - 1 by remainder: byte 200 with n = 6 gives 2. For n = 0 it returns
  // 0 without using a byte, which also avoids a division by zero. A draw uses a single byte, so
  // indexes from 256 up can't be reached, and unless n divides 256 the low indexes come up more
  // often.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : next() % n; }

 private:
  // Borrowed from the caller; nothing here owns or changes the bytes.
  std::span<const std::uint8_t> bytes_;
  // Index of the next unread byte. It grows by one per draw and stops at the size of the span.
  std::size_t pos_ = 0;
};

// Member names for random objects, mostly field names of the records, so that some draws get past
// the unknown-field check. "Conn" and "Asc" differ from a real key or word only in case. Names
// listed twice, such as "offset", are drawn more often. Keep the pool at 256 entries or fewer,
// since one byte picks the entry, and keep the array size equal to the list: too small a size
// doesn't compile, and too large a one adds empty keys at the end.
inline constexpr std::array<std::string_view, 195> kRandomKeys = {
    "order", "frozen", "widths", "width", "pinned", "hidden", "panelPlace", "panelBottomH", "panelRightW",
    "panelCollapsed", "cells", "cols", "rowKeys", "anchor", "source", "firstRow", "startCol", "col",
    "analyze", "table", "change", "typeName", "nullable", "original", "primaryKey", "unique", "target",
    "planId", "understood", "object",
    "jobId", "selection", "caret", "scope", "atomic", "approved", "params", "timeoutSecs", "run", "index",
    "offset", "limit", "filter", "rows", "columns", "cell", "options", "path", "overwrite", "from", "to",
    "bom", "delimiter", "text", "engine", "dedupe", "title", "note", "connectionId",
    "conn",   "schema", "name",     "column", "op",     "value",  "sort",     "thenBy",  "filters", "anyOf", "dir",
    "tab",    "query",  "kind",     "radius", "side",   "label",  "format",   "first",   "second",  "nullable",
    "optional", "defaulted", "later", "tri",  "port",   "contrast", "scale",  "ratio",   "count",   "change",
    "items",  "sizes",  "spec",     "id",     "Conn",   "",       "x",        "sql",     "csv",     "Asc",
    "Is",     "circle", "dot",      "key",    "keys",   "text",   "cell",     "state",   "input",   "request",
    "stage",  "index",  "menuOpen", "pick",   "chips",  "editing", "view",    "row",     "collapsed", "offset",
    "limit",  "generation", "action", "groups", "today", "values",
    "ssl", "host", "user", "auth", "ssh", "ssm", "tls", "env", "password", "sshSecret", "url", "connection",
    "localPort", "readOnly", "database", "force", "sessionId", "rules", "socket",
    "general", "appearance", "editor", "safety", "editorTextSize", "queryTimeoutSecs", "relockMinutes",
    "customThemes", "connection", "ids", "slot", "mode", "definition", "light", "dark", "surface", "command",
    "chord", "sidebarWidth", "panelPlace", "dryRun", "trust", "namespace", "version",
    "draftId", "mapping", "level", "answer", "resultId", "sslTouched", "portText", "searchId", "maxTables", "includeViews", "queryOnly", "expectedUser", "dest", "types", "encoding", "header", "nullText", "unescapeBackslash", "emptyIsNull", "autoLegacy", "rowCap", "charCap", "confirm", "draft", "activeConnectionId", "neutralizeFormulas",
};

// String values: words that the choice types accept, near misses such as "Asc", and texts that
// need care in JSON, with a control character, a quote, a backslash, a newline or a two-byte UTF-8
// letter. "\x01" and "any" are separate literals because a hex escape takes every hex digit after
// it; written together, the `a` would become part of the escape. The size and the 256-entry limit
// follow the same rules as the keys.
inline constexpr std::array<std::string_view, 78> kRandomStrings = {
    "down", "right", "bottom",
    "addColumn", "foreignKey", "dropTable", "drop", "definition", "view",
    "all", "current", "asc", "desc", "tsv", "markdown", "postgres",
    "Asc", "Desc", "Is", "IsNull", "contains", "circle", "square", "dot", "sql", "csv",
    "public", "\x01" "any", "", "x\"y\\z\n", "7", "kind", "conn", "t\xC3\xA9", "value",
    "blur", "edit", "pick", "column", "operator", "default", "null", "any",
    "set", "keep", "fromUrl", "agent", "key", "password", "dev", "prod", "off", "require", "verifyFull", "blue",
    "never",
    "right", "bottom", "query", "savedQuery", "others", "design", "he", "mine", "theirs",
    "filtered", "selected", "json", "existing", "new", "append", "upsert", "source", "utf8", "latin1", "readOnly", "allow", "dismiss",
};

// Numbers kept as text, so the list can hold values that no built-in integer type fits, such as
// 18446744073709551616. Many sit on or just past a type's edge: 255, 65536, 4294967296 and both
// ends of the 64-bit ranges. 1e39 is too large for a float and 1e-400 too small for a double. 1.0,
// 1.50, 1e3 and -0 test the spelling of a number rather than its size.
inline constexpr std::array<std::string_view, 24> kRandomNumbers = {
    "0",    "1",   "2",    "3",     "7",      "-1",    "1.5",    "1.0",  "1.50",  "1e3",   "1e39", "-1e39",
    "65536", "255", "-128", "128",  "18446744073709551615", "18446744073709551616", "-9223372036854775808",
    "-9223372036854775809", "0.1", "-0", "1e-400", "4294967296",
};

// Builds one value by recursion, using a byte for the kind and then more bytes for its content.
// Bytes 4, 2, 1, 1, 2, 4 give `[true,7]`: 4 picks an array, 2 its length, 1 and 1 a boolean that
// is true, 2 a number and 4 the fifth entry of the number pool. When the bytes run out each
// further draw is 0, which means null, so the value always gets finished.
inline base::json::Value random_value(ByteSource& in, int depth = 0) {
  namespace json = base::json;
  // From depth 4 on only the four scalar kinds can be drawn. This bounds the recursion whatever
  // the bytes say: at most four containers nest, each with up to five entries.
  const std::size_t kind = in.below(depth >= 4 ? 4 : 6);
  switch (kind) {
    case 0:
      return json::Value();
    case 1:
      return json::Value(in.below(2) == 1);
    case 2:
      // The result of `number` is used without a check, so every entry in the pool must be a valid
      // JSON number.
      return *json::Value::number(kRandomNumbers[in.below(kRandomNumbers.size())]);
    case 3:
      return json::Value(kRandomStrings[in.below(kRandomStrings.size())]);
    case 4: {
      json::Array array;
      // The length, 0 to 5, is drawn once before the first element, and the loop then counts it
      // down. Each element uses as many bytes as it needs, so a change to one early byte can
      // reshape everything after it.
      for (std::size_t n = in.below(6); n > 0; --n) array.push_back(random_value(in, depth + 1));
      return json::Value(std::move(array));
    }
    // Stands for kind 5. Being the default, it also means that every path through the switch
    // returns a value.
    default: {
      json::Object object;
      // Up to five members, each with a key from the pool and a value one level deeper. The keys
      // are drawn independently, so the same one may come up more than once.
      for (std::size_t n = in.below(6); n > 0; --n) {
        object.set(kRandomKeys[in.below(kRandomKeys.size())], random_value(in, depth + 1));
      }
      return json::Value(std::move(object));
    }
  }
}

// Empty when both modes agree on `input`, else what differed.
// The settings patch is the engine's record, which has no equality: two
// patches are the same when they write the same stored patch.
struct SameRecord {
  // The general case needs `==` on T. Lists and optionals come here too and compare through their
  // elements.
  template <class T>
  bool operator()(const T& a, const T& b) const {
    return a == b;
  }
  // For a settings patch this overload and the template fit equally well, and the language then
  // prefers the one that isn't a template. The `==` above is therefore never compiled for that
  // type. A list or an optional of patches would still go to the template.
  bool operator()(const engine::SettingsPatchDto& a, const engine::SettingsPatchDto& b) const {
    return base::json::to_string(engine::settings_patch_to_json(a)) ==
           base::json::to_string(engine::settings_patch_to_json(b));
  }
};

// Reads the input as T twice, without and with path recording, and compares in a fixed order:
// accepted or refused first, then the records or the messages, and last the paths. T must be
// default-constructible, have a TypeOf entry and be comparable through SameRecord.
template <class T>
std::string modes_disagree(const base::json::Value& input, base::json::Route route) {
  // Each read gets its own copy, so whatever it does to the value can't reach the other read or
  // the caller's input.
  base::json::Value plain_input = input;
  base::json::Value path_input = input;
  // Both records start from the same default state, so a field that neither read touches can't
  // count as a difference.
  T plain{};
  T tracked{};
  // The flag chooses the mode: false reads plainly, true records the path. An empty result means
  // the read succeeded and filled the record. The record is passed by address beside the
  // operations for its type, so both must name the same T.
  const std::optional<Failure> a = read_root(TypeOf<T>::ops(), plain_input, false, &plain, route);
  // Uses the same operations and the same route as the first read, so the flag is the only setting
  // that differs.
  const std::optional<Failure> b = read_root(TypeOf<T>::ops(), path_input, true, &tracked, route);
  // Has to come first. Past this line both results hold a failure or neither does, so the later
  // checks can test `a` alone and still use `b`.
  if (a.has_value() != b.has_value()) return "one mode accepted what the other refused";
  // Both reads succeeded, so only the records are left to compare. They are compared in this case
  // alone, since a refused read may leave its record partly filled.
  if (!a) return SameRecord{}(plain, tracked) ? std::string() : "the modes built different records";
  // Both refused, and the reason must be the same text. The two messages are returned together so
  // that the report shows them side by side.
  if (a->message != b->message) return "messages differ: " + a->message + " / " + b->message;
  // Only the tracked read may carry a path. The reverse isn't checked: an empty path in `b` is
  // allowed, as some refusals have no place to name.
  if (!a->path.empty()) return "the plain mode recorded a path";
  // Any method name would do here; it only completes the sentence built from the path.
  const std::string text = bad_params_message("runQuery", b->path);
  // The text built from the path must not contain the reader's own message, such as "invalid
  // number". An empty reader message would also be reported, because searching for an empty string
  // succeeds at position 0.
  if (text.find(b->message) != std::string::npos) return "the path form repeats the reader message";
  return {};
}

// Hides the record type behind a plain function pointer, so instances of modes_disagree for
// unrelated types fit in one array.
struct RecordProbe {
  // A label for reports, pointing at a string literal that lasts as long as the program. It isn't
  // always the bare type name: a list is marked "list", and an optional goes by the name of its
  // inner type.
  std::string_view name;
  // Has the exact signature of modes_disagree. It returns an empty string when the two modes
  // agree.
  std::string (*check)(const base::json::Value& input, base::json::Route route);
};

// Every declared params record; later records add their line.
inline std::span<const RecordProbe> declared_records() {
  // Static because the function returns a view of it; an ordinary local array would be gone by
  // then. It is built once and its length comes from the list, so a new record needs just a line
  // here and its include. Entries wrapped in std::optional also cover null as an accepted input,
  // and the vector entries cover whole lists. Some types are checked both alone and as a field:
  // ObjectRefDto has its own line and is also read inside ObjectDefinitionParams.
  static const RecordProbe probes[] = {
      {"TableParams", &modes_disagree<TableParams>},
      {"FilterDto", &modes_disagree<FilterDto>},
      {"FilterDto list", &modes_disagree<std::vector<FilterDto>>},
      {"FilterOp", &modes_disagree<FilterOp>},
      {"TableRefDto", &modes_disagree<TableRefDto>},
      {"SortDto", &modes_disagree<SortDto>},
      {"SortDir", &modes_disagree<SortDir>},
      {"QueryDto", &modes_disagree<std::optional<QueryDto>>},
      {"ClearRelatedFilterParams", &modes_disagree<ClearRelatedFilterParams>},
      {"PageParams", &modes_disagree<PageParams>},
      {"TunnelControlParams", &modes_disagree<TunnelControlParams>},
      {"InsertCellDto", &modes_disagree<InsertCellDto>},
      {"StageCellRaw", &modes_disagree<StageCellRaw>},
      {"StageJsonParams", &modes_disagree<StageJsonParams>},
      {"KeyParams", &modes_disagree<KeyParams>},
      {"SetInsertCellParams", &modes_disagree<SetInsertCellParams>},
      {"InsertIdParams", &modes_disagree<InsertIdParams>},
      {"DeleteRowsParams", &modes_disagree<DeleteRowsParams>},
      {"DuplicateRowsParams", &modes_disagree<DuplicateRowsParams>},
      {"ChangesFormatDto", &modes_disagree<ChangesFormatDto>},
      {"CopyChangesParams", &modes_disagree<CopyChangesParams>},
      {"ConnParams", &modes_disagree<ConnParams>},
      {"CellParams", &modes_disagree<CellParams>},
      {"ReleaseViewParams", &modes_disagree<ReleaseViewParams>},
      {"ParseWhereParams", &modes_disagree<ParseWhereParams>},
      {"WhereToSqlParams", &modes_disagree<WhereToSqlParams>},
      {"ChipsToSqlParams", &modes_disagree<ChipsToSqlParams>},
      {"SqlToChipsParams", &modes_disagree<SqlToChipsParams>},
      {"SuggestStage", &modes_disagree<SuggestStage>},
      {"SuggestRequestDto", &modes_disagree<SuggestRequestDto>},
      {"SearchSuggestParams", &modes_disagree<SearchSuggestParams>},
      {"SearchPickDto", &modes_disagree<SearchPickDto>},
      {"SearchStateDto", &modes_disagree<SearchStateDto>},
      {"SearchInputDto", &modes_disagree<SearchInputDto>},
      {"SearchStepParams", &modes_disagree<SearchStepParams>},
      {"RowDetailParams", &modes_disagree<RowDetailParams>},
      {"TableReferencesParams", &modes_disagree<TableReferencesParams>},
      {"CheckRowJsonParams", &modes_disagree<CheckRowJsonParams>},
      {"ValueViewRaw", &modes_disagree<ValueViewRaw>},
      {"ValueImageRaw", &modes_disagree<ValueImageRaw>},
      {"FormatJsonParams", &modes_disagree<FormatJsonParams>},
      {"CancelParams", &modes_disagree<CancelParams>},
      {"TabSessionParams", &modes_disagree<TabSessionParams>},
      {"RunQueryParams", &modes_disagree<RunQueryParams>},
      {"TextRangeDto", &modes_disagree<std::optional<TextRangeDto>>},
      {"ResultRefParams", &modes_disagree<ResultRefParams>},
      {"ResultRowsParams", &modes_disagree<ResultRowsParams>},
      {"OpenResultTabParams", &modes_disagree<OpenResultTabParams>},
      {"ResultCellParams", &modes_disagree<ResultCellParams>},
      {"ExportResultParams", &modes_disagree<ExportResultParams>},
      {"CopyResultParams", &modes_disagree<CopyResultParams>},
      {"ResultRowRangeDto list", &modes_disagree<std::optional<std::vector<ResultRowRangeDto>>>},
      {"ResultSortDto", &modes_disagree<std::optional<ResultSortDto>>},
      {"ExportOptionsDto", &modes_disagree<std::optional<ExportOptionsDto>>},
      {"ReadSqlFileParams", &modes_disagree<ReadSqlFileParams>},
      {"WriteSqlFileParams", &modes_disagree<WriteSqlFileParams>},
      {"CompleteParams", &modes_disagree<CompleteParams>},
      {"FormatSqlParams", &modes_disagree<FormatSqlParams>},
      {"UpdateQueryParams", &modes_disagree<UpdateQueryParams>},
      {"HistoryParams", &modes_disagree<HistoryParams>},
      {"SaveQueryParams", &modes_disagree<SaveQueryParams>},
      {"SaveTabQueryParams", &modes_disagree<SaveTabQueryParams>},
      {"DeleteSavedQueryParams", &modes_disagree<DeleteSavedQueryParams>},
      {"RunScope", &modes_disagree<RunScope>},
      {"CopyFormat", &modes_disagree<CopyFormat>},
      {"EngineKind", &modes_disagree<core::EngineKind>},
      {"SpotlightMode", &modes_disagree<SpotlightMode>},
      {"PanelPlace", &modes_disagree<PanelPlace>},
      {"SidebarPanel", &modes_disagree<SidebarPanel>},
      {"ExplainParams", &modes_disagree<ExplainParams>},
      {"GenerateSqlParams", &modes_disagree<GenerateSqlParams>},
      {"StructureParams", &modes_disagree<StructureParams>},
      {"SchemaGraphParams", &modes_disagree<SchemaGraphParams>},
      {"DesignerOptionsParams", &modes_disagree<DesignerOptionsParams>},
      {"PlanSchemaParams", &modes_disagree<PlanSchemaParams>},
      {"SchemaChangeDto", &modes_disagree<SchemaChangeDto>},
      {"PlanColumnsParams", &modes_disagree<PlanColumnsParams>},
      {"ColumnInputDto list", &modes_disagree<std::vector<ColumnInputDto>>},
      {"ApplySchemaParams", &modes_disagree<ApplySchemaParams>},
      {"SchemaPlanParams", &modes_disagree<SchemaPlanParams>},
      {"ObjectRefDto", &modes_disagree<ObjectRefDto>},
      {"ObjectChangeDto", &modes_disagree<ObjectChangeDto>},
      {"ObjectDefinitionParams", &modes_disagree<ObjectDefinitionParams>},
      {"PlanObjectParams", &modes_disagree<PlanObjectParams>},
      {"ApplyObjectParams", &modes_disagree<ApplyObjectParams>},
      {"DiscardObjectPlanParams", &modes_disagree<DiscardObjectPlanParams>},
      {"NewObjectDraftParams", &modes_disagree<NewObjectDraftParams>},
      {"SslMode", &modes_disagree<core::SslMode>},
      {"EnvKind", &modes_disagree<std::optional<EnvKind>>},
      {"ColorName", &modes_disagree<std::optional<ColorName>>},
      {"TlsOptionsDto", &modes_disagree<TlsOptionsDto>},
      {"SsmSpecDto", &modes_disagree<std::optional<SsmSpecDto>>},
      {"SshAuthDto", &modes_disagree<SshAuthDto>},
      {"SshSpecDto", &modes_disagree<std::optional<SshSpecDto>>},
      {"ConnectionSpecDto", &modes_disagree<ConnectionSpecDto>},
      {"Strict", &modes_disagree<std::optional<Strict>>},
      {"DatabaseLabelDto list", &modes_disagree<std::vector<DatabaseLabelDto>>},
      {"ConnectionDraftDto", &modes_disagree<ConnectionDraftDto>},
      {"SaveConnectionParams", &modes_disagree<SaveConnectionParams>},
      {"TestConnectionParams", &modes_disagree<TestConnectionParams>},
      {"RemoveConnectionParams", &modes_disagree<RemoveConnectionParams>},
      {"MoveConnectionParams", &modes_disagree<MoveConnectionParams>},
      {"MoveToNewGroupParams", &modes_disagree<MoveToNewGroupParams>},
      {"RenameGroupParams", &modes_disagree<RenameGroupParams>},
      {"SetGroupColorRaw", &modes_disagree<SetGroupColorRaw>},
      {"DisconnectParams", &modes_disagree<DisconnectParams>},
      {"SwitchDatabaseParams", &modes_disagree<SwitchDatabaseParams>},
      {"UseDatabaseParams", &modes_disagree<UseDatabaseParams>},
      {"SwitchQueryDatabaseParams", &modes_disagree<SwitchQueryDatabaseParams>},
      {"SetDefaultDatabaseParams", &modes_disagree<SetDefaultDatabaseParams>},
      {"OpenDatabaseParams", &modes_disagree<OpenDatabaseParams>},
      {"SetDatabaseLabelRaw", &modes_disagree<SetDatabaseLabelRaw>},
      {"SetDatabaseLabelIdParams", &modes_disagree<SetDatabaseLabelIdParams>},
      {"SetDatabaseReadOnlyRaw", &modes_disagree<SetDatabaseReadOnlyRaw>},
      {"LabelRulesDto", &modes_disagree<LabelRulesDto>},
      {"SaveLabelParams", &modes_disagree<SaveLabelParams>},
      {"LabelIdParams", &modes_disagree<LabelIdParams>},
      {"ConnectionIdParams", &modes_disagree<ConnectionIdParams>},
      {"RestartConnectionParams", &modes_disagree<RestartConnectionParams>},
      {"ForgetHostKeyParams", &modes_disagree<ForgetHostKeyParams>},
      {"TrustHostKeyParams", &modes_disagree<TrustHostKeyParams>},
      {"AwsSignInParams", &modes_disagree<AwsSignInParams>},
      {"AwsWhoAmIParams", &modes_disagree<AwsWhoAmIParams>},
      {"AwsTerminateParams", &modes_disagree<AwsTerminateParams>},
      {"ParseConnectionUrlParams", &modes_disagree<ParseConnectionUrlParams>},
      {"DefaultReadOnlyParams", &modes_disagree<DefaultReadOnlyParams>},
      {"SetLayoutParams", &modes_disagree<SetLayoutParams>},
      {"SetWidthsParams", &modes_disagree<SetWidthsParams>},
      {"PanelPatchDto", &modes_disagree<PanelPatchDto>},
      {"StructureWidthDto", &modes_disagree<StructureWidthDto>},
      {"StructureViewDto", &modes_disagree<StructureViewDto>},
      {"ClassifyClipParams", &modes_disagree<ClassifyClipParams>},
      {"AggregateParams", &modes_disagree<AggregateParams>},
      {"CopyRowsParams", &modes_disagree<CopyRowsParams>},
      {"CopyCellParams", &modes_disagree<CopyCellParams>},
      {"PasteAnchorDto", &modes_disagree<PasteAnchorDto>},
      {"FillSourceDto", &modes_disagree<FillSourceDto>},
      {"PasteCellsParams", &modes_disagree<PasteCellsParams>},
      {"FillCellsParams", &modes_disagree<FillCellsParams>},
      {"PasteRowsParams", &modes_disagree<PasteRowsParams>},
      {"samples::Pair", &modes_disagree<samples::Pair>},
      {"samples::Presences", &modes_disagree<samples::Presences>},
      {"samples::Numbers", &modes_disagree<samples::Numbers>},
      {"samples::Shape", &modes_disagree<samples::Shape>},
      {"samples::Holder", &modes_disagree<samples::Holder>},
      {"samples::OnTable", &modes_disagree<samples::OnTable>},
      {"samples::WithShape", &modes_disagree<samples::WithShape>},
      {"OpenTableTabParams", &modes_disagree<OpenTableTabParams>},
      {"OpenRelatedTabParams", &modes_disagree<OpenRelatedTabParams>},
      {"OpenTabParams", &modes_disagree<OpenTabParams>},
      {"NewTabDto", &modes_disagree<NewTabDto>},
      {"TabIdParams", &modes_disagree<TabIdParams>},
      {"CloseTabsParams", &modes_disagree<CloseTabsParams>},
      {"CloseScopeDto", &modes_disagree<std::optional<CloseScopeDto>>},
      {"MoveTabsParams", &modes_disagree<MoveTabsParams>},
      {"SetTableModeParams", &modes_disagree<SetTableModeParams>},
      {"TableMode", &modes_disagree<TableMode>},
      {"GetThemeParams", &modes_disagree<GetThemeParams>},
      {"SpotlightParams", &modes_disagree<SpotlightParams>},
      {"SettingsPatchDto", &modes_disagree<engine::SettingsPatchDto>},
      {"PrefsPatchDto", &modes_disagree<PrefsPatchDto>},
      {"ThemeDefinitionDto", &modes_disagree<ThemeDefinitionDto>},
      {"ThemeTokensDto", &modes_disagree<ThemeTokensDto>},
      {"PreviewThemeParams", &modes_disagree<PreviewThemeParams>},
      {"ReadThemeFileParams", &modes_disagree<ReadThemeFileParams>},
      {"WriteThemeFileParams", &modes_disagree<WriteThemeFileParams>},
      {"SearchThemeGalleryParams", &modes_disagree<SearchThemeGalleryParams>},
      {"SetKeyBindingParams", &modes_disagree<SetKeyBindingParams>},
      {"ResetKeyBindingParams", &modes_disagree<ResetKeyBindingParams>},
      {"FileFormatDto", &modes_disagree<FileFormatDto>},
      {"ExportScopeDto", &modes_disagree<ExportScopeDto>},
      {"TableExportOptionsDto", &modes_disagree<std::optional<TableExportOptionsDto>>},
      {"TableExportSpecDto", &modes_disagree<TableExportSpecDto>},
      {"ExportStartParams", &modes_disagree<ExportStartParams>},
      {"ImportTargetDto", &modes_disagree<ImportTargetDto>},
      {"ImportModeDto", &modes_disagree<std::optional<ImportModeDto>>},
      {"MappingDto list", &modes_disagree<std::optional<std::vector<MappingDto>>>},
      {"ImportEncoding", &modes_disagree<ImportEncoding>},
      {"ImportOptionsRaw", &modes_disagree<std::optional<ImportOptionsRaw>>},
      {"ImportParseParams", &modes_disagree<ImportParseParams>},
      {"ImportMappingParams", &modes_disagree<ImportMappingParams>},
      {"ImportDraftParams", &modes_disagree<ImportDraftParams>},
      {"BackupInfoParams", &modes_disagree<BackupInfoParams>},
      {"RestorePromptParams", &modes_disagree<RestorePromptParams>},
      {"BackupStartParams", &modes_disagree<BackupStartParams>},
      {"RestoreStartParams", &modes_disagree<RestoreStartParams>},
      {"ToolConnParams", &modes_disagree<ToolConnParams>},
      {"KillProcessParams", &modes_disagree<KillProcessParams>},
      {"DbSearchStartParams", &modes_disagree<DbSearchStartParams>},
      {"DbSearchStateParams", &modes_disagree<DbSearchStateParams>},
      {"SuggestDraftParams", &modes_disagree<SuggestDraftParams>},
      {"SavedQueryTargetParams", &modes_disagree<SavedQueryTargetParams>},
      {"AgentAccessLevel", &modes_disagree<AgentAccessLevel>},
      {"ApprovalAnswer", &modes_disagree<ApprovalAnswer>},
      {"SetAgentAccessParams", &modes_disagree<SetAgentAccessParams>},
      {"AnswerApprovalParams", &modes_disagree<AnswerApprovalParams>},
      {"ApprovalEstimateParams", &modes_disagree<ApprovalEstimateParams>},
      {"AgentActivityParams", &modes_disagree<AgentActivityParams>},
      {"OpenAgentResultParams", &modes_disagree<OpenAgentResultParams>},
      {"ImportableConnectionsParams", &modes_disagree<ImportableConnectionsParams>},
      {"ImportItemDto", &modes_disagree<ImportItemDto>},
      {"ImportConnectionsParams", &modes_disagree<ImportConnectionsParams>},
      {"TunnelImportParams", &modes_disagree<TunnelImportParams>},
      {"ConnectParams", &modes_disagree<ConnectParams>},
      {"ListTablesParams", &modes_disagree<ListTablesParams>},
      {"OpenTableParams", &modes_disagree<OpenTableParams>},
      {"ClashPick", &modes_disagree<ClashPick>},
      {"ResolveClashParams", &modes_disagree<ResolveClashParams>},
      {"CountParams", &modes_disagree<CountParams>},
      {"DistinctParams", &modes_disagree<DistinctParams>},
      {"SetConnectionColorRaw", &modes_disagree<SetConnectionColorRaw>},
      {"ToggleGroupFavoriteParams", &modes_disagree<ToggleGroupFavoriteParams>},
      {"SetDatabaseHiddenParams", &modes_disagree<SetDatabaseHiddenParams>},
      {"InstallThemeExtensionParams", &modes_disagree<InstallThemeExtensionParams>},
  };
  // The array converts to a span that carries its length. The view stays valid for the rest of the
  // program, and callers can't change the entries through it.
  return probes;
}

}  // namespace vesk::server::params::testing
