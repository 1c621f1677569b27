/*
 * Turns a value tree into compact JSON by recursion: print picks the writer for each kind and
 * calls itself for elements and members, and all of them append to the one string passed down.
 * Keys and string values share write_string, which tests for escapes first and takes a shorter
 * path when there are none. to_text wraps print with a fresh string.
 */
#include "kavro/core/json/print.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kavro::core::json {

void write_string(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  const char* p = text.data();
  const char* end = p + text.size();
  if (!detail::has_escape(p, text.size())) {  // the common case: quotes and text in one append
    detail::append_at_most(out, text.size() + 2, [&](char* d) {
      *d++ = '"';
      d = detail::copy_bytes(d, p, text.size());
      *d++ = '"';
      return d;
    });
    return;
  }
  out.push_back('"');
  while (p < end) {
    // Each round copies the run before the next byte to escape, then writes that byte's escape;
    // for a"b the runs are a and b.
    const char* q = detail::find_escape(p, end);
    out.append(p, q);
    if (q == end) break;
    auto c = static_cast<unsigned char>(*q);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(esc, sizeof esc);
      }
    }
    p = q + 1;
  }
  out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t v) {
  // The largest value has 20 digits, so to_chars cannot run out of room; it adds no terminator,
  // hence the append up to r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
  out += t;
  // Keeps a float recognizable as one: 1.0 leaves to_chars as 1 and gets its .0 back, while 1e+20
  // stays as it is.
  if (t.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void print(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += *v.as_bool() ? "true" : "false"; return;
    case Kind::Number: {
      const Number& n = *v.as_number();
      switch (n.kind) {
        case NumberKind::Unsigned: write_u64(out, n.u); return;
        case NumberKind::Signed: write_i64(out, n.i); return;
        case NumberKind::Float: write_double(out, n.f); return;
      }
      return;
    }
    case Kind::String: write_string(out, *v.as_string()); return;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : *v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        print(out, e);
      }
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const Member& m : *v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, m.key);
        out.push_back(':');
        print(out, m.value);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string to_text(const Value& v) {
  std::string out;
  print(out, v);
  return out;
}

}  // namespace kavro::core::json
