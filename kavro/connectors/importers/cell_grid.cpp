#include "kavro/connectors/importers/cell_grid.hpp"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "kavro/connectors/importers/huge_pages.hpp"

namespace kavro::connectors::importers {

namespace detail {

void* regrow_block(void* data, std::size_t bytes) {
  void* grown = std::realloc(data, bytes);
  if (grown == nullptr) throw std::bad_alloc();
  advise_huge_pages(grown, bytes);
  return grown;
}

}  // namespace detail

std::string_view CellGrid::Row::at(std::size_t i) const {
  if (i >= size_) throw std::out_of_range("CellGrid::Row::at");
  return item(i);
}

std::vector<std::string> CellGrid::Row::to_strings() const {
  std::vector<std::string> out;
  out.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) out.emplace_back(item(i));
  return out;
}

bool operator==(const CellGrid::Row& a, const CellGrid::Row& b) {
  if (a.size_ != b.size_) return false;
  for (std::size_t i = 0; i < a.size_; ++i) {
    if (a.item(i) != b.item(i)) return false;
  }
  return true;
}

bool operator==(const CellGrid::Row& a, const std::vector<std::string>& b) {
  if (a.size_ != b.size()) return false;
  for (std::size_t i = 0; i < a.size_; ++i) {
    if (a.item(i) != b[i]) return false;
  }
  return true;
}

CellGrid::CellGrid(std::initializer_list<std::vector<std::string>> rows) {
  for (const auto& row : rows) push_back(row);
}

CellGrid::Row CellGrid::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("CellGrid::at");
  return item(i);
}

void CellGrid::pack_ends(char* dst, const std::uint32_t* ends, std::size_t n, unsigned shift) noexcept {
  if (shift == 0) {
    for (std::size_t k = 0; k < n; ++k) dst[k] = static_cast<char>(static_cast<unsigned char>(ends[k]));
  } else if (shift == 1) {
    for (std::size_t k = 0; k < n; ++k) {
      const auto v = static_cast<std::uint16_t>(ends[k]);
      std::memcpy(dst + 2 * k, &v, 2);
    }
  } else if (n > 0) {
    std::memcpy(dst, ends, 4 * n);
  }
}

void CellGrid::end_row() {
  const std::size_t n = open_ends_.size();
  const unsigned shift = width_shift(n == 0 ? 0 : open_ends_.data()[n - 1]);
  const std::size_t at = data_.size();
  data_.reserve_more(n << shift);
  pack_ends(data_.data() + at, open_ends_.data(), n, shift);
  data_.set_size(at + (n << shift));
  rows_.push_back(row_start(open_row_, shift));
  open_row_ = data_.size();
  open_ends_.set_size(0);
}

void CellGrid::push_back(const Row& row) {
  const auto at = reinterpret_cast<std::uintptr_t>(row.text_);
  const auto own = reinterpret_cast<std::uintptr_t>(data_.data());
  if (own != 0 && at >= own && at <= own + data_.capacity()) {
    // A row of this grid: growing the block below would move it.
    push_back(row.to_strings());
    return;
  }
  if (data_.size() != open_row_) {
    // The open row has cells already, so the row's ends do not fit as they are.
    for (const std::string_view cell : row) append_cell(cell);
    end_row();
    return;
  }
  // Ends count from the row's start and their width follows from its length,
  // so the row is copied as it is stored: its text, then its ends.
  const std::size_t length = row.size_ == 0 ? 0 : row.end_at(row.size_ - 1);
  data_.append(row.text_, length);
  data_.append(row.ends_, row.size_ << row.shift_);
  rows_.push_back(row_start(open_row_, row.shift_));
  open_row_ = data_.size();
}

void CellGrid::push_back(const std::vector<std::string>& cells) {
  for (const auto& c : cells) append_cell(c);
  end_row();
}

void CellGrid::reserve(std::size_t rows, std::size_t cells, std::size_t text_bytes) {
  rows_.reserve(rows);
  data_.reserve(text_bytes + cells);  // an end takes a byte in most rows
}

void CellGrid::row_too_long() {
  std::fputs("CellGrid: a row holds more than 4 GiB of text\n", stderr);
  std::abort();
}

bool operator==(const CellGrid& a, const CellGrid& b) {
  // Rows are stored back to back, cell ends count from their row's start and
  // take the width the row's length gives, so equal grids have equal blocks,
  // byte for byte, up to the open row.
  const std::size_t rows = a.rows_.size();
  if (rows != b.rows_.size() || a.open_row_ != b.open_row_) return false;
  const auto same = [](const void* x, const void* y, std::size_t bytes) {
    return bytes == 0 || std::memcmp(x, y, bytes) == 0;
  };
  return same(a.rows_.data(), b.rows_.data(), rows * sizeof(std::size_t)) &&
         same(a.data_.data(), b.data_.data(), a.open_row_);
}

}  // namespace kavro::connectors::importers
