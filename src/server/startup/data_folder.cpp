#include "server/startup/data_folder.h"

#include <cstdlib>

#include "base/env/home_folder.h"
#include "base/text/utf8.h"
#include "server/entry/roles.h"

namespace vesk::server {

namespace {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path system_temp_folder(const FolderEnvironment& env) {
  // Linux has no per-user temporary folder of its own to ask for.
  if (env.tmpdir) return *env.tmpdir;
  return "/tmp";
}

}  // namespace

FolderEnvironment read_folder_environment() {
  return FolderEnvironment{base::home_folder(), environment_value("TMPDIR"), environment_value("VESK_DATA_DIR"),
                           environment_value("VESK_E2E")};
}

std::filesystem::path application_support_folder(const FolderEnvironment& env) {
  const std::filesystem::path base = env.home ? std::filesystem::path(*env.home) : system_temp_folder(env);
  return base / "Library" / "Application Support";
}

std::filesystem::path data_dir_path(const std::vector<std::string>& args, const FolderEnvironment& env) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--data-dir") continue;
    if (i + 1 < args.size()) return args[i + 1];
    break;
  }
  const bool e2e = env.vesk_e2e && *env.vesk_e2e == "1";
  if (e2e && env.vesk_data_dir && !env.vesk_data_dir->empty() && base::is_valid_utf8(*env.vesk_data_dir)) {
    return *env.vesk_data_dir;
  }
  return application_support_folder(env) / "VESK";
}

std::filesystem::path data_dir_path() {
  const auto& all = process_arguments();
  const std::vector<std::string> args(all.size() > 2 ? all.begin() + 2 : all.end(), all.end());
  return data_dir_path(args, read_folder_environment());
}

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> find_older_data_dir(
    const FolderEnvironment& env) {
  if (env.vesk_data_dir && !env.vesk_data_dir->empty()) return std::nullopt;
  const auto support = application_support_folder(env);
  return std::pair{support / "VESK", support / "Harrowfin"};
}

}  // namespace vesk::server
