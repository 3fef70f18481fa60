/*
 * Answers both table questions by a plain scan of a fixed array, and rewrites the errors that mean
 * a connection has gone. A kind in neither array gets false from both, so a new request kind has
 * to be added here to be cancellable or to report a loss.
 */
#include "core/bridge/request_kinds.h"

#include <array>

namespace vesk::core {

namespace {

using K = CoreRequestKind;

template <std::size_t N>
bool listed(const std::array<K, N>& kinds, K kind) {
  for (K listed_kind : kinds) {
    if (listed_kind == kind) return true;
  }
  return false;
}

constexpr std::array cancellable_kinds{
    K::ListTables,          K::TableColumns,     K::TableStructure,   K::AllColumns,       K::ListObjects,
    K::ReviewObjectDefinition, K::PrepareImport, K::PlanTableDraft,   K::PlanSchemaBatch,  K::CountRows,
    K::FetchTablePage,      K::DistinctValues,   K::ApplyRowBatch,    K::SaveRowEdits,     K::EstimateRowCount,
    K::EnumLabels,          K::ReadCell,         K::ListDatabases,    K::ListServerSessions, K::EndServerSession,
    K::ListRoles,           K::ServerStatistics,    K::ApplySchemaDraft,
};

// Differs from the list above in two kinds: `ApplyObjectDefinition` is only here, and
// `PrepareImport` only there.
constexpr std::array lost_connection_kinds{
    K::ListTables,     K::TableColumns,     K::TableStructure,   K::AllColumns,         K::ListObjects,
    K::ReviewObjectDefinition, K::ApplyObjectDefinition, K::PlanTableDraft, K::PlanSchemaBatch, K::ApplySchemaDraft,
    K::CountRows,      K::FetchTablePage,   K::DistinctValues,   K::ApplyRowBatch,      K::SaveRowEdits,
    K::EstimateRowCount, K::EnumLabels,     K::ReadCell,         K::ListDatabases,      K::ListServerSessions,
    K::EndServerSession, K::ListRoles,      K::ServerStatistics,
};

}  // namespace

bool is_cancellable_kind(CoreRequestKind kind) { return listed(cancellable_kinds, kind); }

bool reports_lost_connection(CoreRequestKind kind) { return listed(lost_connection_kinds, kind); }

VeskError lost_connection_error(VeskError error) {
  // Matches on the kind alone, so the caller must know the error came from an open connection: an
  // Unreachable from a first open would be reworded too.
  if (error.kind == ErrorKind::Unreachable || error.kind == ErrorKind::Tls) {
    error.kind = ErrorKind::Lost;
    error.message = "Connection lost";
  }
  return error;
}

}  // namespace vesk::core
