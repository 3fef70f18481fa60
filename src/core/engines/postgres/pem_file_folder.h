#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error/vesk_error.h"

namespace vesk::core {

// A fresh private folder (0700) holding certificates and keys that were
// given as PEM text, each in a file only the owner may read (0600), since
// the client library reads them only from files. The folder and everything
// in it go when the object goes.
class PemFileFolder {
 public:
  static Result<std::shared_ptr<PemFileFolder>> create();
  PemFileFolder(const PemFileFolder&) = delete;
  PemFileFolder& operator=(const PemFileFolder&) = delete;
  ~PemFileFolder();

  // Writes `pem` to a new file `name` in the folder; gives its path.
  Result<std::string> write(std::string_view name, std::string_view pem);

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PemFileFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace vesk::core
