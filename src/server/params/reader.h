#pragma once  // Notes on this area: docs/server/params.md
// The reading engine's state: plain or path-recording, direct or held, and
// the first failure. One reader serves both modes; the path recorder only
// adds bookkeeping, so both modes accept the same inputs and build the same
// records.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/found.h"
#include "base/json/value.h"

namespace vesk::server::params {

struct TypeOps;

struct Segment {
  // Key: a field's, a map entry's or a rejected key, as written.
  // Index: an array element. Choice: the word of a word choice given as a
  // one-key object, whose value was being read. Other: a map key that is
  // not a string (never arises from JSON).
  enum class Kind : std::uint8_t { Key, Index, Choice, Other };
  Kind kind = Kind::Key;
  std::string key;
  std::size_t index = 0;

  friend bool operator==(const Segment&, const Segment&) = default;
};

using FailingPath = std::vector<Segment>;

struct Failure {
  std::string message;  // one of the reader messages
  FailingPath path;     // empty unless the path was recorded
};

class Reader {
 public:
  explicit Reader(bool record_path) noexcept : record_path_(record_path) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool records_path() const noexcept { return record_path_; }
  bool held() const noexcept { return held_; }
  base::json::Route route() const noexcept { return held_ ? base::json::Route::Held : base::json::Route::Direct; }

  // Keeps the first failure only: the levels a failure passes on its way out
  // change nothing. Always false, so a read can `return reader.fail(...)`.
  bool fail(std::string message);
  bool failed() const noexcept { return failed_; }
  Failure take_failure() { return std::move(failure_); }

  // One step down the failing path while a value below it is read. Held
  // entries carry no steps: a failure among them lies at the record or
  // choice that holds them.
  class Step {
   public:
    Step(Reader& reader, std::string_view key, Segment::Kind kind = Segment::Kind::Key);
    Step(Reader& reader, std::size_t index);
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    ~Step() {
      if (pushed_) reader_.frames_.pop_back();
    }

   private:
    Reader& reader_;
    bool pushed_ = false;
  };

  // Reading held entries (a tagged choice's variant fields, a flattened
  // group) from here to the end of the scope.
  class HeldScope {
   public:
    explicit HeldScope(Reader& reader) noexcept : reader_(reader), was_(reader.held_) { reader.held_ = true; }
    HeldScope(const HeldScope&) = delete;
    HeldScope& operator=(const HeldScope&) = delete;
    ~HeldScope() { reader_.held_ = was_; }

   private:
    Reader& reader_;
    bool was_;
  };

 private:
  struct Frame {
    Segment::Kind kind;
    std::string_view key;
    std::size_t index;
  };

  bool record_path_;
  bool held_ = false;
  bool failed_ = false;
  std::vector<Frame> frames_;
  Failure failure_;
};

// Reads `value` by `ops` into the object at `out`.
bool read_value(Reader& reader, base::json::Value& value, const TypeOps& ops, void* out);

// Reads a whole value into `out` with a reader of its own: none, or the
// failure. `route` Held reads a value that was set aside (a job payload
// read back, a buffered variant body).
std::optional<Failure> read_root(const TypeOps& ops, base::json::Value& value, bool record_path, void* out,
                                 base::json::Route route = base::json::Route::Direct);

// An integer read straight from a number's text: an optional "+" (and "-"
// for signed types), then decimal digits, within T's range. JSON texts never
// start with "+", so that form only reaches this function from other code.
template <class T>
bool integer_from_text(std::string_view text, T& out);

}  // namespace vesk::server::params
