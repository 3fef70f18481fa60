#pragma once

// ZIP archives made in memory with libzip for the archive tests, and a way
// to make one lie about an entry's size.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::engine::connection_import::import_test {

struct ZipEntry {
  std::string name;
  std::string content;
  std::int32_t method = ZIP_CM_DEFLATE;
  bool link = false;
  bool encrypted = false;
};

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  EXPECT_NE(buffer, nullptr);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const ZipEntry& entry : entries) {
    zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << entry.name;
    const auto i = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, i, entry.method, 9);
    if (entry.link) zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    if (entry.encrypted && zip_file_set_encryption(archive, i, ZIP_EM_AES_256, "secret") != 0) {
      EXPECT_EQ(zip_file_set_encryption(archive, i, ZIP_EM_TRAD_PKWARE, "secret"), 0);
    }
  }
  EXPECT_EQ(zip_close(archive), 0);

  std::string bytes;
  EXPECT_EQ(zip_source_open(buffer), 0);
  zip_source_seek(buffer, 0, SEEK_END);
  bytes.resize(static_cast<std::size_t>(zip_source_tell(buffer)));
  zip_source_seek(buffer, 0, SEEK_SET);
  EXPECT_EQ(zip_source_read(buffer, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

// Rewrites the uncompressed size that the local header and the central
// directory give for `name`.
inline void declare_size(std::string& zip, std::string_view name, std::uint32_t size) {
  const auto patch = [&](std::string_view signature, std::size_t size_at, std::size_t name_at) {
    for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
      if (zip.compare(at + name_at, name.size(), name) != 0) continue;
      std::memcpy(zip.data() + at + size_at, &size, sizeof size);  // little-endian host
    }
  };
  patch(std::string_view("PK\x03\x04", 4), 22, 30);
  patch(std::string_view("PK\x01\x02", 4), 24, 46);
}

// Renames an entry in place, in both headers: for names libzip will not
// write itself. The new name must be as long as the old one.
inline void rename_entry(std::string& zip, std::string_view from, std::string_view to) {
  EXPECT_EQ(from.size(), to.size());
  for (std::size_t at = zip.find(from); at != std::string::npos; at = zip.find(from, at + 1))
    zip.replace(at, to.size(), to);
}

}  // namespace vesk::engine::connection_import::import_test
