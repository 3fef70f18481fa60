#pragma once
// Temporary files of the app's own that a process killed half-way through a
// write left in the data folder: the keymap's part and copies of the secret
// file, which hold passwords in the clear.

#include <filesystem>
#include <functional>

#include <sys/types.h>

namespace vesk::engine {

class FileKeychain;

// Removes the keymap parts (".keymap.vesk-<pid>.part") of processes that no
// longer run and, under the secret file's lock, the secret file's
// temporary copies. Run at start; best effort and blocking.
void sweep_data_folder_leftovers(const std::filesystem::path& data_folder, FileKeychain& keychain,
                                 const std::function<bool(pid_t)>& running);

}  // namespace vesk::engine
