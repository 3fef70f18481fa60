#include "engine/connection_import/binary_plist.h"

#include <plist/plist.h>

#include <algorithm>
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

// The XML declaration, the document type and the <plist> element around
// the top value, with room to spare.
constexpr std::uint64_t kDocumentBytes = 256;

// The structure of a binary list, read only as far as needed to bound what
// libplist would build from it. libplist's reader and writer recurse once
// per level and copy a shared object once per reference, so a hostile file
// could nest a million levels deep (its stack), reference one array from
// itself many times over, or reference one large string from thousands of
// slots (its memory: a 4 MiB file that becomes gigabytes). Walking the
// references level by level, with their multiplicities, finds all three
// before libplist sees the file. A reference cycle is a path without end,
// so it always meets the depth limit. A list that passes expands to at most
// `kMaxNodes` nodes, `plist_max_depth` + 1 levels and the returned number
// of bytes of XML; what libplist holds while building it is of the same
// order.
class BinaryShape {
 public:
  explicit BinaryShape(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::uint64_t> converted_bound() {
    if (!read_trailer()) return std::nullopt;
    std::unordered_map<std::uint64_t, std::uint64_t> level{{top_, 1}};
    std::uint64_t nodes = 1;
    std::uint64_t total = kDocumentBytes;
    for (std::size_t depth = 0; !level.empty(); ++depth) {
      std::unordered_map<std::uint64_t, std::uint64_t> next;
      for (const auto& [object, paths] : level) {
        Object read;
        if (!read_object(object, read)) return std::nullopt;
        if (!read.children.empty() && depth == plist_max_depth) return std::nullopt;
        // `paths` is at most `kMaxNodes` and a cost at most a few times the
        // file's size, so the product cannot wrap.
        total += paths * (read.cost + node_bytes(read.kind, depth));
        if (total > plist_max_converted_bytes) return std::nullopt;
        for (std::uint64_t child : read.children) {
          nodes += paths;
          if (nodes > kMaxNodes) return std::nullopt;
          next[child] += paths;
        }
      }
      level = std::move(next);
    }
    return total;
  }

 private:
  enum class Kind : std::uint8_t { Scalar, Data, Text, Uid, Container };

  struct Object {
    Kind kind = Kind::Scalar;
    std::uint64_t cost = 0;  // content bytes, apart from tags and indents
    std::vector<std::uint64_t> children;
  };

  // What a node adds around its content at `depth`: the indents, tags and
  // line feeds libplist writes. Data also has one indent and line feed per
  // line of base64, counted with the content.
  static std::uint64_t node_bytes(Kind kind, std::uint64_t depth) {
    switch (kind) {
      case Kind::Scalar:     // <integer>…</integer>, <real>, <date>, <true/>
      case Kind::Text:       // <string>…</string>, <key>…</key>
        return depth + 24;
      case Kind::Data:       // <data>, the lines, an indented </data>
      case Kind::Container:  // <array>, its items, an indented </array>
        return 2 * depth + 24;
      case Kind::Uid:  // a <dict> holding <key>CF$UID</key> and an <integer>
        return 3 * depth + 96;
    }
    return 3 * depth + 96;
  }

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

  // The escaped UTF-8 length of one character libplist writes inside a
  // <string> or <key>.
  static std::uint64_t ascii_cost(unsigned char c) {
    if (c == '&') return 5;              // &amp;
    if (c == '<' || c == '>') return 4;  // &lt; &gt;
    return 1;
  }

  bool read_object(std::uint64_t object, Object& read) {
    const auto offset = read_be(table_ + object * offset_width_, offset_width_);
    if (!offset || *offset < 8 || *offset >= table_) return false;
    const auto marker = static_cast<unsigned char>(bytes_[*offset]);
    const unsigned type = marker >> 4;
    switch (type) {
      // The longest text libplist prints for each: "<false/>" has no
      // content, a 64-bit integer 20 characters, a double 24, a date 20.
      case 0x0:
        read.kind = Kind::Scalar;
        return true;
      case 0x1:
      case 0x3:
        read.kind = Kind::Scalar;
        read.cost = 20;
        return true;
      case 0x2:
        read.kind = Kind::Scalar;
        read.cost = 32;
        return true;
      case 0x8:
        read.kind = Kind::Uid;
        read.cost = 24;
        return true;
      case 0x4:
      case 0x5:
      case 0x6:
      case 0xA:
      case 0xC:
      case 0xD:
        break;
      default:
        return false;
    }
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
    if (count > bytes_.size() || at > table_) return false;

    if (type == 0x4 || type == 0x5 || type == 0x6) {
      const std::uint64_t length = type == 0x6 ? count * 2 : count;
      if (table_ - at < length) return false;
      read.kind = type == 0x4 ? Kind::Data : Kind::Text;
      if (const auto known = content_costs_.find(object); known != content_costs_.end()) {
        read.cost = known->second;
      } else {
        read.cost = content_cost(type, at, count);
        content_costs_.emplace(object, read.cost);
      }
      return true;
    }

    read.kind = Kind::Container;
    const std::uint64_t refs = type == 0xD ? count * 2 : count;
    if ((table_ - at) / ref_width_ < refs) return false;
    read.children.reserve(refs);
    for (std::uint64_t i = 0; i < refs; ++i) {
      const auto child = read_be(at + i * ref_width_, ref_width_);
      if (!child || *child >= objects_) return false;
      read.children.push_back(*child);
    }
    return true;
  }

  // The bytes of a data, ASCII or UTF-16 object's content once written:
  // base64 with libplist's line breaks (at most eight tabs of indent, so at
  // least nine bytes on a line), or the text as escaped UTF-8.
  std::uint64_t content_cost(unsigned type, std::uint64_t at, std::uint64_t count) const {
    if (type == 0x4) {
      constexpr std::uint64_t kFewestBytesPerLine = 9, kWidestIndent = 8;
      const std::uint64_t lines = count / kFewestBytesPerLine + 1;
      return (count / 3 + 1) * 4 + lines * (4 + kWidestIndent + 1);
    }
    std::uint64_t cost = 0;
    if (type == 0x5) {
      for (std::uint64_t i = 0; i < count; ++i) cost += ascii_cost(static_cast<unsigned char>(bytes_[at + i]));
      return cost;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const unsigned unit = (static_cast<unsigned>(static_cast<unsigned char>(bytes_[at + 2 * i])) << 8) |
                            static_cast<unsigned char>(bytes_[at + 2 * i + 1]);
      cost += unit < 0x80 ? ascii_cost(static_cast<unsigned char>(unit)) : unit < 0x800 ? 2 : 3;
    }
    return cost;
  }

  std::string_view bytes_;
  std::size_t offset_width_ = 0;
  std::size_t ref_width_ = 0;
  std::uint64_t objects_ = 0;
  std::uint64_t top_ = 0;
  std::uint64_t table_ = 0;
  std::unordered_map<std::uint64_t, std::uint64_t> content_costs_;
};

struct PlistFree {
  void operator()(plist_t plist) const { plist_free(plist); }
};
struct XmlFree {
  void operator()(char* xml) const { plist_to_xml_free(xml); }
};

}  // namespace

std::optional<std::uint64_t> binary_plist_converted_bound(std::string_view bytes) {
  if (bytes.size() > UINT32_MAX) return std::nullopt;
  return BinaryShape(bytes).converted_bound();
}

std::optional<std::string> binary_plist_to_xml(std::string_view bytes) {
  if (!binary_plist_converted_bound(bytes)) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  const std::unique_ptr<void, PlistFree> plist(raw);
  if (!plist) return std::nullopt;
  char* raw_xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(plist.get(), &raw_xml, &length);
  const std::unique_ptr<char, XmlFree> xml(raw_xml);
  // The bound holds by construction; the check stays for a libplist that
  // writes differently.
  if (!xml || length > plist_max_converted_bytes) return std::nullopt;
  return std::string(xml.get(), length);
}

}  // namespace vesk::engine::connection_import
