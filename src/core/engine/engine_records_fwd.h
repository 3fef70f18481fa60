#pragma once
// Records that engine operations take or return; each is defined by the
// subsystem that owns it (catalog, schema changes, dialect SQL, run loop).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vesk::core {

struct TableEntry;
struct TableStructure;
struct TableForeignKey;
struct CatalogSnapshot;
using ColumnCatalog = CatalogSnapshot;
struct ObjectList;
struct ObjectRef;
struct ObjectChangePlan;
struct ApplyOutcome;
struct SchemaChange;
struct SchemaChangePlan;
struct TableFilter;
struct PageRequest;
struct TablePage;
struct ExportRequest;
struct ExportRow;
class ExportRows;
struct TransferProgress;
struct RowUpdate;
struct RowInsert;
struct RowDelete;
struct TableEdits;
struct RowSaveCounts;
struct ScriptStatement;
struct RunEvent;
struct RunSummary;
struct SqlSession;

// Column name to its labels in label order; ordered by name byte by byte.
using EnumLabels = std::map<std::string, std::vector<std::string>>;

}  // namespace vesk::core
