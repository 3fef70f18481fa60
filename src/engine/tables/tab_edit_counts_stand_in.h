#pragma once
// STAND-IN for the tabs' staged-edit counts until the shell command frame
// lands: the table-state publisher calls `refresh_tab_edit_counts` each
// time it has updated the staged-change counts, and the shell's version
// brings every table tab's count up to date and republishes the workspace.
// Here it only counts the calls. The shell-command-frame issue replaces
// this file.

#include <cstdint>

namespace vesk::engine {

struct EngineState;

void refresh_tab_edit_counts(const EngineState& engine);
// How often it was called on `engine`.
std::uint64_t tab_edit_count_refreshes(const EngineState& engine);

}  // namespace vesk::engine
