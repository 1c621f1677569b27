/*
 * Packs documents, images and manifests into sealed envelopes and takes them apart again, refusing
 * whatever does not match what the caller asked for. Data documents reach seal_data_blob already
 * compressed, while seal_manifest compresses its own JSON. On the way back open_blob and
 * open_manifest decrypt first and inflate through gunzip_limited, which bounds the output. Both
 * sides compute a blob's id from its label with the same blob_id call, and no state is kept
 * between calls.
 */
#include "kavro/sync_model/codec.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <span>

#include "kavro/e2e/envelope.hpp"

namespace kavro::sync_model {

// Each turn hands zlib more input once the last piece is used up, grows a full buffer and adds
// what deflate wrote. The first size is a guess: 600 bytes of input start with 164, and if that
// fills up it becomes 392.
std::vector<std::uint8_t> gzip_compress(Bytes input) {
  std::vector<std::uint8_t> out(input.size() / 6 + 64);
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  // deflate reads this struct while writing the header, so it must outlive that call; the zeroed
  // fields mean time 0 and no file name.
  gz_header header{};
  header.os = 255;  // zlib writes 3 (Unix) unless told
  if (deflateSetHeader(&z, &header) != Z_OK) std::abort();
  // zlib's pointer is to non-const bytes but it does not write through it.
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = 0;
  std::size_t fed = 0;
  std::size_t written = 0;
  for (;;) {
    if (z.avail_in == 0 && fed < input.size()) {
      // zlib counts in uInt, commonly 32 bits, so larger input goes in by pieces of at most 1 GiB.
      auto n = static_cast<uInt>(std::min<std::size_t>(input.size() - fed, 1u << 30));
      z.next_in = const_cast<Bytef*>(input.data() + fed);
      z.avail_in = n;
      fed += n;
    }
    if (written == out.size()) out.resize(out.size() * 2 + 64);
    z.next_out = out.data() + written;
    auto room = static_cast<uInt>(std::min<std::size_t>(out.size() - written, 1u << 30));
    z.avail_out = room;
    // fed counts bytes handed over, not consumed, so the last piece already goes in with Z_FINISH
    // and later calls repeat it, as zlib requires. Empty input starts with Z_FINISH at once.
    int rc = deflate(&z, fed == input.size() ? Z_FINISH : Z_NO_FLUSH);
    written += room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) std::abort();  // compressing into memory cannot fail otherwise
  }
  deflateEnd(&z);
  out.resize(written);
  return out;
}

namespace {

struct InflatePass {
  std::size_t written = 0;
  bool ended = false;     // the member's end and trailer were read and checked
  bool trailing = false;  // bytes after the first member
  bool full = false;      // the output ran out before the end
};

// Inflates one gzip member into `out`, or, with an empty `out`, only counts its
// bytes through a small scratch buffer, stopping after `cap` of them.
InflatePass inflate_pass(Bytes input, std::span<std::uint8_t> out, std::size_t cap) {
  InflatePass p;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) std::abort();  // gzip only
  const bool counting = out.empty();
  std::vector<std::uint8_t> scratch(counting ? 64 * 1024 : 0);
  std::size_t fed = 0;
  int rc = Z_OK;
  for (;;) {
    if (z.avail_in == 0 && fed < input.size()) {
      auto n = static_cast<uInt>(std::min<std::size_t>(input.size() - fed, 1u << 30));
      // zlib's pointer is to non-const bytes but it does not write through it.
      z.next_in = const_cast<Bytef*>(input.data() + fed);
      z.avail_in = n;
      fed += n;
    }
    std::size_t left = counting ? cap - p.written : out.size() - p.written;
    if (left == 0) {
      p.full = true;
      break;
    }
    auto room = static_cast<uInt>(std::min<std::size_t>(left, counting ? scratch.size() : 1u << 30));
    z.next_out = counting ? scratch.data() : out.data() + p.written;
    z.avail_out = room;
    rc = inflate(&z, Z_NO_FLUSH);
    p.written += room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    // No progress with all input given and output space left means the member is cut short;
    // without this exit the loop would not end, as Z_BUF_ERROR is tolerated below.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == input.size() && z.avail_out != 0) break;  // truncated
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  p.ended = rc == Z_STREAM_END;
  p.trailing = p.ended && (z.avail_in != 0 || fed != input.size());
  inflateEnd(&z);
  return p;
}

}  // namespace

// Memory stays within the limit: the output is sized once, from the size the
// trailer gives, and a stream that lies about it is first counted through a
// small buffer, then inflated into a buffer of its real size.
CodecResult<std::vector<std::uint8_t>> gunzip_limited(Bytes input, std::size_t limit) {
  auto not_gzip = [] { return std::unexpected(CodecError::compression("not gzip")); };
  auto over = [] { return std::unexpected(CodecError::compression("over the decompression limit")); };
  const std::size_t cap = limit + 1;  // one byte past the limit tells "over" from "exactly"
  std::vector<std::uint8_t> out;
  // A member has at least 10 header and 8 trailer bytes. The last four hold the length modulo
  // 2^32, low byte first: 11 00 00 00 reads as 17.
  if (input.size() >= 18) {
    const std::uint8_t* t = input.data() + input.size() - 4;
    const std::size_t hint = static_cast<std::size_t>(t[0]) | static_cast<std::size_t>(t[1]) << 8 |
                             static_cast<std::size_t>(t[2]) << 16 | static_cast<std::size_t>(t[3]) << 24;
    if (hint <= limit) {
      // A true hint of 17 gives 18 bytes, so there is still room when inflate goes on to the
      // trailer and full stays false. The extra byte also keeps the span non-empty for a hint of
      // 0, as inflate_pass takes an empty span as a request to count.
      out.resize(hint + 1);  // one byte past the hint tells a wrong hint
      auto p = inflate_pass(input, out, cap);
      if (!p.full) {
        if (!p.ended || p.trailing) return not_gzip();
        out.resize(p.written);
        return out;
      }
      std::vector<std::uint8_t>().swap(out);
    }
  }
  auto counted = inflate_pass(input, {}, cap);
  // Tested first, since a pass stopped at the cap may not have reached the member's end and would
  // otherwise be called not gzip.
  if (counted.written > limit) return over();
  // Data after the first member would pass the limit unchecked: refused.
  if (!counted.ended || counted.trailing) return not_gzip();
  out.resize(counted.written + 1);
  auto p = inflate_pass(input, out, cap);
  if (!p.ended || p.written != counted.written) return not_gzip();
  out.resize(p.written);
  return out;
}

// Every publication hashes the whole copy's documents, tens of MB for a
// large journal: OpenSSL's SHA-256 uses the processor's SHA instructions
// where libsodium's portable one does not. The digest is the same.
std::string blob_sha256_hex(Bytes bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != 32) {
    return e2e::hex_lower(e2e::sha256({bytes}));
  }
  return e2e::hex_lower(digest);
}

namespace {

// Binds the envelope to context, id, generation, schema 1 and kind; open_blob must supply the same
// values or decryption fails. The id is derived under a different subkey from the one that seals.
CodecResult<SealedBlob> seal_kind(const DataKeySubkeys& keys, std::uint32_t version, Bytes context,
                                  std::string_view label, std::uint64_t generation, Bytes payload, BlobKind kind) {
  SealedBlob out;
  out.id = blob_id(keys.id.span(), kind, label);
  e2e::BlobAad aad{context, out.id, generation, 1, kind};
  auto env = e2e::seal_blob_envelope(keys.blob.span(), version, aad, payload);
  if (!env) return std::unexpected(CodecError::of(env.error()));
  out.envelope = std::move(*env);
  return out;
}

}  // namespace

// The limit applies to the finished envelope, which is 47 bytes longer than the payload: 8,388,561
// bytes of payload give exactly 8 MiB.
CodecResult<SealedBlob> seal_data_blob(const DataKeySubkeys& keys, std::uint32_t version, Bytes context,
                                       std::string_view label, std::uint64_t generation, Bytes payload) {
  BlobKind kind = label_kind(label);
  if (kind < 1 || kind > 5) return std::unexpected(CodecError::of(CodecErrorKind::InvalidLabel));
  auto sealed = seal_kind(keys, version, context, label, generation, payload, kind);
  if (!sealed) return sealed;
  if (sealed->envelope.size() > kMaxDataBlob) return std::unexpected(CodecError::too_large("data blob over 8 MiB"));
  return sealed;
}

CodecResult<SealedBlob> seal_image_blob(const DataKeySubkeys& keys, std::uint32_t version, Bytes context,
                                        std::string_view label, std::uint64_t generation, Bytes image) {
  if (label_kind(label) != kBlobAttach) return std::unexpected(CodecError::of(CodecErrorKind::InvalidLabel));
  if (image.size() > kMaxImagePlain) return std::unexpected(CodecError::too_large("image blob over 1 MiB"));
  return seal_kind(keys, version, context, label, generation, image, kBlobAttach);
}

// The entry is checked against itself before the envelope is touched: its kind name must be known,
// its label must be of that kind, and its id must be the one derived from both.
CodecResult<std::vector<std::uint8_t>> open_blob(const DataKeySubkeys& keys, Bytes context, const ManifestBlob& entry,
                                                 Bytes envelope) {
  auto kind = blob_kind_from_name(entry.kind);
  if (!kind) return std::unexpected(kind.error());
  if (label_kind(entry.label) != *kind) return std::unexpected(CodecError::of(CodecErrorKind::InvalidLabel));
  if (blob_id(keys.id.span(), *kind, entry.label) != entry.id) {
    return std::unexpected(CodecError::of(CodecErrorKind::InvalidLabel));
  }
  e2e::BlobAad aad{context, entry.id, entry.gen, entry.schema, *kind};
  auto opened = e2e::open_blob_envelope(keys.blob.span(), envelope, aad);
  if (!opened) return std::unexpected(CodecError::of(opened.error()));
  std::vector<std::uint8_t> plain;
  if (*kind == kBlobAttach) {
    plain.assign(opened->plaintext.span().begin(), opened->plaintext.span().end());
  } else {
    auto inflated = gunzip_limited(opened->plaintext.span(), kDataInflateLimit);
    if (!inflated) return std::unexpected(inflated.error());
    plain = std::move(*inflated);
  }
  // The hash covers the decompressed bytes and is compared as text, so upper-case digits in the
  // entry fail.
  if (blob_sha256_hex(plain) != entry.sha256) return std::unexpected(CodecError::of(CodecErrorKind::HashMismatch));
  return plain;
}

// Version and generation for the envelope come from the manifest itself, so envelope and JSON
// agree, as open_manifest demands.
CodecResult<std::vector<std::uint8_t>> seal_manifest(const DataKeySubkeys& keys, Bytes context,
                                                     const Manifest& manifest) {
  std::string text = manifest_to_json(manifest);
  auto gz = gzip_compress(e2e::text_bytes(text));
  auto env = e2e::seal_manifest_envelope(keys.manifest.span(), manifest.adk_version, context, manifest.generation, gz);
  if (!env) return std::unexpected(CodecError::of(env.error()));
  if (env->size() > kMaxManifestEnvelope) return std::unexpected(CodecError::too_large("manifest over 2 MiB"));
  return std::move(*env);
}

// The generation asked for takes part in opening the envelope, so one sealed for another
// generation already fails there. The text inside is then held to that generation and to the
// envelope's version.
CodecResult<Manifest> open_manifest(const DataKeySubkeys& keys, Bytes context, std::uint64_t generation,
                                    std::uint64_t known_generation, Bytes envelope) {
  auto opened = e2e::open_manifest_envelope(keys.manifest.span(), envelope, context, generation);
  if (!opened) return std::unexpected(CodecError::of(opened.error()));
  auto text = gunzip_limited(opened->plaintext.span(), kManifestInflateLimit);
  if (!text) return std::unexpected(text.error());
  if (!is_utf8(*text)) return std::unexpected(CodecError::json("payload is not UTF-8"));
  auto m = manifest_from_json(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!m) return std::unexpected(CodecError::json(m.error().display()));
  if (m->generation != generation) return std::unexpected(CodecError::of(CodecErrorKind::GenerationMismatch));
  if (m->adk_version != opened->version) {
    return std::unexpected(CodecError::of(e2e::E2eError{e2e::E2eErrorKind::MalformedEnvelope}));
  }
  // With 7 known, 7 opens again and 6 is refused.
  if (generation < known_generation) {
    return std::unexpected(CodecError::of(e2e::E2eError{e2e::E2eErrorKind::ManifestRollback}));
  }
  auto format = check_manifest_format(*m);
  if (!format) return std::unexpected(format.error());
  return std::move(*m);
}

// Takes the length and first bits from the lead byte, then adds six bits per continuation byte: E2
// 82 AC goes 2, 82, 20AC. Empty input is valid.
bool is_utf8(Bytes b) noexcept {
  std::size_t i = 0;
  const std::size_t n = b.size();
  while (i < n) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // A sequence cut off by the end, such as a final C3, is refused before b[i + k] could read
    // past the span.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3Fu);
    }
    // The bit patterns alone would let through C0 80 (0 in two bytes), ED A0 80 (D800, a
    // surrogate) and F4 90 80 80 (110000); the decoded value rules them out.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace kavro::sync_model
