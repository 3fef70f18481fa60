/*
 * Shortens long texts to a byte limit without splitting a valid UTF-8 sequence, and puts a notice
 * line in front that gives the kept and total sizes. The same two line openings that begin the
 * notices are later used to recognise a cut text and strip its first line, so writer and reader
 * must change together.
 */
#include "engine/store/listed_text.h"

#include <fmt/format.h>

#include "engine/runs/count_text.h"

namespace vesk::engine {

namespace {

constexpr std::string_view cut_line_start = "VESK shows only the first ";
constexpr std::string_view kept_line_start = "VESK kept only ";

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte dropped. Cutting the three bytes of "aé" at 2 finds a continuation
  // byte there, steps back to 1 and keeps "a".
  std::size_t end = max_bytes;
  // Back over continuation bytes to the start of the sequence cut through;
  // a sequence is at most four bytes, and a longer run is invalid UTF-8,
  // cut anywhere.
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  return text.substr(0, end);
}

std::string cut_for_listing(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  const std::string_view head = utf8_prefix(text, max_bytes);
  // The limit covers only the head; the notice comes on top of it.
  std::string out = fmt::format("{}{} of the {} bytes of this text; the whole text is kept.\n", cut_line_start,
                                format_thousands(head.size()), format_thousands(text.size()));
  out.append(head);
  return out;
}

std::string cut_for_keeping(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  const std::string_view head = utf8_prefix(text, max_bytes);
  std::string out = fmt::format("{}the first {} of the {} bytes of this text.\n", kept_line_start,
                                format_thousands(head.size()), format_thousands(text.size()));
  out.append(head);
  return out;
}

std::string kept_heads_line(std::size_t kept, std::size_t total) {
  return fmt::format("{}{} of the {} bytes of this text: the head of each statement.\n", kept_line_start,
                     format_thousands(kept), format_thousands(total));
}

std::string_view kept_text_body(std::string_view text) {
  if (!is_cut_for_listing(text)) return text;
  const std::size_t line_end = text.find('\n');
  // The body is a view into the caller's text, empty when the notice has no line break after it.
  return line_end == std::string_view::npos ? std::string_view{} : text.substr(line_end + 1);
}

bool is_cut_for_listing(std::string_view text) {
  return text.starts_with(cut_line_start) || text.starts_with(kept_line_start);
}

}  // namespace vesk::engine
