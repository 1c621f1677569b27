/*
 * Builds the display text of a CodecError from its kind, adding detail or the crypto error's text
 * where that kind carries one.
 */
#include "kavro/sync_model/error.hpp"

namespace kavro::sync_model {

std::string CodecError::display() const {
  switch (kind) {
    case CodecErrorKind::Crypto: return "crypto: " + std::string(crypto.display());
    case CodecErrorKind::Json: return "json: " + detail;
    case CodecErrorKind::Compression: return "compression: " + detail;
    case CodecErrorKind::HashMismatch: return "plaintext hash mismatch";
    case CodecErrorKind::GenerationMismatch: return "manifest generation mismatch";
    case CodecErrorKind::Unsupported: return "unsupported " + detail;
    case CodecErrorKind::InvalidLabel: return "invalid label";
    case CodecErrorKind::TooLarge: return "too large: " + detail;
  }
  // Reached only if kind holds a value outside the cases above.
  return detail;
}

}  // namespace kavro::sync_model
