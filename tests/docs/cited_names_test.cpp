// The notes under docs/ and the README cite only what exists: every file or
// folder path they name in code spans or links, and every name in the code
// column of the name tables (the "Other name" column holds names the code
// does not use, on purpose). A rename that leaves a page behind fails here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Every file and folder of the source tree, as paths relative to its root,
// without the build output, version control and installed packages.
struct SourceTree {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::set<std::string> identifiers;  // of the code under src/, comments and literals left out
};

// The identifiers of C++ text outside comments, string and character
// literals (raw strings included).
void collect_identifiers(std::string_view code, std::set<std::string>& out) {
  std::size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    if (code.substr(i, 2) == "//") {
      i = code.find('\n', i);
      if (i == std::string_view::npos) return;
    } else if (code.substr(i, 2) == "/*") {
      i = code.find("*/", i + 2);
      if (i == std::string_view::npos) return;
      i += 2;
    } else if (c == 'R' && code.substr(i, 2) == "R\"" && (i == 0 || !is_word_char(code[i - 1]))) {
      const std::size_t open = code.find('(', i + 2);
      if (open == std::string_view::npos) return;
      const std::string close = ")" + std::string(code.substr(i + 2, open - i - 2)) + "\"";
      i = code.find(close, open);
      if (i == std::string_view::npos) return;
      i += close.size();
    } else if (c == '"' || c == '\'') {
      ++i;
      while (i < code.size() && code[i] != c) i += code[i] == '\\' ? 2 : 1;
      ++i;
    } else if (is_word_char(c)) {
      const std::size_t start = i;
      while (i < code.size() && is_word_char(code[i])) ++i;
      if (std::isdigit(static_cast<unsigned char>(code[start])) == 0) out.emplace(code.substr(start, i - start));
    } else {
      ++i;
    }
  }
}

SourceTree scan_source_tree(const fs::path& root) {
  SourceTree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    const std::string relative = it->path().lexically_relative(root).string();
    if (it->is_directory()) {
      if (name.starts_with(".") || name.starts_with("build") || name == "node_modules") {
        it.disable_recursion_pending();
        continue;
      }
      tree.folders.push_back(relative);
    } else if (it->is_regular_file()) {
      tree.files.push_back(relative);
      const std::string extension = it->path().extension().string();
      if (relative.starts_with("src/") && (extension == ".h" || extension == ".cpp")) {
        collect_identifiers(read_text(it->path()), tree.identifiers);
      }
    }
  }
  return tree;
}

// A path a page cites matches a path of the tree when it is that path or
// its end: pages name files from their own area ("wire/workspace_dto.h").
bool ends_a_path(const std::vector<std::string>& paths, std::string_view cited) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
    return path == cited || (path.size() > cited.size() && path.ends_with(cited) &&
                             path[path.size() - cited.size() - 1] == '/');
  });
}

// Whether a code span names a path, and which kind: "" when it does not,
// else "file" or "folder". Only spans that cannot be anything else count:
// a source file's extension, a folder of the tree ("engine/agents/"), or
// a path below one of the top folders. Absolute and home paths are the
// owner's machine, not the tree.
std::string path_kind(std::string_view span) {
  if (span.empty() || !is_word_char(span.front())) return "";
  for (const char c : span) {
    if (!is_word_char(c) && c != '/' && c != '.' && c != '-' && c != '+') return "";
  }
  if (span.ends_with("/")) return span.size() > 1 ? "folder" : "";
  const std::size_t dot = span.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : span.substr(dot);
  for (const std::string_view source : {".h", ".cpp", ".md", ".mjs", ".sh", ".cmake"}) {
    if (extension == source) return "file";
  }
  for (const std::string_view top : {"src/", "tests/", "docs/", "scripts/", "bench/", "cmake/"}) {
    if (span.starts_with(top)) return "file";
  }
  return "";
}

struct Page {
  std::string name;  // relative to the tree's root
  std::string text;
};

// A fault: where, and what is cited that does not exist.
struct Missing {
  std::string page;
  int line;
  std::string cited;
  friend bool operator==(const Missing&, const Missing&) = default;
};

std::string describe(const std::vector<Missing>& missing) {
  std::string out;
  for (const Missing& m : missing) out += m.page + ":" + std::to_string(m.line) + ": " + m.cited + "\n";
  return out;
}

bool path_exists(const SourceTree& tree, std::string_view span, const std::string& kind) {
  if (kind == "folder") return ends_a_path(tree.folders, span.substr(0, span.size() - 1));
  if (ends_a_path(tree.files, span)) return true;
  // A system header, as an include names it, or a library's header in its
  // own folder ("libpq-fe.h" in /usr/include/postgresql).
  if (!span.ends_with(".h")) return false;
  const fs::path include = "/usr/include";
  if (fs::exists(include / span)) return true;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(include, error)) {
    if (entry.is_directory() && fs::exists(entry.path() / span)) return true;
  }
  return false;
}

// The code spans of a page outside fenced blocks, each with its line.
struct Span {
  int line;
  std::string text;
};

std::vector<Span> code_spans(std::string_view text) {
  std::vector<Span> spans;
  int line = 1;
  bool fenced = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool line_start = i == 0 || text[i - 1] == '\n';
    if (line_start && text.substr(i, 3) == "```") {
      fenced = !fenced;
      const std::size_t end = text.find('\n', i);
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    if (text[i] == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (!fenced && text[i] == '`') {
      const std::size_t close = text.find('`', i + 1);
      if (close == std::string_view::npos) break;
      std::string span(text.substr(i + 1, close - i - 1));
      const int at = line;
      line += static_cast<int>(std::count(span.begin(), span.end(), '\n'));
      // A span wrapped over two lines reads as one line of text.
      std::replace(span.begin(), span.end(), '\n', ' ');
      spans.push_back({at, std::move(span)});
      i = close + 1;
      continue;
    }
    ++i;
  }
  return spans;
}

// The link targets of a page that lead into the tree, with their lines.
std::vector<Span> link_targets(std::string_view text) {
  std::vector<Span> targets;
  int line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
    if (text.substr(i, 2) != "](") continue;
    const std::size_t close = text.find(')', i + 2);
    if (close == std::string_view::npos) break;
    std::string target(text.substr(i + 2, close - i - 2));
    if (const auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
    if (target.empty() || target.find(':') != std::string::npos || target.find(' ') != std::string::npos) continue;
    targets.push_back({line, std::move(target)});
  }
  return targets;
}

std::vector<Missing> missing_paths(const SourceTree& tree, const Page& page) {
  std::vector<Missing> missing;
  for (const Span& span : code_spans(page.text)) {
    const std::string kind = path_kind(span.text);
    if (!kind.empty() && !path_exists(tree, span.text, kind)) missing.push_back({page.name, span.line, span.text});
  }
  const fs::path folder = fs::path(page.name).parent_path();
  for (const Span& link : link_targets(page.text)) {
    const std::string resolved = (folder / link.text).lexically_normal().string();
    const std::string bare = resolved.ends_with("/") ? resolved.substr(0, resolved.size() - 1) : resolved;
    const bool found = std::find(tree.files.begin(), tree.files.end(), bare) != tree.files.end() ||
                       std::find(tree.folders.begin(), tree.folders.end(), bare) != tree.folders.end();
    if (!found) missing.push_back({page.name, link.line, link.text});
  }
  return missing;
}

// The cells of one table row, split at the bars outside code spans.
std::vector<std::string> table_cells(std::string_view row) {
  std::vector<std::string> cells;
  std::string cell;
  bool in_code = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (c == '`') in_code = !in_code;
    if (c == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (c == '|' && !in_code) {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += c;
    }
  }
  cells.push_back(cell);
  // The text before the first bar and after the last is no cell.
  if (!cells.empty()) cells.erase(cells.begin());
  if (!cells.empty()) cells.pop_back();
  return cells;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// The names of one code span of the code column that the code must hold:
// each identifier of a qualified name, a call or a template ("Engine",
// "save_rows" in `Engine::save_rows`), quoted words left out.
std::vector<std::string> span_names(std::string_view span) {
  std::vector<std::string> names;
  bool quoted = false;
  std::size_t i = 0;
  while (i < span.size()) {
    if (span[i] == '"') quoted = !quoted;
    if (!quoted && is_word_char(span[i])) {
      const std::size_t start = i;
      while (i < span.size() && is_word_char(span[i])) ++i;
      if (std::isdigit(static_cast<unsigned char>(span[start])) == 0) names.emplace_back(span.substr(start, i - start));
      continue;
    }
    ++i;
  }
  return names;
}

// Each table whose header begins with "Other name": the code spans of its
// second column, the name the code gives the concept.
std::vector<Missing> missing_table_names(const SourceTree& tree, const Page& page) {
  std::vector<Missing> missing;
  std::istringstream lines(page.text);
  std::string line;
  int number = 0;
  bool in_table = false;
  bool header_seen = false;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.starts_with("|")) {
      in_table = false;
      continue;
    }
    const std::vector<std::string> cells = table_cells(line);
    if (!in_table) {
      in_table = true;
      header_seen = !cells.empty() && trimmed(cells[0]) == "Other name";
      continue;
    }
    if (!header_seen || cells.size() < 2 || trimmed(cells[0]).starts_with("---")) continue;
    for (const Span& span : code_spans(cells[1])) {
      const std::string kind = path_kind(span.text);
      if (!kind.empty()) {
        if (!path_exists(tree, span.text, kind)) missing.push_back({page.name, number, span.text});
        continue;
      }
      for (const std::string& name : span_names(span.text)) {
        if (!tree.identifiers.contains(name)) missing.push_back({page.name, number, span.text + " (" + name + ")"});
      }
    }
  }
  return missing;
}

std::vector<Page> pages_of(const fs::path& root) {
  std::vector<Page> pages{{"README.md", read_text(root / "README.md")}};
  for (const auto& entry : fs::recursive_directory_iterator(root / "docs")) {
    if (entry.is_regular_file() && entry.path().extension() == ".md") {
      pages.push_back({entry.path().lexically_relative(root).string(), read_text(entry.path())});
    }
  }
  std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.name < b.name; });
  return pages;
}

const SourceTree& source_tree() {
  static const SourceTree tree = scan_source_tree(VESK_SOURCE_DIR);
  return tree;
}

// The checks themselves, on a small tree: what they must catch and what
// they must let through.
TEST(DocsCheck, CatchesWhatDoesNotExistAndLetsTheRestThrough) {
  SourceTree tree;
  tree.files = {"src/server/wire/workspace_dto.h", "docs/engine/runs.md", "docs/architecture.md"};
  tree.folders = {"src", "src/server", "src/server/wire", "docs", "docs/engine"};
  collect_identifiers("struct ThemeDefinition {}; // CustomTheme\nauto s = \"set_group_color\"; "
                      "auto r = R\"x(toggle_group_favorite)x\"; void Engine::save_rows();",
                      tree.identifiers);
  const Page page{"docs/engine/workspace.md",
                  "See `wire/workspace_dto.h`, `wire/workspace_dto_of.h`, `server/wire/` and `server/gone/`,\n"
                  "the [runs](runs.md) and [map](../architecture.md#name-table), not [old](old.md).\n"
                  "Data files: `vesk.db`, `mcp.json`, `~/.ssh/config`, `/usr/bin/open`, `<fcntl.h>`, `libpq-fe.h`.\n"
                  "```\n`tables/kept_draft.h` in a fenced block\n```\n"
                  "\n"
                  "| Other name | Name in the code |\n"
                  "|---|---|\n"
                  "| `CustomTheme` | `ThemeDefinition` |\n"
                  "| `remove_connection_group` | `toggle_group_favorite` |\n"
                  "| `x` | `set_group_color` (`server/wire/workspace_dto.h`) |\n"
                  "| `y` | `Engine::save_rows` or `Engine::save_all` |\n"
                  "\n"
                  "| Name | Other name |\n"
                  "|---|---|\n"
                  "| `gone_name` | `gone_too` |\n"};
  const std::vector<Missing> expected = {
      {page.name, 1, "wire/workspace_dto_of.h"},
      {page.name, 1, "server/gone/"},
      {page.name, 2, "old.md"},
  };
  EXPECT_EQ(describe(missing_paths(tree, page)), describe(expected));
  const std::vector<Missing> names = {
      {page.name, 11, "toggle_group_favorite (toggle_group_favorite)"},
      {page.name, 12, "set_group_color (set_group_color)"},
      {page.name, 13, "Engine::save_all (save_all)"},
  };
  EXPECT_EQ(describe(missing_table_names(tree, page)), describe(names));
}

TEST(DocsCheck, EveryPathThePagesCiteExists) {
  std::vector<Missing> missing;
  for (const Page& page : pages_of(VESK_SOURCE_DIR)) {
    const auto found = missing_paths(source_tree(), page);
    missing.insert(missing.end(), found.begin(), found.end());
  }
  EXPECT_TRUE(missing.empty()) << "cited but not in the tree:\n" << describe(missing);
}

TEST(DocsCheck, EveryNameOfTheNameTablesExistsInTheCode) {
  std::vector<Missing> missing;
  for (const Page& page : pages_of(VESK_SOURCE_DIR)) {
    const auto found = missing_table_names(source_tree(), page);
    missing.insert(missing.end(), found.begin(), found.end());
  }
  EXPECT_TRUE(missing.empty()) << "named in a name table's code column but not in src/:\n" << describe(missing);
}

}  // namespace
