#include "engine/connection_import/binary_plist.h"

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/connection_import/property_list.h"

namespace vesk::engine::connection_import {
namespace {

// Every node libplist writes takes at least 8 bytes of XML ("<true/>" and a
// line feed), so a list of more nodes than this could never fit the cap.
constexpr std::uint64_t kMaxNodes = plist_max_converted_bytes / 8;

// The structure of a binary list, read only as far as needed to bound what
// libplist would build from it. libplist's reader and writer recurse once
// per level and copy a shared object once per reference, so a hostile file
// could nest a million levels deep (its stack) or reference one array from
// itself many times over (its memory). Walking the references level by
// level, with their multiplicities, finds both before libplist sees the
// file: a list that passes expands to at most `kMaxNodes` nodes and
// `plist_max_depth` + 1 levels, which the value reader would refuse anyway.
class BinaryShape {
 public:
  explicit BinaryShape(std::string_view bytes) : bytes_(bytes) {}

  bool within_bounds() {
    if (!read_trailer()) return false;
    std::unordered_map<std::uint64_t, std::uint64_t> level{{top_, 1}};
    std::uint64_t nodes = 1;
    for (std::size_t depth = 0; !level.empty(); ++depth) {
      std::unordered_map<std::uint64_t, std::uint64_t> next;
      for (const auto& [object, paths] : level) {
        std::vector<std::uint64_t> children;
        if (!read_children(object, children)) return false;
        if (!children.empty() && depth == plist_max_depth) return false;
        for (std::uint64_t child : children) {
          nodes += paths;
          if (nodes > kMaxNodes) return false;
          next[child] += paths;
        }
      }
      level = std::move(next);
    }
    return true;
  }

 private:
  std::optional<std::uint64_t> read_be(std::uint64_t at, std::size_t width) const {
    if (width == 0 || width > 8 || at > bytes_.size() || bytes_.size() - at < width) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
    return value;
  }

  bool read_trailer() {
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (bytes_.size() < kHeader + kTrailer || !bytes_.starts_with("bplist00")) return false;
    const std::uint64_t trailer = bytes_.size() - kTrailer;
    offset_width_ = static_cast<unsigned char>(bytes_[trailer + 6]);
    ref_width_ = static_cast<unsigned char>(bytes_[trailer + 7]);
    const auto count = read_be(trailer + 8, 8);
    const auto top = read_be(trailer + 16, 8);
    const auto table = read_be(trailer + 24, 8);
    if (!count || !top || !table || offset_width_ == 0 || offset_width_ > 8 || ref_width_ == 0 || ref_width_ > 8)
      return false;
    if (*top >= *count || *table < kHeader || *table > trailer || (trailer - *table) / offset_width_ < *count)
      return false;
    objects_ = *count;
    top_ = *top;
    table_ = *table;
    return true;
  }

  // The objects an array, set or dictionary refers to (a dictionary's keys
  // and values alike); none for any other object.
  bool read_children(std::uint64_t object, std::vector<std::uint64_t>& children) const {
    const auto offset = read_be(table_ + object * offset_width_, offset_width_);
    if (!offset || *offset < 8 || *offset >= table_) return false;
    const auto marker = static_cast<unsigned char>(bytes_[*offset]);
    const unsigned type = marker >> 4;
    if (type != 0xA && type != 0xC && type != 0xD) return true;
    std::uint64_t at = *offset + 1;
    std::uint64_t count = marker & 0x0F;
    if (count == 0x0F) {
      const auto size_marker = read_be(at, 1);
      if (!size_marker || (*size_marker >> 4) != 0x1 || (*size_marker & 0x0F) > 3) return false;
      const std::size_t width = std::size_t{1} << (*size_marker & 0x0F);
      const auto size = read_be(at + 1, width);
      if (!size) return false;
      count = *size;
      at += 1 + width;
    }
    const std::uint64_t refs = type == 0xD ? count * 2 : count;
    if (count > bytes_.size() || at > table_ || (table_ - at) / ref_width_ < refs) return false;
    children.reserve(refs);
    for (std::uint64_t i = 0; i < refs; ++i) {
      const auto child = read_be(at + i * ref_width_, ref_width_);
      if (!child || *child >= objects_) return false;
      children.push_back(*child);
    }
    return true;
  }

  std::string_view bytes_;
  std::size_t offset_width_ = 0;
  std::size_t ref_width_ = 0;
  std::uint64_t objects_ = 0;
  std::uint64_t top_ = 0;
  std::uint64_t table_ = 0;
};

struct PlistFree {
  void operator()(plist_t plist) const { plist_free(plist); }
};
struct XmlFree {
  void operator()(char* xml) const { plist_to_xml_free(xml); }
};

}  // namespace

std::optional<std::string> binary_plist_to_xml(std::string_view bytes) {
  if (bytes.size() > UINT32_MAX || !BinaryShape(bytes).within_bounds()) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  const std::unique_ptr<void, PlistFree> plist(raw);
  if (!plist) return std::nullopt;
  char* raw_xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(plist.get(), &raw_xml, &length);
  const std::unique_ptr<char, XmlFree> xml(raw_xml);
  if (!xml || length > plist_max_converted_bytes) return std::nullopt;
  return std::string(xml.get(), length);
}

}  // namespace vesk::engine::connection_import
