#include "server/dispatch/method.h"

#include <algorithm>
#include <cstring>

namespace vesk::server {

namespace {

constexpr std::size_t longest_name = [] {
  std::size_t longest = 0;
  for (const std::string_view name : method_names) longest = std::max(longest, name.size());
  return longest;
}();

// An open-addressing table over a hash of the length and four sampled
// bytes: a lookup hashes, then compares the length and one memcmp per probe.
// The table is built at compile time; the sampled bytes tell the 210 names
// apart well enough that the longest probe run stays short.
constexpr std::size_t slot_count = 512;

constexpr std::uint32_t name_hash(std::string_view name) {
  const std::size_t n = name.size();
  std::uint32_t h = 2166136261u ^ static_cast<std::uint32_t>(n);
  for (const std::size_t at : {std::size_t{0}, n / 3, n / 2, n - 1}) {
    h = (h ^ static_cast<unsigned char>(name[at])) * 16777619u;
  }
  return h ^ (h >> 15);
}

struct NameTable {
  std::array<std::uint8_t, slot_count> slot{};  // method index + 1; 0 is empty
  std::size_t longest_probe = 0;
};

constexpr NameTable build_name_table() {
  NameTable table;
  for (std::size_t i = 0; i < method_count; ++i) {
    std::size_t at = name_hash(method_names[i]) % slot_count;
    std::size_t probes = 1;
    while (table.slot[at] != 0) {
      at = (at + 1) % slot_count;
      ++probes;
    }
    table.slot[at] = static_cast<std::uint8_t>(i + 1);
    table.longest_probe = std::max(table.longest_probe, probes);
  }
  return table;
}

constexpr NameTable name_table = build_name_table();

static_assert(method_count == 210);
static_assert(method_count < 255, "slots hold a method index + 1 in one byte");
static_assert(name_table.longest_probe <= 6, "the hash sorts the names into short probe runs");

}  // namespace

std::string_view family_word(MethodFamily family) {
  switch (family) {
    case MethodFamily::Connections: return "connections";
    case MethodFamily::TableData: return "tableData";
    case MethodFamily::SavedConnections: return "savedConnections";
    case MethodFamily::Workspace: return "workspace";
    case MethodFamily::Query: return "query";
    case MethodFamily::Tools: return "tools";
    case MethodFamily::Admin: return "admin";
    case MethodFamily::ShellExtras: return "shellExtras";
    case MethodFamily::Import: return "import";
    case MethodFamily::Agent: return "agent";
  }
  return "connections";
}

std::optional<Method> find_method(std::string_view name) {
  if (name.empty() || name.size() > longest_name) return std::nullopt;
  for (std::size_t at = name_hash(name) % slot_count;; at = (at + 1) % slot_count) {
    const std::uint8_t entry = name_table.slot[at];
    if (entry == 0) return std::nullopt;
    const std::string_view candidate = method_names[entry - 1];
    if (candidate.size() == name.size() && std::memcmp(candidate.data(), name.data(), name.size()) == 0) {
      return static_cast<Method>(entry - 1);
    }
  }
}

}  // namespace vesk::server
