/*
 * Builds an archive from a list of entries and can then falsify the size its first entry declares,
 * which lets tests reach size limits without large data. Errors while building are thrown.
 */
#pragma once
// ZIP archives built in memory with libzip, for the package tests.

#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

struct ZipEntry {
  std::string name;
  std::string bytes;
  // Keeps the bytes uncompressed, so repetitive content does not trip a compression ratio limit.
  bool stored = false;
};

inline std::string build_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* zip = zip_open_from_source(source, ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("zip_open_from_source");
  // zip_close releases the archive's hold on the source. This extra reference keeps the finished
  // buffer readable afterwards, and zip_source_free drops it.
  zip_source_keep(source);
  for (const ZipEntry& entry : entries) {
    // The final 0 means libzip borrows the bytes and reads them in zip_close, so the entries must
    // live until then.
    zip_source_t* data = zip_source_buffer(zip, entry.bytes.data(), entry.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(zip, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add");
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
  }
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close");
  std::string out;
  zip_source_open(source);
  zip_source_seek(source, 0, SEEK_END);
  out.resize(static_cast<std::size_t>(zip_source_tell(source)));
  zip_source_seek(source, 0, SEEK_SET);
  zip_source_read(source, out.data(), out.size());
  zip_source_close(source);
  zip_source_free(source);
  zip_error_fini(&error);
  return out;
}

// Rewrites the uncompressed size that the local and central headers of the
// first entry declare.
inline void declare_first_size(std::string& zip, std::uint32_t size) {
  auto patch = [&](std::string_view signature, std::size_t offset) {
    const std::size_t at = zip.find(signature);
    if (at == std::string::npos) throw std::runtime_error("no header");
    // ZIP stores numbers little-endian: 100 becomes the bytes 64 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) zip[at + offset + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  patch(std::string_view("PK\x03\x04", 4), 22);
  patch(std::string_view("PK\x01\x02", 4), 24);
}

}  // namespace vesk::test
