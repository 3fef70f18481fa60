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

// The first byte at or after `from` that is not copied as it is: a quote, a
// backslash, a control character or a byte of a multi-byte character;
// `text.size()` when there is none. Cells are mostly plain text, so sixteen
// bytes are looked at a step.
std::size_t next_special(std::string_view text, std::size_t from) {
#if defined(__SSE2__)
  const auto special_bits = [](__m128i bytes) {
    // Compared signed, bytes of 0x80 and above are below the space too.
    const __m128i hit = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  std::size_t i = from;
  for (; i + 16 <= text.size(); i += 16) {
    const unsigned bits = special_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)));
    if (bits != 0) return i + static_cast<std::size_t>(std::countr_zero(bits));
  }
  if (i < text.size()) {
    // The last few bytes, padded with plain ones: no read past the text.
    alignas(16) char tail[16];
    std::memset(tail, 'a', sizeof tail);
    std::memcpy(tail, text.data() + i, text.size() - i);
    const unsigned bits = special_bits(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
    if (bits != 0) return i + static_cast<std::size_t>(std::countr_zero(bits));
  }
  return text.size();
#else
  for (std::size_t i = from; i < text.size(); ++i) {
    if (kByteClass[static_cast<unsigned char>(text[i])] != kPlain) return i;
  }
  return text.size();
#endif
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

void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::string mended;  // the text from its first invalid byte on, made valid
  bool utf8_checked = false;
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = next_special(text, 0); i < text.size(); i = next_special(text, i + 1)) {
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

}  // namespace vesk::base::json
