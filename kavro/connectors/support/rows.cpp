/*
 * Names the rows a reader could not read, words their warnings, and salvages what a rejected fill
 * row still tells. A RowPage supplies the key lists and the path, and keys are tried in their
 * listed order until one reads. Labels fall back from id to member key to time to place. For a
 * fill, the hand-over lambda rebuilds an AsideFill from the row, puts the caller's label on it,
 * and passes it through FillAside::complete before the sink gets it. for_each_single_row rebuilds
 * the reply around one row at a time, after a probe with no rows that tells a reply's fault from a
 * row's.
 */
#include "kavro/connectors/support/rows.hpp"

#include <fmt/format.h>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/time.hpp"

namespace kavro::connectors {

using core::json::Value;

namespace {

constexpr std::string_view kFieldOpen = "campo '";

// The field a reader's error names, and whether it was missing.
std::optional<std::pair<std::string, bool>> named_field(std::string_view text) {
  const auto at = text.find(kFieldOpen);
  if (at == std::string_view::npos) return std::nullopt;
  const auto begin = at + kFieldOpen.size();
  const auto end = text.find('\'', begin);
  // An unclosed, empty or over 64 byte name counts as no field, so row_error_reason falls back to
  // the shortened text.
  if (end == std::string_view::npos || end == begin || end - begin > 64) return std::nullopt;
  const std::string_view rest = text.substr(end + 1);
  // The word must follow the closing quote directly: "campo 'total' mancante" gives {"total",
  // true}, while any other ending gives false and is later worded "non valido".
  return std::pair<std::string, bool>(std::string(text.substr(begin, end - begin)), rest.starts_with(" mancante"));
}

// One short line: a reason never carries a reply.
std::string short_line(std::string_view text) {
  std::string out;
  for (char c : text) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
  if (out.size() > 120) {
    // Steps back over UTF-8 continuation bytes so no character is split. If a two-byte character
    // fills bytes 119 and 120, cut moves from 120 to 119 and the whole character goes.
    std::size_t cut = 120;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "…";
  }
  return out;
}

// The result points into `reply`, so it lasts only as long as that value. An array where `keyed`
// expects an object, or the reverse, yields nullptr like a broken path.
Value* rows_in_page(Value& reply, const RowPage& page) {
  Value* v = &reply;
  for (auto key : page.path) {
    auto* o = v->as_object();
    if (o == nullptr) return nullptr;
    v = o->find(key);
    if (v == nullptr) return nullptr;
  }
  return (page.keyed ? v->is_object() : v->is_array()) ? v : nullptr;
}

}  // namespace

// Judged by kind alone, so an error that names no field counts too; the read without rows then
// decides whether the reply was at fault.
bool is_row_error(const ConnectorError& error) { return error.kind == ConnectorError::Kind::UnexpectedResponse; }

std::string row_error_reason(const ConnectorError& error) {
  if (auto f = named_field(error.text)) {
    return fmt::format("campo '{}' {}", f->first, f->second ? "mancante" : "non valido");
  }
  return short_line(error.text);
}

std::string row_label(const Value& row, const RowPage& page, std::size_t index, std::string_view member_key) {
  return detail::row_name_label(detail::row_name(row, page), index, member_key);
}

namespace detail {
std::optional<std::string> row_symbol(const Value& row, const RowPage& page) {
  for (auto key : page.symbols) {
    if (auto s = json_field_text(row, key)) return s;
  }
  return std::nullopt;
}

std::optional<std::int64_t> row_time(const Value& row, const RowPage& page) {
  for (auto key : page.times) {
    if (auto ms = json_field_epoch_ms(row, key)) return ms;
    if (auto text = json_field_text(row, key)) {
      // Text that is not RFC 3339 does not end the search; the next key is tried.
      if (auto ms = parse_rfc3339_ms(*text)) return *ms;
    }
  }
  return std::nullopt;
}
}  // namespace detail

AsideFill aside_fill(const Value& row, const RowPage& page, std::size_t index, std::string_view member_key) {
  AsideFill f;
  f.label = row_label(row, page, index, member_key);
  for (auto key : page.ids) {
    if ((f.id = json_field_text(row, key))) break;
  }
  // Unlike the label, the id is kept whatever its length.
  if (!f.id && !member_key.empty()) f.id = std::string(member_key);
  f.symbol = detail::row_symbol(row, page);
  f.time = detail::row_time(row, page);
  return f;
}

AsideFills aside_fills_to(SyncSink& sink, const RowPage& page) { return aside_fills_to(FillAside(&sink), page); }

AsideFills aside_fills_to(FillAside to, const RowPage& page) {
  // `to` is moved into the lambda but `page` is held by reference. The index 0 below is harmless
  // because the label built from it is replaced at once.
  return [to = std::move(to), &page](const Value& row, std::string label, std::optional<std::int64_t> bound) {
    AsideFill f = aside_fill(row, page, 0);
    f.label = std::move(label);
    // The row's own time wins over the bound from its neighbours.
    if (!f.time) f.time = bound;
    to.sink->set_aside_fill(to.complete(std::move(f)));
  };
}

AsideFill FillAside::complete(AsideFill f) const {
  if (!stream.empty()) f.stream = stream;
  if (market) f.market = market;
  if (f.symbol) {
    if (id_per_symbol) f.id_scope = *f.symbol;
    // Symbol "ETHUSDT" and id "b" give "ETHUSDT:b". A row without a symbol keeps its bare id and
    // gets no scope.
    if (id_with_symbol && f.id) f.id = *f.symbol + ":" + *f.id;
  }
  return f;
}

std::optional<std::int64_t> time_bound(std::span<const std::optional<std::int64_t>> times, std::size_t index) {
  if (index >= times.size()) return std::nullopt;
  std::optional<std::int64_t> first, last, before, after;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (!times[i]) continue;
    if (!first) first = times[i];
    last = times[i];
    if (i < index) before = times[i];
    if (i > index && !after) after = times[i];
  }
  // Equal ends also stop here, even with other times between them, since direction is judged from
  // the first and last time alone.
  if (!first || first == last) {
    // One time in the page (or none): the order cannot be told.
    return std::nullopt;
  }
  const bool rising = *first < *last;
  const std::optional<std::int64_t> later = rising ? after : before;
  const std::optional<std::int64_t> earlier = rising ? before : after;
  if (later) return later;
  if (earlier) return *earlier + 1;
  return std::nullopt;
}

std::string row_aside_warning(std::string_view stream, std::string_view label, const ConnectorError& error) {
  return fmt::format("{}: riga {} scartata ({})", stream, label, row_error_reason(error));
}

namespace detail {

Value* rows_slot(Value& reply, const RowPage& page) { return rows_in_page(reply, page); }

RowName row_name(const Value& row, const RowPage& page) {
  RowName n;
  for (auto key : page.ids) {
    if (auto t = json_field_text(row, key)) {
      n.id = std::move(t);
      return n;
    }
  }
  // Only epoch values name a row here, so one whose time is RFC 3339 text is labelled by its
  // place, although row_time can read it.
  for (auto key : page.times) {
    if (auto ms = json_field_epoch_ms(row, key)) {
      n.time_ms = ms;
      return n;
    }
  }
  return n;
}

std::string row_name_label(const RowName& name, std::size_t index, std::string_view member_key) {
  if (name.id && name.id->size() <= 64) return fmt::format("id {}", *name.id);
  if (!member_key.empty() && member_key.size() <= 64) return fmt::format("id {}", member_key);
  if (name.time_ms) return fmt::format("del {} UTC", core::format_date_time(core::utc_ms_to_naive(*name.time_ms)));
  return fmt::format("n. {}", index + 1);
}

bool for_each_single_row(const Value& reply, const RowPage& page, const std::function<bool(const Value&)>& probe,
                         bool& empty_ok,
                         const std::function<void(const Value& copy, const Value& row, std::size_t index,
                                                  std::string_view key)>& each) {
  Value copy = reply;
  Value* slot = rows_in_page(copy, page);
  if (slot == nullptr) return false;
  // Moving the rows out leaves `copy` as a shell; `slot` stays valid because only the container it
  // points to is replaced.
  Value all = std::move(*slot);
  if (auto* a = all.as_array()) {
    *slot = Value::array();
    // The outcome is only recorded: the rows are walked even when the empty reply fails, and the
    // caller decides.
    empty_ok = probe(copy);
    for (std::size_t i = 0; i < a->size(); ++i) {
      core::json::Array one;
      one.push_back((*a)[i]);
      *slot = Value::array(std::move(one));
      each(copy, (*a)[i], i, {});
    }
    return true;
  }
  const auto* o = all.as_object();
  *slot = Value::object();
  empty_ok = probe(copy);
  std::size_t i = 0;
  for (const auto& m : *o) {
    core::json::Object one;
    one.insert(m.key, m.value);
    *slot = Value::object(std::move(one));
    each(copy, m.value, i++, m.key);
  }
  return true;
}

}  // namespace detail

}  // namespace kavro::connectors
