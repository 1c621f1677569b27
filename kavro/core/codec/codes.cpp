/*
 * Instantiates the shared enumeration reader for MarketType, over JSON text and over a parsed
 * tree.
 */
#include "kavro/core/codec/codes.hpp"

namespace kavro::core::codec {

json::Result<MarketType> read_market_type_json(json::TextReader& r) { return read_code<MarketType>(r); }
json::Result<MarketType> read_market_type_json(json::TreeReader& r) { return read_code<MarketType>(r); }

}  // namespace kavro::core::codec
