/*
 * Implements the JSON value and its containers. A value is a tag plus either inline bytes or a
 * pointer to a heap block, and numbers are kept as text, so what was written is preserved. Arrays
 * and objects own one block each, a header followed by its slots, and objects with room for many
 * members add a hash index of positions. Growth and the parser's hand-over move slots as raw
 * bytes, after which the old slots must not be destroyed. Whatever changes an object's members or
 * their positions must keep the index in step.
 */
#include "base/json/value.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

#include "base/json/number_format.h"
#include "base/json/value_builder.h"

namespace vesk::base::json {

namespace {

// Objects up to this size are searched member by member; larger ones keep a
// hash index, so a huge object read from outside cannot make reading
// quadratic.
constexpr std::size_t kLinearLimit = 16;

// Values hold no pointers into themselves, so moving their bytes moves them.
void relocate(void* to, const void* from, std::size_t bytes) { std::memcpy(to, from, bytes); }

// One allocation holds the header and, right behind it at `block + 1`, the slots. The slots are
// raw memory: `size` starts at 0 and may count only those in which a value has been built.
detail::ArrayBlock* allocate_array(std::size_t capacity) {
  auto* block = static_cast<detail::ArrayBlock*>(::operator new(sizeof(detail::ArrayBlock) + capacity * sizeof(Value)));
  block->size = 0;
  block->capacity = capacity;
  return block;
}

detail::ObjectBlock* allocate_object(std::size_t capacity) {
  auto* block = static_cast<detail::ObjectBlock*>(::operator new(sizeof(detail::ObjectBlock) + capacity * sizeof(Member)));
  block->size = 0;
  block->capacity = capacity;
  block->index = nullptr;
  block->index_mask = 0;
  block->repeated_key = false;
  return block;
}

// Frees the memory only. Members must have been destroyed or moved away before, since growth calls
// this after their bytes have gone to a new block.
void free_object_block(detail::ObjectBlock* block) noexcept {
  delete[] block->index;
  ::operator delete(block);
}

std::size_t hash_key(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

// JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_number_text(std::string_view s) {
  // `i` walks over the text once, and the text is a number only if the walk ends exactly at its
  // end. So `01` fails, because after a leading 0 only a point or an exponent may follow, and `1.`
  // fails for want of a digit.
  std::size_t i = 0;
  const auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digit(i)) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == s.size();
}

}  // namespace

// ---- Value -----------------------------------------------------------------

Value::Value(TextTag kind, std::string_view text) : raw_{} {
  // Short text lives in the value itself and longer text in a block behind a size header. The heap
  // tag is the small tag plus 1, a pairing the copy constructor relies on when it subtracts 1, so
  // the two tags of a kind must stay neighbours.
  if (text.size() <= kInlineText) {
    small_.tag = kind.tag;
    small_.size = static_cast<std::uint8_t>(text.size());
    // The data pointer of an empty view may be null, which `memcpy` must not be given.
    if (!text.empty()) std::memcpy(small_.chars, text.data(), text.size());
  } else {
    auto* block = static_cast<detail::TextBlock*>(::operator new(sizeof(detail::TextBlock) + text.size()));
    block->size = text.size();
    std::memcpy(block + 1, text.data(), text.size());
    heap_.tag = static_cast<std::uint8_t>(kind.tag + 1);
    heap_.text = block;
  }
}

Value::Value(std::string_view text) : Value(TextTag{kSmallString}, text) {}

namespace {

// The view points into the caller's buffer, so that must outlive it. The longest 64-bit texts,
// such as -9223372036854775808, take 20 characters and fit in 24.
template <class N>
std::string_view integer_text(N n, char (&buf)[24]) {
  return std::string_view(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

}  // namespace

Value Value::from_integer(long long n) {
  char buf[24];
  return Value(TextTag{kSmallNumber}, integer_text(n, buf));
}

Value Value::from_integer(unsigned long long n) {
  char buf[24];
  return Value(TextTag{kSmallNumber}, integer_text(n, buf));
}

Value::Value(double d) : raw_{} {
  // An infinity or NaN leaves the value null. Without this return `append_f64` would write the
  // word `null`, and it would be stored as the text of a number.
  if (!std::isfinite(d)) return;
  std::string text;
  append_f64(text, d);
  *this = Value(TextTag{kSmallNumber}, text);
}

Value::Value(float f) : raw_{} {
  if (!std::isfinite(f)) return;
  std::string text;
  append_f32(text, f);
  *this = Value(TextTag{kSmallNumber}, text);
}

std::optional<Value> Value::number(std::string_view text) {
  if (!is_number_text(text)) return std::nullopt;
  return Value(TextTag{kSmallNumber}, text);
}

Value::Value(const Value& other) : raw_{} {
  // Heap text, arrays and objects get blocks of their own; the remaining kinds lie wholly inside
  // the value, so copying the bytes is enough.
  switch (other.tag()) {
    case kHeapNumber:
    case kHeapString:
      *this = Value(TextTag{static_cast<Tag>(other.tag() - 1)}, other.text());
      small_.tag = other.small_.tag;  // keeps a member key's repeated mark
      break;
    case kArray:
      array_.tag = kArray;
      new (&array_.array) Array(other.array_.array);
      break;
    case kObject:
      object_.tag = kObject;
      new (&object_.object) Object(other.object_.object);
      break;
    default:
      std::memcpy(raw_, other.raw_, sizeof raw_);
  }
}

Value& Value::operator=(const Value& other) {
  // The copy is complete before the old content is released, so a value can be assigned from one
  // of its own elements.
  if (this != &other) *this = Value(other);
  return *this;
}

void Value::destroy_heap() noexcept {
  switch (tag()) {
    case kHeapNumber:
    case kHeapString:
      ::operator delete(heap_.text);
      break;
    case kArray:
      array_.array.~Array();
      break;
    case kObject:
      object_.object.~Object();
      break;
    default:
      break;
  }
  raw_[0] = kNull;
}

Kind Value::kind() const noexcept {
  switch (tag()) {
    case kNull:
      return Kind::Null;
    case kBool:
      return Kind::Bool;
    case kSmallNumber:
    case kHeapNumber:
      return Kind::Number;
    case kSmallString:
    case kHeapString:
      return Kind::String;
    case kArray:
      return Kind::Array;
    case kObject:
      return Kind::Object;
  }
  return Kind::Null;
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    // Numbers are compared by their text, not their magnitude: `1` and `1.0` are unequal, and so
    // are `100` and `1e2`.
    case Kind::Number:
    case Kind::String:
      return a.text() == b.text();
    case Kind::Array:
      return a.as_array() == b.as_array();
    case Kind::Object:
      return a.as_object() == b.as_object();
  }
  return false;
}

// ---- Array -----------------------------------------------------------------

Array::Array(std::initializer_list<Value> values) {
  reserve(values.size());
  for (const Value& v : values) push_back(v);
}

Array::Array(const Array& other) {
  if (other.empty()) return;
  block_ = allocate_array(other.size());
  for (const Value& v : other) {
    new (begin() + block_->size) Value(v);
    ++block_->size;
  }
}

Array& Array::operator=(const Array& other) {
  if (this != &other) *this = Array(other);
  return *this;
}

Array& Array::operator=(Array&& other) noexcept {
  if (this != &other) {
    this->~Array();
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

Array::~Array() {
  if (!block_) return;
  clear();
  ::operator delete(block_);
  block_ = nullptr;
}

void Array::reserve(std::size_t capacity) {
  if (capacity <= (block_ ? block_->capacity : 0)) return;
  detail::ArrayBlock* fresh = allocate_array(capacity);
  if (block_) {
    relocate(fresh + 1, block_ + 1, block_->size * sizeof(Value));
    fresh->size = block_->size;
    ::operator delete(block_);
  }
  block_ = fresh;
}

// The argument is taken by value, so an element of this same array can be pushed even when
// `reserve` moves the slots. Capacity starts at 4 and doubles; growth invalidates references
// returned earlier.
Value& Array::push_back(Value value) {
  const std::size_t n = size();
  if (!block_ || n == block_->capacity) reserve(std::max<std::size_t>(4, n * 2));
  Value* slot = new (begin() + n) Value(std::move(value));
  ++block_->size;
  return *slot;
}

void Array::pop_back() noexcept {
  assert(!empty());
  back().~Value();
  --block_->size;
}

void Array::clear() noexcept {
  if (!block_) return;
  for (Value& v : *this) v.~Value();
  block_->size = 0;
}

bool operator==(const Array& a, const Array& b) noexcept { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// ---- Object ----------------------------------------------------------------

Object::Object(std::initializer_list<std::pair<std::string_view, Value>> members) {
  reserve(members.size());
  for (const auto& [key, value] : members) set(key, value);
}

Object::Object(const Object& other) {
  if (other.empty()) return;
  block_ = allocate_object(other.size());
  for (const Member& m : other) {
    new (begin() + block_->size) Member(m);
    ++block_->size;
  }
  block_->repeated_key = other.block_->repeated_key;
  // The copy's capacity is the source's size, so a copy with 16 members or fewer has no index even
  // where the source has one.
  if (block_->capacity > kLinearLimit) build_index();
}

Object& Object::operator=(const Object& other) {
  if (this != &other) *this = Object(other);
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    this->~Object();
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

Object::~Object() {
  if (!block_) return;
  for (Member& m : *this) m.~Member();
  free_object_block(block_);
  block_ = nullptr;
}

// Returns the member's position, or `size()` when the key is absent; callers test for that. The
// index is probed slot by slot from the key's hash. An entry is the position plus 1, so that 0 can
// mean an empty slot, which ends the search.
std::size_t Object::find_position(std::string_view key) const noexcept {
  const std::size_t n = size();
  if (n == 0) return n;
  const Member* members = begin();
  if (!block_->index) {
    for (std::size_t i = 0; i < n; ++i) {
      if (members[i].key() == key) return i;
    }
    return n;
  }
  for (std::size_t slot = hash_key(key) & block_->index_mask;; slot = (slot + 1) & block_->index_mask) {
    const std::uint32_t entry = block_->index[slot];
    if (entry == 0) return n;
    if (members[entry - 1].key() == key) return entry - 1;
  }
}

Value* Object::find(std::string_view key) noexcept {
  const std::size_t pos = find_position(key);
  return pos < size() ? &begin()[pos].value : nullptr;
}

const Value* Object::find(std::string_view key) const noexcept {
  const std::size_t pos = find_position(key);
  return pos < size() ? &begin()[pos].value : nullptr;
}

// The key is read from the member itself, so the member must already be in place. No check for an
// equal key is made; callers add each position once.
void Object::index_member(std::size_t position) {
  const std::string_view key = begin()[position].key();
  std::size_t slot = hash_key(key) & block_->index_mask;
  while (block_->index[slot] != 0) slot = (slot + 1) & block_->index_mask;
  block_->index[slot] = static_cast<std::uint32_t>(position + 1);
}

// Sized by capacity rather than by size, so adding members up to the capacity cannot fill the
// table, and each probe meets an empty slot. The slot count is a power of two to let a mask
// replace the remainder: capacity 32 gives 64 slots and mask 63.
void Object::build_index() {
  // At most half the slots are used, so probes stay short.
  const std::size_t slots = std::bit_ceil(block_->capacity * 2);
  delete[] block_->index;
  block_->index = new std::uint32_t[slots]();
  block_->index_mask = slots - 1;
  for (std::size_t i = 0; i < block_->size; ++i) index_member(i);
}

// The old members are moved as bytes and not destroyed. The new block starts without an index, so
// one is built whenever the capacity is above the linear limit.
void Object::grow(std::size_t capacity) {
  detail::ObjectBlock* fresh = allocate_object(capacity);
  if (block_) {
    relocate(fresh + 1, block_ + 1, block_->size * sizeof(Member));
    fresh->size = block_->size;
    fresh->repeated_key = block_->repeated_key;
    free_object_block(block_);
  }
  block_ = fresh;
  if (capacity > kLinearLimit) build_index();
}

void Object::reserve(std::size_t capacity) {
  if (capacity > (block_ ? block_->capacity : 0)) grow(capacity);
}

// An existing key keeps its position and only its value is replaced. A new key goes to the end;
// the 17th member of an object with capacity 16 raises it to 32, which brings in the index. The
// index entry is added after the member is built.
Value& Object::set(std::string_view key, Value value) {
  const std::size_t pos = find_position(key);
  if (pos < size()) return begin()[pos].value = std::move(value);
  const std::size_t n = size();
  if (!block_ || n == block_->capacity) grow(std::max<std::size_t>(4, n * 2));
  Member* m = new (begin() + n) Member(key, std::move(value));
  ++block_->size;
  if (block_->index) index_member(n);
  return m->value;
}

// The last member fills the gap, so order is not kept: removing `b` from a, b, c, d leaves a, d,
// c. Its old slot is not destroyed, because its bytes now live at `pos`.
std::optional<Value> Object::swap_remove(std::string_view key) {
  const std::size_t pos = find_position(key);
  const std::size_t n = size();
  if (pos >= n) return std::nullopt;
  Member* members = begin();
  Value taken = std::move(members[pos].value);
  if (pos != n - 1) {
    members[pos].~Member();
    relocate(&members[pos], &members[n - 1], sizeof(Member));
  } else {
    members[pos].~Member();
  }
  --block_->size;
  if (block_->index) {
    // The whole index is refilled, since the moved member has a new position and emptying a single
    // slot could cut off keys that were placed past it.
    std::fill_n(block_->index, block_->index_mask + 1, 0u);
    for (std::size_t i = 0; i < block_->size; ++i) index_member(i);
  }
  return taken;
}

// The block and its index stay allocated for reuse, so the index must be zeroed or lookups would
// follow positions of destroyed members.
void Object::clear() noexcept {
  if (!block_) return;
  for (Member& m : *this) m.~Member();
  block_->size = 0;
  block_->repeated_key = false;
  if (block_->index) std::fill_n(block_->index, block_->index_mask + 1, 0u);
}

// Members are compared in stored order, so the same pairs in another order are unequal.
bool operator==(const Object& a, const Object& b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Member& x, const Member& y) { return x.key() == y.key() && x.value == y.value; });
}

// ---- Parser access -----------------------------------------------------------

namespace detail {

Value ValueBuilder::relocate_array(Value* items, std::size_t count) {
  Array array;
  if (count > 0) {
    array.block_ = allocate_array(count);
    relocate(array.block_ + 1, items, count * sizeof(Value));
    array.block_->size = count;
  }
  return Value(std::move(array));
}

// Takes over `count` key and value pairs from the parser's stack. A repeated key keeps its first
// position and takes the last value: `a`:1, `b`:2, `a`:3 becomes `a`:3, `b`:2, with the mark set
// on the key `a` and on the block. The caller must then drop all the slots without destroying
// them.
Value ValueBuilder::relocate_object(Value* pairs, std::size_t count) {
  Object object;
  if (count == 0) return Value(std::move(object));
  object.block_ = allocate_object(count);
  // Built while the block is still empty, so that the duplicate check below uses it from the first
  // member on. Both allocations are done before any slot is moved, so if one throws, the caller's
  // slots are still intact.
  if (count > kLinearLimit) object.build_index();
  detail::ObjectBlock* block = object.block_;
  Member* members = object.begin();
  for (std::size_t i = 0; i < count; ++i) {
    Value& key = pairs[2 * i];
    Value& value = pairs[2 * i + 1];
    // For a new key this is the current size, which is also the next free slot, so `pos` serves as
    // the place to write.
    const std::size_t pos = object.find_position(key.text());
    if (pos < block->size) {
      members[pos].value = std::move(value);
      members[pos].key_.small_.tag |= Value::kRepeatedMark;
      block->repeated_key = true;
      key.~Value();
      continue;
    }
    relocate(&members[pos].key_, &key, sizeof(Value));
    relocate(&members[pos].value, &value, sizeof(Value));
    ++block->size;
    if (block->index) object.index_member(pos);
  }
  return Value(std::move(object));
}

}  // namespace detail

}  // namespace vesk::base::json
