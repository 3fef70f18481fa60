/*
 * Turns JSON text into a `Value` by having Boost.JSON's push parser call a handler that builds the
 * tree bottom-up on a stack. Scalars and keys are pushed as they are read, and the end of an array
 * or object replaces its top slots with one container, so a complete text leaves a single value
 * for `result`. The entry points differ in how they report an error and in whether text after the
 * value is refused. On an error the result is not taken, and the handler's stack frees what was
 * built so far.
 */
#include "base/json/parse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <boost/json/basic_parser_impl.hpp>

#if defined(__cpp_lib_expected)
#include "base/json/parse_leading.h"
#endif
#include "base/json/value_builder.h"

namespace vesk::base::json {

namespace {

using boost::json::error_code;

// Finished values wait here until their array or object ends; the container
// then takes them over by moving their bytes, as the parser's own value stack
// does. A small document (a request's envelope) fits in the stack's own
// slots, so reading it allocates nothing here.
class ValueStack {
 public:
  ValueStack() = default;
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  // Slots below `size_` are taken to hold live values, so those given to a container must be
  // dropped with `forget` first; destroying them here as well would free their memory twice.
  ~ValueStack() {
    for (std::size_t i = 0; i < size_; ++i) data_[i].~Value();
    if (data_ != local()) std::free(data_);
  }

  template <class... Args>
  void emplace(Args&&... args) {
    // `size_` rises only once the constructor has returned, so a throw leaves the count matching
    // the live slots.
    if (size_ == capacity_) grow();
    new (data_ + size_) Value(std::forward<Args>(args)...);
    ++size_;
  }
  Value* top(std::size_t n) noexcept { return data_ + size_ - n; }
  // The top `n` slots were taken over by a container; they hold nothing now.
  void forget(std::size_t n) noexcept { size_ -= n; }
  Value take_last() noexcept {
    Value v(std::move(data_[size_ - 1]));
    data_[--size_].~Value();
    return v;
  }

 private:
  static constexpr std::size_t local_capacity = 32;

  Value* local() noexcept { return reinterpret_cast<Value*>(local_); }

  // Doubles the room (32, 64, 128 slots). The first step copies out of the built-in buffer, which
  // `realloc` cannot take. A failed allocation leaves `data_` as it was, so the destructor still
  // frees the old slots.
  void grow() {
    const std::size_t capacity = capacity_ * 2;
    void* fresh = nullptr;
    if (data_ == local()) {
      fresh = std::malloc(capacity * sizeof(Value));
      if (fresh) std::memcpy(fresh, static_cast<void*>(data_), size_ * sizeof(Value));
    } else {
      fresh = std::realloc(static_cast<void*>(data_), capacity * sizeof(Value));
    }
    if (!fresh) throw std::bad_alloc();
    data_ = static_cast<Value*>(fresh);
    capacity_ = capacity;
  }

  alignas(Value) unsigned char local_[local_capacity * sizeof(Value)];
  Value* data_ = local();
  std::size_t size_ = 0;
  std::size_t capacity_ = local_capacity;
};

class Handler {
 public:
  // With the largest `size_t` as limit, the parser's own size checks refuse no text for its length
  // or count; nesting is bounded separately by `max_depth`.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  // For `[1,[2,3]]` the stack holds 1, 2, 3 when the inner array ends with n = 2 and becomes 1,
  // [2,3]; the outer end, again with n = 2, leaves one value. `forget` must run before `emplace`,
  // which reuses the slots.
  bool on_array_end(std::size_t n, error_code&) {
    Value array = detail::ValueBuilder::relocate_array(stack_.top(n), n);
    stack_.forget(n);
    stack_.emplace(std::move(array));
    return true;
  }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t n, error_code&) {
    // A member takes two slots, key then value, hence `2 * n`.
    Value object = detail::ValueBuilder::relocate_object(stack_.top(2 * n), n);
    stack_.forget(2 * n);
    stack_.emplace(std::move(object));
    return true;
  }
  // Text that arrives in pieces (escapes, or input split across writes) is
  // gathered in `part_`; whole texts go straight into the value.
  bool on_string_part(std::string_view s, std::size_t, error_code&) {
    part_.append(s);
    return true;
  }
  bool on_string(std::string_view s, std::size_t, error_code&) {
    stack_.emplace(whole(s));
    part_.clear();
    return true;
  }
  bool on_key_part(std::string_view s, std::size_t, error_code&) {
    part_.append(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, error_code&) {
    stack_.emplace(whole(s));
    part_.clear();
    return true;
  }
  bool on_number_part(std::string_view s, error_code&) {
    part_.append(s);
    return true;
  }
  // The converted number is dropped: the value keeps the text.
  bool on_int64(std::int64_t, std::string_view s, error_code&) { return on_number(s); }
  bool on_uint64(std::uint64_t, std::string_view s, error_code&) { return on_number(s); }
  bool on_double(double, std::string_view s, error_code&) { return on_number(s); }
  bool on_bool(bool b, error_code&) {
    stack_.emplace(b);
    return true;
  }
  bool on_null(error_code&) {
    stack_.emplace();
    return true;
  }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }

  Value result() { return stack_.take_last(); }

 private:
  // The returned view may point into `part_`, so callers build their value, which copies the text,
  // before they clear `part_`; without the clear this text would be put in front of the next one.
  std::string_view whole(std::string_view s) {
    if (part_.empty()) return s;
    part_.append(s);
    return part_;
  }
  bool on_number(std::string_view s) {
    stack_.emplace(detail::ValueBuilder::number(whole(s)));
    part_.clear();
    return true;
  }

  ValueStack stack_;
  std::string part_;
};

}  // namespace

Value parse(std::string_view text, std::error_code& error, const ParseOptions& options) {
  boost::json::parse_options opts;
  opts.max_depth = options.max_depth;
  boost::json::basic_parser<Handler> parser(opts);
  error_code ec;
  // False says that no more input follows, so a text that breaks off, such as `[1,`, is an error
  // rather than a pause.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = boost::json::error::extra_data;
  error = std::error_code(ec);
  if (ec) return Value();
  return parser.handler().result();
}

#if defined(__cpp_lib_expected)
std::string ParseError::message() const {
  return code.message() + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<Value, ParseError> parse_located(std::string_view text, const ParseOptions& options) {
  boost::json::parse_options opts;
  opts.max_depth = options.max_depth;
  boost::json::basic_parser<Handler> parser(opts);
  error_code ec;
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = boost::json::error::extra_data;
  if (!ec) return parser.handler().result();
  used = std::min(used, text.size());
  ParseError error{std::error_code(ec)};
  // With `[1,`, a newline, a space and `x`, and `used` = 5, there is one newline at offset 3, so
  // the line is 2 and the column is 1 + (5 - 3 - 1) = 2.
  const std::string_view before = text.substr(0, used);
  const std::size_t line_start = before.rfind('\n');
  error.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  error.column = 1 + (line_start == std::string_view::npos ? used : used - line_start - 1);
  return std::unexpected(std::move(error));
}

std::expected<Value, std::error_code> parse(std::string_view text, const ParseOptions& options) {
  std::error_code error;
  Value value = parse(text, error, options);
  if (error) return std::unexpected(error);
  return value;
}

std::expected<LeadingValue, std::error_code> parse_leading(std::string_view text, const ParseOptions& options) {
  boost::json::parse_options opts;
  opts.max_depth = options.max_depth;
  boost::json::basic_parser<Handler> parser(opts);
  error_code ec;
  // "More" stays false so that a number ends where its digits end; the
  // parser stops after the first complete value.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // Bytes after the value are allowed here, so `extra_data` is no failure; `done` then confirms
  // that a whole value was read before the result is taken.
  if (ec && ec != boost::json::error::extra_data) return std::unexpected(std::error_code(ec));
  if (!parser.done()) return std::unexpected(std::error_code(boost::json::error::incomplete));
  return LeadingValue{parser.handler().result(), used};
}

#endif

}  // namespace vesk::base::json
