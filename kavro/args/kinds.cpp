/*
 * Turns a type name into a function that reads one JSON value and returns its printed text. Scalar
 * names map to instances of one read-then-print template, while other names are looked up among
 * the documents and then the enumerations. An unknown name gives an empty reader, so a caller must
 * test the result before calling it.
 */
#include <string>

#include "kavro/args/document.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"

namespace kavro::args {

namespace {

template <auto Read>
ReadResult<std::string> scalar(const json::Value& v) {
  auto value = Read(v);
  if (!value) return std::unexpected(std::move(value.error()));
  std::string out;
  print_value(out, *value);
  return out;
}

}  // namespace

PrintingReader find_printing_reader(std::string_view type) {
  constexpr std::string_view kList = "list:";
  if (type.starts_with(kList)) {
    // The prefix is peeled off by recursion: "list:list:u8" finds the u8 reader, then wraps it
    // twice. An unknown element name makes the whole name unknown.
    PrintingReader element = find_printing_reader(type.substr(kList.size()));
    if (!element) return {};
    // The element reader is captured by value because the lambda outlives this call.
    return [element](const json::Value& v) -> ReadResult<std::string> {
      auto items = read_list(v, element);
      if (!items) return std::unexpected(std::move(items.error()));
      std::string out = "[";
      for (std::size_t k = 0; k < items->size(); ++k) {
        if (k > 0) out += ',';
        out += (*items)[k];
      }
      out += ']';
      return out;
    };
  }
  if (type == "text") return &scalar<read_text>;
  if (type == "bool") return &scalar<read_boolean>;
  if (type == "u8") return &scalar<read_u8>;
  if (type == "u16") return &scalar<read_u16>;
  if (type == "u32") return &scalar<read_u32>;
  if (type == "u64") return &scalar<read_u64>;
  if (type == "usize") return &scalar<read_usize>;
  if (type == "i32") return &scalar<read_i32>;
  if (type == "i64") return &scalar<read_i64>;
  if (type == "f64") return &scalar<read_f64>;
  if (type == "decimal") return &scalar<read_decimal>;
  if (type == "uuid") return &scalar<read_uuid_value>;
  if (const DocumentEntry* d = find_document(type)) return d->read_print;
  if (const EnumerationEntry* e = find_enumeration(type)) return e->read_print;
  return {};
}

}  // namespace kavro::args
