/*
 * Builds the settings screen's shortcut list once, on first request, and keeps it for the rest of
 * the run. Fixed rows are written out here, while command rows are converted from the command
 * table with their default chords, so chords the owner has changed do not show up in it. The
 * reserved chords are a separate constant list that does not go into those rows.
 */
#include "engine/shell/keymap/shortcut_help.h"

#include <array>
#include <vector>

namespace vesk::engine {

namespace {

constexpr std::string_view kUndoRedo[] = {"cmd-z", "cmd-shift-z"};
constexpr std::string_view kIndent[] = {"tab", "shift-tab"};
constexpr std::string_view kIndentLine[] = {"cmd-]", "cmd-["};
constexpr std::string_view kFind[] = {"cmd-f"};
constexpr std::string_view kReplace[] = {"cmd-shift-f"};
constexpr std::string_view kCopyLine[] = {"shift-alt-up", "shift-alt-down"};
constexpr std::string_view kAddCursor[] = {"cmd-alt-up", "cmd-alt-down"};
constexpr std::string_view kSelectRow[] = {"shift-space"};
constexpr std::string_view kExtendRows[] = {"shift-up", "shift-down"};
constexpr std::string_view kDeleteRows[] = {"delete", "backspace"};
constexpr std::string_view kFillRight[] = {"ctrl-r"};
constexpr std::string_view kClearRows[] = {"escape"};
constexpr std::string_view kTabMenu[] = {"shift-f10"};
constexpr std::string_view kRecentTabs[] = {"ctrl-tab", "ctrl-shift-tab"};
constexpr std::string_view kSelectTab[] = {"cmd-1", "cmd-2", "cmd-3", "cmd-4", "cmd-5",
                                           "cmd-6", "cmd-7", "cmd-8", "cmd-9"};

// The size is written out, so it must change with the rows: one row too few would leave an empty
// one between the fixed rows and the commands. Labels are typed by hand and must be kept in step
// with the chord arrays.
constexpr std::array<ShortcutHelpRow, 15> kFixedRows{{
    {kUndoRedo, "Editor", "Undo, redo", "⌘Z / ⌘⇧Z", "Text fields", std::nullopt},
    {kIndent, "Editor", "Indent, outdent", "Tab / ⇧Tab", "SQL editor", std::nullopt},
    {kIndentLine, "Editor", "Indent, outdent line", "⌘] / ⌘[", "SQL editor", std::nullopt},
    {kFind, "Editor", "Find", "⌘F", "SQL editor", std::nullopt},
    {kReplace, "Editor", "Replace", "⌘⇧F", "SQL editor", std::nullopt},
    {kCopyLine, "Editor", "Copy line up or down", "⇧⌥↑ / ⇧⌥↓", "SQL editor", std::nullopt},
    {kAddCursor, "Editor", "Add a cursor above or below", "⌘⌥↑ / ⌘⌥↓", "SQL editor", std::nullopt},
    {kSelectRow, "Grid", "Select row", "⇧Space", "Data grid", std::nullopt},
    {kExtendRows, "Grid", "Extend row selection", "⇧↑ / ⇧↓", "Data grid", std::nullopt},
    {kDeleteRows, "Grid", "Stage checked rows for deletion, or set selected cells to NULL", "⌦ / ⌫", "Data grid",
     std::nullopt},
    {kFillRight, "Grid", "Fill right", "⌃R", "Data grid", std::nullopt},
    {kClearRows, "Grid", "Clear row selection", "Esc", "Data grid", std::nullopt},
    {kTabMenu, "Tabs", "Tab context menu", "⇧F10", "Main window", std::nullopt},
    {kRecentTabs, "Tabs", "Recent tabs", "⌃Tab / ⌃⇧Tab", "Main window", std::nullopt},
    {kSelectTab, "Tabs", "Select tab 1 to 8; last tab", "⌘1…8 / ⌘9", "Main window", std::nullopt},
}};

constexpr std::array<ReservedChord, 13> kReserved{{
    {"cmd-c", "Copy"},
    {"cmd-x", "Cut"},
    {"cmd-v", "Paste"},
    {"cmd-a", "Select All"},
    {"cmd-z", "Undo"},
    {"cmd-shift-z", "Redo"},
    {"cmd-q", "Quit"},
    {"cmd-h", "Hide"},
    {"cmd-alt-h", "Hide Others"},
    {"cmd-m", "Minimize"},
    {"ctrl-cmd-f", "Full Screen"},
    {"cmd-tab", "the app switcher"},
    {"cmd-space", "system search"},
}};

// Filled by position, and the two row types order their fields differently: chords come first here
// but fourth in CommandRow. Several neighbouring fields are string views, so a swap would still
// compile. The glyph is left out.
ShortcutHelpRow command_help_row(const CommandRow& row) {
  return {row.default_chords, row.group, row.title, row.label, command_context(row.command), row.command};
}

std::vector<ShortcutHelpRow> build_help_rows() {
  std::vector<ShortcutHelpRow> rows(kFixedRows.begin(), kFixedRows.end());
  rows.reserve(kFixedRows.size() + keymap_command_count);
  // Two passes keep table order within each half. The 15 fixed rows take indexes 0 to 14,
  // QuickOpen comes at 15, and EditConnection, the first command without chords, at 46, after the
  // 31 that have some.
  for (const CommandRow& row : command_rows()) {
    if (!row.default_chords.empty()) rows.push_back(command_help_row(row));
  }
  for (const CommandRow& row : command_rows()) {
    if (row.default_chords.empty()) rows.push_back(command_help_row(row));
  }
  return rows;
}

}  // namespace

std::span<const ShortcutHelpRow> shortcut_help_rows() {
  // Initialized by the first call, once even when threads race for it. The vector is not changed
  // afterwards, so the spans handed out stay valid.
  static const std::vector<ShortcutHelpRow> rows = build_help_rows();
  return rows;
}

std::span<const ReservedChord> reserved_chords() { return kReserved; }

}  // namespace vesk::engine
