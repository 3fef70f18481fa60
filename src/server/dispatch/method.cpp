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

// The methods grouped by name length, each group in byte order of the
// names: a lookup is one length test, then a binary search among the few
// names of that length.
struct LengthIndex {
  std::array<std::uint8_t, method_count> by_length{};     // method indexes, grouped
  std::array<std::uint16_t, longest_name + 2> start{};   // group of length n: [start[n], start[n + 1])
};

constexpr LengthIndex build_length_index() {
  LengthIndex index;
  std::size_t next = 0;
  for (std::size_t length = 0; length <= longest_name; ++length) {
    index.start[length] = static_cast<std::uint16_t>(next);
    const std::size_t first = next;
    for (std::size_t i = 0; i < method_count; ++i) {
      if (method_names[i].size() == length) index.by_length[next++] = static_cast<std::uint8_t>(i);
    }
    std::sort(index.by_length.begin() + first, index.by_length.begin() + next,
              [](std::uint8_t a, std::uint8_t b) { return method_names[a] < method_names[b]; });
  }
  index.start[longest_name + 1] = static_cast<std::uint16_t>(next);
  return index;
}

constexpr LengthIndex length_index = build_length_index();

static_assert(method_count == 210);
static_assert(method_count <= 256, "method indexes are stored in one byte");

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
  if (name.size() > longest_name) return std::nullopt;
  const std::uint8_t* first = length_index.by_length.data() + length_index.start[name.size()];
  const std::uint8_t* last = length_index.by_length.data() + length_index.start[name.size() + 1];
  while (first < last) {
    const std::uint8_t* middle = first + (last - first) / 2;
    // Same length, so one memcmp orders the two names.
    const int order = std::memcmp(method_names[*middle].data(), name.data(), name.size());
    if (order == 0) return static_cast<Method>(*middle);
    if (order < 0) {
      first = middle + 1;
    } else {
      last = middle;
    }
  }
  return std::nullopt;
}

}  // namespace vesk::server
