#pragma once
// The history list the editor shows: the newest rows, with runs of the
// same SQL that followed one another folded into one entry.

#include <cstdint>
#include <vector>

#include "engine/store/history_entry.h"

namespace vesk::engine {

inline constexpr std::uint32_t max_history_list = 500;

// How many rows a request for `limit` reads: 1 to 500.
std::uint32_t history_list_count(std::uint32_t limit);

struct HistoryListEntry {
  HistoryEntry entry;
  std::uint64_t repeats = 0;  // the later rows folded into it
};

// `rows` newest first. With `fold`, a row joins the entry before it when
// both hold the same non-empty SQL, on the same connection, from the same
// source and agent client.
std::vector<HistoryListEntry> fold_history(std::vector<HistoryEntry> rows, bool fold);

}  // namespace vesk::engine
