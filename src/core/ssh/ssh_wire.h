#pragma once
// The SSH wire encoding's basic fields (RFC 4251): big-endian uint32 and
// length-prefixed strings, as keys, certificates and agent messages use them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::core {

class SshWireReader {
 public:
  explicit SshWireReader(std::string_view data) : data_(data) {}

  std::optional<std::uint32_t> uint32() {
    if (data_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(data_[pos_++]);
    return value;
  }

  std::optional<std::string_view> string() {
    const auto length = uint32();
    if (!length || data_.size() - pos_ < *length) return std::nullopt;
    const std::string_view out = data_.substr(pos_, *length);
    pos_ += *length;
    return out;
  }

  // The next string with its length prefix, as it stands in the encoding.
  std::optional<std::string_view> raw_string() {
    const std::size_t start = pos_;
    if (!string()) return std::nullopt;
    return data_.substr(start, pos_ - start);
  }

  bool skip(std::size_t count) {
    if (data_.size() - pos_ < count) return false;
    pos_ += count;
    return true;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

inline void append_ssh_uint32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

inline void append_ssh_string(std::string& out, std::string_view text) {
  append_ssh_uint32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

}  // namespace vesk::core
