#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace vesk::engine::connection_import {

inline constexpr std::size_t zip_max_entries = 512;
inline constexpr std::uint64_t zip_max_expanded_bytes = 67'108'864;  // 64 MiB, all entries together
inline constexpr std::uint64_t zip_max_ratio = 1000;

// Why one entry gave no content.
enum class ZipEntryFailure : std::uint8_t {
  cannot_open,  // encrypted, or a method other than stored or deflate
  too_large,    // declared, or came out, larger than the limit
  unreadable,   // corrupt data or a checksum that does not match
};

// An archive that passed the safe-archive rules, over bytes the caller
// keeps alive for as long as the archive is used.
class SafeZipArchive {
 public:
  struct Closer {
    void operator()(struct zip* archive) const noexcept;
  };

  SafeZipArchive(std::unique_ptr<struct zip, Closer> archive, std::vector<std::string> names)
      : archive_(std::move(archive)), names_(std::move(names)) {}

  // The entry names, in the archive's order.
  const std::vector<std::string>& names() const { return names_; }

  // The content of entry `index`, read to at most `limit` + 1 bytes whatever
  // size the archive declares for it.
  std::expected<std::string, ZipEntryFailure> read_entry(std::size_t index, std::uint64_t limit) const;

 private:
  std::unique_ptr<struct zip, Closer> archive_;
  std::vector<std::string> names_;
};

// Opens a ZIP archive from its bytes and checks it before anything is
// extracted: at most 512 entries, names that stay relative paths inside the
// archive with no backslash or control character, no link entries, at most
// 64 MiB in all and no entry compressed more than 1000 to 1. The failure is
// the first broken rule's message. A ZIP bomb, a planted link or a path
// that climbs out of the archive is refused here, whoever asks.
std::expected<SafeZipArchive, std::string> open_safe_zip_archive(std::string_view bytes);

// Whether the archive's directory names an entry exactly `name`, read
// without the rules above: only the directory is looked at, nothing is
// extracted, so an unsafe archive can still be told apart by what it holds.
bool zip_directory_names(std::string_view bytes, std::string_view name);

}  // namespace vesk::engine::connection_import
