#include "server/cli/command_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/fs/write_all.h"
#include "base/text/visible_controls.h"
#include "engine/store/store_refusal.h"
#include "server/startup/cli_engine.h"
#include "server/startup/data_folder.h"

namespace vesk::server {

void write_out(std::string_view text) { base::write_all(STDOUT_FILENO, base::visible_controls(text, true)); }
void write_err(std::string_view text) { base::write_all(STDERR_FILENO, base::visible_controls(text, true)); }

base::Async<std::optional<engine::EngineContext>> open_command_data(CliStoreUse use) {
  const auto folder = data_dir_path();
  if (!folder) {
    write_err(folder.error() + "\n");
    co_return std::nullopt;
  }
  const auto database = *folder / "vesk.db";
  struct stat facts {};
  if (::stat(database.c_str(), &facts) != 0) {
    write_err("VESK needs setting up. Open the app once, then try again.\n");
    co_return std::nullopt;
  }
  auto opened = co_await open_cli_engine(database, use);
  if (!opened) {
    // A refusal already names what happened to the folder; any other failure
    // names the file it met, so the owner knows which data could not be read.
    std::string text = cli_open_failure_text(opened.error(), "VESK's data could not be opened here: ");
    if (!engine::is_store_refusal(opened.error())) text += "\nDetail: " + database.string();
    write_err(text + "\n");
    co_return std::nullopt;
  }
  co_return std::move(*opened);
}

}  // namespace vesk::server
