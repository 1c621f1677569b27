/*
 * Binds each argument kind to its codec rule by running that rule over one whole JSON value, so
 * errors come back as plain text. List readers apply the matching single-value reader to each
 * element. Breakdown dimensions take their codes from a table filled from the engine's names,
 * where the position of a code is also its enum value.
 */
#include "kavro/args/values.hpp"

#include <array>

#include "kavro/engine/breakdown.hpp"

namespace kavro::args {

namespace codec = core::codec;

ReadResult<std::string> read_text(const json::Value& v) {
  return read_with(v, [](TreeReader& r) { return codec::read_string(r); });
}
ReadResult<bool> read_boolean(const json::Value& v) {
  return read_with(v, [](TreeReader& r) { return codec::read_bool(r); });
}
ReadResult<std::uint8_t> read_u8(const json::Value& v) {
  return read_with(v, [](TreeReader& r) { return codec::read_u8(r); });
}
ReadResult<std::uint16_t> read_u16(const json::Value& v) {
  return read_with(v, [](TreeReader& r) { return codec::read_u16(r); });
}
ReadResult<std::uint32_t> read_u32(const json::Value& v) {
  return read_with(v, [](TreeReader& r) { return codec::read_u32(r); });
}
ReadResult<std::uint64_t> read_u64(const json::Value& v) {
  return read_with(v, [](TreeReader& r) { return codec::read_u64(r); });
}
// The result is 64 bits wide whatever the platform's size type; the range check is left to the
// codec rule.
ReadResult<std::uint64_t> read_usize(const json::Value& v) {
  return read_with(v, [](TreeReader& r) { return codec::read_usize(r); });
}
ReadResult<std::int32_t> read_i32(const json::Value& v) {
  return read_with(v, [](TreeReader& r) { return codec::read_i32(r); });
}
ReadResult<std::int64_t> read_i64(const json::Value& v) {
  return read_with(v, [](TreeReader& r) { return codec::read_i64(r); });
}
ReadResult<double> read_f64(const json::Value& v) {
  return read_with(v, [](TreeReader& r) { return codec::read_f64(r); });
}
ReadResult<core::Decimal> read_decimal(const json::Value& v) {
  return read_with(v, [](TreeReader& r) { return codec::read_decimal(r); });
}
ReadResult<core::Uuid> read_uuid_value(const json::Value& v) {
  return read_with(v, [](TreeReader& r) { return codec::read_uuid(r); });
}
ReadResult<std::vector<core::Uuid>> read_uuid_list(const json::Value& v) { return read_list(v, read_uuid_value); }
// Cannot fail: it returns a copy of the value, null included.
ReadResult<json::Value> read_json_value(const json::Value& v) { return v; }

namespace {
constexpr std::size_t kDimensionCount = 16;
// Casting each index to a Dimension needs enumerators that run from 0 to 15 without gaps. The
// array holds views, so the engine's names must outlive it.
std::array<std::string_view, kDimensionCount> make_dimension_codes() {
  std::array<std::string_view, kDimensionCount> codes{};
  for (std::size_t k = 0; k < kDimensionCount; ++k) {
    codes[k] = engine::dimension_name(static_cast<engine::Dimension>(k));
  }
  return codes;
}
}  // namespace

std::span<const std::string_view> dimension_codes() {
  // Built once, on the first call; static storage keeps the returned span valid after the function
  // returns.
  static const std::array<std::string_view, kDimensionCount> codes = make_dimension_codes();
  return codes;
}

// Works on a tree reader rather than a value, so it can also serve where a reader is already open.
// The index of the matched code is cast straight back to the enum, so index 3 becomes the
// Dimension whose value is 3.
json::Result<engine::Dimension> read_dimension_code(TreeReader& r) {
  KAVRO_TRY(std::size_t index, r.read_code(dimension_codes()));
  return static_cast<engine::Dimension>(index);
}

ReadResult<engine::Dimension> read_dimension(const json::Value& v) { return read_with(v, read_dimension_code); }

ReadResult<std::vector<engine::Dimension>> read_dimension_list(const json::Value& v) {
  return read_list(v, read_dimension);
}

}  // namespace kavro::args
