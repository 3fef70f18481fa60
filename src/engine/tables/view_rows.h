#pragma once
// A list of a staged view's rows that copies in constant time and changes a
// row in time logarithmic in its length: rows sit in the leaves of a tree of
// nodes that views share, each row shared once made. A view that differs
// from the one before it in a few rows copies the nodes on the way down to
// those rows, at most `node_width` pointers a node, and nothing else. Once a
// list is handed out it is only read, so views on other threads may share
// nodes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace vesk::engine {

template <class T>
class ViewRows {
 public:
  // Entries a node holds before it splits in two.
  static constexpr std::size_t node_width = 32;

 private:
  using Item = std::shared_ptr<const T>;

  // Every node is a Leaf (its entries are rows) or an Inner node (its
  // entries are children, all at the same depth); which one follows from
  // the depth, which the list keeps. A node's entries sit inline, so a node
  // is one allocation and copying it copies at most `node_width + 1`
  // pointers.
  struct Node {
    std::size_t size = 0;  // rows below
    std::size_t used = 0;  // entries in use
  };
  struct Child {
    std::size_t end = 0;  // rows up to the end of this child, within its parent
    std::shared_ptr<Node> node;
  };
  template <class E>
  struct Block : Node {
    std::array<E, node_width + 1> at;  // one over the width just before a split
  };
  using Leaf = Block<Item>;
  using Inner = Block<Child>;

 public:
  using value_type = T;
  using size_type = std::size_t;
  using reference = const T&;
  using const_reference = const T&;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const T& operator*() const { return *leaf_->at[offset_]; }
    const T* operator->() const { return &**this; }
    const_iterator& operator++() {
      ++position_;
      if (++offset_ == leaf_->used && position_ < rows_->size()) {
        // The next leaf, found from the top: once a leaf's worth of rows.
        auto [leaf, offset] = rows_->locate(position_);
        leaf_ = leaf;
        offset_ = offset;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.position_ == b.position_; }

   private:
    friend class ViewRows;
    const_iterator(const ViewRows* rows, std::size_t position) : rows_(rows), position_(position) {
      if (position_ < rows_->size()) std::tie(leaf_, offset_) = rows_->locate(position_);
    }
    const ViewRows* rows_ = nullptr;
    const Leaf* leaf_ = nullptr;
    std::size_t offset_ = 0;
    std::size_t position_ = 0;
  };
  using iterator = const_iterator;

  ViewRows() = default;
  ViewRows(std::initializer_list<T> rows) {
    for (const T& row : rows) push_back(row);
  }

  std::size_t size() const { return root_ ? root_->size : 0; }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }
  const T& operator[](std::size_t i) const {
    auto [leaf, offset] = locate(i);
    return *leaf->at[offset];
  }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size() - 1]; }

  void push_back(T row) { insert(size(), std::move(row)); }
  void insert(std::size_t i, T row) {
    if (!root_) {
      root_ = std::make_shared<Leaf>();
      height_ = 0;
    }
    std::shared_ptr<Node> split = insert_below(root_, height_, i, std::make_shared<const T>(std::move(row)));
    if (split) {
      auto top = std::make_shared<Inner>();
      top->at[0] = Child{root_->size, std::move(root_)};
      top->at[1] = Child{top->at[0].end + split->size, std::move(split)};
      top->used = 2;
      top->size = top->at[1].end;
      root_ = std::move(top);
      ++height_;
    }
  }
  void replace(std::size_t i, T row) {
    std::shared_ptr<Node>* node = &root_;
    for (std::size_t depth = height_; depth > 0; --depth) {
      Inner& inner = own<Inner>(*node);
      const std::size_t c = child_holding(inner, i);
      i -= start_of(inner, c);
      node = &inner.at[c].node;
    }
    own<Leaf>(*node).at[i] = std::make_shared<const T>(std::move(row));
  }
  void erase(std::size_t i) {
    erase_below(root_, height_, i);
    if (root_->size == 0) {
      root_.reset();
      height_ = 0;
      return;
    }
    while (height_ > 0 && root_->used == 1) {
      root_ = std::shared_ptr<Node>(static_cast<Inner&>(*root_).at[0].node);
      --height_;
    }
  }

  // The first position whose row's projection is not less than `value`, the
  // rows being in ascending order of it. One walk down the tree: each node
  // is searched by its children's first rows, so a probe costs the few steps
  // down to a leaf instead of a walk from the root.
  template <class V, class P>
  std::size_t lower_bound(const V& value, P projection) const {
    if (!root_) return 0;
    const Node* node = root_.get();
    std::size_t start = 0;
    for (std::size_t depth = height_; depth > 0; --depth) {
      const auto& inner = static_cast<const Inner&>(*node);
      // The first child, after the first, whose first row is not less than
      // `value`; the position lies in the child before it.
      std::size_t low = 1;
      std::size_t high = inner.used;
      while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (projection(first_row(*inner.at[mid].node, depth - 1)) < value) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      start += start_of(inner, low - 1);
      node = inner.at[low - 1].node.get();
    }
    const auto& leaf = static_cast<const Leaf&>(*node);
    std::size_t low = 0;
    std::size_t high = leaf.used;
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (projection(*leaf.at[mid]) < value) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return start + low;
  }

  friend bool operator==(const ViewRows& a, const ViewRows& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const ViewRows& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  static std::size_t start_of(const Inner& inner, std::size_t c) { return c == 0 ? 0 : inner.at[c - 1].end; }
  // The child that holds row `i` of `inner`.
  static std::size_t child_holding(const Inner& inner, std::size_t i) {
    const auto* first = inner.at.data();
    return static_cast<std::size_t>(
        std::upper_bound(first, first + inner.used, i, [](std::size_t v, const Child& c) { return v < c.end; }) -
        first);
  }

  // The first row below `node`, `depth` levels above the leaves.
  static const T& first_row(const Node& node, std::size_t depth) {
    const Node* at = &node;
    for (; depth > 0; --depth) at = static_cast<const Inner&>(*at).at[0].node.get();
    return *static_cast<const Leaf&>(*at).at[0];
  }

  // The leaf holding row `i` and the row's place in it.
  std::pair<const Leaf*, std::size_t> locate(std::size_t i) const {
    const Node* node = root_.get();
    for (std::size_t depth = height_; depth > 0; --depth) {
      const auto& inner = static_cast<const Inner&>(*node);
      const std::size_t c = child_holding(inner, i);
      i -= start_of(inner, c);
      node = inner.at[c].node.get();
    }
    return {static_cast<const Leaf*>(node), i};
  }

  // The node, copied first when another list shares it.
  template <class B>
  static B& own(std::shared_ptr<Node>& node) {
    if (node.use_count() != 1) node = std::make_shared<B>(static_cast<const B&>(*node));
    return static_cast<B&>(*node);
  }

  template <class E>
  static void open_gap(Block<E>& block, std::size_t at) {
    std::move_backward(block.at.begin() + static_cast<std::ptrdiff_t>(at),
                       block.at.begin() + static_cast<std::ptrdiff_t>(block.used),
                       block.at.begin() + static_cast<std::ptrdiff_t>(block.used) + 1);
    ++block.used;
  }
  template <class E>
  static void close_gap(Block<E>& block, std::size_t at) {
    std::move(block.at.begin() + static_cast<std::ptrdiff_t>(at) + 1,
              block.at.begin() + static_cast<std::ptrdiff_t>(block.used),
              block.at.begin() + static_cast<std::ptrdiff_t>(at));
    block.at[--block.used] = E{};
  }
  // Moves the upper half of a block one over full into a new one.
  template <class E>
  static std::shared_ptr<Block<E>> split_off(Block<E>& block) {
    auto upper = std::make_shared<Block<E>>();
    const std::size_t keep = block.used / 2;
    std::move(block.at.begin() + static_cast<std::ptrdiff_t>(keep),
              block.at.begin() + static_cast<std::ptrdiff_t>(block.used), upper->at.begin());
    upper->used = block.used - keep;
    block.used = keep;
    return upper;
  }
  static void recount(Inner& inner, std::size_t from) {
    std::size_t end = start_of(inner, from);
    for (std::size_t c = from; c < inner.used; ++c) {
      end += inner.at[c].node->size;
      inner.at[c].end = end;
    }
    inner.size = end;
  }

  // Inserts below `node`, `depth` levels above the leaves; gives the node
  // split off to its right, if it overflowed.
  static std::shared_ptr<Node> insert_below(std::shared_ptr<Node>& node, std::size_t depth, std::size_t i,
                                            Item item) {
    if (depth == 0) {
      Leaf& leaf = own<Leaf>(node);
      open_gap(leaf, i);
      leaf.at[i] = std::move(item);
      ++leaf.size;
      if (leaf.used <= node_width) return nullptr;
      std::shared_ptr<Leaf> upper = split_off(leaf);
      upper->size = upper->used;
      leaf.size = leaf.used;
      return upper;
    }
    Inner& inner = own<Inner>(node);
    // A row at a child's end goes to that child, so appending stays in the
    // last one.
    const auto* first = inner.at.data();
    std::size_t c = static_cast<std::size_t>(
        std::lower_bound(first, first + inner.used, i, [](const Child& c, std::size_t v) { return c.end < v; }) -
        first);
    if (c == inner.used) c = inner.used - 1;
    std::shared_ptr<Node> split = insert_below(inner.at[c].node, depth - 1, i - start_of(inner, c), std::move(item));
    if (split) {
      open_gap(inner, c + 1);
      inner.at[c + 1] = Child{0, std::move(split)};
    }
    recount(inner, c);
    if (inner.used <= node_width) return nullptr;
    std::shared_ptr<Inner> upper = split_off(inner);
    recount(inner, 0);
    recount(*upper, 0);
    return upper;
  }

  static void erase_below(std::shared_ptr<Node>& node, std::size_t depth, std::size_t i) {
    if (depth == 0) {
      Leaf& leaf = own<Leaf>(node);
      close_gap(leaf, i);
      --leaf.size;
      return;
    }
    Inner& inner = own<Inner>(node);
    const std::size_t c = child_holding(inner, i);
    erase_below(inner.at[c].node, depth - 1, i - start_of(inner, c));
    if (inner.at[c].node->size == 0) close_gap(inner, c);
    recount(inner, c);
  }

  std::shared_ptr<Node> root_;
  std::size_t height_ = 0;  // levels of inner nodes above the leaves
};

}  // namespace vesk::engine
