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

void CellGrid::end_row() {
  rows_.push_back({open_text_, open_cell_});
  open_text_ = text_.size();
  open_cell_ = ends_.size();
}

void CellGrid::push_back(const Row& row) {
  const auto at = reinterpret_cast<std::uintptr_t>(row.ends_);
  const auto own = reinterpret_cast<std::uintptr_t>(ends_.data());
  if (row.size_ > 0 && own != 0 && at >= own && at < own + ends_.capacity() * sizeof(std::uint32_t)) {
    // A row of this grid: growing the blocks below would move it.
    push_back(row.to_strings());
    return;
  }
  if (ends_.size() != open_cell_) {
    // The open row has cells already, so the row's offsets do not fit as they are.
    for (const std::string_view cell : row) append_cell(cell);
    end_row();
    return;
  }
  const std::size_t bytes = row.size_ == 0 ? 0 : row.ends_[row.size_ - 1];
  text_.append(row.text_, bytes);
  ends_.append(row.ends_, row.size_);  // offsets from the row's start, as here
  end_row();
}

void CellGrid::push_back(const std::vector<std::string>& cells) {
  for (const auto& c : cells) append_cell(c);
  end_row();
}

void CellGrid::reserve(std::size_t rows, std::size_t cells, std::size_t text_bytes) {
  rows_.reserve(rows);
  ends_.reserve(cells);
  text_.reserve(text_bytes);
}

void CellGrid::row_too_long() {
  std::fputs("CellGrid: a row holds more than 4 GiB of text\n", stderr);
  std::abort();
}

bool operator==(const CellGrid& a, const CellGrid& b) {
  // Text is kept back to back and cell ends count from their row's start, so
  // equal grids have equal blocks, byte for byte, up to the open row.
  const std::size_t rows = a.rows_.size();
  if (rows != b.rows_.size() || a.open_cell_ != b.open_cell_ || a.open_text_ != b.open_text_) return false;
  const auto same = [](const void* x, const void* y, std::size_t bytes) {
    return bytes == 0 || std::memcmp(x, y, bytes) == 0;
  };
  for (std::size_t i = 0; i < rows; ++i) {
    const auto& ra = a.rows_.data()[i];
    const auto& rb = b.rows_.data()[i];
    if (ra.text != rb.text || ra.cell != rb.cell) return false;
  }
  return same(a.ends_.data(), b.ends_.data(), a.open_cell_ * sizeof(std::uint32_t)) &&
         same(a.text_.data(), b.text_.data(), a.open_text_);
}

}  // namespace kavro::connectors::importers
