/*
 * Keeps, per settings key, the sessions in use with a holder count for each, and one current
 * session offered for sharing. Holding a session adds to its count and makes it current; releasing
 * takes one off, drops the session at zero and the entry with its last holder. The `_locked`
 * helpers expect their caller to hold the mutex. Sessions given up are moved into a list declared
 * before the lock, which therefore outlives it.
 */
#include "core/ssh/tunnel/ssh_session_registry.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace vesk::core {

namespace {

// Writes each digest byte as two lowercase digits, high half first: 0xa7 becomes "a7", so
// SHA-256's 32 bytes give 64 characters.
std::string sha256_hex(const std::string& text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace

// The secret takes part as its digest, so tunnels that differ only in their password get different
// keys and do not share a session.
SshSessionKey ssh_session_key(const SshSettings& resolved, const std::optional<std::string>& secret) {
  return SshSessionKey{resolved.host, resolved.port, resolved.user, resolved.auth,
                       secret ? sha256_hex(*secret) : std::string()};
}

SshSessionRegistry::Entry* SshSessionRegistry::find_locked(const SshSessionKey& key) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&key](const Entry& e) { return e.key == key; });
  return it == entries_.end() ? nullptr : &*it;
}

const SshSessionRegistry::Entry* SshSessionRegistry::find_locked(const SshSessionKey& key) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&key](const Entry& e) { return e.key == key; });
  return it == entries_.end() ? nullptr : &*it;
}

// A closed current session counts as not found, but its entry stays, since its holders still have
// to release or replace it.
std::shared_ptr<SshSession> SshSessionRegistry::find_open(const SshSessionKey& key) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find_locked(key);
  if (entry == nullptr || !entry->current || entry->current->is_closed()) return nullptr;
  return entry->current;
}

// A session already listed gets one more count, a new one starts at 1. An entry made here has no
// current session until the caller sets it.
SshSessionRegistry::Entry& SshSessionRegistry::add_holder_locked(const SshSessionKey& key,
                                                                  const std::shared_ptr<SshSession>& session) {
  Entry* entry = find_locked(key);
  if (entry == nullptr) entry = &entries_.emplace_back(Entry{key, nullptr, {}});
  auto holder = std::find_if(entry->holders.begin(), entry->holders.end(),
                             [&session](const auto& h) { return h.first == session; });
  if (holder != entry->holders.end()) {
    ++holder->second;
  } else {
    entry->holders.emplace_back(session, 1);
  }
  return *entry;
}

void SshSessionRegistry::hold(const SshSessionKey& key, std::shared_ptr<SshSession> session) {
  std::vector<std::shared_ptr<SshSession>> dropped;
  std::lock_guard lock(mutex_);
  Entry& entry = add_holder_locked(key, session);
  // Comes after the holder is added, because `session` is moved away here.
  dropped.push_back(std::exchange(entry.current, std::move(session)));
}

void SshSessionRegistry::release_locked(const SshSessionKey& key, const std::shared_ptr<SshSession>& session,
                                        std::vector<std::shared_ptr<SshSession>>& dropped) {
  auto entry = std::find_if(entries_.begin(), entries_.end(), [&key](const Entry& e) { return e.key == key; });
  if (entry == entries_.end()) return;
  auto holder = std::find_if(entry->holders.begin(), entry->holders.end(),
                             [&session](const auto& h) { return h.first == session; });
  if (holder == entry->holders.end()) return;
  // Other holders remain: a count of 2 falls to 1 and the session stays listed, and current if it
  // was.
  if (--holder->second > 0) return;
  dropped.push_back(std::move(holder->first));
  entry->holders.erase(holder);
  if (entry->current == session) {
    // New tunnels reuse the session held last; none when nobody holds one.
    dropped.push_back(std::move(entry->current));
    if (!entry->holders.empty()) entry->current = entry->holders.back().first;
  }
  if (entry->holders.empty()) {
    dropped.push_back(std::move(entry->current));
    entries_.erase(entry);
  }
}

void SshSessionRegistry::release(const SshSessionKey& key, const std::shared_ptr<SshSession>& session) {
  std::vector<std::shared_ptr<SshSession>> dropped;
  std::lock_guard lock(mutex_);
  release_locked(key, session, dropped);
  // `dropped` is destroyed after `lock`: sessions end outside the mutex.
}

// Moves one holder from `closed` to `fresh`. If two tunnels hold A, the first to reconnect with B
// leaves A at 1 and makes B current. When the second then replaces A with C, A is no longer
// current, so C is only added as a holder and B stays the shared one.
void SshSessionRegistry::replace(const SshSessionKey& key, const std::shared_ptr<SshSession>& closed,
                                 std::shared_ptr<SshSession> fresh) {
  std::vector<std::shared_ptr<SshSession>> dropped;
  std::lock_guard lock(mutex_);
  Entry* entry = find_locked(key);
  // Has to be read before the release, which may change `current` or erase the entry; `entry` must
  // not be used after it.
  const bool was_current = entry != nullptr && entry->current == closed;
  release_locked(key, closed, dropped);
  Entry& updated = add_holder_locked(key, fresh);
  if (was_current || !updated.current) dropped.push_back(std::exchange(updated.current, std::move(fresh)));
}

std::shared_ptr<SshSession> SshSessionRegistry::current(const SshSessionKey& key) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find_locked(key);
  return entry == nullptr ? nullptr : entry->current;
}

// Counts holders of the current session alone; those still on an earlier session under the same
// key are left out.
std::size_t SshSessionRegistry::use_count(const SshSessionKey& key) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find_locked(key);
  if (entry == nullptr) return 0;
  for (const auto& [session, count] : entry->holders) {
    if (session == entry->current) return count;
  }
  return 0;
}

std::size_t SshSessionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace vesk::core
