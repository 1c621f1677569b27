#include "kavro/core/json/field_writer.hpp"

namespace kavro::core::json {

void write_decimal(std::string& out, const Decimal& d) {
  out.push_back('"');
  d.append_to(out);
  out.push_back('"');
}

void write_uuid(std::string& out, const Uuid& id) {
  char buf[38];
  buf[0] = '"';
  id.format_to(buf + 1);
  buf[37] = '"';
  out.append(buf, sizeof buf);
}

void write_string_array(std::string& out, std::span<const std::string> texts) {
  out.push_back('[');
  for (std::size_t k = 0; k < texts.size(); ++k) {
    if (k > 0) out.push_back(',');
    write_string(out, texts[k]);
  }
  out.push_back(']');
}

void write_market_list(std::string& out, std::span<const MarketType> markets) {
  write_code_list<MarketType>(out, markets);
}

void write_uuid_array(std::string& out, std::span<const Uuid> ids) {
  out.push_back('[');
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (k > 0) out.push_back(',');
    write_uuid(out, ids[k]);
  }
  out.push_back(']');
}

void write_i64_array(std::string& out, std::span<const std::int64_t> values) {
  out.push_back('[');
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) out.push_back(',');
    write_i64(out, values[k]);
  }
  out.push_back(']');
}

void write_string_field(ObjectWriter& w, std::string_view key, std::string_view value) {
  w.key(key);
  write_string(w.out(), value);
}

void write_opt_string_field(ObjectWriter& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    write_string(w.out(), *value);
  } else {
    w.out() += "null";
  }
}

void write_string_list_field(ObjectWriter& w, std::string_view key, std::span<const std::string> values) {
  w.key(key);
  write_string_array(w.out(), values);
}

void write_decimal_field(ObjectWriter& w, std::string_view key, const Decimal& value) {
  w.key(key);
  write_decimal(w.out(), value);
}

void write_opt_decimal_field(ObjectWriter& w, std::string_view key, const std::optional<Decimal>& value) {
  w.key(key);
  if (value) {
    write_decimal(w.out(), *value);
  } else {
    w.out() += "null";
  }
}

void write_uuid_field(ObjectWriter& w, std::string_view key, const Uuid& value) {
  w.key(key);
  write_uuid(w.out(), value);
}

void write_bool_field(ObjectWriter& w, std::string_view key, bool value) {
  w.key(key);
  w.out() += value ? "true" : "false";
}

void write_opt_bool_field(ObjectWriter& w, std::string_view key, std::optional<bool> value) {
  w.key(key);
  w.out() += value ? (*value ? "true" : "false") : "null";
}

void write_u32_field(ObjectWriter& w, std::string_view key, std::uint32_t value) {
  w.key(key);
  write_u64(w.out(), value);
}

void write_opt_u32_field(ObjectWriter& w, std::string_view key, std::optional<std::uint32_t> value) {
  w.key(key);
  if (value) {
    write_u64(w.out(), *value);
  } else {
    w.out() += "null";
  }
}

void write_u64_field(ObjectWriter& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  write_u64(w.out(), value);
}

void write_opt_u8_field(ObjectWriter& w, std::string_view key, std::optional<std::uint8_t> value) {
  w.key(key);
  if (value) {
    write_u64(w.out(), *value);
  } else {
    w.out() += "null";
  }
}

void write_i64_field(ObjectWriter& w, std::string_view key, std::int64_t value) {
  w.key(key);
  write_i64(w.out(), value);
}

void write_opt_i64_field(ObjectWriter& w, std::string_view key, std::optional<std::int64_t> value) {
  w.key(key);
  if (value) {
    write_i64(w.out(), *value);
  } else {
    w.out() += "null";
  }
}

void write_u8_list_field(ObjectWriter& w, std::string_view key, std::span<const std::uint8_t> values) {
  w.key(key);
  std::string& out = w.out();
  out.push_back('[');
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) out.push_back(',');
    write_u64(out, values[k]);
  }
  out.push_back(']');
}

void write_session_list_field(ObjectWriter& w, std::string_view key, std::span<const TradingSession> values) {
  write_code_list_field<TradingSession>(w, key, values);
}

void write_json_field(ObjectWriter& w, std::string_view key, const Value& value) {
  w.key(key);
  print(w.out(), value);
}

void write_opt_json_field(ObjectWriter& w, std::string_view key, const std::optional<Value>& value) {
  w.key(key);
  if (value) {
    print(w.out(), *value);
  } else {
    w.out() += "null";
  }
}

void value_insert_string_field(Object& o, std::string_view key, std::string_view value) {
  o.insert(std::string(key), Value::string(std::string(value)));
}

void value_insert_opt_string_field(Object& o, std::string_view key, const std::optional<std::string>& value) {
  o.insert(std::string(key), value ? Value::string(*value) : Value::null());
}

void value_insert_opt_u8_field(Object& o, std::string_view key, std::optional<std::uint8_t> value) {
  o.insert(std::string(key), value ? Value::unsigned_integer(*value) : Value::null());
}

void value_insert_opt_bool_field(Object& o, std::string_view key, std::optional<bool> value) {
  o.insert(std::string(key), value ? Value::boolean(*value) : Value::null());
}

void value_insert_opt_decimal_field(Object& o, std::string_view key, const std::optional<Decimal>& value) {
  o.insert(std::string(key), value ? Value::string(value->to_string()) : Value::null());
}

void value_insert_string_list_field(Object& o, std::string_view key, std::span<const std::string> values) {
  Array a;
  a.reserve(values.size());
  for (const std::string& s : values) a.push_back(Value::string(s));
  o.insert(std::string(key), Value::array(std::move(a)));
}

void value_insert_object_list_field(Object& o, std::string_view key, std::vector<Value> objects) {
  o.insert(std::string(key), Value::array(std::move(objects)));
}

void value_insert_i64_field(Object& o, std::string_view key, std::int64_t value) {
  o.insert(std::string(key), Value::integer(value));
}

void value_insert_u64_field(Object& o, std::string_view key, std::uint64_t value) {
  o.insert(std::string(key), Value::unsigned_integer(value));
}

}  // namespace kavro::core::json
