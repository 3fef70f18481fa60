#pragma once
// A list of a staged view's rows that copies in time independent of its
// length: rows sit in chunks that views share, each row shared once made. A
// view that differs from the one before it in a few rows copies the chunk
// list and the chunks holding those rows, and nothing else. Once a list is
// handed out it is only read, so views on other threads may share chunks.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

namespace vesk::engine {

template <class T>
class ViewRows {
  using Item = std::shared_ptr<const T>;
  using Chunk = std::vector<Item>;

 public:
  using value_type = T;
  using size_type = std::size_t;
  using reference = const T&;
  using const_reference = const T&;

  // Rows a chunk holds before it splits in two.
  static constexpr std::size_t chunk_rows = 128;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const T& operator*() const { return *(*rows_->chunks_[chunk_])[offset_]; }
    const T* operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++offset_ == rows_->chunks_[chunk_]->size()) {
        ++chunk_;
        offset_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.chunk_ == b.chunk_ && a.offset_ == b.offset_;
    }

   private:
    friend class ViewRows;
    const_iterator(const ViewRows* rows, std::size_t chunk) : rows_(rows), chunk_(chunk) {}
    const ViewRows* rows_ = nullptr;
    std::size_t chunk_ = 0;
    std::size_t offset_ = 0;
  };
  using iterator = const_iterator;

  ViewRows() = default;
  ViewRows(std::initializer_list<T> rows) {
    for (const T& row : rows) push_back(row);
  }

  std::size_t size() const { return ends_.empty() ? 0 : ends_.back(); }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, chunks_.size()); }
  const T& operator[](std::size_t i) const {
    auto [chunk, offset] = locate(i);
    return *(*chunks_[chunk])[offset];
  }
  const T& front() const { return *chunks_.front()->front(); }
  const T& back() const { return *chunks_.back()->back(); }

  void push_back(T row) { insert(size(), std::move(row)); }
  void insert(std::size_t i, T row) {
    if (chunks_.empty()) {
      chunks_.push_back(std::make_shared<Chunk>());
      ends_.push_back(0);
    }
    auto [chunk, offset] = i == size() ? std::pair{chunks_.size() - 1, chunks_.back()->size()} : locate(i);
    Chunk& into = own(chunk);
    into.insert(into.begin() + static_cast<std::ptrdiff_t>(offset), std::make_shared<const T>(std::move(row)));
    if (into.size() > 2 * chunk_rows) {
      auto upper = std::make_shared<Chunk>(into.begin() + static_cast<std::ptrdiff_t>(chunk_rows), into.end());
      into.resize(chunk_rows);
      chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(upper));
      ends_.insert(ends_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, 0);
    }
    recount(chunk);
  }
  void replace(std::size_t i, T row) {
    auto [chunk, offset] = locate(i);
    own(chunk)[offset] = std::make_shared<const T>(std::move(row));
  }
  void erase(std::size_t i) {
    auto [chunk, offset] = locate(i);
    Chunk& from = own(chunk);
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(offset));
    if (from.empty()) {
      chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk));
      ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(chunk));
    }
    recount(chunk);
  }

  // The first position whose row's projection is not less than `value`, the
  // rows being in ascending order of it.
  template <class V, class P>
  std::size_t lower_bound(const V& value, P projection) const {
    std::size_t low = 0;
    std::size_t high = size();
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (projection((*this)[mid]) < value) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  }

  friend bool operator==(const ViewRows& a, const ViewRows& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const ViewRows& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::pair<std::size_t, std::size_t> locate(std::size_t i) const {
    const auto chunk = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), i) - ends_.begin());
    return {chunk, i - (chunk == 0 ? 0 : ends_[chunk - 1])};
  }
  // The chunk, copied first when another list shares it.
  Chunk& own(std::size_t chunk) {
    if (chunks_[chunk].use_count() != 1) chunks_[chunk] = std::make_shared<Chunk>(*chunks_[chunk]);
    return *chunks_[chunk];
  }
  void recount(std::size_t from) {
    std::size_t end = from == 0 ? 0 : ends_[from - 1];
    for (std::size_t c = from; c < chunks_.size(); ++c) {
      end += chunks_[c]->size();
      ends_[c] = end;
    }
  }

  std::vector<std::shared_ptr<Chunk>> chunks_;
  std::vector<std::size_t> ends_;  // rows up to the end of each chunk
};

}  // namespace vesk::engine
