// Documents: structured arguments with named fields, read from an object
// (keyed form) or an array (positional form) by one generic reader over a
// declarative field table.
//
// Each field declares
//   key                 its key (exact, case-sensitive)
//   keyed rule          required (missing: "missing field `k`"), optional (no
//                       value) or defaulted (the record's default)
//   null_absent         JSON null means no value; otherwise null is read like
//                       any other value and fails where the kind takes none
//   positional_default  a positional array may end before the field
// and its reader (into the record), printer and sampler.
//
// Keyed form: members in key byte order (the value tree's order); unknown
// keys skipped without looking at their values; the first bad value ends the
// reading; then the first missing required field in table order. Positional
// form: element i is field i; an array that ends before a field without a
// positional default fails with "invalid length <its index>, expected struct
// X with N elements"; surplus elements fail, after every field was read,
// with "invalid length <n>, expected fewer elements in array". Anything else:
// "invalid type: <found>, expected struct X". A failed reading returns no
// record.
//
// The printer writes the record as compact JSON, keys in table order, absent
// values as null, decimals as strings at their scale, UUIDs lower-case, codes
// as strings: a text every reader takes back unchanged. The sampler fills a
// record with arbitrary values for round-trip checks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kavro/args/values.hpp"
#include "kavro/core/codec/field_rules.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::core {
struct TradeFilter;
struct ViewContext;
struct BreakevenRule;
struct PropRuleSet;
struct LimitValue;
struct ReportOptions;
struct IntelligenceSettings;
}  // namespace kavro::core
namespace kavro::db {
struct JournalAttachment;
}
namespace kavro::connectors::importers {
struct ColumnMapping;
}

namespace kavro::args {

// Deterministic arbitrary values (splitmix64), for sampled records.
class Sampler {
 public:
  explicit Sampler(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // 0 .. n-1
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  bool coin() { return (next() & 1U) != 0; }
  // A short text, sometimes empty, with quotes, escapes and non-ASCII letters.
  std::string text();
  // An arbitrary JSON value of small depth.
  json::Value value(int depth = 2);

 private:
  std::uint64_t state_;
};

enum class Keyed : std::uint8_t { Required, Optional, Defaulted };

template <class T>
struct Field {
  std::string_view key;
  Keyed keyed;
  bool null_absent;
  bool positional_default;
  json::Result<void> (*read)(TreeReader&, T&);
  void (*print)(std::string&, const T&);
  void (*sample)(Sampler&, T&);
};

template <class T, std::size_t N>
struct Document {
  static_assert(N <= 64, "a document has at most 64 fields");
  std::string_view name;  // "struct AccountDraft"
  std::array<Field<T>, N> fields;
  std::array<std::string_view, N> keys;
  std::array<std::uint8_t, N> key_order;  // field indices by key bytes
  std::uint64_t required = 0;
  std::uint64_t positional_defaults = 0;
};

template <class T, std::size_t N>
[[nodiscard]] constexpr Document<T, N> make_document(std::string_view name, const std::array<Field<T>, N>& fields) {
  Document<T, N> d{name, fields, {}, {}, 0, 0};
  for (std::size_t k = 0; k < N; ++k) {
    d.keys[k] = fields[k].key;
  }
  d.key_order = core::codec::key_order(d.keys);
  for (std::size_t k = 0; k < N; ++k) {
    if (fields[k].keyed == Keyed::Required) d.required |= std::uint64_t{1} << k;
    if (fields[k].positional_default) d.positional_defaults |= std::uint64_t{1} << k;
  }
  return d;
}

// The generic reader.
template <class T, std::size_t N>
[[nodiscard]] json::Result<T> read_document(TreeReader& r, const Document<T, N>& d) {
  T record{};
  auto read_field = [&](TreeReader& x, std::size_t index) -> json::Result<void> {
    const Field<T>& f = d.fields[index];
    if (f.null_absent) {
      KAVRO_TRY(bool is_null, x.take_null());
      if (is_null) return {};
    }
    return f.read(x, record);
  };
  KAVRO_TRY(core::codec::FieldSet seen,
            core::codec::read_struct(r, d.name, d.keys, d.key_order,
                                                core::codec::FieldSet(d.positional_defaults), read_field));
  KAVRO_TRY_VOID(core::codec::require_fields(r, d.keys, seen, core::codec::FieldSet(d.required)));
  return record;
}

template <class T, std::size_t N>
[[nodiscard]] ReadResult<T> read_document(const json::Value& v, const Document<T, N>& d) {
  TreeReader r(v);
  return to_read_result(read_document(r, d));
}

template <class T, std::size_t N>
void print_document(std::string& out, const T& record, const Document<T, N>& d) {
  out += '{';
  for (std::size_t k = 0; k < N; ++k) {
    if (k > 0) out += ',';
    json::write_string(out, d.fields[k].key);
    out += ':';
    d.fields[k].print(out, record);
  }
  out += '}';
}

template <class T, std::size_t N>
void sample_document(Sampler& s, T& record, const Document<T, N>& d) {
  for (const Field<T>& f : d.fields) f.sample(s, record);
}

// ---- printing and sampling of field values ------------------------------------

void print_value(std::string& out, const std::string& v);
void print_value(std::string& out, bool v);
void print_value(std::string& out, std::uint8_t v);
void print_value(std::string& out, std::uint16_t v);
void print_value(std::string& out, std::uint32_t v);
void print_value(std::string& out, std::uint64_t v);
void print_value(std::string& out, std::int32_t v);
void print_value(std::string& out, std::int64_t v);
void print_value(std::string& out, double v);
void print_value(std::string& out, const core::Decimal& v);
void print_value(std::string& out, const core::Uuid& v);
void print_value(std::string& out, const json::Value& v);
void print_value(std::string& out, const core::TradeFilter& v);
void print_value(std::string& out, const core::ViewContext& v);
void print_value(std::string& out, const core::BreakevenRule& v);
void print_value(std::string& out, const core::PropRuleSet& v);
void print_value(std::string& out, const core::LimitValue& v);
void print_value(std::string& out, const core::ReportOptions& v);
void print_value(std::string& out, const core::IntelligenceSettings& v);
void print_value(std::string& out, const db::JournalAttachment& v);
void print_value(std::string& out, const connectors::importers::ColumnMapping& v);
template <core::CodedEnum E>
void print_value(std::string& out, E v);
template <class X>
void print_value(std::string& out, const std::optional<X>& v);
template <class X>
void print_value(std::string& out, const std::vector<X>& v);

void sample_value(Sampler& s, std::string& v);
void sample_value(Sampler& s, bool& v);
void sample_value(Sampler& s, std::uint8_t& v);
void sample_value(Sampler& s, std::uint16_t& v);
void sample_value(Sampler& s, std::uint32_t& v);
void sample_value(Sampler& s, std::uint64_t& v);
void sample_value(Sampler& s, std::int32_t& v);
void sample_value(Sampler& s, std::int64_t& v);
void sample_value(Sampler& s, double& v);
void sample_value(Sampler& s, core::Decimal& v);
void sample_value(Sampler& s, core::Uuid& v);
void sample_value(Sampler& s, json::Value& v);
void sample_value(Sampler& s, core::TradeFilter& v);
void sample_value(Sampler& s, core::ViewContext& v);
void sample_value(Sampler& s, core::BreakevenRule& v);
void sample_value(Sampler& s, core::PropRuleSet& v);
void sample_value(Sampler& s, core::LimitValue& v);
void sample_value(Sampler& s, core::ReportOptions& v);
void sample_value(Sampler& s, core::IntelligenceSettings& v);
void sample_value(Sampler& s, db::JournalAttachment& v);
void sample_value(Sampler& s, connectors::importers::ColumnMapping& v);
template <core::CodedEnum E>
void sample_value(Sampler& s, E& v);
template <class X>
void sample_value(Sampler& s, std::optional<X>& v);
template <class X>
void sample_value(Sampler& s, std::vector<X>& v);

template <core::CodedEnum E>
void print_value(std::string& out, E v) {
  json::write_string(out, core::as_str(v));
}
template <class X>
void print_value(std::string& out, const std::optional<X>& v) {
  if (v) {
    print_value(out, *v);
  } else {
    out += "null";
  }
}
template <class X>
void print_value(std::string& out, const std::vector<X>& v) {
  out += '[';
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (k > 0) out += ',';
    print_value(out, v[k]);
  }
  out += ']';
}

template <core::CodedEnum E>
void sample_value(Sampler& s, E& v) {
  constexpr auto& entries = core::EnumTable<E>::entries;
  v = entries[s.below(entries.size())].value;
}
template <class X>
void sample_value(Sampler& s, std::optional<X>& v) {
  if (s.below(3) == 0) {
    v.reset();
    return;
  }
  X x{};
  sample_value(s, x);
  v = std::move(x);
}
template <class X>
void sample_value(Sampler& s, std::vector<X>& v) {
  v.clear();
  const auto n = s.below(4);
  for (std::uint64_t k = 0; k < n; ++k) {
    X x{};
    sample_value(s, x);
    v.push_back(std::move(x));
  }
}

// ---- field builders ---------------------------------------------------------------

namespace detail {
template <class T, auto Member, auto Read>
json::Result<void> assign(TreeReader& r, T& record) {
  auto value = Read(r);
  if (!value) return std::unexpected(std::move(value.error()));
  record.*Member = std::move(*value);
  return {};
}
template <class T, auto Member>
void print_member(std::string& out, const T& record) {
  print_value(out, record.*Member);
}
template <class T, auto Member>
void sample_member(Sampler& s, T& record) {
  sample_value(s, record.*Member);
}
}  // namespace detail

// `Read` is a tree reader (TreeReader& -> json::Result<X>) of the member's
// value (of the value inside the optional, for optional members).
template <class T, auto Member, auto Read>
[[nodiscard]] constexpr Field<T> required(std::string_view key) {
  return {key, Keyed::Required, false, false, &detail::assign<T, Member, Read>, &detail::print_member<T, Member>,
          &detail::sample_member<T, Member>};
}
// No value when missing or null; a positional array may not end before it.
template <class T, auto Member, auto Read>
[[nodiscard]] constexpr Field<T> optional(std::string_view key) {
  return {key, Keyed::Optional, true, false, &detail::assign<T, Member, Read>, &detail::print_member<T, Member>,
          &detail::sample_member<T, Member>};
}
// No value when missing or null, also at the end of a positional array.
template <class T, auto Member, auto Read>
[[nodiscard]] constexpr Field<T> optional_tail(std::string_view key) {
  return {key, Keyed::Optional, true, true, &detail::assign<T, Member, Read>, &detail::print_member<T, Member>,
          &detail::sample_member<T, Member>};
}
// The record's default when missing (null is refused); `positional_default`
// says whether it also stands for a short positional array.
template <class T, auto Member, auto Read>
[[nodiscard]] constexpr Field<T> defaulted(std::string_view key, bool positional_default) {
  return {key,
          Keyed::Defaulted,
          false,
          positional_default,
          &detail::assign<T, Member, Read>,
          &detail::print_member<T, Member>,
          &detail::sample_member<T, Member>};
}

// Tree readers of the value kinds, for field tables.
namespace kinds {
inline json::Result<std::string> text(TreeReader& r) { return core::codec::read_string(r); }
inline json::Result<bool> boolean(TreeReader& r) { return core::codec::read_bool(r); }
inline json::Result<std::uint8_t> u8(TreeReader& r) { return core::codec::read_u8(r); }
inline json::Result<std::uint32_t> u32(TreeReader& r) { return core::codec::read_u32(r); }
inline json::Result<std::uint64_t> u64(TreeReader& r) { return core::codec::read_u64(r); }
inline json::Result<std::uint64_t> usize(TreeReader& r) { return core::codec::read_usize(r); }
inline json::Result<std::int64_t> i64(TreeReader& r) { return core::codec::read_i64(r); }
inline json::Result<double> f64(TreeReader& r) { return core::codec::read_f64(r); }
inline json::Result<core::Decimal> decimal(TreeReader& r) { return core::codec::read_decimal(r); }
inline json::Result<core::Uuid> uuid(TreeReader& r) { return core::codec::read_uuid(r); }
inline json::Result<json::Value> any(TreeReader& r) {
  KAVRO_TRY(const json::Value* v, r.take_value());
  return *v;
}
template <core::CodedEnum E>
json::Result<E> code(TreeReader& r) {
  return core::codec::read_code<E>(r);
}
template <auto Element>
auto list(TreeReader& r) {
  return core::codec::read_list(r, Element);
}
// A whole-value reader (const json::Value& -> ReadResult<X>, or the
// json::Error form of the core codecs) as a tree reader.
template <auto Read>
auto whole(TreeReader& r) -> json::Result<typename decltype(Read(std::declval<const json::Value&>()))::value_type> {
  KAVRO_TRY(const json::Value* v, r.take_value());
  auto value = Read(*v);
  if (!value) {
    if constexpr (std::is_same_v<typename decltype(value)::error_type, json::Error>) {
      return std::unexpected(std::move(value.error()));
    } else {
      return std::unexpected(r.error(std::move(value.error())));
    }
  }
  return std::move(*value);
}
}  // namespace kinds

}  // namespace kavro::args
