#include "engine/connection_import/safe_zip_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>

#include "base/text/unicode_text.h"
#include "base/text/utf8.h"

namespace vesk::engine::connection_import {
namespace {

constexpr std::size_t kReadPiece = 65536;

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// A name that stays a relative path inside the archive and holds nothing a
// file system or a terminal would read as more than a name.
bool is_safe_entry_name(const char* raw) {
  if (raw == nullptr) return false;
  const std::string_view name(raw);
  if (name.empty() || !base::is_valid_utf8(name) || name.starts_with('/')) return false;
  for (char32_t c : base::to_code_points(name))
    if (c == U'\\' || is_control(c)) return false;
  std::string_view rest = name;
  while (true) {
    const auto slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

bool has_control_byte(const char* raw) {
  if (raw == nullptr) return true;
  for (const char* c = raw; *c != '\0'; ++c)
    if (static_cast<unsigned char>(*c) < 32 || *c == 127) return true;
  return false;
}

bool is_link_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

}  // namespace

void SafeZipArchive::Closer::operator()(zip_t* archive) const noexcept { zip_discard(archive); }

std::expected<std::string, ZipEntryFailure> SafeZipArchive::read_entry(std::size_t index, std::uint64_t limit) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0) return std::unexpected(ZipEntryFailure::cannot_open);
  struct FileCloser {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
  };
  const std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive_.get(), index, 0));
  if (!file) return std::unexpected(ZipEntryFailure::cannot_open);
  if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > limit) return std::unexpected(ZipEntryFailure::too_large);

  // The declared size is the archive's word only: never take in more than
  // one byte past the limit.
  std::string content;
  const std::uint64_t cap = limit + 1;
  while (content.size() < cap) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, cap - content.size()));
    const std::size_t before = content.size();
    content.resize(before + want);
    const zip_int64_t got = zip_fread(file.get(), content.data() + before, want);
    if (got < 0) return std::unexpected(ZipEntryFailure::unreadable);
    content.resize(before + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  if (content.size() > limit) return std::unexpected(ZipEntryFailure::too_large);
  return content;
}

std::expected<SafeZipArchive, std::string> open_safe_zip_archive(std::string_view bytes) {
  const std::string not_opened = "The archive could not be opened";
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) return std::unexpected(not_opened);
  zip_error_init(&error);
  zip_t* raw = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (raw == nullptr) {
    zip_source_free(source);
    return std::unexpected(not_opened);
  }
  std::unique_ptr<zip_t, SafeZipArchive::Closer> archive(raw);

  const zip_int64_t count = zip_get_num_entries(raw, 0);
  if (count < 0) return std::unexpected(not_opened);
  if (static_cast<std::uint64_t>(count) > zip_max_entries) return std::unexpected("The archive has too many files");

  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  std::uint64_t expanded = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(raw, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 ||
        (stat.valid & ZIP_STAT_COMP_SIZE) == 0)
      return std::unexpected(not_opened);
    // A name that is not UTF-8 is read as code page 437, where control bytes
    // turn into symbols: the stored bytes are checked too.
    const char* name = zip_get_name(raw, index, ZIP_FL_ENC_GUESS);
    if (!is_safe_entry_name(name) || has_control_byte(zip_get_name(raw, index, ZIP_FL_ENC_RAW))) return std::unexpected("The archive has an unsafe file name");
    if (is_link_entry(raw, index)) return std::unexpected("The archive holds a link");
    if (stat.size > zip_max_expanded_bytes - expanded) return std::unexpected("The archive expands beyond the safe limit");
    if (stat.size > 0 && (stat.comp_size == 0 || stat.size / stat.comp_size > zip_max_ratio))
      return std::unexpected("The archive has an unsafe compression ratio");
    expanded += stat.size;
    names.emplace_back(name);
  }
  return SafeZipArchive(std::move(archive), std::move(names));
}

bool zip_directory_names(std::string_view bytes, std::string_view name) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) return false;
  zip_error_init(&error);
  zip_t* raw = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (raw == nullptr) {
    zip_source_free(source);
    return false;
  }
  const std::unique_ptr<zip_t, SafeZipArchive::Closer> archive(raw);
  const zip_int64_t count = zip_get_num_entries(raw, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* entry = zip_get_name(raw, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    if (entry != nullptr && std::string_view(entry) == name) return true;
  }
  return false;
}

}  // namespace vesk::engine::connection_import
