#pragma once
// The JSON value every layer passes around. Unlike a generic JSON library it
// keeps what the wire readers depend on: an object's members in the order in
// which their keys first appeared, each number's text exactly as written
// (integers beyond 64 bits survive), and a mark on an object whose text gave
// a key twice (the object holds that key once, at its first place, with its
// last value).
//
// A value is 16 bytes: null, booleans, and strings and numbers of up to 14
// bytes live inside it; longer texts, arrays and objects own one heap block.

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::base::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

class Value;
class Member;

namespace detail {

struct TextBlock {
  std::size_t size;  // the bytes follow
};

struct ArrayBlock {
  std::size_t size;
  std::size_t capacity;  // the values follow
};

struct ObjectBlock {
  std::size_t size;
  std::size_t capacity;
  std::uint32_t* index;  // open-addressed slots (member position + 1), or null while small
  std::size_t index_mask;
  bool repeated_key;  // the members follow
};

class ValueBuilder;

}  // namespace detail

class Array {
 public:
  Array() noexcept = default;
  Array(std::initializer_list<Value> values);
  Array(const Array& other);
  Array(Array&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Array& operator=(const Array& other);
  Array& operator=(Array&& other) noexcept;
  ~Array();

  std::size_t size() const noexcept { return block_ ? block_->size : 0; }
  bool empty() const noexcept { return size() == 0; }

  Value* begin() noexcept;
  Value* end() noexcept;
  const Value* begin() const noexcept;
  const Value* end() const noexcept;
  Value& operator[](std::size_t i) noexcept;
  const Value& operator[](std::size_t i) const noexcept;
  Value& back() noexcept { return (*this)[size() - 1]; }

  void reserve(std::size_t capacity);
  Value& push_back(Value value);
  void pop_back() noexcept;
  void clear() noexcept;

  friend bool operator==(const Array& a, const Array& b) noexcept;

 private:
  friend class detail::ValueBuilder;
  detail::ArrayBlock* block_ = nullptr;
};

class Object {
 public:
  Object() noexcept = default;
  Object(std::initializer_list<std::pair<std::string_view, Value>> members);
  Object(const Object& other);
  Object(Object&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  std::size_t size() const noexcept { return block_ ? block_->size : 0; }
  bool empty() const noexcept { return size() == 0; }

  Member* begin() noexcept;
  Member* end() noexcept;
  const Member* begin() const noexcept;
  const Member* end() const noexcept;

  Value* find(std::string_view key) noexcept;
  const Value* find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  // Gives `key` the value `value`: an existing key keeps its place, a new one
  // goes last.
  Value& set(std::string_view key, Value value);

  // Takes `key`'s member out and gives its value; the last member moves
  // into the gap, so the other members keep their places but the order
  // changes. None when the key is absent.
  std::optional<Value> swap_remove(std::string_view key);

  void reserve(std::size_t capacity);
  void clear() noexcept;

  // Whether the text this object was read from wrote a key more than once;
  // `Member::repeated` tells which. Readers that must refuse a repeated key
  // look here, since the object itself holds each key once.
  bool has_repeated_key() const noexcept { return block_ && block_->repeated_key; }

  // Members in order, repeated marks not compared.
  friend bool operator==(const Object& a, const Object& b) noexcept;

 private:
  friend class detail::ValueBuilder;
  std::size_t find_position(std::string_view key) const noexcept;
  void grow(std::size_t capacity);
  void build_index();
  void index_member(std::size_t position);

  detail::ObjectBlock* block_ = nullptr;
};

class Value {
 public:
  static constexpr std::size_t kInlineText = 14;

  Value() noexcept : raw_{} {}
  Value(std::nullptr_t) noexcept : Value() {}
  template <class B>
    requires std::same_as<B, bool>
  Value(B b) noexcept : raw_{} {
    small_.tag = kBool;
    small_.size = b ? 1 : 0;
  }
  // Integers are kept as their decimal text, like every number.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t>)
  Value(T n) : Value(from_integer(static_cast<std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>>(n))) {}
  // Floating-point numbers take their shortest round-trip text at their own
  // precision ("14.0", "0.1"); a value that is not finite becomes null.
  Value(double d);
  Value(float f);
  Value(std::string_view text);
  Value(const char* text) : Value(std::string_view(text)) {}
  Value(const std::string& text) : Value(std::string_view(text)) {}
  Value(Array array) noexcept : raw_{} {
    array_.tag = kArray;
    new (&array_.array) Array(std::move(array));
  }
  Value(Object object) noexcept : raw_{} {
    object_.tag = kObject;
    new (&object_.object) Object(std::move(object));
  }

  // A number given by its text; none unless `text` is a JSON number.
  static std::optional<Value> number(std::string_view text);

  Value(const Value& other);
  Value(Value&& other) noexcept : raw_{} { steal(other); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      destroy();
      steal(other);
    }
    return *this;
  }
  ~Value() { destroy(); }

  Kind kind() const noexcept;
  bool is_null() const noexcept { return tag() == kNull; }
  bool is_bool() const noexcept { return tag() == kBool; }
  bool is_number() const noexcept { return tag() == kSmallNumber || tag() == kHeapNumber; }
  bool is_string() const noexcept { return tag() == kSmallString || tag() == kHeapString; }
  bool is_array() const noexcept { return tag() == kArray; }
  bool is_object() const noexcept { return tag() == kObject; }

  bool as_bool() const noexcept {
    assert(is_bool());
    return small_.size != 0;
  }
  std::string_view number_text() const noexcept {
    assert(is_number());
    return text();
  }
  std::string_view as_string() const noexcept {
    assert(is_string());
    return text();
  }
  const Array& as_array() const noexcept {
    assert(is_array());
    return array_.array;
  }
  Array& as_array() noexcept {
    assert(is_array());
    return array_.array;
  }
  const Object& as_object() const noexcept {
    assert(is_object());
    return object_.object;
  }
  Object& as_object() noexcept {
    assert(is_object());
    return object_.object;
  }
  const Array* if_array() const noexcept { return is_array() ? &array_.array : nullptr; }
  Array* if_array() noexcept { return is_array() ? &array_.array : nullptr; }
  const Object* if_object() const noexcept { return is_object() ? &object_.object : nullptr; }
  Object* if_object() noexcept { return is_object() ? &object_.object : nullptr; }

  // Same kinds and contents; numbers compare by their text.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  friend class Object;
  friend class Member;
  friend class detail::ValueBuilder;

  enum Tag : std::uint8_t { kNull, kBool, kSmallNumber, kHeapNumber, kSmallString, kHeapString, kArray, kObject };
  // The high bit of a member key's tag marks a key written more than once.
  static constexpr std::uint8_t kTagMask = 0x7f;
  static constexpr std::uint8_t kRepeatedMark = 0x80;

  static Value from_integer(long long n);
  static Value from_integer(unsigned long long n);

  struct TextTag {
    Tag tag;
  };
  Value(TextTag kind, std::string_view text);

  Tag tag() const noexcept { return static_cast<Tag>(small_.tag & kTagMask); }
  // The inline text tags are even and the heap text tags odd.
  static_assert(kSmallNumber % 2 == 0 && kSmallString % 2 == 0 && kHeapNumber % 2 == 1 && kHeapString % 2 == 1);
  std::string_view text() const noexcept {
    if ((small_.tag & 1) == 0) return {small_.chars, small_.size};
    return {reinterpret_cast<const char*>(heap_.text + 1), heap_.text->size};
  }
  void steal(Value& other) noexcept {
    for (std::size_t i = 0; i < sizeof raw_; ++i) raw_[i] = other.raw_[i];
    other.raw_[0] = kNull;
  }
  void destroy() noexcept {
    if (tag() >= kHeapNumber) destroy_heap();
  }
  void destroy_heap() noexcept;

  struct Small {
    std::uint8_t tag;
    std::uint8_t size;  // also a boolean's value
    char chars[kInlineText];
  };
  struct Heap {
    std::uint8_t tag;
    detail::TextBlock* text;
  };
  struct ArrayRep {
    std::uint8_t tag;
    Array array;
  };
  struct ObjectRep {
    std::uint8_t tag;
    Object object;
  };
  union {
    unsigned char raw_[16];
    Small small_;
    Heap heap_;
    ArrayRep array_;
    ObjectRep object_;
  };
};

static_assert(sizeof(Value) == 16);

class Member {
 public:
  Member(std::string_view key, Value v) : key_(key), value(std::move(v)) {}

  std::string_view key() const noexcept { return key_.as_string(); }
  // Whether the parsed text gave this key more than once.
  bool repeated() const noexcept { return (key_.small_.tag & Value::kRepeatedMark) != 0; }

 private:
  friend class Object;
  friend class detail::ValueBuilder;
  Value key_;

 public:
  Value value;
};

inline Value* Array::begin() noexcept { return block_ ? reinterpret_cast<Value*>(block_ + 1) : nullptr; }
inline Value* Array::end() noexcept { return begin() + size(); }
inline const Value* Array::begin() const noexcept {
  return block_ ? reinterpret_cast<const Value*>(block_ + 1) : nullptr;
}
inline const Value* Array::end() const noexcept { return begin() + size(); }
inline Value& Array::operator[](std::size_t i) noexcept {
  assert(i < size());
  return begin()[i];
}
inline const Value& Array::operator[](std::size_t i) const noexcept {
  assert(i < size());
  return begin()[i];
}

inline Member* Object::begin() noexcept { return block_ ? reinterpret_cast<Member*>(block_ + 1) : nullptr; }
inline Member* Object::end() noexcept { return begin() + size(); }
inline const Member* Object::begin() const noexcept {
  return block_ ? reinterpret_cast<const Member*>(block_ + 1) : nullptr;
}
inline const Member* Object::end() const noexcept { return begin() + size(); }

}  // namespace vesk::base::json
