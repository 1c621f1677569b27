// One SQLite column as JSON, for the developer tool's table dumps: numbers
// as numbers, text as text, blobs as lower-case hex.
#pragma once

#include <sqlite3.h>

#include <string>

#include "kavro/core/json/value.hpp"
#include "kavro/db/connection.hpp"

namespace kavro::dev {

inline core::json::Value column_value(const db::Statement& st, int i) {
  switch (st.column_type(i)) {
    case SQLITE_INTEGER: return core::json::Value::integer(st.col_i64(i).value());
    case SQLITE_FLOAT: return core::json::Value::floating(st.col_f64(i).value());
    case SQLITE_TEXT: return core::json::Value::string(std::string(st.text_view(i)));
    case SQLITE_BLOB: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string hex;
      for (std::uint8_t b : st.blob_view(i)) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
      }
      return core::json::Value::string(std::move(hex));
    }
    default: return core::json::Value::null();
  }
}

}  // namespace kavro::dev
