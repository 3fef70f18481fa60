/*
 * Expands one X-macro list four times, into the Method enum, its count, the name array and the
 * family array. An entry's position is therefore its Method value and its index in both arrays,
 * from listConnections at 0 to agentSessions at 209. method_index turns a Method into that
 * position, method_name and family_of read the arrays with it, and find_method goes the other way,
 * from a name to its Method. Because the lookups are constexpr, they can also be used at compile
 * time.
 */
#pragma once
// The UI methods: their names in the order the front end and the back end
// agree on, and the family that answers each. A family is a contiguous run
// of that order, so routing a request is a range test on its method.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::server {

// Who answers a method: the dispatcher's own arms (the first four), or one
// of the six family handlers.
enum class MethodFamily : std::uint8_t {
  // Values 0 to 4, listConnections to connect.
  Connections,       // connections and tunnels
  // Values 5 to 60, the longest run with 56 methods.
  TableData,         // table grids
  // Values 61 to 101, saveConnection to defaultReadOnly.
  SavedConnections,  // saved connections, groups, labels, databases, host keys, AWS
  // Values 102 to 122, getWorkspace to listCommands.
  Workspace,         // tabs, settings, preferences, theme, palette
  // Values 123 to 151, listJobs to updateQuery. Besides runs and transactions it holds the methods
  // on held results, SQL files, history and saved queries; savedQueryTarget is the exception and
  // sits in Admin.
  Query,
  // Values 152 to 170, explain to restoreStart. importParse, importMapping, importValidate,
  // importStart and importDiscard belong here, not to Import.
  Tools,
  // Values 171 to 188, processes to savedQueryTarget. The themes method is here, while getTheme is
  // in Workspace and previewTheme in ShellExtras.
  Admin,
  // Values 189 to 197, the key binding methods followed by the theme file and gallery ones.
  ShellExtras,
  // Values 198 to 200: importableConnections, importConnections and openDemo.
  Import,
  // Values 201 to 209, agentAccess to agentSessions, the end of the order.
  Agent,
};

// X(method, family), in wire order.
#define VESK_UI_METHODS(X) \
  X(listConnections, Connections) \
  X(tunnelSnapshot, Connections) \
  X(importTunnels, Connections) \
  X(controlTunnel, Connections) \
  X(connect, Connections) \
  X(listTables, TableData) \
  X(openTable, TableData) \
  X(page, TableData) \
  X(getChanges, TableData) \
  X(refresh, TableData) \
  X(forgetTable, TableData) \
  X(stageCell, TableData) \
  X(stageJson, TableData) \
  X(discardRow, TableData) \
  X(addInsert, TableData) \
  X(setInsertCell, TableData) \
  X(dropInsert, TableData) \
  X(deleteRows, TableData) \
  X(duplicateRows, TableData) \
  X(keepRow, TableData) \
  X(undo, TableData) \
  X(redo, TableData) \
  X(discardAll, TableData) \
  X(reviewSql, TableData) \
  X(copyChanges, TableData) \
  X(resolveClash, TableData) \
  X(save, TableData) \
  X(unlock, TableData) \
  X(lock, TableData) \
  X(count, TableData) \
  X(distinct, TableData) \
  X(cell, TableData) \
  X(releaseView, TableData) \
  X(parseWhere, TableData) \
  X(whereToSql, TableData) \
  X(chipsToSql, TableData) \
  X(sqlToChips, TableData) \
  X(searchSuggest, TableData) \
  X(searchStep, TableData) \
  X(getView, TableData) \
  X(setLayout, TableData) \
  X(setWidths, TableData) \
  X(getPanelPrefs, TableData) \
  X(patchPanelPrefs, TableData) \
  X(getCopySettings, TableData) \
  X(getStructureView, TableData) \
  X(setStructureView, TableData) \
  X(rowDetail, TableData) \
  X(tableReferences, TableData) \
  X(checkRowJson, TableData) \
  X(valueView, TableData) \
  X(valueImage, TableData) \
  X(formatJson, TableData) \
  X(copyRows, TableData) \
  X(copyCell, TableData) \
  X(pasteCells, TableData) \
  X(fillCells, TableData) \
  X(pasteRows, TableData) \
  X(classifyClip, TableData) \
  X(reviewItems, TableData) \
  X(aggregate, TableData) \
  X(saveConnection, SavedConnections) \
  X(removeConnection, SavedConnections) \
  X(moveConnection, SavedConnections) \
  X(moveToNewGroup, SavedConnections) \
  X(renameGroup, SavedConnections) \
  X(setGroupColor, SavedConnections) \
  X(setConnectionColor, SavedConnections) \
  X(toggleGroupFavorite, SavedConnections) \
  X(groups, SavedConnections) \
  X(testConnection, SavedConnections) \
  X(disconnect, SavedConnections) \
  X(reconnectAfterEdit, SavedConnections) \
  X(switchDatabase, SavedConnections) \
  X(useDatabase, SavedConnections) \
  X(switchQueryDatabase, SavedConnections) \
  X(setDefaultDatabase, SavedConnections) \
  X(openDatabase, SavedConnections) \
  X(closeDatabase, SavedConnections) \
  X(setDatabaseLabel, SavedConnections) \
  X(labels, SavedConnections) \
  X(saveLabel, SavedConnections) \
  X(deleteLabel, SavedConnections) \
  X(setDatabaseLabelId, SavedConnections) \
  X(setDatabaseReadOnly, SavedConnections) \
  X(setDatabaseHidden, SavedConnections) \
  X(refreshTables, SavedConnections) \
  X(forgetHostKey, SavedConnections) \
  X(trustHostKey, SavedConnections) \
  X(sshConfigHosts, SavedConnections) \
  X(awsTools, SavedConnections) \
  X(awsProfiles, SavedConnections) \
  X(awsSessions, SavedConnections) \
  X(awsTerminateSession, SavedConnections) \
  X(awsSignIn, SavedConnections) \
  X(awsWhoAmI, SavedConnections) \
  X(restartConnection, SavedConnections) \
  X(parseConnectionUrl, SavedConnections) \
  X(copyConnectionUrl, SavedConnections) \
  X(damagedConnections, SavedConnections) \
  X(unsavedReport, SavedConnections) \
  X(defaultReadOnly, SavedConnections) \
  X(getWorkspace, Workspace) \
  X(openTableTab, Workspace) \
  X(openRelatedTab, Workspace) \
  X(openTab, Workspace) \
  X(activateTab, Workspace) \
  X(closeTabs, Workspace) \
  X(moveTabs, Workspace) \
  X(pinTab, Workspace) \
  X(keepOpen, Workspace) \
  X(reopenClosed, Workspace) \
  X(navBack, Workspace) \
  X(navForward, Workspace) \
  X(setTableMode, Workspace) \
  X(getSettings, Workspace) \
  X(patchSettings, Workspace) \
  X(getPrefs, Workspace) \
  X(getLastSession, Workspace) \
  X(patchPrefs, Workspace) \
  X(getTheme, Workspace) \
  X(spotlight, Workspace) \
  X(listCommands, Workspace) \
  X(listJobs, Query) \
  X(cancel, Query) \
  X(runQuery, Query) \
  X(beginTx, Query) \
  X(commit, Query) \
  X(rollback, Query) \
  X(closeSession, Query) \
  X(transactionState, Query) \
  X(stopRun, Query) \
  X(runState, Query) \
  X(resultRows, Query) \
  X(resultEdit, Query) \
  X(resultCell, Query) \
  X(openResultTab, Query) \
  X(fetchMore, Query) \
  X(countAll, Query) \
  X(exportResult, Query) \
  X(copyResult, Query) \
  X(readSqlFile, Query) \
  X(writeSqlFile, Query) \
  X(complete, Query) \
  X(formatSql, Query) \
  X(history, Query) \
  X(clearHistory, Query) \
  X(savedQueries, Query) \
  X(saveQuery, Query) \
  X(saveTabQuery, Query) \
  X(deleteSavedQuery, Query) \
  X(updateQuery, Query) \
  X(explain, Tools) \
  X(structure, Tools) \
  X(generateSql, Tools) \
  X(schemaGraph, Tools) \
  X(designerOptions, Tools) \
  X(planSchema, Tools) \
  X(planColumns, Tools) \
  X(applySchema, Tools) \
  X(discardSchemaPlan, Tools) \
  X(importParse, Tools) \
  X(importMapping, Tools) \
  X(importValidate, Tools) \
  X(importStart, Tools) \
  X(importDiscard, Tools) \
  X(exportStart, Tools) \
  X(backupInfo, Tools) \
  X(restorePrompt, Tools) \
  X(backupStart, Tools) \
  X(restoreStart, Tools) \
  X(processes, Admin) \
  X(roles, Admin) \
  X(serverStats, Admin) \
  X(databases, Admin) \
  X(killProcess, Admin) \
  X(searchStart, Admin) \
  X(searchState, Admin) \
  X(searchCancel, Admin) \
  X(listObjects, Admin) \
  X(objectDefinition, Admin) \
  X(newObjectDraft, Admin) \
  X(planObject, Admin) \
  X(applyObject, Admin) \
  X(discardObjectPlan, Admin) \
  X(themes, Admin) \
  X(suggestDraft, Admin) \
  X(clearRelatedFilter, Admin) \
  X(savedQueryTarget, Admin) \
  X(keyBindings, ShellExtras) \
  X(setKeyBinding, ShellExtras) \
  X(resetKeyBinding, ShellExtras) \
  X(resetKeyBindings, ShellExtras) \
  X(previewTheme, ShellExtras) \
  X(readThemeFile, ShellExtras) \
  X(writeThemeFile, ShellExtras) \
  X(searchThemeGallery, ShellExtras) \
  X(installThemeExtension, ShellExtras) \
  X(importableConnections, Import) \
  X(importConnections, Import) \
  X(openDemo, Import) \
  X(agentAccess, Agent) \
  X(setAgentAccess, Agent) \
  X(pendingApprovals, Agent) \
  X(answerApproval, Agent) \
  X(approvalEstimate, Agent) \
  X(agentActivity, Agent) \
  X(clearAgentActivity, Agent) \
  X(openAgentResult, Agent) \
  X(agentSessions, Agent)

// Values follow the list from 0 without gaps, so inserting an entry shifts all later ones: a new
// entry right after connect would take 5 and move listTables to 6. The 210 values fit in one byte,
// and the name table in method.cpp, which stores the value plus one in a byte, asserts that the
// count stays below 255.
enum class Method : std::uint8_t {
// The list passes two arguments to whatever macro it is given, so family has to be accepted here
// even though it is not used.
#define VESK_METHOD_ENUMERATOR(name, family) name,
  VESK_UI_METHODS(VESK_METHOD_ENUMERATOR)
#undef VESK_METHOD_ENUMERATOR
};

// Each entry adds +1 to the leading 0, which gives 210. method.cpp asserts that number, so adding
// or removing an entry means changing the assertion as well.
inline constexpr std::size_t method_count = 0
#define VESK_METHOD_COUNT(name, family) +1
    VESK_UI_METHODS(VESK_METHOD_COUNT)
#undef VESK_METHOD_COUNT
    ;

// Each name is the enumerator's own spelling turned into text, so renaming an entry also changes
// the name find_method accepts. The views point at string literals and stay valid for the whole
// run of the program.
inline constexpr std::array<std::string_view, method_count> method_names = {
#define VESK_METHOD_NAME(name, family) #name,
    VESK_UI_METHODS(VESK_METHOD_NAME)
#undef VESK_METHOD_NAME
};

// The family word in the list is used as an enumerator of MethodFamily, so a misspelled family
// does not compile. Nothing here checks that a family's entries stay together; an entry has to be
// added inside its family's run for a range test to hold.
inline constexpr std::array<MethodFamily, method_count> method_families = {
#define VESK_METHOD_FAMILY(name, family) MethodFamily::family,
    VESK_UI_METHODS(VESK_METHOD_FAMILY)
#undef VESK_METHOD_FAMILY
};

// The array lookups below do not check bounds, so the method has to be one of the listed
// enumerators. A cast from a byte of 210 or more would read past the end of both arrays.
constexpr std::size_t method_index(Method method) { return static_cast<std::size_t>(method); }
// Method::cell has index 31 and gives "cell". The result is a view of a literal, so nothing is
// allocated.
constexpr std::string_view method_name(Method method) { return method_names[method_index(method)]; }
// Reads the array instead of comparing ranges: Method::resultRows has index 133 and gives Query.
constexpr MethodFamily family_of(Method method) { return method_families[method_index(method)]; }

// "connections", "tableData", ..., "agent": the family's word in the method
// table's listing.
std::string_view family_word(MethodFamily family);

// The method whose name is `name`, byte for byte; allocates nothing.
std::optional<Method> find_method(std::string_view name);

}  // namespace vesk::server
