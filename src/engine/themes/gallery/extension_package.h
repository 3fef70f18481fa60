#pragma once
// An extension package (a ZIP archive) opened from memory under limits that
// keep a hostile archive from exhausting memory or escaping its folder.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::engine {

inline constexpr std::uint64_t kPackageEntryLimit = 5'000;
inline constexpr std::uint64_t kPackageContentLimit = 104'857'600;
inline constexpr std::uint64_t kPackageRatioLimit = 200;

// An opened archive. It reads from the bytes it was opened on, which must
// outlive it.
class ExtensionPackage {
 public:
  struct Archive;
  explicit ExtensionPackage(std::unique_ptr<Archive> archive);
  ExtensionPackage(ExtensionPackage&&) noexcept;
  ExtensionPackage& operator=(ExtensionPackage&&) noexcept;
  ~ExtensionPackage();

  Archive& archive() const { return *archive_; }

 private:
  std::unique_ptr<Archive> archive_;
};

// Opens `bytes` as a ZIP archive and checks every entry of its central
// directory: at most 5,000 entries, names that stay inside the archive, at
// most 100 MiB unpacked in all, no entry unpacking to more than 200 times its
// packed size. The failure text names the broken limit.
std::expected<ExtensionPackage, std::string> open_extension_package(std::string_view bytes);

// The bytes of the entry named exactly `path` (stored or deflated), read no
// further than one byte past its declared size, so an entry larger than it
// claims fails; otherwise the reader's failure text. An entry that declares
// more than `max_bytes` fails before anything is unpacked.
std::expected<std::string, std::string> read_package_file(const ExtensionPackage& package, std::string_view path,
                                                          std::size_t max_bytes = SIZE_MAX);

}  // namespace vesk::engine
