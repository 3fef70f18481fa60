#include "base/json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/json/number_format.h"
#include "base/text/utf8.h"

namespace vesk::base::json {

namespace {

enum ByteClass : std::uint8_t { kPlain, kEscape, kHigh };

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kEscape;
  t['"'] = kEscape;
  t['\\'] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
  return t;
}();

#if defined(__SSE2__)
// One bit a byte of the sixteen: set for a byte not copied as it is.
unsigned special_bits(__m128i bytes) {
  // Compared signed, bytes of 0x80 and above are below the space too.
  const __m128i hit = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                                   _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

unsigned special_bits_at(const char* at) {
  return special_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}
#endif

// The first byte at or after `from` that is not copied as it is: a quote, a
// backslash, a control character or a byte of a multi-byte character;
// `text.size()` when there is none. Cells are mostly plain text, so sixteen
// bytes are looked at a step.
std::size_t next_special(std::string_view text, std::size_t from) {
#if defined(__SSE2__)
  std::size_t i = from;
  for (; i + 16 <= text.size(); i += 16) {
    const unsigned bits = special_bits_at(text.data() + i);
    if (bits != 0) return i + static_cast<std::size_t>(std::countr_zero(bits));
  }
  if (i == text.size()) return i;
  if (text.size() >= 16) {
    // The last sixteen bytes, overlapping those already looked at.
    const std::size_t last = text.size() - 16;
    const unsigned bits = special_bits_at(text.data() + last) >> (i - last);
    return bits != 0 ? i + static_cast<std::size_t>(std::countr_zero(bits)) : text.size();
  }
  // A short text one byte at a time: copying it into a padded block for a
  // vector step stalls the load on the copy's stores.
  for (; i < text.size(); ++i) {
    if (kByteClass[static_cast<unsigned char>(text[i])] != kPlain) return i;
  }
  return text.size();
#else
  for (std::size_t i = from; i < text.size(); ++i) {
    if (kByteClass[static_cast<unsigned char>(text[i])] != kPlain) return i;
  }
  return text.size();
#endif
}

// Whether `text` is copied into JSON as it is. A std::string's first sixteen
// bytes are always its own (its inner buffer holds fifteen characters and
// the terminator, and a longer text's buffer is larger), so a short cell,
// the usual one, takes one vector step.
bool is_plain(const std::string& text) {
#if defined(__SSE2__)
  if (text.size() < 16 && text.capacity() >= 15) {
    return (special_bits_at(text.data()) & ((1U << text.size()) - 1)) == 0;
  }
#endif
  return next_special(text, 0) == text.size();
}

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\t':
      out.append("\\t");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\r':
      out.append("\\r");
      return;
    default: {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(u, sizeof u);
    }
  }
}

// Compact when `indent` is 0; otherwise each member and element on its own
// line, `indent` spaces a level deeper than its container.
void write_value(std::string& out, const Value& v, std::size_t indent = 0, std::size_t depth = 0) {
  const auto line_break = [&](std::size_t level) {
    if (indent == 0) return;
    out.push_back('\n');
    out.append(indent * level, ' ');
  };
  switch (v.kind()) {
    case Kind::Null:
      out.append("null");
      return;
    case Kind::Bool:
      out.append(v.as_bool() ? "true" : "false");
      return;
    case Kind::Number:
      out.append(v.number_text());
      return;
    case Kind::String:
      write_string(out, v.as_string());
      return;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        line_break(depth + 1);
        write_value(out, item, indent, depth + 1);
      }
      if (!first) line_break(depth);
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const Member& m : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        line_break(depth + 1);
        write_string(out, m.key());
        out.append(indent == 0 ? ":" : ": ");
        write_value(out, m.value, indent, depth + 1);
      }
      if (!first) line_break(depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

namespace {

// From the first byte that is not copied as it is (`first`) on.
void write_special_string(std::string& out, std::string_view text, std::size_t first) {
  out.push_back('"');
  std::string mended;  // the text from its first invalid byte on, made valid
  bool utf8_checked = false;
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = first; i < text.size(); i = next_special(text, i + 1)) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::uint8_t cls = kByteClass[c];
    if (cls == kHigh) {
      // Checked once, from the first non-ASCII byte to the end.
      if (utf8_checked) continue;
      utf8_checked = true;
      const std::string_view rest = text.substr(i);
      if (is_valid_utf8(rest)) continue;
      out.append(text.data() + run, i - run);
      mended = to_valid_utf8(rest);
      text = mended;
      run = 0;
      i = static_cast<std::size_t>(-1);  // look at the mended text from its start
      continue;
    }
    out.append(text.data() + run, i - run);
    append_escape(out, static_cast<unsigned char>(text[i]));
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  const std::size_t first = next_special(text, 0);
  if (first < text.size()) {
    write_special_string(out, text, first);
    return;
  }
  // Most texts need no escape: copied whole between their quotes.
  out.push_back('"');
  out.append(text);
  out.push_back('"');
}

void write(std::string& out, const Value& value) { write_value(out, value); }

std::string to_string(const Value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

void write_pretty(std::string& out, const Value& value, std::size_t indent) { write_value(out, value, indent); }

std::string to_pretty_string(const Value& value, std::size_t indent) {
  std::string out;
  write_value(out, value, indent);
  return out;
}

Writer& Writer::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_object() {
  out_.push_back('}');
  need_comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  separate();
  write_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
  return *this;
}

Writer& Writer::null() {
  separate();
  out_.append("null");
  return *this;
}

Writer& Writer::boolean(bool b) {
  separate();
  out_.append(b ? "true" : "false");
  return *this;
}

Writer& Writer::string(std::string_view text) {
  separate();
  write_string(out_, text);
  return *this;
}

Writer& Writer::signed_integer(long long n) {
  separate();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
  return *this;
}

Writer& Writer::unsigned_integer(unsigned long long n) {
  separate();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
  return *this;
}

Writer& Writer::f64(double d) {
  separate();
  append_f64(out_, d);
  return *this;
}

Writer& Writer::f32(float f) {
  separate();
  append_f32(out_, f);
  return *this;
}

Writer& Writer::value(const Value& v) {
  separate();
  write_value(out_, v);
  return *this;
}

namespace {

// `text` to `at`, which has room for sixteen bytes more than the text.
void copy_text(char* at, const std::string& text) {
#if defined(__SSE2__)
  if (text.size() < 16 && text.capacity() >= 15) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data())));
    return;
  }
#endif
  std::memcpy(at, text.data(), text.size());
}

// A row goes in with one copy a cell when none of its cells needs an
// escape, the usual case; otherwise cell by cell.
void append_text_row(std::string& out, const TextRow& row) {
  std::size_t size = 2 + (row.empty() ? 0 : row.size() - 1);
  for (const auto& cell : row) {
    if (!cell) {
      size += 4;
      continue;
    }
    if (!is_plain(*cell)) {
      out.push_back('[');
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i != 0) out.push_back(',');
        if (row[i]) {
          write_string(out, *row[i]);
        } else {
          out.append("null");
        }
      }
      out.push_back(']');
      return;
    }
    size += cell->size() + 2;
  }
  const std::size_t start = out.size();
  // Room for sixteen bytes more: a short cell is copied as one block.
  out.resize_and_overwrite(start + size + 16, [&](char* text, std::size_t) {
    char* at = text + start;
    *at++ = '[';
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i != 0) *at++ = ',';
      if (const auto& cell = row[i]) {
        *at++ = '"';
        copy_text(at, *cell);
        at += cell->size();
        *at++ = '"';
      } else {
        std::memcpy(at, "null", 4);
        at += 4;
      }
    }
    *at++ = ']';
    return static_cast<std::size_t>(at - text);
  });
}

}  // namespace

Writer& Writer::text_rows(std::span<const TextRow> rows) {
  separate();
  out_.push_back('[');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i != 0) out_.push_back(',');
    append_text_row(out_, rows[i]);
  }
  out_.push_back(']');
  return *this;
}

Writer& Writer::text_lists(std::span<const std::optional<std::vector<std::string>>> lists) {
  separate();
  out_.push_back('[');
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (i != 0) out_.push_back(',');
    if (!lists[i]) {
      out_.append("null");
      continue;
    }
    out_.push_back('[');
    const std::vector<std::string>& items = *lists[i];
    for (std::size_t j = 0; j < items.size(); ++j) {
      if (j != 0) out_.push_back(',');
      write_string(out_, items[j]);
    }
    out_.push_back(']');
  }
  out_.push_back(']');
  return *this;
}

Writer& Writer::text_rows(std::span<const TextRow* const> rows) {
  separate();
  out_.push_back('[');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i != 0) out_.push_back(',');
    append_text_row(out_, *rows[i]);
  }
  out_.push_back(']');
  return *this;
}

}  // namespace vesk::base::json
