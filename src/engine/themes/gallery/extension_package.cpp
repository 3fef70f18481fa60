/*
 * Reads a ZIP archive from memory through libzip and applies its limits in two stages. Opening
 * walks the central directory and refuses the whole archive at the first bad entry, judging by the
 * declared figures without unpacking anything. Reading then unpacks one entry and holds it to the
 * size it declared, so that limits checked on declared sizes also bind the real bytes.
 */
#include "engine/themes/gallery/extension_package.h"

#include <zip.h>

#include <limits>
#include <vector>

namespace vesk::engine {

// Sole owner of the libzip handle. zip_discard closes it without writing anything back and also
// releases the source the archive was opened from.
struct ExtensionPackage::Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip) zip_discard(zip);
  }
};

ExtensionPackage::ExtensionPackage(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
// The moves and the destructor are defaulted here, after Archive is defined, because unique_ptr
// needs the complete type to delete it.
ExtensionPackage::ExtensionPackage(ExtensionPackage&&) noexcept = default;
ExtensionPackage& ExtensionPackage::operator=(ExtensionPackage&&) noexcept = default;
ExtensionPackage::~ExtensionPackage() = default;

namespace {

constexpr std::string_view kNotOpened = "the package could not be opened";

// Not absolute, and no ".." climbing above the top (either slash separates).
bool stays_inside(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  // Refuses a drive prefix such as "C:", and with it any name whose second character is a colon.
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t depth = 0;
  std::size_t start = 0;
  // `<=` lets a name that ends in a slash finish with one empty piece, which counts for nothing;
  // `start` then passes the size and the loop ends.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view piece = name.substr(start, end - start);
    if (piece == "..") {
      // "a/../b" goes through depths 1, 0, 1 and passes. "a/../../b" meets its second ".." at
      // depth 0 and is refused.
      if (depth == 0) return false;
      --depth;
    } else if (!piece.empty() && piece != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

std::string zip_error_text(zip_error_t* error) {
  // The text belongs to the error object, so it is copied out before that object can go.
  const char* text = zip_error_strerror(error);
  return text ? text : "the package could not be read";
}

}  // namespace

std::expected<ExtensionPackage, std::string> open_extension_package(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer: the source borrows the caller's bytes.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (!source) return std::unexpected(std::string(kNotOpened));
  zip_error_init(&error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!zip) {
    // A failed open leaves the source with the caller, so it is freed here; after a successful one
    // the archive owns it.
    zip_source_free(source);
    return std::unexpected(std::string(kNotOpened));
  }
  auto archive = std::make_unique<ExtensionPackage::Archive>();
  // From here the handle has an owner, so each early return below closes it.
  archive->zip = zip;

  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0) return std::unexpected(std::string(kNotOpened));
  if (static_cast<std::uint64_t>(count) > kPackageEntryLimit) return std::unexpected("the package has too many files");
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0 ||
        (stat.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) !=
            (ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) {
      return std::unexpected(std::string(kNotOpened));
    }
    if (!stays_inside(stat.name)) return std::unexpected("the package has an unsafe file name");
    // The sum stops at the largest value instead of wrapping: with a total of 10 and an entry
    // claiming 2^64-1 bytes, a wrapped sum would be 9 and pass the limit.
    total = stat.size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                          : total + stat.size;
    if (total > kPackageContentLimit) return std::unexpected("the package expands beyond the safe limit");
    // A non-empty entry with no packed bytes is refused before the division, which would otherwise
    // divide by zero. The division drops the remainder: 2,000 bytes from 10 gives 200 and passes,
    // 2,010 gives 201 and fails.
    if (stat.size != 0 && (stat.comp_size == 0 || stat.size / stat.comp_size > kPackageRatioLimit)) {
      return std::unexpected("the package has an unsafe compression ratio");
    }
  }
  return ExtensionPackage(std::move(archive));
}

std::expected<std::string, std::string> read_package_file(const ExtensionPackage& package, std::string_view path,
                                                          std::size_t max_bytes) {
  zip_t* zip = package.archive().zip;
  // A string_view need not end in a zero byte, which the C call requires.
  const std::string name(path);
  const zip_int64_t index = zip_name_locate(zip, name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::unexpected(zip_error_text(zip_get_error(zip)));
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    return std::unexpected(zip_error_text(zip_get_error(zip)));
  }
  if (stat.size > max_bytes) return std::unexpected("a file in the package is too large to read");
  zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
  if (!file) return std::unexpected(zip_error_text(zip_get_error(zip)));
  // The declared sizes were summed and capped when the package was opened.
  std::string bytes(static_cast<std::size_t>(stat.size) + 1, '\0');
  // For a declared size of 100 the buffer has 101 bytes. An honest entry fills 100 and the next
  // read gives 0; one that fills the last byte is refused after the loop.
  std::size_t filled = 0;
  std::string failure;
  while (filled < bytes.size()) {
    const zip_int64_t n = zip_fread(file, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      // Copied before zip_fclose, which frees the file and its error with it.
      failure = zip_error_text(zip_file_get_error(file));
      break;
    }
    if (n == 0) break;
    // A read may give less than was asked, so the loop goes on until the data ends or the buffer
    // is full.
    filled += static_cast<std::size_t>(n);
  }
  zip_fclose(file);
  if (!failure.empty()) return std::unexpected(std::move(failure));
  if (filled > stat.size) return std::unexpected("a file in the package is larger than the package says");
  bytes.resize(filled);
  return bytes;
}

}  // namespace vesk::engine
