#pragma once

#include <variant>

#include "engine/store/history_entry.h"

namespace vesk::engine {

// A change of the stored state that the UI sessions are told about.
struct HistoryAdded {
  HistoryEntry entry;
};
struct HistoryCleared {};

using StoreChange = std::variant<HistoryAdded, HistoryCleared>;

}  // namespace vesk::engine
