// The grid of cell texts that every statement reader gives: rows in document
// order, each a list of cells, rows free to differ in length.
//
// A statement of a million rows has more than ten million cells, so the grid
// does not hold a string per cell. All rows sit back to back in one data
// block, each as its cells' texts followed by their end offsets (one, two or
// four bytes each, as the row's length needs: one for most rows), and a list
// of row starts points into the block. That is two allocations whatever the
// size, and large blocks are asked to live on huge pages, so building a grid
// costs little more than copying its text once.
//
// Cells are read as std::string_view and rows as light views (CellGrid::Row)
// with size(), operator[] and iteration. Views stay valid while the grid
// lives and is not changed; adding to a grid may move its blocks.
//
// A grid is built by appending: append_cell() adds a cell to the open row and
// end_row() closes it (a row may be empty). Cells appended after the last
// end_row() are not part of the grid yet.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kavro::connectors::importers {

class CellGrid;

namespace detail {

class CsvGridWriter;

// Resizes the malloc'd block `data` to `bytes` (realloc, which moves the pages
// of a large block rather than its bytes) and asks for huge pages over a large
// result. Throws std::bad_alloc when memory runs out, as the standard
// containers do.
[[nodiscard]] void* regrow_block(void* data, std::size_t bytes);

// A growable array of trivially copyable values in malloc'd memory.
template <typename T>
class PodBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodBuffer() noexcept = default;
  PodBuffer(const PodBuffer& other) { assign(other); }
  PodBuffer(PodBuffer&& other) noexcept { steal(other); }
  PodBuffer& operator=(const PodBuffer& other) {
    if (this != &other) {
      size_ = 0;
      assign(other);
    }
    return *this;
  }
  PodBuffer& operator=(PodBuffer&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      steal(other);
    }
    return *this;
  }
  ~PodBuffer() { std::free(data_); }

  [[nodiscard]] T* data() noexcept { return data_; }
  [[nodiscard]] const T* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

  // Room for at least `n` values in all.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    data_ = static_cast<T*>(regrow_block(data_, n * sizeof(T)));
    capacity_ = n;
  }
  // Room for `extra` more values, growing geometrically.
  void reserve_more(std::size_t extra) {
    if (capacity_ - size_ >= extra) return;
    reserve(std::max(size_ + extra, capacity_ < 8 ? std::size_t{8} : capacity_ * 2));
  }
  // Sets the count of values in use; `n` must not exceed the capacity.
  void set_size(std::size_t n) noexcept { size_ = n; }

  void push_back(const T& value) {
    if (size_ == capacity_) reserve_more(1);
    data_[size_++] = value;
  }
  void append(const T* values, std::size_t n) {
    if (n == 0) return;
    reserve_more(n);
    std::memcpy(data_ + size_, values, n * sizeof(T));
    size_ += n;
  }

 private:
  void assign(const PodBuffer& other) {
    reserve(other.size_);
    if (other.size_ > 0) std::memcpy(data_, other.data_, other.size_ * sizeof(T));
    size_ = other.size_;
  }
  void steal(PodBuffer& other) noexcept {
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A cell end stored in 1 << `shift` bytes at `p`.
[[nodiscard]] inline std::uint32_t load_end(const char* p, unsigned shift) noexcept {
  if (shift == 0) return static_cast<unsigned char>(*p);
  if (shift == 1) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A random-access iterator whose values are made on the fly: `Owner` (an
// object or a pointer to one) gives them through its item(i).
template <typename Owner, typename Value>
class IndexIterator {
 public:
  using iterator_concept = std::random_access_iterator_tag;
  using iterator_category = std::input_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using reference = Value;
  using pointer = void;

  IndexIterator() = default;
  IndexIterator(Owner owner, std::size_t index) : owner_(owner), index_(index) {}

  Value operator*() const { return item(index_); }
  Value operator[](difference_type n) const { return item(index_ + static_cast<std::size_t>(n)); }
  IndexIterator& operator++() {
    ++index_;
    return *this;
  }
  IndexIterator operator++(int) {
    IndexIterator old = *this;
    ++index_;
    return old;
  }
  IndexIterator& operator--() {
    --index_;
    return *this;
  }
  IndexIterator operator--(int) {
    IndexIterator old = *this;
    --index_;
    return old;
  }
  IndexIterator& operator+=(difference_type n) {
    index_ += static_cast<std::size_t>(n);
    return *this;
  }
  IndexIterator& operator-=(difference_type n) {
    index_ -= static_cast<std::size_t>(n);
    return *this;
  }
  friend IndexIterator operator+(IndexIterator it, difference_type n) { return it += n; }
  friend IndexIterator operator+(difference_type n, IndexIterator it) { return it += n; }
  friend IndexIterator operator-(IndexIterator it, difference_type n) { return it -= n; }
  friend difference_type operator-(const IndexIterator& a, const IndexIterator& b) {
    return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
  }
  friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.index_ == b.index_; }
  friend auto operator<=>(const IndexIterator& a, const IndexIterator& b) { return a.index_ <=> b.index_; }

 private:
  Value item(std::size_t i) const {
    if constexpr (std::is_pointer_v<Owner>) {
      return owner_->item(i);
    } else {
      return owner_.item(i);
    }
  }

  Owner owner_{};
  std::size_t index_ = 0;
};

}  // namespace detail

class CellGrid {
 public:
  // One row of a grid: a view of its cells.
  class Row {
   public:
    using value_type = std::string_view;
    using size_type = std::size_t;
    using const_iterator = detail::IndexIterator<Row, std::string_view>;
    using iterator = const_iterator;

    Row() = default;

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] std::string_view operator[](std::size_t i) const noexcept { return item(i); }
    // Throws std::out_of_range past the end, as std::vector::at does.
    [[nodiscard]] std::string_view at(std::size_t i) const;
    [[nodiscard]] std::string_view front() const noexcept { return item(0); }
    [[nodiscard]] std::string_view back() const noexcept { return item(size_ - 1); }
    [[nodiscard]] const_iterator begin() const noexcept { return {*this, 0}; }
    [[nodiscard]] const_iterator end() const noexcept { return {*this, size_}; }

    // The cells as strings of their own.
    [[nodiscard]] std::vector<std::string> to_strings() const;

    friend bool operator==(const Row& a, const Row& b);
    friend bool operator==(const Row& a, const std::vector<std::string>& b);

   private:
    friend class CellGrid;
    friend const_iterator;
    Row(const char* text, const char* ends, std::size_t size, unsigned shift)
        : text_(text), ends_(ends), size_(size), shift_(shift) {}

    [[nodiscard]] std::uint32_t end_at(std::size_t k) const noexcept {
      return detail::load_end(ends_ + (k << shift_), shift_);
    }
    [[nodiscard]] std::string_view item(std::size_t i) const noexcept {
      const std::uint32_t begin = i == 0 ? 0 : end_at(i - 1);
      return {text_ + begin, end_at(i) - begin};
    }

    const char* text_ = nullptr;  // the row's first byte of text
    const char* ends_ = nullptr;  // cell ends from text_, 1 << shift_ bytes each
    std::size_t size_ = 0;
    unsigned shift_ = 0;
  };

  using value_type = Row;
  using size_type = std::size_t;
  using const_iterator = detail::IndexIterator<const CellGrid*, Row>;
  using iterator = const_iterator;

  CellGrid() noexcept = default;
  // A grid of the given rows, for fixed tables and tests.
  CellGrid(std::initializer_list<std::vector<std::string>> rows);
  CellGrid(const CellGrid&) = default;
  CellGrid& operator=(const CellGrid&) = default;
  // A grid moved from is empty.
  CellGrid(CellGrid&& other) noexcept
      : data_(std::move(other.data_)),
        rows_(std::move(other.rows_)),
        open_row_(std::exchange(other.open_row_, 0)),
        open_ends_(std::move(other.open_ends_)) {}
  CellGrid& operator=(CellGrid&& other) noexcept {
    data_ = std::move(other.data_);
    rows_ = std::move(other.rows_);
    open_row_ = std::exchange(other.open_row_, 0);
    open_ends_ = std::move(other.open_ends_);
    return *this;
  }

  [[nodiscard]] std::size_t size() const noexcept { return rows_.size(); }
  [[nodiscard]] bool empty() const noexcept { return rows_.size() == 0; }
  [[nodiscard]] Row operator[](std::size_t i) const noexcept { return item(i); }
  // Throws std::out_of_range past the end, as std::vector::at does.
  [[nodiscard]] Row at(std::size_t i) const;
  [[nodiscard]] Row front() const noexcept { return item(0); }
  [[nodiscard]] Row back() const noexcept { return item(size() - 1); }
  [[nodiscard]] const_iterator begin() const noexcept { return {this, 0}; }
  [[nodiscard]] const_iterator end() const noexcept { return {this, size()}; }

  // Adds a cell with a copy of `text` to the open row. A row holds at most
  // 4 GiB of text; more is a fault of the caller and aborts.
  void append_cell(std::string_view text) {
    data_.append(text.data(), text.size());
    const std::size_t end = data_.size() - open_row_;
    if (end > UINT32_MAX) row_too_long();
    open_ends_.push_back(static_cast<std::uint32_t>(end));
  }
  // Closes the open row, which becomes the grid's last.
  void end_row();
  // Adds the cells of `row` (which may be a row of this grid) to the open row
  // and closes it.
  void push_back(const Row& row);
  // Adds `cells` to the open row and closes it.
  void push_back(const std::vector<std::string>& cells);
  // Room for `rows` rows, `cells` cells and `text_bytes` bytes of text in all.
  void reserve(std::size_t rows, std::size_t cells = 0, std::size_t text_bytes = 0);

  // Same rows with the same cells.
  friend bool operator==(const CellGrid& a, const CellGrid& b);

 private:
  friend const_iterator;
  friend class detail::CsvGridWriter;

  // A row start: the offset of the row in data_, times 4, plus the shift of
  // its cell ends' width.
  [[nodiscard]] static std::size_t row_start(std::size_t offset, unsigned shift) noexcept {
    return offset << 2 | shift;
  }

  // A row takes data_ from its start to the next row's (or to open_row_):
  // its text, then its cell ends. The last end is the text's length, and it
  // lies right before the next row, so the start and the width tell all.
  [[nodiscard]] Row item(std::size_t i) const noexcept {
    const std::size_t start = rows_.data()[i];
    const std::size_t at = start >> 2;
    const std::size_t next = i + 1 < rows_.size() ? rows_.data()[i + 1] >> 2 : open_row_;
    const auto shift = static_cast<unsigned>(start & 3);
    const char* const text = data_.data() + at;
    if (next == at) return {text, nullptr, 0, shift};
    const std::uint32_t length = detail::load_end(data_.data() + next - (std::size_t{1} << shift), shift);
    return {text, text + length, (next - at - length) >> shift, shift};
  }

  // The shift of the narrowest width (1, 2 or 4 bytes) that holds `last`, a
  // row's last cell end.
  [[nodiscard]] static unsigned width_shift(std::uint32_t last) noexcept {
    return last <= 0xFF ? 0 : last <= 0xFFFF ? 1 : 2;
  }
  // Writes `n` cell ends at `dst`, 1 << `shift` bytes each.
  static void pack_ends(char* dst, const std::uint32_t* ends, std::size_t n, unsigned shift) noexcept;
  [[noreturn]] static void row_too_long();

  // The closed rows, back to back, then the open row's text.
  detail::PodBuffer<char> data_;
  detail::PodBuffer<std::size_t> rows_;         // row starts
  std::size_t open_row_ = 0;                    // where the open row begins in data_
  detail::PodBuffer<std::uint32_t> open_ends_;  // the open row's cell ends
};

}  // namespace kavro::connectors::importers
