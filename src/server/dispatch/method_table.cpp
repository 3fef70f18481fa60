/*
 * Keeps one constant table that tells, for a method, whether its request carries params and which
 * record they are read into. `method_row` is the way in: its first call has `build_rows` fill the
 * array, and later calls are plain lookups by `method_index`. Rows are found by position, not by
 * search, so they must stand in method order, which an assert checks while the table is built. A
 * row holds no decoding code, just a pointer to the holder of a record type, so the type named
 * here has to be the one the method's handler later asks the request for.
 */
#include "server/dispatch/method_table.h"

#include <array>
#include <cassert>

#include "base/json/value.h"
#include "engine/store/settings_patch.h"
#include "server/dispatch/decoder_params.h"
#include "server/params/agent_control_params.h"
#include "server/params/backup_params.h"
#include "server/params/cancel_params.h"
#include "server/params/connection_import_params.h"
#include "server/params/import_params.h"
#include "server/params/server_tool_params.h"
#include "server/params/suggest_draft_params.h"
#include "server/params/table_export_params.h"
#include "server/params/cell_and_filter_params.h"
#include "server/params/cell_staging_params.h"
#include "server/params/clipboard_check_params.h"
#include "server/params/connection_draft_dto.h"
#include "server/params/connection_group_params.h"
#include "server/params/connection_tool_params.h"
#include "server/params/copy_params.h"
#include "server/params/database_params.h"
#include "server/params/designer_params.h"
#include "server/params/grid_layout_params.h"
#include "server/params/key_binding_params.h"
#include "server/params/label_params.h"
#include "server/params/object_params.h"
#include "server/params/open_tab_params.h"
#include "server/params/page_params.h"
#include "server/params/panel_patch_dto.h"
#include "server/params/paste_and_fill_params.h"
#include "server/params/prefs_patch_dto.h"
#include "server/params/query_dto.h"
#include "server/params/record_types.h"
#include "server/params/result_params.h"
#include "server/params/row_operation_params.h"
#include "server/params/run_query_params.h"
#include "server/params/saved_query_params.h"
#include "server/params/search_step_params.h"
#include "server/params/search_suggest_params.h"
#include "server/params/settings_patch_params.h"
#include "server/params/sql_text_params.h"
#include "server/params/structure_view_dto.h"
#include "server/params/tab_action_params.h"
#include "server/params/tab_session_params.h"
#include "server/params/table_params.h"
#include "server/params/test_connection_params.h"
#include "server/params/theme_params.h"
#include "server/params/tunnel_control_params.h"
#include "server/params/value_view_params.h"
#include "server/params/workspace_lookup_params.h"

namespace vesk::server {

namespace {

using namespace params;

// Leaves the row's defaults in place: `Params::None` and a null `record`. The two go together, so
// whoever reads a row must look at `params` before following `record`.
MethodRow none(Method method) { return MethodRow{method}; }

// `T` cannot be deduced from the argument, so each row spells it out, and the compiler cannot tell
// whether it is the right record for the method. It has to match the type the handler takes out
// with `request.params<T>()`: `listObjects` has `ToolConnParams` here, and `object_method` asks
// for `ToolConnParams`. Change both together.
template <class T>
MethodRow record(Method method) {
  // The row keeps a bare pointer and owns nothing. The table lives until the program ends, so the
  // holder that `holder_of<T>()` refers to must live as long; it cannot be a temporary or a local
  // of that function.
  return MethodRow{method, MethodRow::Params::Record, &holder_of<T>()};
}

// Stores the same pointer as `record<T>` would; the tag alone tells the decoder that null or a
// missing params value stands for {}. `T` must therefore be readable from an empty object: a
// required field in it would turn the permitted null into a bad read. `importableConnections` is
// the one row built this way.
template <class T>
MethodRow record_null_as_empty(Method method) {
  return MethodRow{method, MethodRow::Params::NullAsEmpty, &holder_of<T>()};
}

using Rows = std::array<MethodRow, method_count>;

// The array has `method_count` slots whatever the list holds. One row too many does not compile,
// but one too few does: the slots left at the end are filled with a zero `Method`, `Params::None`
// and a null record. The order check below is what notices that, since one method cannot match two
// slots.
Rows build_rows() {
  // A new method's row goes at the method's own position in the order, not at the end or beside
  // its relatives; that is why `savedQueryTarget` stands far from `savedQueries`. Some records
  // serve several methods: a field added to `DisconnectParams` changes what `disconnect`,
  // `reconnectAfterEdit` and `closeDatabase` all read. Unqualified record names come from `params`
  // through the using directive above; `SettingsPatchDto` belongs to `engine` and needs its
  // prefix.
  Rows rows = {
    none(Method::listConnections),
    none(Method::tunnelSnapshot),
    record<TunnelImportParams>(Method::importTunnels),
    record<TunnelControlParams>(Method::controlTunnel),
    record<ConnectParams>(Method::connect),
    record<ListTablesParams>(Method::listTables),
    record<OpenTableParams>(Method::openTable),
    record<PageParams>(Method::page),
    record<TableParams>(Method::getChanges),
    record<TableParams>(Method::refresh),
    record<TableParams>(Method::forgetTable),
    record<StageCellRaw>(Method::stageCell),
    record<StageJsonParams>(Method::stageJson),
    record<KeyParams>(Method::discardRow),
    record<TableParams>(Method::addInsert),
    record<SetInsertCellParams>(Method::setInsertCell),
    record<InsertIdParams>(Method::dropInsert),
    record<DeleteRowsParams>(Method::deleteRows),
    record<DuplicateRowsParams>(Method::duplicateRows),
    record<KeyParams>(Method::keepRow),
    record<TableParams>(Method::undo),
    record<TableParams>(Method::redo),
    record<TableParams>(Method::discardAll),
    record<TableParams>(Method::reviewSql),
    record<CopyChangesParams>(Method::copyChanges),
    record<ResolveClashParams>(Method::resolveClash),
    record<TableParams>(Method::save),
    record<ConnParams>(Method::unlock),
    record<ConnParams>(Method::lock),
    record<CountParams>(Method::count),
    record<DistinctParams>(Method::distinct),
    record<CellParams>(Method::cell),
    record<ReleaseViewParams>(Method::releaseView),
    record<ParseWhereParams>(Method::parseWhere),
    record<WhereToSqlParams>(Method::whereToSql),
    record<ChipsToSqlParams>(Method::chipsToSql),
    record<SqlToChipsParams>(Method::sqlToChips),
    record<SearchSuggestParams>(Method::searchSuggest),
    record<SearchStepParams>(Method::searchStep),
    record<TableParams>(Method::getView),
    record<SetLayoutParams>(Method::setLayout),
    record<SetWidthsParams>(Method::setWidths),
    none(Method::getPanelPrefs),
    record<PanelPatchDto>(Method::patchPanelPrefs),
    none(Method::getCopySettings),
    none(Method::getStructureView),
    record<StructureViewDto>(Method::setStructureView),
    record<RowDetailParams>(Method::rowDetail),
    record<TableReferencesParams>(Method::tableReferences),
    record<CheckRowJsonParams>(Method::checkRowJson),
    record<ValueViewRaw>(Method::valueView),
    record<ValueImageRaw>(Method::valueImage),
    record<FormatJsonParams>(Method::formatJson),
    record<CopyRowsParams>(Method::copyRows),
    record<CopyCellParams>(Method::copyCell),
    record<PasteCellsParams>(Method::pasteCells),
    record<FillCellsParams>(Method::fillCells),
    record<PasteRowsParams>(Method::pasteRows),
    record<ClassifyClipParams>(Method::classifyClip),
    record<TableParams>(Method::reviewItems),
    record<AggregateParams>(Method::aggregate),
    record<SaveConnectionParams>(Method::saveConnection),
    record<RemoveConnectionParams>(Method::removeConnection),
    record<MoveConnectionParams>(Method::moveConnection),
    record<MoveToNewGroupParams>(Method::moveToNewGroup),
    record<RenameGroupParams>(Method::renameGroup),
    record<SetGroupColorRaw>(Method::setGroupColor),
    record<SetConnectionColorRaw>(Method::setConnectionColor),
    record<ToggleGroupFavoriteParams>(Method::toggleGroupFavorite),
    none(Method::groups),
    record<TestConnectionParams>(Method::testConnection),
    record<DisconnectParams>(Method::disconnect),
    record<DisconnectParams>(Method::reconnectAfterEdit),
    record<SwitchDatabaseParams>(Method::switchDatabase),
    record<UseDatabaseParams>(Method::useDatabase),
    record<SwitchQueryDatabaseParams>(Method::switchQueryDatabase),
    record<SetDefaultDatabaseParams>(Method::setDefaultDatabase),
    record<OpenDatabaseParams>(Method::openDatabase),
    record<DisconnectParams>(Method::closeDatabase),
    record<SetDatabaseLabelRaw>(Method::setDatabaseLabel),
    none(Method::labels),
    record<SaveLabelParams>(Method::saveLabel),
    record<LabelIdParams>(Method::deleteLabel),
    record<SetDatabaseLabelIdParams>(Method::setDatabaseLabelId),
    record<SetDatabaseReadOnlyRaw>(Method::setDatabaseReadOnly),
    record<SetDatabaseHiddenParams>(Method::setDatabaseHidden),
    record<ConnectionIdParams>(Method::refreshTables),
    record<ForgetHostKeyParams>(Method::forgetHostKey),
    record<TrustHostKeyParams>(Method::trustHostKey),
    none(Method::sshConfigHosts),
    none(Method::awsTools),
    none(Method::awsProfiles),
    none(Method::awsSessions),
    record<AwsTerminateParams>(Method::awsTerminateSession),
    record<AwsSignInParams>(Method::awsSignIn),
    record<AwsWhoAmIParams>(Method::awsWhoAmI),
    record<RestartConnectionParams>(Method::restartConnection),
    record<ParseConnectionUrlParams>(Method::parseConnectionUrl),
    record<ConnectionIdParams>(Method::copyConnectionUrl),
    none(Method::damagedConnections),
    none(Method::unsavedReport),
    record<DefaultReadOnlyParams>(Method::defaultReadOnly),
    none(Method::getWorkspace),
    record<OpenTableTabParams>(Method::openTableTab),
    record<OpenRelatedTabParams>(Method::openRelatedTab),
    record<OpenTabParams>(Method::openTab),
    record<TabIdParams>(Method::activateTab),
    record<CloseTabsParams>(Method::closeTabs),
    record<MoveTabsParams>(Method::moveTabs),
    record<TabIdParams>(Method::pinTab),
    record<TabIdParams>(Method::keepOpen),
    none(Method::reopenClosed),
    none(Method::navBack),
    none(Method::navForward),
    record<SetTableModeParams>(Method::setTableMode),
    none(Method::getSettings),
    record<engine::SettingsPatchDto>(Method::patchSettings),
    none(Method::getPrefs),
    none(Method::getLastSession),
    record<PrefsPatchDto>(Method::patchPrefs),
    record<GetThemeParams>(Method::getTheme),
    record<SpotlightParams>(Method::spotlight),
    none(Method::listCommands),
    none(Method::listJobs),
    record<CancelParams>(Method::cancel),
    record<RunQueryParams>(Method::runQuery),
    record<TabSessionParams>(Method::beginTx),
    record<TabSessionParams>(Method::commit),
    record<TabSessionParams>(Method::rollback),
    record<TabSessionParams>(Method::closeSession),
    record<TabSessionParams>(Method::transactionState),
    record<TabSessionParams>(Method::stopRun),
    record<TabSessionParams>(Method::runState),
    record<ResultRowsParams>(Method::resultRows),
    record<ResultRefParams>(Method::resultEdit),
    record<ResultCellParams>(Method::resultCell),
    record<OpenResultTabParams>(Method::openResultTab),
    record<ResultRefParams>(Method::fetchMore),
    record<ResultRefParams>(Method::countAll),
    record<ExportResultParams>(Method::exportResult),
    record<CopyResultParams>(Method::copyResult),
    record<ReadSqlFileParams>(Method::readSqlFile),
    record<WriteSqlFileParams>(Method::writeSqlFile),
    record<CompleteParams>(Method::complete),
    record<FormatSqlParams>(Method::formatSql),
    record<HistoryParams>(Method::history),
    none(Method::clearHistory),
    none(Method::savedQueries),
    record<SaveQueryParams>(Method::saveQuery),
    record<SaveTabQueryParams>(Method::saveTabQuery),
    record<DeleteSavedQueryParams>(Method::deleteSavedQuery),
    record<UpdateQueryParams>(Method::updateQuery),
    record<ExplainParams>(Method::explain),
    record<StructureParams>(Method::structure),
    record<GenerateSqlParams>(Method::generateSql),
    record<SchemaGraphParams>(Method::schemaGraph),
    record<DesignerOptionsParams>(Method::designerOptions),
    record<PlanSchemaParams>(Method::planSchema),
    record<PlanColumnsParams>(Method::planColumns),
    record<ApplySchemaParams>(Method::applySchema),
    record<SchemaPlanParams>(Method::discardSchemaPlan),
    record<ImportParseParams>(Method::importParse),
    record<ImportMappingParams>(Method::importMapping),
    record<ImportDraftParams>(Method::importValidate),
    record<ImportDraftParams>(Method::importStart),
    record<ImportDraftParams>(Method::importDiscard),
    record<ExportStartParams>(Method::exportStart),
    record<BackupInfoParams>(Method::backupInfo),
    record<RestorePromptParams>(Method::restorePrompt),
    record<BackupStartParams>(Method::backupStart),
    record<RestoreStartParams>(Method::restoreStart),
    record<ToolConnParams>(Method::processes),
    record<ToolConnParams>(Method::roles),
    record<ToolConnParams>(Method::serverStats),
    record<ToolConnParams>(Method::databases),
    record<KillProcessParams>(Method::killProcess),
    record<DbSearchStartParams>(Method::searchStart),
    record<DbSearchStateParams>(Method::searchState),
    record<CancelParams>(Method::searchCancel),
    record<ToolConnParams>(Method::listObjects),
    record<ObjectDefinitionParams>(Method::objectDefinition),
    record<NewObjectDraftParams>(Method::newObjectDraft),
    record<PlanObjectParams>(Method::planObject),
    record<ApplyObjectParams>(Method::applyObject),
    record<DiscardObjectPlanParams>(Method::discardObjectPlan),
    none(Method::themes),
    record<SuggestDraftParams>(Method::suggestDraft),
    record<ClearRelatedFilterParams>(Method::clearRelatedFilter),
    record<SavedQueryTargetParams>(Method::savedQueryTarget),
    none(Method::keyBindings),
    record<SetKeyBindingParams>(Method::setKeyBinding),
    record<ResetKeyBindingParams>(Method::resetKeyBinding),
    none(Method::resetKeyBindings),
    record<PreviewThemeParams>(Method::previewTheme),
    record<ReadThemeFileParams>(Method::readThemeFile),
    record<WriteThemeFileParams>(Method::writeThemeFile),
    record<SearchThemeGalleryParams>(Method::searchThemeGallery),
    record<InstallThemeExtensionParams>(Method::installThemeExtension),
    record_null_as_empty<ImportableConnectionsParams>(Method::importableConnections),
    record<ImportConnectionsParams>(Method::importConnections),
    none(Method::openDemo),
    none(Method::agentAccess),
    record<SetAgentAccessParams>(Method::setAgentAccess),
    none(Method::pendingApprovals),
    record<AnswerApprovalParams>(Method::answerApproval),
    record<ApprovalEstimateParams>(Method::approvalEstimate),
    record<AgentActivityParams>(Method::agentActivity),
    none(Method::clearAgentActivity),
    record<OpenAgentResultParams>(Method::openAgentResult),
    none(Method::agentSessions),
  };
  // Checks that each row sits at its own method's index. If the rows of `importTunnels` (index 2)
  // and `controlTunnel` (index 3) were swapped, the check would fail at i = 2, where
  // `method_index` gives 3; without it, `controlTunnel` would be read into `TunnelImportParams`. A
  // row left out in the middle shifts the later ones and fails at the gap. The string is always
  // true and is there to show up in the failure message. With `NDEBUG` defined the assert vanishes
  // and the loop checks nothing, so run a build with asserts after editing the list.
  for (std::size_t i = 0; i < rows.size(); ++i) assert(method_index(rows[i].method) == i && "rows in method order");
  return rows;
}

}  // namespace

// The reference points into the static table, so it stays valid for the rest of the program and
// callers may keep it without copying the row. The row is const and shared by all callers.
// `method` must be one of the declared methods, since there is no "not found" answer.
const MethodRow& method_row(Method method) {
  // Built on the first call and then kept. The language makes this initialisation happen once even
  // when several threads arrive together: the others wait until the table is complete, so no
  // caller sees a half-filled one. After that the rows are only read and need no lock.
  static const Rows rows = build_rows();
  // `operator[]` does not check its index, so this relies on `method_index` staying below
  // `method_count` and on the row order checked in `build_rows`.
  return rows[method_index(method)];
}

}  // namespace vesk::server
