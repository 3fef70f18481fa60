#include "server/tunnel/tunnel_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/text/random_uuid.h"
#include "base/text/text_position.h"
#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "engine/store/store_refusal.h"

namespace vesk::server {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kJsonFence = "```json";
constexpr std::string_view kNoControlCharacters = "Names cannot hold control characters";

// The document reader. It knows the one shape it accepts, so it keeps each
// member's place while it reads and a fault names the place where the JSON
// reader meets it: a syntax fault at the offending byte (the end of the text
// when it ends early), a fault of shape or value after the last byte read
// for it (a missing key before the closing brace).
class ImportReader {
 public:
  explicit ImportReader(std::string_view text) : text_(text) {}

  struct Fault {
    std::size_t offset;  // the fault is after this many bytes
  };

  std::vector<TunnelConfig> read_document() {
    std::optional<std::uint32_t> version;
    std::optional<std::vector<TunnelConfig>> tunnels;
    static constexpr std::array<std::string_view, 2> names = {"version", "tunnels"};
    read_object(names, [&](std::size_t field) {
      if (field == 0) {
        version = static_cast<std::uint32_t>(read_unsigned(std::numeric_limits<std::uint32_t>::max()));
      } else {
        tunnels = read_tunnels();
      }
    });
    if (peek() != kEnd) syntax_fault(at_);
    if (*version != 1) throw WrongVersion{};
    return std::move(*tunnels);
  }

  struct WrongVersion {};
  // A raw control byte inside a string: no text of a tunnel may hold one.
  struct ControlByte {};

 private:
  static constexpr int kEnd = -1;

  [[noreturn]] void syntax_fault(std::size_t at) const { throw Fault{std::min(text_.size(), at + 1)}; }
  [[noreturn]] void shape_fault() const { throw Fault{at_}; }

  int peek() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
    return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : kEnd;
  }

  // Reads the members of an object whose keys are `names`, each exactly
  // once; `member` reads the value of the key with that index.
  template <std::size_t N, class Member>
  void read_object(const std::array<std::string_view, N>& names, Member&& member) {
    if (peek() != '{') wrong_type();
    ++at_;
    std::array<bool, N> seen{};
    bool first = true;
    for (;;) {
      int c = peek();
      if (c == '}' && first) break;
      if (!first) {
        if (c == '}') break;
        if (c != ',') syntax_fault(at_);
        ++at_;
        c = peek();
      }
      if (c != '"') syntax_fault(at_);
      const std::string key = read_string_token();
      const auto found = std::find(names.begin(), names.end(), key);
      if (found == names.end()) shape_fault();
      const auto field = static_cast<std::size_t>(found - names.begin());
      if (seen[field]) shape_fault();
      seen[field] = true;
      if (peek() != ':') syntax_fault(at_);
      ++at_;
      member(field);
      first = false;
    }
    if (std::find(seen.begin(), seen.end(), false) != seen.end()) shape_fault();
    ++at_;
  }

  std::vector<TunnelConfig> read_tunnels() {
    if (peek() != '[') wrong_type();
    ++at_;
    std::vector<TunnelConfig> tunnels;
    if (peek() == ']') {
      ++at_;
      return tunnels;
    }
    for (;;) {
      tunnels.push_back(read_tunnel());
      const int c = peek();
      if (c == ']') break;
      if (c != ',') syntax_fault(at_);
      ++at_;
      if (peek() == ']') syntax_fault(at_);
    }
    ++at_;
    return tunnels;
  }

  TunnelConfig read_tunnel() {
    static constexpr std::array<std::string_view, 8> names = {"provider", "name",   "profile",    "region",
                                                              "target",   "host",   "remotePort", "localPort"};
    TunnelConfig tunnel;
    read_object(names, [&](std::size_t field) {
      switch (field) {
        case 0: tunnel.provider = read_string(); break;
        case 1: tunnel.name = read_string(); break;
        case 2: tunnel.profile = read_string(); break;
        case 3: tunnel.region = read_string(); break;
        case 4: tunnel.target = read_string(); break;
        case 5: tunnel.host = read_string(); break;
        case 6: tunnel.remote_port = static_cast<std::uint16_t>(read_unsigned(65535)); break;
        default: tunnel.local_port = static_cast<std::uint16_t>(read_unsigned(65535)); break;
      }
    });
    return tunnel;
  }

  std::string read_string() {
    if (peek() != '"') wrong_type();
    return read_string_token();
  }

  std::uint64_t read_unsigned(std::uint64_t max) {
    const int c = peek();
    if (c != '-' && (c < '0' || c > '9')) wrong_type();
    const Number number = read_number_token();
    if (!number.whole || number.negative || number.overflow || number.value > max) shape_fault();
    return number.value;
  }

  // A value of the wrong kind: the reader takes in a scalar whole before it
  // objects, an array or object not at all.
  [[noreturn]] void wrong_type() {
    const int c = peek();
    if (c == '"') {
      read_string_token();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      read_number_token();
    } else if (c == 't') {
      read_word("true");
    } else if (c == 'f') {
      read_word("false");
    } else if (c == 'n') {
      read_word("null");
    } else if (c != '[' && c != '{') {
      syntax_fault(at_);
    }
    shape_fault();
  }

  void read_word(std::string_view word) {
    for (const char expected : word) {
      if (at_ >= text_.size() || text_[at_] != expected) syntax_fault(at_);
      ++at_;
    }
  }

  struct Number {
    std::uint64_t value = 0;
    bool negative = false;
    bool whole = true;
    bool overflow = false;
  };

  bool digit_at(std::size_t at) const { return at < text_.size() && text_[at] >= '0' && text_[at] <= '9'; }

  Number read_number_token() {
    Number number;
    if (text_[at_] == '-') {
      number.negative = true;
      ++at_;
    }
    if (!digit_at(at_)) syntax_fault(at_);
    if (text_[at_] == '0') {
      ++at_;
      if (digit_at(at_)) syntax_fault(at_);
    } else {
      while (digit_at(at_)) {
        const auto d = static_cast<std::uint64_t>(text_[at_] - '0');
        if (number.value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) number.overflow = true;
        number.value = number.value * 10 + d;
        ++at_;
      }
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      number.whole = false;
      ++at_;
      if (!digit_at(at_)) syntax_fault(at_);
      while (digit_at(at_)) ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      number.whole = false;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digit_at(at_)) syntax_fault(at_);
      while (digit_at(at_)) ++at_;
    }
    return number;
  }

  unsigned read_hex4() {
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_ >= text_.size()) syntax_fault(at_);
      const char h = text_[at_];
      unsigned v;
      if (h >= '0' && h <= '9') {
        v = static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        v = static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        v = static_cast<unsigned>(h - 'A' + 10);
      } else {
        syntax_fault(at_);
      }
      unit = unit * 16 + v;
      ++at_;
    }
    return unit;
  }

  // At an opening quote; leaves the reader after the closing one. The text
  // was checked as UTF-8 before, so only escapes and control characters
  // need a look.
  std::string read_string_token() {
    ++at_;
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) syntax_fault(at_);
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return out;
      }
      // A line break is most likely a string left open; any other control
      // byte is one the text holds.
      if (c == '\n' || c == '\r') syntax_fault(at_);
      if (static_cast<unsigned char>(c) < 0x20) throw ControlByte{};
      ++at_;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) syntax_fault(at_);
      const char e = text_[at_];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          ++at_;
          char32_t unit = read_hex4();
          if (unit >= 0xDC00 && unit <= 0xDFFF) syntax_fault(at_ - 1);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (at_ + 1 >= text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') syntax_fault(at_);
            at_ += 2;
            const char32_t low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF) syntax_fault(at_ - 1);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          out += base::from_code_points(std::u32string(1, unit));
          continue;
        }
        default: syntax_fault(at_);
      }
      ++at_;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

core::VeskError reading_fault(std::string_view document, std::size_t offset) {
  const auto place = base::position_after(document, offset);
  return core::VeskError::other(
      fmt::format("Invalid tunnel configuration at line {}, column {}. Use the version 1 format with all required "
                  "fields and no secrets.",
                  place.line, place.column));
}

bool has_control_character(std::string_view text) {
  for (const char32_t c : base::to_code_points(text)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// 1 to 512 bytes, no angle bracket (a template placeholder) and no control
// character.
bool is_complete_value(std::string_view text) {
  if (text.empty() || text.size() > 512 || has_control_character(text)) return false;
  return text.find_first_of("<>") == std::string_view::npos;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return fold(x) == fold(y);
         });
}

void trim_texts(TunnelConfig& tunnel) {
  for (std::string* text : {&tunnel.name, &tunnel.profile, &tunnel.region, &tunnel.target, &tunnel.host}) {
    *text = std::string(base::trim_white_space(*text));
  }
}

// The merged catalog's names (full Unicode lower case) and local ports must
// be distinct, old entries included.
core::Result<void> check_merged(const std::vector<SavedTunnel>& tunnels) {
  std::vector<std::string> names;
  names.reserve(tunnels.size());
  for (std::size_t i = 0; i < tunnels.size(); ++i) {
    std::string lower = base::to_lower_unicode(tunnels[i].config.name);
    if (std::find(names.begin(), names.end(), lower) != names.end()) {
      return core::fail(core::VeskError::other("Two tunnels have the same name."));
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (tunnels[j].config.local_port == tunnels[i].config.local_port) {
        return core::fail(core::VeskError::other(fmt::format(
            "Two tunnels use local port {}. Choose distinct local ports.", tunnels[i].config.local_port)));
      }
    }
    names.push_back(std::move(lower));
  }
  return {};
}

}  // namespace

std::string_view unwrap_tunnel_import(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  std::string_view rest;
  if (trimmed.starts_with(kJsonFence)) {
    rest = trimmed.substr(kJsonFence.size());
  } else if (trimmed.starts_with(kFence)) {
    rest = trimmed.substr(kFence.size());
  } else {
    return trimmed;
  }
  rest = base::trim_white_space(rest);
  if (!rest.ends_with(kFence)) return trimmed;
  return base::trim_white_space(rest.substr(0, rest.size() - kFence.size()));
}

core::Result<std::vector<TunnelConfig>> read_tunnel_import(std::string_view document) {
  ImportReader reader(document);
  try {
    return reader.read_document();
  } catch (const ImportReader::Fault& fault) {
    return core::fail(reading_fault(document, fault.offset));
  } catch (const ImportReader::WrongVersion&) {
    return core::fail(core::VeskError::other("This import needs version 1."));
  } catch (const ImportReader::ControlByte&) {
    return core::fail(core::VeskError::other(std::string(kNoControlCharacters)));
  }
}

core::Result<void> check_imported_tunnel(const TunnelConfig& tunnel) {
  if (tunnel.provider != "aws-ssm") return core::fail(core::VeskError::other("This import supports provider aws-ssm."));
  const std::array<std::pair<const std::string*, std::string_view>, 5> texts = {{
      {&tunnel.name, "name"},
      {&tunnel.profile, "AWS profile"},
      {&tunnel.region, "region"},
      {&tunnel.target, "instance"},
      {&tunnel.host, "database host"},
  }};
  for (const auto& [text, label] : texts) {
    if (has_control_character(*text)) return core::fail(core::VeskError::other(std::string(kNoControlCharacters)));
    if (!is_complete_value(*text)) {
      return core::fail(core::VeskError::other(
          fmt::format("Complete the {} with a verified value. Do not use placeholders.", label)));
    }
  }
  if (!tunnel.target.starts_with("i-") && !tunnel.target.starts_with("mi-")) {
    return core::fail(core::VeskError::other("The managed instance must start with i- or mi-."));
  }
  if (base::contains_white_space(tunnel.host)) {
    return core::fail(core::VeskError::other("The database host cannot contain spaces."));
  }
  if (tunnel.local_port < 1024) return core::fail(core::VeskError::other("Choose a local port from 1024 to 65535."));
  if (tunnel.remote_port == 0) return core::fail(core::VeskError::other("Choose a database port from 1 to 65535."));
  return {};
}

core::Result<TunnelImportResult> import_tunnels(engine::Store& store, std::string_view text, bool dry_run) {
  if (text.size() > kMaxTunnelImport) {
    return core::fail(core::VeskError::other("The tunnel configuration exceeds 1 MiB."));
  }
  auto imported = read_tunnel_import(unwrap_tunnel_import(text));
  if (!imported) return std::unexpected(std::move(imported.error()));
  if (imported->empty() || imported->size() > 100) {
    return core::fail(core::VeskError::other("Import between 1 and 100 tunnels at a time."));
  }
  std::vector<std::string> lower_names;
  for (auto& tunnel : *imported) {
    trim_texts(tunnel);
    if (auto checked = check_imported_tunnel(tunnel); !checked) return std::unexpected(std::move(checked.error()));
  }
  for (const auto& tunnel : *imported) {
    std::string lower = base::to_lower_unicode(tunnel.name);
    if (std::find(lower_names.begin(), lower_names.end(), lower) != lower_names.end()) {
      return core::fail(core::VeskError::other("Two imported tunnels have the same name."));
    }
    lower_names.push_back(std::move(lower));
  }

  for (int attempt = 0; attempt < kTunnelImportAttempts; ++attempt) {
    auto catalog = load_tunnel_catalog(store);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    TunnelImportResult result;
    result.dry_run = dry_run;
    std::vector<SavedTunnel>& entries = catalog->tunnels;
    for (const auto& tunnel : *imported) {
      auto found = std::find_if(entries.begin(), entries.end(), [&](const SavedTunnel& entry) {
        return ascii_equal_ignoring_case(entry.config.name, tunnel.name);
      });
      if (found == entries.end()) {
        entries.push_back(SavedTunnel{base::new_random_uuid(), tunnel, false});
        result.added.push_back(tunnel.name);
      } else if (found->config == tunnel) {
        result.unchanged.push_back(tunnel.name);
      } else {
        found->config = tunnel;
        found->wanted = false;
        result.updated.push_back(tunnel.name);
      }
    }
    if (auto checked = check_merged(entries); !checked) return std::unexpected(std::move(checked.error()));
    result.revision = static_cast<std::uint64_t>(catalog->revision);
    if (dry_run || (result.added.empty() && result.updated.empty())) return result;

    auto body = encode_tunnel_catalog(entries);
    if (!body) return std::unexpected(std::move(body.error()));
    auto written = write_tunnel_catalog(store, catalog->revision, *body);
    if (!written) return core::fail(engine::engine_error_from_state_error(written.error()));
    if (!written->conflict) {
      result.revision = static_cast<std::uint64_t>(written->revision);
      return result;
    }
  }
  return core::fail(core::VeskError::other("The tunnel configuration changed concurrently. Retry the import."));
}

}  // namespace vesk::server
