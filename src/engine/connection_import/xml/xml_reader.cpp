/*
 * Parses XML text into a tree of XmlElement in one forward pass, and decodes references in
 * separate pieces of text. The Parser moves one position through the text and keeps the open
 * elements on a stack; a finished element is moved into its parent or becomes the root. Each
 * parsing step returns a reason as a string view, where an empty view means success, and the first
 * reason ends the parse. The bounds on elements, depth and attributes are checked before an
 * element or attribute is stored.
 */
#include "engine/connection_import/xml/xml_reader.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/text/unicode_text.h"
#include "base/text/white_space.h"

namespace vesk::engine::connection_import {
namespace {

// These reasons are views of string literals, so they stay valid after the parser is gone. None
// may be empty, because an empty reason reads as success.
constexpr std::string_view kNoRoot = "the file has no root element";
constexpr std::string_view kTextOutside = "text outside the root element";
constexpr std::string_view kReferenceNotClosed = "a character reference is not closed";
constexpr std::string_view kEntityNotDefined = "an entity is not defined";
constexpr std::string_view kMoreThanOneRoot = "more than one root element";
constexpr std::string_view kTooManyElements = "the file has too many elements";

bool is_tag_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Bytes outside this set all belong to a name, so UTF-8 letters and a prefix such as "a:b" pass
// through as written. "/" ends a name so that "<a/>" is read as "a".
bool is_name_delimiter(char c) {
  return is_tag_space(c) || c == '"' || c == '\'' || c == '/' || c == '<' || c == '=' || c == '>';
}

std::size_t name_end(std::string_view text, std::size_t from) {
  while (from < text.size() && !is_name_delimiter(text[from])) ++from;
  return from;
}

std::size_t skip_tag_space(std::string_view text, std::size_t from) {
  while (from < text.size() && is_tag_space(text[from])) ++from;
  return from;
}

// A numeric reference's digits: "+" allowed once in front, "-" never. The
// name is at most 10 bytes, so the value cannot overflow.
bool append_character_reference(std::string& out, std::string_view digits, unsigned base) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // "41" in base 16 gives 4 * 16 + 1 = 65, the letter "A".
    value = value * base + d;
  }
  // Surrogates and values above 0x10FFFF are not Unicode characters and have no valid UTF-8 form,
  // so they are refused before the conversion.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  const char32_t code_point = static_cast<char32_t>(value);
  out += base::from_code_points(std::u32string_view(&code_point, 1));
  return true;
}

// Appends `text` to `out` with its references replaced; on failure `out`
// holds a partial copy and the reason is given.
std::string_view decode_into(std::string& out, std::string_view text) {
  std::size_t at = 0;
  while (true) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      return {};
    }
    out.append(text.substr(at, amp - at));
    const std::size_t semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) return kReferenceNotClosed;
    const std::string_view name = text.substr(amp + 1, semi - amp - 1);
    // A stray "&" may find its ";" far away in later text; the length limit reports that as an
    // unclosed reference. It also bounds the digits handed to append_character_reference.
    if (name.size() > xml_max_entity_name) return kReferenceNotClosed;
    if (name == "lt") {
      out.push_back('<');
    } else if (name == "gt") {
      out.push_back('>');
    } else if (name == "amp") {
      out.push_back('&');
    } else if (name == "quot") {
      out.push_back('"');
    } else if (name == "apos") {
      out.push_back('\'');
    } else if (name.starts_with("#x") || name.starts_with("#X")) {
      if (!append_character_reference(out, name.substr(2), 16)) return kEntityNotDefined;
    } else if (name.starts_with('#')) {
      if (!append_character_reference(out, name.substr(1), 10)) return kEntityNotDefined;
    } else {
      return kEntityNotDefined;
    }
    // The scan resumes after the ";" in the source and never looks at its own output, so
    // "&amp;lt;" becomes "&lt;" and not "<".
    at = semi + 1;
  }
}

// Serves one parse: run() moves the root out at the end. A step that succeeds leaves at_ just
// behind what it consumed; after a failed step the state may be half changed, which is harmless
// only because run() stops at once.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<XmlElement, std::string_view> run() {
    // These three bytes are the UTF-8 byte-order mark. Left in place, they would start a run of
    // character data outside the root.
    if (text_.size() >= 3 && text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
    while (at_ < text_.size()) {
      // Both branches either move at_ forward or return a reason, so the loop ends.
      const std::string_view error = text_[at_] == '<' ? markup() : character_data();
      if (!error.empty()) return std::unexpected(error);
    }
    // Tested before the root, because an unclosed outermost element also leaves root_ empty and
    // would otherwise be reported as a missing root.
    if (!open_.empty()) return std::unexpected("an element is not closed");
    if (!root_) return std::unexpected(kNoRoot);
    return std::move(*root_);
  }

 private:
  std::string_view character_data() {
    std::size_t end = text_.find('<', at_);
    if (end == std::string_view::npos) end = text_.size();
    const std::string_view run = text_.substr(at_, end - at_);
    at_ = end;
    // Outside the root only white space may stand, and it is dropped; references are not decoded
    // there.
    if (open_.empty()) return base::trim_white_space(run).empty() ? std::string_view{} : kTextOutside;
    // Appending joins the runs between children: "<a>x<b/>y</a>" gives `a` the text "xy".
    return decode_into(open_.back().text, run);
  }

  std::string_view markup() {
    const std::string_view rest = text_.substr(at_);
    // The closing marks are searched from the "<" itself, so "<!-->" is a
    // whole comment and "<?>" a whole instruction.
    if (rest.starts_with("<!--")) {
      const std::size_t end = rest.find("-->");
      if (end == std::string_view::npos) return "a comment is not closed";
      at_ += end + 3;
      return {};
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = rest.find("]]>");
      if (end == std::string_view::npos) return "a CDATA section is not closed";
      if (open_.empty()) return kTextOutside;
      // 9 is the length of "<![CDATA[". The content is appended without decoding, so "&" and "<"
      // stand for themselves: "<![CDATA[a&b]]>" adds "a&b".
      open_.back().text.append(rest.substr(9, end - 9));
      at_ += end + 3;
      return {};
    }
    // Has to come after the comment and CDATA tests, since both of those also begin with "<!".
    if (rest.starts_with("<!")) return "a document type declaration is not accepted";
    if (rest.starts_with("<?")) {
      const std::size_t end = rest.find("?>");
      if (end == std::string_view::npos) return "a processing instruction is not closed";
      at_ += end + 2;
      return {};
    }
    if (rest.starts_with("</")) return end_tag(rest);
    return start_tag();
  }

  std::string_view end_tag(std::string_view rest) {
    const std::size_t end = rest.find('>', 2);
    if (end == std::string_view::npos) return "an end tag is not closed";
    // Trimming lets "</a >" close "a".
    const std::string_view name = base::trim_white_space(rest.substr(2, end - 2));
    if (open_.empty()) return "an end tag has no start tag";
    XmlElement done = std::move(open_.back());
    // The element leaves the stack before place() runs, so that the top of the stack is then its
    // parent and not the element itself.
    open_.pop_back();
    if (done.name != name) return "an end tag does not match its start tag";
    at_ += end + 1;
    return place(std::move(done));
  }

  // A finished element goes to its parent, or becomes the root.
  std::string_view place(XmlElement element) {
    if (!open_.empty()) {
      open_.back().children.push_back(std::move(element));
      return {};
    }
    // A second root is noticed when it is finished, not when it opens: in "<a/><b/>" the call for
    // `b` finds root_ already set.
    if (root_) return kMoreThanOneRoot;
    root_ = std::move(element);
    return {};
  }

  // Reads from the "<" to the end of the tag. The element is built locally and joins the tree or
  // the stack only once the tag is complete, and its attributes are decoded on the way.
  std::string_view start_tag() {
    const std::size_t name_from = at_ + 1;
    const std::size_t name_to = name_end(text_, name_from);
    if (name_to == name_from) return "a tag has no name";
    XmlElement element;
    element.name.assign(text_.substr(name_from, name_to - name_from));
    at_ = name_to;
    while (true) {
      at_ = skip_tag_space(text_, at_);
      if (at_ >= text_.size()) return "a tag is not closed";
      const char c = text_[at_];
      if (c == '/') {
        if (at_ + 1 >= text_.size() || text_[at_ + 1] != '>') return "a tag is malformed";
        // Counted in both endings of a tag, so each element counts once. A self-closing element
        // never enters the stack, so the depth bound does not apply to it.
        if (++elements_ > xml_max_elements) return kTooManyElements;
        at_ += 2;
        return place(std::move(element));
      }
      if (c == '>') {
        if (++elements_ > xml_max_elements) return kTooManyElements;
        // Tested before the push, so open_ holds at most xml_max_open_elements entries.
        if (open_.size() >= xml_max_open_elements) return "the file is nested too deeply";
        ++at_;
        open_.push_back(std::move(element));
        return {};
      }
      if (const std::string_view error = attribute(element); !error.empty()) return error;
    }
  }

  std::string_view attribute(XmlElement& element) {
    const std::size_t name_to = name_end(text_, at_);
    // Reached when a delimiter such as "=" or a quote stands where a name should begin. Without
    // this test an empty name could be stored.
    if (name_to == at_) return "an attribute has no name";
    const std::string_view name = text_.substr(at_, name_to - at_);
    at_ = skip_tag_space(text_, name_to);
    if (at_ >= text_.size() || text_[at_] != '=') return "an attribute has no value";
    at_ = skip_tag_space(text_, at_ + 1);
    if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return "an attribute value is not quoted";
    const char quote = text_[at_];
    // Only the same kind of quote closes the value, so "it's" may stand in double quotes. The
    // search runs over the raw text, so a ">" inside the value does not end the tag.
    const std::size_t close = text_.find(quote, at_ + 1);
    if (close == std::string_view::npos) return "an attribute value is not closed";
    // Repeated names count towards the bound too, since each one is stored.
    if (element.attributes.size() >= xml_max_attributes) return "a tag has too many attributes";
    std::string value;
    if (const std::string_view error = decode_into(value, text_.substr(at_ + 1, close - at_ - 1)); !error.empty())
      return error;
    element.attributes.emplace_back(std::string(name), std::move(value));
    at_ = close + 1;
    return {};
  }

  // A view only: the caller's text must live until run() returns. The tree holds its own copies
  // and does not depend on it afterwards.
  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t elements_ = 0;
  // The open elements, innermost last: the parse keeps its own stack and
  // never recurses, so nesting costs no call frames.
  std::vector<XmlElement> open_;
  // Stays empty until the outermost element is finished.
  std::optional<XmlElement> root_;
};

}  // namespace

std::expected<XmlElement, std::string_view> parse_xml(std::string_view text) { return Parser(text).run(); }

std::expected<std::string, std::string_view> decode_xml_entities(std::string_view text) {
  std::string out;
  // A reference is longer than the character it stands for, so the input size is enough for the
  // result.
  out.reserve(text.size());
  // The partial copy in `out` is dropped on failure; the caller gets the reason alone.
  if (const std::string_view error = decode_into(out, text); !error.empty()) return std::unexpected(error);
  return out;
}

}  // namespace vesk::engine::connection_import
