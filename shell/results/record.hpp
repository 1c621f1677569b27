// Table-driven JSON of command results.
//
// Every record that reaches the interface has one declarative field table,
// a specialisation of Record<T>:
//
//   template <> struct Record<db::AccountGroup> {
//     static constexpr std::string_view name = "AccountGroup";
//     static constexpr auto fields = std::tuple{
//         field("id", &db::AccountGroup::id), field("name", &db::AccountGroup::name),
//         field("accountIds", &db::AccountGroup::account_ids), field("color", &db::AccountGroup::color)};
//   };
//
// and one generic writer folds over it: members in table order, every key
// always written, the value form chosen by the member's type:
//
//   std::optional<X>        X's form, or null
//   bool                    true / false
//   signed, unsigned ints   decimal digits (u64 exact)
//   double                  float_text.hpp (null when not finite)
//   core::Decimal           a JSON string at the decimal's own scale
//   core::Uuid              36 lower-case hyphenated characters
//   std::string(_view)      a JSON text (ill-formed UTF-8 replaced)
//   coded enumeration       its code (core::EnumTable)
//   json::Value             the stored document, unchanged
//   vector / span of X      an array, [] when empty
//   a record                its own object, by its own table
//   reference_wrapper<X>    X's form
//
// Besides plain members a table may hold
//   via(key, member, write, read)   the member written and read by the
//                                   record's existing codec (a trade filter)
//   flatten(member)                 a nested record's members inside this
//                                   object, without braces (the account of
//                                   an account row)
//   spread(keys, write, read, fill) several members written by one function
//                                   (the 38 metrics of a statistics summary)
// and a Record may replace the generic writer and reader with the record's
// existing codec (static write / read), keeping its table for the key count
// and the samples.
//
// The same tables drive the reader of `kavro-dev results write` (any key
// order, an absent key absent or empty, floats also as "NaN", "Infinity",
// "-Infinity", decimals keeping their text's scale) and the samples of the
// golden texts (every optional present, every list with one element).
#pragma once

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "kavro/core/codec/field_rules.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/core/uuid.hpp"
#include "shell/results/float_text.hpp"
#include "shell/results/text.hpp"

namespace kavro::results {

namespace json = core::json;

template <class T>
struct Record;

template <class T>
concept HasRecord = requires { Record<T>::fields; };

// ---- table entries

namespace detail {
consteval bool plain_key(std::string_view k) {
  if (k.empty()) return false;
  for (char ch : k) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) return false;
  }
  return true;
}
}  // namespace detail

template <class T, class M>
struct Member {
  std::string_view key;
  M T::*ptr;
};

// W: void(std::string&, const M&); R: std::expected<void, std::string>(const json::Value&, M&).
template <class T, class M, class W, class R>
struct Via {
  std::string_view key;
  M T::*ptr;
  W write;
  R read;
};

template <class T, class M>
struct Flatten {
  using Type = M;
  M T::*ptr;
};

class Members;
struct ReadContext;

// The functions of a spread: write(Members&, const T&); read(const json::Object&, T&, ReadContext&)
// giving the number of keys it took; fill(T&).
template <class T>
struct Spread {
  std::size_t keys;
  void (*write)(Members&, const T&);
  std::expected<std::size_t, std::string> (*read)(const json::Object&, T&, ReadContext&);
  void (*fill)(T&);
};

template <class T, class M>
consteval Member<T, M> field(std::string_view key, M T::*ptr) {
  if (!detail::plain_key(key)) throw "a result key is plain ASCII without escapes";
  return {key, ptr};
}
template <class T, class M, class W, class R>
consteval Via<T, M, W, R> via(std::string_view key, M T::*ptr, W write, R read) {
  if (!detail::plain_key(key)) throw "a result key is plain ASCII without escapes";
  return {key, ptr, write, read};
}
template <class T, class M>
consteval Flatten<T, M> flatten(M T::*ptr) {
  return {ptr};
}
template <class T>
consteval Spread<T> spread(std::size_t keys, void (*write)(Members&, const T&),
                           std::expected<std::size_t, std::string> (*read)(const json::Object&, T&, ReadContext&),
                           void (*fill)(T&)) {
  return {keys, write, read, fill};
}

// ---- member output

// The members of one object: the separator, the key and the colon of each.
class Members {
 public:
  explicit Members(std::string& out) : out_(out) {}
  void key(std::string_view k) {
    json::detail::append_at_most(out_, k.size() + 4, [&](char* p) {
      if (!first_) *p++ = ',';
      *p++ = '"';
      p = json::detail::copy_bytes(p, k.data(), k.size());
      *p++ = '"';
      *p++ = ':';
      return p;
    });
    first_ = false;
  }
  // Key and a value of at most `bound` bytes put by `put(p)` in one append.
  template <class F>
  void key_value(std::string_view k, std::size_t bound, F&& put) {
    json::detail::append_at_most(out_, k.size() + 4 + bound, [&](char* p) {
      if (!first_) *p++ = ',';
      *p++ = '"';
      p = json::detail::copy_bytes(p, k.data(), k.size());
      *p++ = '"';
      *p++ = ':';
      return put(p);
    });
    first_ = false;
  }
  [[nodiscard]] std::string& out() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

// ---- type traits

template <class V>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};
template <class V>
struct IsList : std::false_type {};
template <class X>
struct IsList<std::vector<X>> : std::true_type {
  using Element = X;
};
template <class X>
struct IsList<std::span<const X>> : std::true_type {
  using Element = X;
};
template <class V>
inline constexpr bool kIsOptional = IsOptional<V>::value;
template <class V>
inline constexpr bool kIsList = IsList<V>::value;

template <class V>
inline constexpr bool kIsInteger = std::is_integral_v<V> && !std::is_same_v<V, bool> && !std::is_same_v<V, char>;

// Values written in a bounded number of bytes, put straight after their key.
template <class V>
inline constexpr bool kBounded = std::is_same_v<V, bool> || kIsInteger<V> || std::is_same_v<V, double> ||
                                 std::is_same_v<V, core::Decimal> || std::is_same_v<V, core::Uuid> ||
                                 core::CodedEnum<V>;

template <class V>
struct IsBoundedList : std::false_type {};
template <class X>
struct IsBoundedList<std::vector<X>> : std::bool_constant<kBounded<X> && !std::is_same_v<X, bool>> {};
template <class X>
struct IsBoundedList<std::span<const X>> : std::bool_constant<kBounded<X>> {};
template <class V>
inline constexpr bool kIsBoundedList = IsBoundedList<V>::value;

template <class V>
constexpr std::size_t bound_of() {
  if constexpr (std::is_same_v<V, bool>) return 5;
  else if constexpr (kIsInteger<V>) return 20;
  else if constexpr (std::is_same_v<V, double>) return kMaxFloatText;
  else if constexpr (std::is_same_v<V, core::Decimal>) return core::Decimal::kMaxTextLength + 2;
  else if constexpr (std::is_same_v<V, core::Uuid>) return 38;
  else {
    std::size_t n = 0;
    for (const auto& e : core::EnumTable<V>::entries) n = e.code.size() > n ? e.code.size() : n;
    return n + 2;
  }
}

inline char* put_decimal_text(char* p, const core::Decimal& d) {
  *p++ = '"';
  p = d.format_to(p);
  *p++ = '"';
  return p;
}
inline char* put_uuid_text(char* p, const core::Uuid& id) {
  *p++ = '"';
  id.format_to(p);
  p += 36;
  *p++ = '"';
  return p;
}

template <class V>
char* put_bounded(char* p, const V& v) {
  if constexpr (std::is_same_v<V, bool>) {
    if (v) {
      std::memcpy(p, "true", 4);
      return p + 4;
    }
    std::memcpy(p, "false", 5);
    return p + 5;
  } else if constexpr (kIsInteger<V>) {
    return std::to_chars(p, p + 20, v).ptr;
  } else if constexpr (std::is_same_v<V, double>) {
    return put_float(p, v);
  } else if constexpr (std::is_same_v<V, core::Decimal>) {
    return put_decimal_text(p, v);
  } else if constexpr (std::is_same_v<V, core::Uuid>) {
    return put_uuid_text(p, v);
  } else {
    return json::put_code(p, v);
  }
}

// ---- writing

template <class T>
void write_record(std::string& out, const T& v);
template <class T>
void write_members(Members& m, const T& v);

template <class V>
void write_value(std::string& out, const V& v) {
  if constexpr (kIsOptional<V>) {
    if (v) {
      write_value(out, *v);
    } else {
      out += "null";
    }
  } else if constexpr (kBounded<V>) {
    json::detail::append_at_most(out, bound_of<V>(), [&v](char* p) { return put_bounded(p, v); });
  } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>) {
    write_text(out, v);
  } else if constexpr (std::is_same_v<V, json::Value>) {
    json::print(out, v);
  } else if constexpr (kIsBoundedList<V>) {
    // Numbers, codes, decimals: the whole array in one append.
    using X = typename IsList<V>::Element;
    json::detail::append_at_most(out, 2 + v.size() * (bound_of<X>() + 1), [&v](char* p) {
      *p++ = '[';
      bool first = true;
      for (const X& e : v) {
        if (!first) *p++ = ',';
        first = false;
        p = put_bounded(p, e);
      }
      *p++ = ']';
      return p;
    });
  } else if constexpr (kIsList<V>) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      write_value(out, e);
    }
    out.push_back(']');
  } else if constexpr (HasRecord<V>) {
    write_record(out, v);
  } else if constexpr (requires { typename V::type; v.get(); }) {
    write_value(out, v.get());  // a reference_wrapper: the catalogue's static descriptors
  } else {
    static_assert(sizeof(V) == 0, "no JSON form for this member type");
  }
}

template <class V>
inline constexpr bool kIsText = std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>;

template <class V>
struct IsOptionalText : std::false_type {};
template <class X>
struct IsOptionalText<std::optional<X>> : std::bool_constant<kIsText<X>> {};
template <class V>
inline constexpr bool kIsOptionalText = IsOptionalText<V>::value;

// Key and a text needing no escape and no repair, in one append.
inline bool put_plain_text_member(Members& m, std::string_view key, std::string_view text) {
  if (json::detail::has_escape(text.data(), text.size()) || !is_valid_utf8(text)) return false;
  m.key_value(key, text.size() + 2, [text](char* p) {
    *p++ = '"';
    p = json::detail::copy_bytes(p, text.data(), text.size());
    *p++ = '"';
    return p;
  });
  return true;
}

template <class V>
void write_member(Members& m, std::string_view key, const V& v) {
  if constexpr (kIsText<V>) {
    if (!put_plain_text_member(m, key, v)) {
      m.key(key);
      write_text(m.out(), v);
    }
  } else if constexpr (kIsOptionalText<V>) {
    if (!v || !put_plain_text_member(m, key, *v)) {
      m.key(key);
      write_value(m.out(), v);
    }
  } else if constexpr (kBounded<V>) {
    m.key_value(key, bound_of<V>(), [&v](char* p) { return put_bounded(p, v); });
  } else if constexpr (kIsOptional<V>) {
    using X = typename V::value_type;
    if constexpr (kBounded<X>) {
      m.key_value(key, bound_of<X>() > 4 ? bound_of<X>() : 4, [&v](char* p) {
        if (!v) {
          std::memcpy(p, "null", 4);
          return p + 4;
        }
        return put_bounded(p, *v);
      });
    } else {
      m.key(key);
      write_value(m.out(), v);
    }
  } else {
    m.key(key);
    write_value(m.out(), v);
  }
}

template <class T, class E>
void write_entry(Members& m, const T& v, const E& e) {
  if constexpr (requires { e.write; e.read; e.key; }) {
    m.key(e.key);
    e.write(m.out(), v.*e.ptr);
  } else if constexpr (requires { e.key; }) {
    write_member(m, e.key, v.*e.ptr);
  } else if constexpr (requires { e.fill; }) {
    e.write(m, v);
  } else {
    write_members(m, v.*e.ptr);
  }
}

template <class T>
void write_members(Members& m, const T& v) {
  std::apply([&](const auto&... e) { (write_entry(m, v, e), ...); }, Record<T>::fields);
}

template <class T>
void write_record(std::string& out, const T& v) {
  if constexpr (requires { Record<T>::write(out, v); }) {
    Record<T>::write(out, v);
  } else {
    out.push_back('{');
    Members m(out);
    write_members(m, v);
    out.push_back('}');
  }
}

// The record as one compact JSON text.
template <class T>
[[nodiscard]] std::string to_json(const T& v) {
  std::string out;
  write_value(out, v);
  return out;
}

// ---- key count

template <class E>
constexpr std::size_t entry_keys(const E& e);

template <class T>
constexpr std::size_t key_count() {
  return std::apply([](const auto&... e) { return (std::size_t{0} + ... + entry_keys(e)); }, Record<T>::fields);
}

template <class E>
constexpr std::size_t entry_keys(const E& e) {
  if constexpr (requires { e.key; }) {
    return 1;
  } else if constexpr (requires { e.fill; }) {
    return e.keys;
  } else {
    return key_count<typename E::Type>();
  }
}

// ---- samples

// Storage for the views (string_view, span) of sample and read records.
struct ReadContext {
  std::deque<std::string> texts;
  std::vector<std::shared_ptr<void>> blocks;
  std::string_view keep(std::string text) { return texts.emplace_back(std::move(text)); }
  template <class X>
  std::vector<X>& block(std::size_t n) {
    auto b = std::make_shared<std::vector<X>>(n);
    blocks.push_back(b);
    return *b;
  }
};

template <class T>
void fill_record(T& v, ReadContext& ctx);

// A filled value: every optional present, every list with one element.
template <class V>
void fill_value(V& v, ReadContext& ctx) {
  if constexpr (kIsOptional<V>) {
    v.emplace();
    fill_value(*v, ctx);
  } else if constexpr (std::is_same_v<V, bool>) {
    v = true;
  } else if constexpr (kIsInteger<V>) {
    v = static_cast<V>(std::is_unsigned_v<V> && sizeof(V) == 1 ? 4 : 7);
  } else if constexpr (std::is_same_v<V, double>) {
    v = 1.25;
  } else if constexpr (std::is_same_v<V, core::Decimal>) {
    v = core::Decimal::from_scaled(-1250, 2);  // "-12.50": sign and trailing zero kept
  } else if constexpr (std::is_same_v<V, core::Uuid>) {
    v = *core::Uuid::parse("0190f5a3-7b2c-7d4e-8f10-a1b2c3d4e5f6");
  } else if constexpr (std::is_same_v<V, std::string>) {
    v = "testo è \"x\"";
  } else if constexpr (std::is_same_v<V, std::string_view>) {
    v = "testo";
  } else if constexpr (core::CodedEnum<V>) {
    v = core::EnumTable<V>::entries.back().value;
  } else if constexpr (std::is_same_v<V, json::Value>) {
    json::Object o;
    o.insert("a", json::Value::integer(1));
    v = json::Value::object(std::move(o));
  } else if constexpr (kIsList<V>) {
    using X = typename IsList<V>::Element;
    if constexpr (std::is_same_v<V, std::vector<X>>) {
      v.resize(1);
      fill_value(v[0], ctx);
    } else {
      auto& b = ctx.block<X>(1);
      fill_value(b[0], ctx);
      v = std::span<const X>(b);
    }
  } else if constexpr (HasRecord<V>) {
    fill_record(v, ctx);
  } else {
    static_assert(sizeof(V) == 0, "no sample for this member type");
  }
}

template <class T, class E>
void fill_entry(T& v, const E& e, ReadContext& ctx) {
  if constexpr (requires { e.fill; }) {
    e.fill(v);
  } else {
    fill_value(v.*e.ptr, ctx);
  }
}

template <class T>
void fill_record(T& v, ReadContext& ctx) {
  if constexpr (requires { Record<T>::fill(v); }) {
    Record<T>::fill(v);
  } else {
    std::apply([&](const auto&... e) { (fill_entry(v, e, ctx), ...); }, Record<T>::fields);
  }
}

// ---- reading

using ReadResult = std::expected<void, std::string>;

[[nodiscard]] std::string describe_kind(const json::Value& v);
[[nodiscard]] ReadResult read_decimal_value(const json::Value& x, core::Decimal& v);
[[nodiscard]] ReadResult read_double_value(const json::Value& x, double& v);
[[nodiscard]] ReadResult read_integer_value(const json::Value& x, std::int64_t min, std::uint64_t max,
                                            std::uint64_t& magnitude, bool& negative);

template <class T>
ReadResult read_record(const json::Value& x, T& v, ReadContext& ctx);

template <class V>
ReadResult read_value(const json::Value& x, V& v, ReadContext& ctx) {
  if constexpr (kIsOptional<V>) {
    if (x.is_null()) {
      v.reset();
      return {};
    }
    v.emplace();
    return read_value(x, *v, ctx);
  } else if constexpr (std::is_same_v<V, bool>) {
    if (!x.is_bool()) return std::unexpected("expected a boolean, found " + describe_kind(x));
    v = *x.as_bool();
    return {};
  } else if constexpr (kIsInteger<V>) {
    std::uint64_t mag = 0;
    bool neg = false;
    KAVRO_TRY_VOID(read_integer_value(x, static_cast<std::int64_t>(std::numeric_limits<V>::min()),
                                      static_cast<std::uint64_t>(std::numeric_limits<V>::max()), mag, neg));
    if constexpr (std::is_signed_v<V>) {
      v = neg ? static_cast<V>(-static_cast<std::int64_t>(mag - 1) - 1) : static_cast<V>(mag);
    } else {
      v = static_cast<V>(mag);
    }
    return {};
  } else if constexpr (std::is_same_v<V, double>) {
    return read_double_value(x, v);
  } else if constexpr (std::is_same_v<V, core::Decimal>) {
    return read_decimal_value(x, v);
  } else if constexpr (std::is_same_v<V, core::Uuid>) {
    if (!x.is_string()) return std::unexpected("expected a UUID text, found " + describe_kind(x));
    auto id = core::Uuid::parse(*x.as_string());
    if (!id) return std::unexpected("not a UUID: " + *x.as_string());
    v = *id;
    return {};
  } else if constexpr (std::is_same_v<V, std::string>) {
    if (!x.is_string()) return std::unexpected("expected a text, found " + describe_kind(x));
    v = *x.as_string();
    return {};
  } else if constexpr (std::is_same_v<V, std::string_view>) {
    if (!x.is_string()) return std::unexpected("expected a text, found " + describe_kind(x));
    v = ctx.keep(*x.as_string());
    return {};
  } else if constexpr (core::CodedEnum<V>) {
    if (!x.is_string()) return std::unexpected("expected a code, found " + describe_kind(x));
    auto code = core::find_code<V>(*x.as_string());
    if (!code) return std::unexpected("unknown code '" + *x.as_string() + "'");
    v = *code;
    return {};
  } else if constexpr (std::is_same_v<V, json::Value>) {
    v = x;
    return {};
  } else if constexpr (kIsList<V>) {
    using X = typename IsList<V>::Element;
    if (x.is_null()) {
      v = {};
      return {};
    }
    if (!x.is_array()) return std::unexpected("expected an array, found " + describe_kind(x));
    const json::Array& a = *x.as_array();
    std::vector<X>* target;
    std::vector<X> local;
    if constexpr (std::is_same_v<V, std::vector<X>>) {
      target = &local;
    } else {
      target = &ctx.block<X>(0);
    }
    target->resize(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      auto r = read_value(a[k], (*target)[k], ctx);
      if (!r) return std::unexpected("[" + std::to_string(k) + "]: " + r.error());
    }
    if constexpr (std::is_same_v<V, std::vector<X>>) {
      v = std::move(local);
    } else {
      v = std::span<const X>(*target);
    }
    return {};
  } else if constexpr (HasRecord<V>) {
    return read_record(x, v, ctx);
  } else {
    static_assert(sizeof(V) == 0, "no reader for this member type");
  }
}

template <class T>
std::expected<std::size_t, std::string> read_members(const json::Object& o, T& v, ReadContext& ctx);

template <class T, class E>
std::expected<std::size_t, std::string> read_entry(const json::Object& o, T& v, const E& e, ReadContext& ctx) {
  if constexpr (requires { e.fill; }) {
    return e.read(o, v, ctx);
  } else if constexpr (requires { e.key; }) {
    const json::Value* x = o.find(e.key);
    if (x == nullptr) return 0;  // absent: the member's default (absent, empty)
    ReadResult r;
    if constexpr (requires { e.read; }) {
      r = e.read(*x, v.*e.ptr);
    } else {
      r = read_value(*x, v.*e.ptr, ctx);
    }
    if (!r) return std::unexpected(std::string(e.key) + ": " + r.error());
    return 1;
  } else {
    return read_members(o, v.*e.ptr, ctx);
  }
}

template <class T>
std::expected<std::size_t, std::string> read_members(const json::Object& o, T& v, ReadContext& ctx) {
  std::size_t taken = 0;
  std::string failure;
  std::apply(
      [&](const auto&... e) {
        auto one = [&](const auto& entry) {
          if (!failure.empty()) return;
          auto r = read_entry(o, v, entry, ctx);
          if (!r) {
            failure = r.error();
          } else {
            taken += *r;
          }
        };
        (one(e), ...);
      },
      Record<T>::fields);
  if (!failure.empty()) return std::unexpected(std::move(failure));
  return taken;
}

template <class T>
ReadResult read_record(const json::Value& x, T& v, ReadContext& ctx) {
  if constexpr (requires { Record<T>::read(x, v); }) {
    return Record<T>::read(x, v);
  } else {
    if (!x.is_object()) return std::unexpected("expected an object, found " + describe_kind(x));
    const json::Object& o = *x.as_object();
    auto taken = read_members(o, v, ctx);
    if (!taken) return std::unexpected(taken.error());
    if (*taken != o.size()) {
      for (const json::Member& m : o) {
        // Name the first key the table does not know.
        T probe{};
        json::Object single;
        single.insert(m.key, m.value);
        ReadContext scratch;
        auto t = read_members(single, probe, scratch);
        if (t && *t == 0) return std::unexpected("unknown key `" + m.key + "`");
      }
      return std::unexpected("unknown key");
    }
    return {};
  }
}

}  // namespace kavro::results
