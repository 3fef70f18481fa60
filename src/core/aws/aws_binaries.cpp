/*
 * Looks for the AWS command line tool and its session manager plugin in an ordered list of
 * folders. The first folder holding a matching executable wins, and each tool is searched for on
 * its own, so the two may come from different folders.
 */
#include "core/aws/aws_binaries.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/text/utf8.h"

namespace vesk::core {

namespace {

std::vector<std::filesystem::path> search_folders() {
  std::vector<std::filesystem::path> folders;
  const char* e2e = std::getenv("VESK_E2E");
  const char* bin_dir = std::getenv("VESK_AWS_BIN_DIR");
  // The override folder counts only when VESK_E2E is exactly "1", and it goes ahead of PATH.
  if (e2e != nullptr && std::string_view(e2e) == "1" && bin_dir != nullptr && *bin_dir != '\0' &&
      base::is_valid_utf8(bin_dir)) {
    folders.emplace_back(bin_dir);
  }
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    for (;;) {
      const auto colon = rest.find(':');
      // Empty entries are kept: "/a::/b" gives "/a", an empty folder and "/b".
      folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/local/aws-cli", "/usr/bin"}) {
    folders.emplace_back(fixed);
  }
  return folders;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Directories usually carry execute bits too, so the regular-file test is needed. stat follows
  // links, so a symlinked tool is accepted.
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<AwsTool> find_tool(const std::vector<std::filesystem::path>& folders, std::string_view name) {
  for (const auto& folder : folders) {
    // An empty folder leaves the bare name, which is looked up in the working folder.
    auto candidate = folder / name;
    if (is_executable_file(candidate)) return AwsTool{std::move(candidate), std::nullopt};
  }
  return std::nullopt;
}

}  // namespace

AwsBinaries find_aws_binaries() {
  const auto folders = search_folders();
  return {find_tool(folders, "aws"), find_tool(folders, "session-manager-plugin")};
}

}  // namespace vesk::core
