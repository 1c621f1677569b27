// Reading a page of rows without letting one unreadable row block the rest.
//
// A reply reader turns a whole page into records and fails on the first row
// it cannot read. read_page_setting_aside runs it once as usual; only when it
// fails with a row-level error (a field that is missing or unreadable) is the
// page read again one row at a time, each from a copy of the reply holding
// that row alone. Rows that still fail are set aside with one warning each,
// naming the stream, the row (its id, else its time, else its place) and the
// field; the records of the other rows are returned, so the caller stores
// them and moves its cursor past the page. A clean page costs one read, as
// before. Each row is judged on its own, however many fail: a page of
// nothing but unreadable rows sets them all aside. Only when the reply fails
// even without any row (it is not the list the reader expects) is the fault
// the reply's: the first error is returned unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/connector/error.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors {

// Where the rows of a page sit: a path of object keys from the reply to an
// array (or, when `keyed`, an object whose members are the rows, keyed by
// id); an empty path means the reply itself. `ids` are the keys tried for the row's label,
// then `times` (shown as UTC).
struct RowPage {
  std::vector<std::string_view> path;
  std::vector<std::string_view> ids;
  std::vector<std::string_view> times;
  bool keyed = false;  // the rows are the members of an object, keyed by id
  // Keys tried for the row's instrument (the venue's symbol) when a fill row
  // is set aside.
  std::vector<std::string_view> symbols = {};
};

// Where the set-aside rows of a fill stream go, and what the connector
// knows of the fills there: their stream and market, and how the venue's id
// becomes the stored one. Built from a bare sink for a stream that tells
// nothing more.
struct FillAside {
  SyncSink* sink = nullptr;
  std::string stream;  // empty: unknown
  std::optional<core::MarketType> market;
  bool id_per_symbol = false;   // ids are unique within a symbol only: the scope is the symbol
  bool id_with_symbol = false;  // the fill is stored as "<symbol>:<id>"
  FillAside() = default;
  FillAside(SyncSink* to) : sink(to) {}  // NOLINT(google-explicit-constructor): a bare sink is the common case
  FillAside(SyncSink* to, std::string fills_stream, std::optional<core::MarketType> fills_market,
            bool per_symbol = false, bool with_symbol = false)
      : sink(to), stream(std::move(fills_stream)), market(fills_market), id_per_symbol(per_symbol),
        id_with_symbol(with_symbol) {}
  // The row's AsideFill completed with the above.
  [[nodiscard]] AsideFill complete(AsideFill f) const;
};

// True for errors one row can cause: a missing or unreadable field.
[[nodiscard]] bool is_row_error(const ConnectorError& error);

// "campo 'price' non valido" / "campo 'price' mancante" when the error names
// a field, else the error's own text cut to one short line.
[[nodiscard]] std::string row_error_reason(const ConnectorError& error);

// How a row is named in a warning: "id 123", "del 2024-01-02 03:04:05 UTC"
// or "n. 3" (its place in the page, from 1). For a row keyed by id in an
// object, `member_key` is that key.
[[nodiscard]] std::string row_label(const core::json::Value& row, const RowPage& page, std::size_t index,
                                    std::string_view member_key = {});

// "{stream}: riga {label} scartata ({reason})".
[[nodiscard]] std::string row_aside_warning(std::string_view stream, std::string_view label,
                                            const ConnectorError& error);

// What a set-aside fill row still tells (AsideFill): its label as above,
// its id, its symbol and its time (epoch numbers or RFC 3339 text).
[[nodiscard]] AsideFill aside_fill(const core::json::Value& row, const RowPage& page, std::size_t index,
                                   std::string_view member_key = {});

// Where a fill stream hands each set-aside row with its label and the time
// its place in the page bounds (when its own does not read); empty for
// other streams.
using AsideFills =
    std::function<void(const core::json::Value& row, std::string label, std::optional<std::int64_t> bound)>;
// The usual hand-over: the row's AsideFill (names from `page`, which must
// outlive the result) to the sink.
[[nodiscard]] AsideFills aside_fills_to(SyncSink& sink, const RowPage& page);
[[nodiscard]] AsideFills aside_fills_to(FillAside to, const RowPage& page);

// The time bound of each row whose time is absent in `times` (one per row,
// in page order), from its place: the page runs one way in time, so the
// missing time lies between its neighbours' and the stored fills up to the
// earlier one come before it. The later neighbour's time, else the earlier
// one's plus 1 ms; none when the page's order cannot be told.
[[nodiscard]] std::optional<std::int64_t> time_bound(std::span<const std::optional<std::int64_t>> times,
                                                     std::size_t index);

namespace detail {

// Calls `each(copy, row, index, key)` with a copy of `reply` whose row
// container holds only that row. Returns false
// when the path does not lead to rows. `empty_ok` is set to whether a copy
// with no row at all reads (through `probe`).
bool for_each_single_row(const core::json::Value& reply, const RowPage& page,
                         const std::function<bool(const core::json::Value&)>& probe, bool& empty_ok,
                         const std::function<void(const core::json::Value& copy, const core::json::Value& row,
                                                  std::size_t index, std::string_view key)>& each);

// The rows container of `reply` (array or object), or nullptr.
core::json::Value* rows_slot(core::json::Value& reply, const RowPage& page);

// What names a row in a warning, read before the row is handed over.
struct RowName {
  std::optional<std::string> id;
  std::optional<std::int64_t> time_ms;
};
[[nodiscard]] RowName row_name(const core::json::Value& row, const RowPage& page);
// The row's instrument as `page.symbols` name it, and its time (epoch numbers
// or RFC 3339 text), if any.
[[nodiscard]] std::optional<std::string> row_symbol(const core::json::Value& row, const RowPage& page);
[[nodiscard]] std::optional<std::int64_t> row_time(const core::json::Value& row, const RowPage& page);
[[nodiscard]] std::string row_name_label(const RowName& name, std::size_t index, std::string_view member_key);

template <class T>
void reserve_for(T& to, std::size_t n) {
  if constexpr (requires { to.reserve(n); }) to.reserve(n);
}

template <class T>
void merge_into(T& to, T&& from) {
  if constexpr (requires { to.insert(to.end(), from.begin(), from.end()); }) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  } else {
    to.merge(std::move(from));
  }
}

}  // namespace detail

// For readers that take the reply by value (they move each row into its
// record's raw payload): the rows are handed to `read` one at a time, each
// moved into its own copy of the reply's shell, so nothing is copied on a
// clean page and a row that fails is set aside like above. A reply without
// the rows container goes to `read` whole.
// With `fills` (a fill stream), each set-aside row also goes to that sink as
// a set-aside fill.
template <class Read>
auto read_rows_setting_aside(core::json::Value reply, const RowPage& page, std::string_view stream,
                             const std::function<void(std::string)>& warn, Read&& read, const FillAside& fills = {})
    -> std::invoke_result_t<Read&, core::json::Value> {
  using core::json::Value;
  using Result = std::invoke_result_t<Read&, Value>;
  using T = typename Result::value_type;
  Value* slot = detail::rows_slot(reply, page);
  if (slot == nullptr) return read(std::move(reply));
  Value all = std::move(*slot);
  const bool keyed = all.is_object();
  *slot = keyed ? Value::object() : Value::array();
  const Value shell = std::move(reply);

  T kept{};
  std::size_t rows = 0;
  std::optional<ConnectorError> first_error;
  std::vector<std::string> warnings;
  std::vector<AsideFill> asides;
  std::vector<std::size_t> aside_at;
  std::vector<std::optional<std::int64_t>> times;  // every row's, on a fill stream
  auto one = [&](Value row, std::string_view member_key, std::size_t index) {
    const detail::RowName name = detail::row_name(row, page);
    // Read before the row is moved, and only on a fill stream.
    std::optional<std::string> symbol;
    std::optional<std::int64_t> time;
    if (fills.sink != nullptr) {
      symbol = detail::row_symbol(row, page);
      time = detail::row_time(row, page);
      times.push_back(time);
    }
    Value single = shell;
    Value* s = detail::rows_slot(single, page);
    if (keyed) {
      core::json::Object o;
      o.insert(std::string(member_key), std::move(row));
      *s = Value::object(std::move(o));
    } else {
      core::json::Array a;
      a.push_back(std::move(row));
      *s = Value::array(std::move(a));
    }
    ++rows;
    auto r = read(std::move(single));
    if (r) {
      detail::merge_into(kept, std::move(*r));
      return true;
    }
    if (!is_row_error(r.error())) {
      first_error = std::move(r).error();
      return false;
    }
    std::string label = detail::row_name_label(name, index, member_key);
    warnings.push_back(row_aside_warning(stream, label, r.error()));
    if (fills.sink != nullptr) {
      std::optional<std::string> id = name.id;
      if (!id && !member_key.empty()) id = std::string(member_key);
      AsideFill f;
      f.label = std::move(label);
      f.id = std::move(id);
      f.symbol = std::move(symbol);
      f.time = time;
      asides.push_back(std::move(f));
      aside_at.push_back(times.size() - 1);
    }
    if (!first_error) first_error = std::move(r).error();
    return true;
  };
  if (auto* a = all.as_array()) {
    detail::reserve_for(kept, a->size());
    if (fills.sink != nullptr) times.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (!one(std::move((*a)[i]), {}, i)) return std::unexpected(std::move(*first_error));
    }
  } else if (const auto* o = all.as_object()) {
    std::size_t i = 0;
    for (const auto& m : *o) {
      if (!one(m.value, m.key, i++)) return std::unexpected(std::move(*first_error));
    }
  }
  if (rows == 0) return read(Value(shell));
  // A shell that fails on its own is the reply's fault, not a row's.
  if (!warnings.empty() && !read(Value(shell))) {
    return std::unexpected(std::move(*first_error));
  }
  for (auto& w : warnings) warn(std::move(w));
  for (std::size_t i = 0; i < asides.size(); ++i) {
    if (!asides[i].time) asides[i].time = time_bound(times, aside_at[i]);
    fills.sink->set_aside_fill(fills.complete(std::move(asides[i])));
  }
  return kept;
}

// Reads `reply` with `read` (reply → expected<T>), setting unreadable rows
// aside as described above; each warning goes to `warn`. T is a vector of
// records or a type with a `merge(T&&)` member that appends another page's
// records. With `fills`, as above.
template <class Read>
auto read_page_setting_aside(const core::json::Value& reply, const RowPage& page, std::string_view stream,
                             const std::function<void(std::string)>& warn, Read&& read, const FillAside& fills = {})
    -> std::invoke_result_t<Read&, const core::json::Value&> {
  using Result = std::invoke_result_t<Read&, const core::json::Value&>;
  using T = typename Result::value_type;
  auto whole = read(reply);
  if (whole || !is_row_error(whole.error())) return whole;

  T kept{};
  std::size_t failed = 0;
  std::vector<std::string> warnings;
  std::vector<AsideFill> asides;
  std::vector<std::size_t> aside_at;
  std::vector<std::optional<std::int64_t>> times;
  bool empty_ok = false;
  const bool walked = detail::for_each_single_row(
      reply, page, [&](const core::json::Value& copy) { return static_cast<bool>(read(copy)); }, empty_ok,
      [&](const core::json::Value& copy, const core::json::Value& row, std::size_t index, std::string_view key) {
        if (fills.sink != nullptr) times.push_back(detail::row_time(row, page));
        auto one = read(copy);
        if (one) {
          detail::merge_into(kept, std::move(*one));
          return;
        }
        ++failed;
        warnings.push_back(row_aside_warning(stream, row_label(row, page, index, key), one.error()));
        if (fills.sink != nullptr) {
          asides.push_back(aside_fill(row, page, index, key));
          aside_at.push_back(times.size() - 1);
        }
      });
  if (!walked || !empty_ok || failed == 0) return whole;
  for (auto& w : warnings) warn(std::move(w));
  for (std::size_t i = 0; i < asides.size(); ++i) {
    if (!asides[i].time) asides[i].time = time_bound(times, aside_at[i]);
    fills.sink->set_aside_fill(fills.complete(std::move(asides[i])));
  }
  return kept;
}

}  // namespace kavro::connectors

namespace kavro::connectors {

// For readers that already read one row at a time: the row's record, or
// nothing when the row is set aside (its warning sent through `warn`), or
// the error itself when it is not a row's fault.
template <class T>
std::expected<std::optional<T>, ConnectorError> keep_or_set_aside(std::expected<T, ConnectorError> read,
                                                                   std::string_view stream, std::string_view label,
                                                                   const std::function<void(std::string)>& warn) {
  if (read) return std::optional<T>(std::move(*read));
  if (!is_row_error(read.error())) return std::unexpected(std::move(read).error());
  warn(row_aside_warning(stream, label, read.error()));
  return std::optional<T>{};
}

// The same, with the row's label made only when the row is set aside, so a
// clean page pays nothing for it.
template <class T, class Label>
  requires std::is_invocable_r_v<std::string, Label&>
std::expected<std::optional<T>, ConnectorError> keep_or_set_aside(std::expected<T, ConnectorError> read,
                                                                   std::string_view stream, Label&& label,
                                                                   const std::function<void(std::string)>& warn) {
  if (read) return std::optional<T>(std::move(*read));
  if (!is_row_error(read.error())) return std::unexpected(std::move(read).error());
  warn(row_aside_warning(stream, label(), read.error()));
  return std::optional<T>{};
}

}  // namespace kavro::connectors

namespace kavro::connectors {

// For readers that read each row through `read(row)` (returning
// expected<void> and adding to their own batch only on success): every row
// is read, an unreadable one is set aside as above (however many there are),
// and the first other error ends the page.
// With `fills`, each set-aside row is also handed to it (a fill stream).
template <class Rows, class Read>
std::expected<void, ConnectorError> read_each_setting_aside(const Rows& rows, const RowPage& names,
                                                            std::string_view stream,
                                                            const std::function<void(std::string)>& warn,
                                                            Read&& read, const AsideFills& fills = {}) {
  std::vector<std::string> aside;
  struct AsideRow {
    const core::json::Value* row;
    std::string label;
    std::size_t index;
  };
  std::vector<AsideRow> aside_rows;
  std::size_t n = 0;
  for (const auto& row : rows) {
    auto r = read(row);
    if (!r) {
      if (!is_row_error(r.error())) return r;
      std::string label = row_label(row, names, n);
      aside.push_back(row_aside_warning(stream, label, r.error()));
      if (fills) aside_rows.push_back({&row, std::move(label), n});
    }
    ++n;
  }
  for (auto& w : aside) warn(std::move(w));
  if (aside_rows.empty()) return {};
  // The rows' times, read only now that some row is set aside.
  std::vector<std::optional<std::int64_t>> times;
  times.reserve(n);
  for (const auto& row : rows) times.push_back(detail::row_time(row, names));
  for (auto& a : aside_rows) fills(*a.row, std::move(a.label), time_bound(times, a.index));
  return {};
}

}  // namespace kavro::connectors
