/*
 * Reads known_hosts files and collects the keys recorded for one host and port. known_host_keys
 * builds the lookup name once and runs collect_keys over the extra file and then the main one,
 * both adding to the same result. Each line is parsed in full before its host field is compared,
 * so a malformed line fails the lookup even when it concerns another host. Host fields come either
 * as pattern lists or as salted hashes, and known_hosts_host_matches handles both.
 */
#include "core/ssh/known_hosts.h"

#include <cerrno>
#include <optional>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/fs/read_whole_file.h"
#include "base/text/utf8.h"
#include "core/ssh/base64.h"
#include "core/ssh/wildcard_match.h"

namespace vesk::core {

namespace {

constexpr std::string_view hashed_prefix = "|1|";
constexpr std::size_t sha1_length = 20;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits off fields separated by runs of blanks. A line that starts with a
// blank has an empty first field: leading white space is not cut.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : text_(text) {}

  // Returns an empty field once the text is used up, which is how the parser notices missing
  // fields.
  std::string_view next() {
    std::size_t end = pos_;
    while (end < text_.size() && !is_blank(text_[end])) ++end;
    const std::string_view field = text_.substr(pos_, end - pos_);
    pos_ = end;
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    return field;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct HashedName {
  std::string salt;
  std::string hash;
};

// The field must start with hashed_prefix, which is cut off unchecked; both callers test for it
// first. The hash has to decode to exactly 20 bytes, the length of a SHA-1 digest.
std::optional<HashedName> parse_hashed_name(std::string_view field) {
  field.remove_prefix(hashed_prefix.size());
  const auto bar = field.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  auto salt = base64_decode(field.substr(0, bar));
  auto hash = base64_decode(field.substr(bar + 1));
  if (!salt || !hash || hash->size() != sha1_length) return std::nullopt;
  return HashedName{std::move(*salt), std::move(*hash)};
}

// The stored hash is the HMAC-SHA1 of the lookup name with the salt as key, so a name can be
// tested but not read back. Wildcards have no meaning here, and the name must equal the hashed one
// byte for byte, port form included.
bool hashed_name_matches(const HashedName& hashed, std::string_view lookup_name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), hashed.salt.data(), static_cast<int>(hashed.salt.size()),
       reinterpret_cast<const unsigned char*>(lookup_name.data()), lookup_name.size(), digest, &length);
  return length == sha1_length && std::string_view(reinterpret_cast<const char*>(digest), length) == hashed.hash;
}

VeskError read_error(std::string detail) {
  return VeskError::other("A known_hosts file could not be read").with_detail(std::move(detail));
}

// Adds the matching entries of one file; nothing for a missing file.
Result<void> collect_keys(const std::filesystem::path& path, std::string_view lookup_name, KnownHostKeys& out) {
  auto text = base::read_data_file(path);
  if (!text) {
    // A missing file is the normal state before the first key is remembered, so it leaves the
    // result as it is. Other read errors fail the lookup instead of making a known server look
    // new.
    if (text.error() == std::errc::no_such_file_or_directory) return {};
    return fail(read_error(path.string() + ": " + base::data_file_failure_text(text.error())));
  }
  if (!base::is_valid_utf8(*text)) return fail(read_error(path.string()));
  std::string_view rest = *text;
  std::uint32_t number = 0;
  while (!rest.empty()) {
    ++number;
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A newline at the end of the file leaves `rest` empty and ends the loop, so no extra empty
    // line is counted.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto parsed = parse_known_hosts_line(line);
    if (parsed.kind == KnownHostsLine::Kind::Malformed) {
      return fail(read_error(path.string() + ": line " + std::to_string(number)));
    }
    if (parsed.kind != KnownHostsLine::Kind::Entry) continue;
    if (!known_hosts_host_matches(parsed.entry.host_field, lookup_name)) continue;
    switch (parsed.entry.marker) {
      case KnownHostsMarker::None: out.keys.push_back(std::move(parsed.entry.key)); break;
      case KnownHostsMarker::Revoked: out.revoked.push_back(std::move(parsed.entry.key)); break;
      // Matching certificate authorities are dropped, so they show up neither as known nor as
      // revoked keys.
      case KnownHostsMarker::CertAuthority: break;
    }
  }
  return {};
}

}  // namespace

KnownHostsLine parse_known_hosts_line(std::string_view line) {
  // Cuts at the first "#" anywhere in the line, not only at its start. Base64 has no such
  // character, so the key field cannot lose a part this way.
  if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  while (!line.empty() && (is_blank(line.back()) || line.back() == '\r' || line.back() == '\v' || line.back() == '\f')) {
    line.remove_suffix(1);
  }
  // An empty or comment-only line comes back with the default kind NoEntry, which callers skip.
  if (line.empty()) return {};
  const KnownHostsLine malformed{KnownHostsLine::Kind::Malformed, {}};

  FieldReader fields(line);
  KnownHostsEntry entry;
  std::string_view first = fields.next();
  if (first.starts_with('@')) {
    if (first == "@cert-authority") {
      entry.marker = KnownHostsMarker::CertAuthority;
    } else if (first == "@revoked") {
      entry.marker = KnownHostsMarker::Revoked;
    } else {
      return malformed;
    }
    // With a marker the host field is the second field, so everything after it moves on by one.
    first = fields.next();
  }
  entry.host_field = std::string(first);
  // A broken hashed name is refused here, while the file is read; otherwise it would merely never
  // match.
  if (entry.host_field.starts_with(hashed_prefix) && !parse_hashed_name(entry.host_field)) return malformed;

  const std::string_view algorithm = fields.next();
  // Fields after the key, such as a trailing comment, are not read.
  const std::string_view encoded = fields.next();
  if (algorithm.empty() || encoded.empty()) return malformed;
  auto blob = base64_decode(encoded);
  if (!blob) return malformed;
  auto key = parse_ssh_public_key(std::move(*blob));
  // The algorithm is written twice, as text and inside the key blob. Both must agree, because
  // later comparisons rely on the name taken from the blob.
  if (!key || key->algorithm != algorithm) return malformed;
  entry.key = std::move(*key);
  return {KnownHostsLine::Kind::Entry, std::move(entry)};
}

std::string known_hosts_lookup_name(std::string_view host, std::uint16_t port) {
  if (port == 22) return std::string(host);
  // Host example.org with port 2222 gives "[example.org]:2222".
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool host_pattern_matches(std::string_view pattern, std::string_view text) {
  return wildcard_match(pattern, text, false);
}

bool known_hosts_host_matches(std::string_view host_field, std::string_view lookup_name) {
  if (host_field.starts_with(hashed_prefix)) {
    const auto hashed = parse_hashed_name(host_field);
    return hashed && hashed_name_matches(*hashed, lookup_name);
  }
  std::vector<std::string_view> patterns;
  for (std::size_t start = 0;;) {
    const auto comma = host_field.find(',', start);
    // Without a further comma the length is npos, which takes the rest of the field.
    patterns.push_back(host_field.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Negated patterns get a pass of their own, so their place in the list does not matter:
  // "*.example.org,!db.example.org" does not match db.example.org. A list of nothing but negated
  // patterns matches no name.
  for (const auto pattern : patterns) {
    if (pattern.starts_with('!') && host_pattern_matches(pattern.substr(1), lookup_name)) return false;
  }
  for (const auto pattern : patterns) {
    if (!pattern.starts_with('!') && host_pattern_matches(pattern, lookup_name)) return true;
  }
  return false;
}

Result<KnownHostKeys> known_host_keys(const CoreConfig& config, std::string_view host, std::uint16_t port) {
  const std::string lookup_name = known_hosts_lookup_name(host, port);
  KnownHostKeys keys;
  // File order is kept in the result, and host_key_algorithm_preference ranks by it, so keys from
  // the extra file are preferred.
  if (config.extra_known_hosts_path) {
    if (auto done = collect_keys(*config.extra_known_hosts_path, lookup_name, keys); !done) {
      return fail(std::move(done.error()));
    }
  }
  if (!config.known_hosts_path.empty()) {
    if (auto done = collect_keys(config.known_hosts_path, lookup_name, keys); !done) {
      return fail(std::move(done.error()));
    }
  }
  return keys;
}

}  // namespace vesk::core
