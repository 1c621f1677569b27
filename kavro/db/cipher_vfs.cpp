#include "kavro/db/cipher_vfs.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

namespace kavro::db {

namespace {

constexpr int kPage = 4096;
constexpr int kSalt = 16;
constexpr int kIv = 16;
constexpr int kMac = 64;
constexpr int kReserve = kIv + kMac;           // 80
constexpr int kIvOffset = kPage - kReserve;     // 4016
constexpr int kMacOffset = kIvOffset + kIv;     // 4032
constexpr int kWalHeader = 32;
constexpr int kFrameHeader = 24;
constexpr int kFrame = kFrameHeader + kPage;    // 4120
constexpr unsigned char kSqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                            'o', 'r', 'm', 'a', 't', ' ', '3', 0};

std::uint32_t get_be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

void put_be32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// SQLite's WAL checksum: pairs of 32-bit words in the order the magic names.
void wal_checksum(bool big_endian, const unsigned char* data, int n, std::uint32_t& s1, std::uint32_t& s2) {
  for (int i = 0; i + 8 <= n; i += 8) {
    std::uint32_t a;
    std::uint32_t b;
    if (big_endian) {
      a = get_be32(data + i);
      b = get_be32(data + i + 4);
    } else {
      a = std::uint32_t{data[i]} | (std::uint32_t{data[i + 1]} << 8) | (std::uint32_t{data[i + 2]} << 16) |
          (std::uint32_t{data[i + 3]} << 24);
      b = std::uint32_t{data[i + 4]} | (std::uint32_t{data[i + 5]} << 8) | (std::uint32_t{data[i + 6]} << 16) |
          (std::uint32_t{data[i + 7]} << 24);
    }
    s1 += a + s2;
    s2 += b + s1;
  }
}

// Bumped in a forked child, so that a child never draws IVs from random
// bytes its parent drew too.
std::atomic<unsigned> g_fork_generation{0};

void on_fork_child() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

// What this connection knows of the bytes on disk of its WAL while it holds
// the WAL write lock (no other writer can change them then): the WAL header,
// the last frame header SQLite wrote and the checksum of the last frame this
// layer completed. Saves reading them back for every page written.
struct WalShadow {
  bool header_known = false;
  unsigned char header[kWalHeader] = {};
  sqlite3_int64 frame_header_at = -1;  // offset of the frame whose header is held
  unsigned char frame_header[8] = {};      // its page number and commit size
  sqlite3_int64 sum_frame_at = -1;  // offset of the frame whose checksum is held
  std::uint32_t s1 = 0;
  std::uint32_t s2 = 0;

  void forget() {
    header_known = false;
    frame_header_at = -1;
    sum_frame_at = -1;
  }
};

// Key material and cipher contexts of one open main database file.
struct Crypto {
  unsigned char key[32] = {};
  unsigned char hmac_key[32] = {};
  unsigned char salt[kSalt] = {};
  bool has_key = false;
  bool salt_known = false;
  bool bad = false;  // wrong key, or not a file encrypted this way
  EVP_CIPHER_CTX* enc = nullptr;
  EVP_CIPHER_CTX* dec = nullptr;
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* mac_ctx = nullptr;
  // Between SQLITE_FCNTL_CKPT_START and CKPT_DONE SQLite copies WAL pages to
  // the database file, each read into a buffer and written from it unchanged.
  // The page is then passed through as ciphertext: it was encrypted and
  // authenticated for that very page number, and its HMAC is checked when
  // the page is read from the database file.
  bool checkpointing = false;
  const void* raw_buf = nullptr;  // the buffer of the last raw WAL page read
  WalShadow wal;
  // Random IVs are drawn in bulk: one generator call costs about as much as
  // a tenth of a page's encryption.
  static constexpr int kIvBatch = 256;
  unsigned char iv_pool[kIv * kIvBatch] = {};
  int iv_left = 0;
  unsigned iv_generation = 0;

  Crypto() = default;
  Crypto(const Crypto&) = delete;
  Crypto& operator=(const Crypto&) = delete;
  ~Crypto() {
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(hmac_key, sizeof hmac_key);
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    EVP_MAC_CTX_free(mac_ctx);
    EVP_MAC_free(mac);
  }

  [[nodiscard]] bool usable() const { return has_key && !bad; }

  bool init_ciphers() {
    enc = EVP_CIPHER_CTX_new();
    dec = EVP_CIPHER_CTX_new();
    if (enc == nullptr || dec == nullptr) return false;
    if (EVP_EncryptInit_ex(enc, EVP_aes_256_cbc(), nullptr, key, nullptr) != 1) return false;
    if (EVP_DecryptInit_ex(dec, EVP_aes_256_cbc(), nullptr, key, nullptr) != 1) return false;
    EVP_CIPHER_CTX_set_padding(enc, 0);
    EVP_CIPHER_CTX_set_padding(dec, 0);
    return true;
  }

  // The HMAC key: PBKDF2-HMAC-SHA512 of the key over salt XOR 0x3a, 2 rounds.
  bool set_salt(const unsigned char* s) {
    std::memcpy(salt, s, kSalt);
    unsigned char mixed[kSalt];
    for (int i = 0; i < kSalt; ++i) mixed[i] = static_cast<unsigned char>(s[i] ^ 0x3a);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key), sizeof key, mixed, kSalt, 2, EVP_sha512(),
                          sizeof hmac_key, hmac_key) != 1) {
      return false;
    }
    if (mac == nullptr) mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return false;
    EVP_MAC_CTX_free(mac_ctx);
    mac_ctx = EVP_MAC_CTX_new(mac);
    if (mac_ctx == nullptr) return false;
    char digest[] = "SHA512";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(mac_ctx, hmac_key, sizeof hmac_key, params) != 1) return false;
    salt_known = true;
    return true;
  }

  // HMAC-SHA512 over data[off, 4016) ‖ IV ‖ LE32(pgno).
  bool page_mac(const unsigned char* page, int off, std::uint32_t pgno, unsigned char* out) {
    unsigned char le[4] = {static_cast<unsigned char>(pgno), static_cast<unsigned char>(pgno >> 8),
                           static_cast<unsigned char>(pgno >> 16), static_cast<unsigned char>(pgno >> 24)};
    std::size_t len = 0;
    return EVP_MAC_init(mac_ctx, nullptr, 0, nullptr) == 1 &&
           EVP_MAC_update(mac_ctx, page + off, static_cast<std::size_t>(kMacOffset - off)) == 1 &&
           EVP_MAC_update(mac_ctx, le, sizeof le) == 1 && EVP_MAC_final(mac_ctx, out, &len, kMac) == 1 &&
           len == kMac;
  }

  // Checks and decrypts one on-disk page image in place.
  bool decrypt(unsigned char* page, std::uint32_t pgno) {
    if (!salt_known) return false;
    const int off = pgno == 1 ? kSalt : 0;
    unsigned char tag[kMac];
    if (!page_mac(page, off, pgno, tag)) return false;
    if (CRYPTO_memcmp(tag, page + kMacOffset, kMac) != 0) return false;
    // In place (OpenSSL allows identical input and output buffers).
    int n = 0;
    if (EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, page + kIvOffset) != 1 ||
        EVP_DecryptUpdate(dec, page + off, &n, page + off, kIvOffset - off) != 1 || n != kIvOffset - off) {
      return false;
    }
    if (pgno == 1) std::memcpy(page, kSqliteMagic, sizeof kSqliteMagic);
    return true;
  }

  // A fresh IV, never handed out twice.
  bool next_iv(unsigned char* out) {
    const unsigned generation = g_fork_generation.load(std::memory_order_relaxed);
    if (iv_left == 0 || generation != iv_generation) {
      if (RAND_bytes(iv_pool, sizeof iv_pool) != 1) return false;
      iv_left = kIvBatch;
      iv_generation = generation;
    }
    --iv_left;
    unsigned char* iv = iv_pool + iv_left * kIv;
    std::memcpy(out, iv, kIv);
    std::memset(iv, 0, kIv);
    return true;
  }

  // Encrypts one plaintext page into out (4096 bytes) with a fresh IV.
  bool encrypt(const unsigned char* page, std::uint32_t pgno, unsigned char* out) {
    if (!salt_known) return false;
    const int off = pgno == 1 ? kSalt : 0;
    if (pgno == 1) std::memcpy(out, salt, kSalt);
    if (!next_iv(out + kIvOffset)) return false;
    int n = 0;
    if (EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, out + kIvOffset) != 1 ||
        EVP_EncryptUpdate(enc, out + off, &n, page + off, kIvOffset - off) != 1 || n != kIvOffset - off) {
      return false;
    }
    return page_mac(out, off, pgno, out + kMacOffset);
  }
};

enum class Kind { Main, Wal, Journal };

struct CipherFile {
  sqlite3_file base;
  sqlite3_file* real;
  Kind kind;
  CipherFile* main;  // Wal, Journal: the database file they belong to
  Crypto* crypto;    // Main: owned
  const char* path;  // Main: SQLite's name, valid until close
};

sqlite3_vfs g_vfs;
sqlite3_vfs* g_real = nullptr;
std::mutex g_mains_mutex;
std::vector<CipherFile*> g_mains;

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<CipherFile*>(f)->real; }

int real_read(CipherFile* f, void* buf, int amt, sqlite3_int64 off) {
  return f->real->pMethods->xRead(f->real, buf, amt, off);
}

int real_write(CipherFile* f, const void* buf, int amt, sqlite3_int64 off) {
  return f->real->pMethods->xWrite(f->real, buf, amt, off);
}

sqlite3_int64 real_size(CipherFile* f) {
  sqlite3_int64 size = -1;
  if (f->real->pMethods->xFileSize(f->real, &size) != SQLITE_OK) return -1;
  return size;
}

// Takes the salt from the file's first page and checks page 1's HMAC. An
// empty file gets a fresh salt only when a page is about to be written, so
// that two connections keyed on a new file cannot pick different salts.
// Marks the key bad on a mismatch.
int ensure_salt(CipherFile* main, bool for_write) {
  Crypto& c = *main->crypto;
  if (c.salt_known || c.bad) return c.bad ? SQLITE_NOTADB : SQLITE_OK;
  sqlite3_int64 size = real_size(main);
  if (size < 0) return SQLITE_IOERR_FSTAT;
  if (size == 0) {
    if (!for_write) return SQLITE_OK;
    unsigned char salt[kSalt];
    if (RAND_bytes(salt, kSalt) != 1 || !c.set_salt(salt)) return SQLITE_IOERR;
    return SQLITE_OK;
  }
  if (size < kPage) {
    c.bad = true;
    return SQLITE_NOTADB;
  }
  // Two attempts: a page 1 being rewritten by a checkpoint at this instant
  // must not pass for a wrong key.
  for (int attempt = 0; attempt < 2; ++attempt) {
    unsigned char page[kPage];
    int rc = real_read(main, page, kPage, 0);
    if (rc != SQLITE_OK) return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_NOTADB : rc;
    if (!c.set_salt(page)) return SQLITE_IOERR;
    if (c.decrypt(page, 1)) {
      OPENSSL_cleanse(page, sizeof page);
      return SQLITE_OK;
    }
    c.salt_known = false;
  }
  c.bad = true;
  OPENSSL_cleanse(c.hmac_key, sizeof c.hmac_key);
  return SQLITE_NOTADB;
}

int page_error(std::uint32_t pgno) { return pgno == 1 ? SQLITE_NOTADB : SQLITE_IOERR_DATA; }

// --- main database file ------------------------------------------------------

int main_read(CipherFile* f, void* buf, int amt, sqlite3_int64 off) {
  Crypto& c = *f->crypto;
  if (!c.has_key) {
    // SQLite reads the header once at open, before any key can be given:
    // answer with zeros so it falls back to its defaults.
    if (off == 0 && amt <= 100) {
      std::memset(buf, 0, static_cast<std::size_t>(amt));
      return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_NOTADB;
  }
  if (c.bad) return SQLITE_NOTADB;
  if (amt <= 0 || off < 0) return SQLITE_IOERR_READ;
  const sqlite3_int64 page_start = off - off % kPage;
  const int in_page = static_cast<int>(off - page_start);
  if (in_page + amt > kPage) return SQLITE_IOERR_READ;
  const auto pgno = static_cast<std::uint32_t>(page_start / kPage + 1);
  int rc = ensure_salt(f, false);
  if (rc != SQLITE_OK) return rc;
  // Whole pages are read and decrypted straight into SQLite's buffer.
  const bool whole = in_page == 0 && amt == kPage;
  unsigned char scratch[kPage];
  unsigned char* page = whole ? static_cast<unsigned char*>(buf) : scratch;
  rc = real_read(f, page, kPage, page_start);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    sqlite3_int64 size = real_size(f);
    if (size >= 0 && size <= page_start) {
      std::memset(buf, 0, static_cast<std::size_t>(amt));
      return SQLITE_IOERR_SHORT_READ;
    }
    return page_error(pgno);  // a partial page: damaged file
  }
  if (rc != SQLITE_OK) return rc;
  if (!c.decrypt(page, pgno)) {
    if (whole) std::memset(buf, 0, kPage);
    return page_error(pgno);
  }
  if (!whole) {
    std::memcpy(buf, page + in_page, static_cast<std::size_t>(amt));
    OPENSSL_cleanse(scratch, sizeof scratch);
  }
  return SQLITE_OK;
}

int main_write(CipherFile* f, const void* buf, int amt, sqlite3_int64 off) {
  Crypto& c = *f->crypto;
  if (!c.usable()) return SQLITE_IOERR_WRITE;
  if (amt != kPage || off < 0 || off % kPage != 0) return SQLITE_IOERR_WRITE;
  const auto* in = static_cast<const unsigned char*>(buf);
  const auto pgno = static_cast<std::uint32_t>(off / kPage + 1);
  if (c.checkpointing && buf == c.raw_buf) {
    c.raw_buf = nullptr;
    return real_write(f, buf, kPage, off);
  }
  if (pgno == 1 && !(in[16] == 0x10 && in[17] == 0x00 && in[20] == kReserve)) return SQLITE_IOERR_WRITE;
  int rc = ensure_salt(f, true);
  if (rc != SQLITE_OK) return rc;
  unsigned char out[kPage];
  if (!c.encrypt(in, pgno, out)) return SQLITE_IOERR_WRITE;
  return real_write(f, out, kPage, off);
}

// --- WAL ---------------------------------------------------------------------

bool is_wal_page(int amt, sqlite3_int64 off) {
  return amt == kPage && off >= kWalHeader + kFrameHeader && (off - kWalHeader) % kFrame == kFrameHeader;
}

int wal_read(CipherFile* f, void* buf, int amt, sqlite3_int64 off) {
  if (!is_wal_page(amt, off)) return real_read(f, buf, amt, off);  // headers, whole frames: raw
  CipherFile* main = f->main;
  Crypto& c = *main->crypto;
  if (!c.usable()) return SQLITE_NOTADB;
  if (c.checkpointing) {
    // Copied as it is; the page number it is written to comes from SQLite's
    // WAL index, and the page's HMAC, bound to its number, is checked when
    // it is read back from the database file.
    const int rc = real_read(f, buf, kPage, off);
    if (rc != SQLITE_OK) return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_DATA : rc;
    c.raw_buf = buf;
    return SQLITE_OK;
  }
  unsigned char hdr[4];
  int rc = real_read(f, hdr, 4, off - kFrameHeader);
  if (rc != SQLITE_OK) return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_DATA : rc;
  const std::uint32_t pgno = get_be32(hdr);
  rc = ensure_salt(main, false);
  if (rc != SQLITE_OK) return rc;
  auto* page = static_cast<unsigned char*>(buf);
  rc = real_read(f, page, kPage, off);
  if (rc != SQLITE_OK) return rc;
  if (pgno == 0 || !c.decrypt(page, pgno)) return page_error(pgno);
  return SQLITE_OK;
}

int wal_write(CipherFile* f, const void* buf, int amt, sqlite3_int64 off) {
  CipherFile* main = f->main;
  Crypto& c = *main->crypto;
  if (!c.usable()) return SQLITE_IOERR_WRITE;
  WalShadow& w = c.wal;
  if (off == 0 && amt == kWalHeader) {
    // A new header starts the WAL over: held frames belong to the old one.
    w.forget();
    const int rc = real_write(f, buf, amt, off);
    if (rc == SQLITE_OK) {
      std::memcpy(w.header, buf, kWalHeader);
      w.header_known = true;
    }
    return rc;
  }
  if (off >= kWalHeader && (off - kWalHeader) % kFrame == 0 && amt == kFrameHeader) {
    if (w.sum_frame_at == off) w.sum_frame_at = -1;  // its checksum is being replaced
    w.frame_header_at = -1;
    const int rc = real_write(f, buf, amt, off);
    if (rc == SQLITE_OK) {
      std::memcpy(w.frame_header, buf, sizeof w.frame_header);
      w.frame_header_at = off;
    }
    return rc;
  }
  if (!is_wal_page(amt, off)) return SQLITE_IOERR_WRITE;  // a shape SQLite never writes with PSOW on

  // The page of a frame whose header is already on disk (appended or
  // overwritten in place): encrypt it, then redo that frame's checksum over
  // the ciphertext, seeded from the previous frame (or the WAL header) on disk.
  const sqlite3_int64 frame = off - kFrameHeader;
  unsigned char hdr[8];
  if (w.frame_header_at == frame) {
    std::memcpy(hdr, w.frame_header, sizeof hdr);
  } else if (real_read(f, hdr, 8, frame) != SQLITE_OK) {
    return SQLITE_IOERR_WRITE;
  }
  const std::uint32_t pgno = get_be32(hdr);
  if (pgno == 0) return SQLITE_IOERR_WRITE;
  int rc = ensure_salt(main, true);
  if (rc != SQLITE_OK) return rc;
  // The checksum (the last 8 bytes of the frame header) and the page are
  // adjacent on disk: they go out in one write.
  unsigned char out[8 + kPage];
  unsigned char* page = out + 8;
  if (!c.encrypt(static_cast<const unsigned char*>(buf), pgno, page)) return SQLITE_IOERR_WRITE;
  // Whatever happens next, this frame's checksum on disk is no longer known.
  if (w.sum_frame_at == frame) w.sum_frame_at = -1;

  if (!w.header_known) {
    if (real_read(f, w.header, kWalHeader, 0) != SQLITE_OK) return SQLITE_IOERR_WRITE;
    w.header_known = true;
  }
  const bool big_endian = (get_be32(w.header) & 1) != 0;
  std::uint32_t s1 = 0;
  std::uint32_t s2 = 0;
  if (frame == kWalHeader) {
    s1 = get_be32(w.header + 24);
    s2 = get_be32(w.header + 28);
  } else if (w.sum_frame_at == frame - kFrame) {
    s1 = w.s1;
    s2 = w.s2;
  } else {
    unsigned char seed[8];
    if (real_read(f, seed, 8, frame - kFrame + 16) != SQLITE_OK) return SQLITE_IOERR_WRITE;
    s1 = get_be32(seed);
    s2 = get_be32(seed + 4);
  }
  wal_checksum(big_endian, hdr, 8, s1, s2);
  wal_checksum(big_endian, page, kPage, s1, s2);
  put_be32(out, s1);
  put_be32(out + 4, s2);
  rc = real_write(f, out, sizeof out, frame + 16);
  if (rc != SQLITE_OK) return rc;
  w.sum_frame_at = frame;
  w.s1 = s1;
  w.s2 = s2;
  return SQLITE_OK;
}

// --- rollback journal --------------------------------------------------------
// Records are pgno (4 bytes), page, checksum (4 bytes) after a header of a
// multiple of 512 bytes, so page images always start at an offset ≡ 4 mod 8.
// The checksum stays over the plaintext, as the reference engine's pager
// computes it.

bool is_journal_page(int amt, sqlite3_int64 off) { return amt == kPage && off >= 4 && off % 8 == 4; }

int journal_read(CipherFile* f, void* buf, int amt, sqlite3_int64 off) {
  if (!is_journal_page(amt, off)) return real_read(f, buf, amt, off);
  CipherFile* main = f->main;
  Crypto& c = *main->crypto;
  if (!c.usable()) return SQLITE_NOTADB;
  unsigned char pg[4];
  int rc = real_read(f, pg, 4, off - 4);
  if (rc != SQLITE_OK) return rc;
  const std::uint32_t pgno = get_be32(pg);
  rc = ensure_salt(main, false);
  if (rc != SQLITE_OK) return rc;
  auto* page = static_cast<unsigned char*>(buf);
  rc = real_read(f, page, kPage, off);
  if (rc != SQLITE_OK) return rc;
  if (pgno == 0 || !c.decrypt(page, pgno)) return page_error(pgno);
  return SQLITE_OK;
}

int journal_write(CipherFile* f, const void* buf, int amt, sqlite3_int64 off) {
  CipherFile* main = f->main;
  Crypto& c = *main->crypto;
  if (!c.usable()) return SQLITE_IOERR_WRITE;
  if (!is_journal_page(amt, off)) return real_write(f, buf, amt, off);
  unsigned char pg[4];
  if (real_read(f, pg, 4, off - 4) != SQLITE_OK) return SQLITE_IOERR_WRITE;
  const std::uint32_t pgno = get_be32(pg);
  if (pgno == 0) return SQLITE_IOERR_WRITE;
  int rc = ensure_salt(main, true);
  if (rc != SQLITE_OK) return rc;
  unsigned char out[kPage];
  if (!c.encrypt(static_cast<const unsigned char*>(buf), pgno, out)) return SQLITE_IOERR_WRITE;
  return real_write(f, out, kPage, off);
}

// --- PRAGMA handling ---------------------------------------------------------

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// x'<64 hex>' → 32 bytes.
bool parse_raw_key(const char* text, unsigned char* out) {
  const std::size_t n = std::strlen(text);
  if (n != 67 || (text[0] != 'x' && text[0] != 'X') || text[1] != '\'' || text[66] != '\'') return false;
  for (int i = 0; i < 32; ++i) {
    int hi = hex_value(text[2 + 2 * i]);
    int lo = hex_value(text[3 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

int pragma_error(char** az, const char* message) {
  az[0] = sqlite3_mprintf("%s", message);
  return SQLITE_ERROR;
}

int handle_pragma(CipherFile* f, char** az) {
  const char* name = az[1];
  char* value = az[2];
  if (name == nullptr) return SQLITE_NOTFOUND;
  Crypto& c = *f->crypto;
  if (sqlite3_stricmp(name, "key") == 0) {
    if (value == nullptr) return pragma_error(az, "the key cannot be read back");
    const bool parsed = !c.has_key && parse_raw_key(value, c.key);
    OPENSSL_cleanse(value, std::strlen(value));
    if (c.has_key) return pragma_error(az, "a key is already set on this connection");
    if (!parsed) {
      OPENSSL_cleanse(c.key, sizeof c.key);
      return pragma_error(az, "unsupported key form: only a raw key x'<64 hex digits>' is accepted");
    }
    if (!c.init_ciphers()) return pragma_error(az, "cipher initialisation failed");
    c.has_key = true;
    // The verdict on the key is taken now, from page 1 on disk; a wrong key
    // fails the first read, not this statement.
    (void)ensure_salt(f, false);
    az[0] = sqlite3_mprintf("ok");
    return SQLITE_OK;
  }
  if (sqlite3_stricmp(name, "cipher") == 0) {
    if (value == nullptr) {
      az[0] = sqlite3_mprintf("sqlcipher");
      return SQLITE_OK;
    }
    if (sqlite3_stricmp(value, "sqlcipher") == 0) return SQLITE_OK;
    return pragma_error(az, "unsupported cipher: only 'sqlcipher' is available");
  }
  if (sqlite3_stricmp(name, "legacy") == 0) {
    if (value == nullptr) {
      az[0] = sqlite3_mprintf("4");
      return SQLITE_OK;
    }
    if (std::strcmp(value, "4") == 0) return SQLITE_OK;
    return pragma_error(az, "unsupported legacy level: only 4 is available");
  }
  if (sqlite3_stricmp(name, "rekey") == 0 || sqlite3_stricmp(name, "hexkey") == 0 ||
      sqlite3_stricmp(name, "hexrekey") == 0 || sqlite3_stricmp(name, "textkey") == 0 ||
      sqlite3_stricmp(name, "textrekey") == 0 || sqlite3_strnicmp(name, "cipher_", 7) == 0 ||
      sqlite3_stricmp(name, "kdf_iter") == 0) {
    if (value != nullptr) OPENSSL_cleanse(value, std::strlen(value));
    return pragma_error(az, "this cipher setting is not supported");
  }
  if (sqlite3_stricmp(name, "page_size") == 0 && value != nullptr && std::strcmp(value, "4096") != 0) {
    return pragma_error(az, "the page size of an encrypted database is fixed at 4096 bytes");
  }
  return SQLITE_NOTFOUND;
}

// --- io methods --------------------------------------------------------------

int x_close(sqlite3_file* file) {
  auto* f = reinterpret_cast<CipherFile*>(file);
  int rc = f->real->pMethods != nullptr ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  if (f->kind == Kind::Main) {
    {
      std::lock_guard lock(g_mains_mutex);
      std::erase(g_mains, f);
    }
    delete f->crypto;
    f->crypto = nullptr;
  }
  return rc;
}

int x_read(sqlite3_file* file, void* buf, int amt, sqlite3_int64 off) {
  auto* f = reinterpret_cast<CipherFile*>(file);
  switch (f->kind) {
    case Kind::Main:
      return main_read(f, buf, amt, off);
    case Kind::Wal:
      return wal_read(f, buf, amt, off);
    case Kind::Journal:
      return journal_read(f, buf, amt, off);
  }
  return SQLITE_IOERR_READ;
}

int x_write(sqlite3_file* file, const void* buf, int amt, sqlite3_int64 off) {
  auto* f = reinterpret_cast<CipherFile*>(file);
  switch (f->kind) {
    case Kind::Main:
      return main_write(f, buf, amt, off);
    case Kind::Wal:
      return wal_write(f, buf, amt, off);
    case Kind::Journal:
      return journal_write(f, buf, amt, off);
  }
  return SQLITE_IOERR_WRITE;
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
  auto* f = reinterpret_cast<CipherFile*>(file);
  Crypto* c = f->kind == Kind::Main ? f->crypto : f->main->crypto;
  if (!c->usable()) return SQLITE_IOERR_TRUNCATE;
  if (f->kind == Kind::Wal) c->wal.forget();
  return f->real->pMethods->xTruncate(f->real, size);
}

int x_sync(sqlite3_file* file, int flags) { return real_of(file)->pMethods->xSync(real_of(file), flags); }

int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
  return real_of(file)->pMethods->xFileSize(real_of(file), size);
}

int x_lock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xLock(real_of(file), level); }
int x_unlock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xUnlock(real_of(file), level); }
int x_check_reserved(sqlite3_file* file, int* out) {
  return real_of(file)->pMethods->xCheckReservedLock(real_of(file), out);
}

int x_file_control(sqlite3_file* file, int op, void* arg) {
  auto* f = reinterpret_cast<CipherFile*>(file);
  if (f->kind == Kind::Main) {
    if (op == SQLITE_FCNTL_PRAGMA) return handle_pragma(f, static_cast<char**>(arg));
    if (op == SQLITE_FCNTL_CKPT_START || op == SQLITE_FCNTL_CKPT_DONE) {
      f->crypto->checkpointing = op == SQLITE_FCNTL_CKPT_START && f->crypto->usable();
      f->crypto->raw_buf = nullptr;
    }
    if (op == SQLITE_FCNTL_MMAP_SIZE) {
      // Memory-mapped reads would hand SQLite ciphertext.
      *static_cast<sqlite3_int64*>(arg) = 0;
      return SQLITE_OK;
    }
  }
  if (op == SQLITE_FCNTL_POWERSAFE_OVERWRITE) {
    // Without it SQLite splits and pads WAL frames, shapes the page
    // classification refuses; keep it on.
    int* v = static_cast<int*>(arg);
    if (*v >= 0) *v = 1;
  }
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int x_sector_size(sqlite3_file* file) {
  int n = real_of(file)->pMethods->xSectorSize(real_of(file));
  return std::min(n, kPage);
}

int x_device_characteristics(sqlite3_file* file) {
  // No atomic or batch-atomic writes (they change how journals are written),
  // keep power-safe overwrite.
  return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file)) & SQLITE_IOCAP_POWERSAFE_OVERWRITE;
}

int x_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** pp) {
  return real_of(file)->pMethods->xShmMap(real_of(file), region, size, extend, pp);
}
int x_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  // Slot 0 is the WAL write lock: what this connection holds of the WAL's
  // bytes is only valid while it keeps that lock.
  auto* f = reinterpret_cast<CipherFile*>(file);
  if (offset == 0 && f->kind == Kind::Main && f->crypto != nullptr) f->crypto->wal.forget();
  return real_of(file)->pMethods->xShmLock(real_of(file), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* file) { real_of(file)->pMethods->xShmBarrier(real_of(file)); }
int x_shm_unmap(sqlite3_file* file, int del) { return real_of(file)->pMethods->xShmUnmap(real_of(file), del); }

// Version 2: shared memory for WAL, no xFetch, so SQLite never maps the file.
const sqlite3_io_methods kMethods = {
    2,           x_close,       x_read,           x_write,   x_truncate,         x_sync,
    x_file_size, x_lock,        x_unlock,         x_check_reserved, x_file_control, x_sector_size,
    x_device_characteristics, x_shm_map, x_shm_lock, x_shm_barrier, x_shm_unmap, nullptr, nullptr};

// --- vfs methods -------------------------------------------------------------

// Our databases are private whatever the umask: a file about to be created
// is made empty with mode 0600 first (SQLite gives its journal, WAL and
// shared-memory files the database file's mode), and one an earlier run
// left readable to others is narrowed.
void make_private(const char* name) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
    return;
  }
  struct stat st {};
  if (::lstat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) != 0) {
    ::chmod(name, st.st_mode & 0700);
  }
}

int v_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* f = reinterpret_cast<CipherFile*>(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->real->pMethods = nullptr;
  f->main = nullptr;
  f->crypto = nullptr;
  f->path = nullptr;
  if (name == nullptr) return SQLITE_CANTOPEN;  // temporary files would be plaintext
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
    f->kind = Kind::Main;
  } else if ((flags & SQLITE_OPEN_WAL) != 0) {
    f->kind = Kind::Wal;
  } else if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0) {
    f->kind = Kind::Journal;
  } else {
    return SQLITE_CANTOPEN;  // sub-journals, super-journals, temporary databases
  }
  if (f->kind != Kind::Main) {
    sqlite3_file* owner = sqlite3_database_file_object(name);
    if (owner == nullptr || owner->pMethods != &kMethods) return SQLITE_CANTOPEN;
    f->main = reinterpret_cast<CipherFile*>(owner);
    // A wrong key never opens (so never replays, checkpoints or deletes)
    // the companions of the file.
    if (f->main->kind != Kind::Main || !f->main->crypto->usable()) return SQLITE_NOTADB;
  }
  if (f->kind == Kind::Main && (flags & SQLITE_OPEN_CREATE) != 0) make_private(name);
  int rc = g_real->xOpen(g_real, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    return rc;
  }
  if (f->kind == Kind::Main) {
    f->crypto = new (std::nothrow) Crypto();
    if (f->crypto == nullptr) {
      f->real->pMethods->xClose(f->real);
      return SQLITE_NOMEM;
    }
    f->path = name;
    std::lock_guard lock(g_mains_mutex);
    g_mains.push_back(f);
  }
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int v_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  // Refuse to delete the WAL or journal of a database that is open here only
  // under a wrong key: it may hold committed transactions.
  std::string_view n(name);
  std::string_view base;
  if (ends_with(n, "-wal")) base = n.substr(0, n.size() - 4);
  if (ends_with(n, "-journal")) base = n.substr(0, n.size() - 8);
  if (!base.empty()) {
    std::lock_guard lock(g_mains_mutex);
    bool open_here = false;
    bool usable = false;
    for (CipherFile* m : g_mains) {
      if (m->path != nullptr && base == m->path) {
        open_here = true;
        usable = usable || m->crypto->usable();
      }
    }
    if (open_here && !usable) return SQLITE_IOERR_DELETE;
  }
  return g_real->xDelete(g_real, name, sync_dir);
}

int v_access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_real->xAccess(g_real, name, flags, out); }
int v_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}
void* v_dl_open(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void v_dl_error(sqlite3_vfs*, int n, char* msg) { g_real->xDlError(g_real, n, msg); }
void (*v_dl_sym(sqlite3_vfs*, void* handle, const char* sym))(void) { return g_real->xDlSym(g_real, handle, sym); }
void v_dl_close(sqlite3_vfs*, void* handle) { g_real->xDlClose(g_real, handle); }
int v_randomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int v_sleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int v_current_time(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int v_get_last_error(sqlite3_vfs*, int n, char* out) { return g_real->xGetLastError(g_real, n, out); }
int v_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) { return g_real->xCurrentTimeInt64(g_real, out); }

int do_register() {
  int rc = sqlite3_initialize();
  if (rc != SQLITE_OK) return rc;
  g_real = sqlite3_vfs_find(nullptr);
  if (g_real == nullptr) return SQLITE_ERROR;
  if (pthread_atfork(nullptr, nullptr, on_fork_child) != 0) return SQLITE_ERROR;
  std::memset(&g_vfs, 0, sizeof g_vfs);
  g_vfs.iVersion = 2;
  g_vfs.szOsFile = static_cast<int>(sizeof(CipherFile)) + g_real->szOsFile;
  g_vfs.mxPathname = g_real->mxPathname;
  g_vfs.zName = kCipherVfsName;
  g_vfs.pAppData = g_real;
  g_vfs.xOpen = v_open;
  g_vfs.xDelete = v_delete;
  g_vfs.xAccess = v_access;
  g_vfs.xFullPathname = v_full_pathname;
  g_vfs.xDlOpen = v_dl_open;
  g_vfs.xDlError = v_dl_error;
  g_vfs.xDlSym = v_dl_sym;
  g_vfs.xDlClose = v_dl_close;
  g_vfs.xRandomness = v_randomness;
  g_vfs.xSleep = v_sleep;
  g_vfs.xCurrentTime = v_current_time;
  g_vfs.xGetLastError = v_get_last_error;
  g_vfs.xCurrentTimeInt64 = v_current_time_int64;
  return sqlite3_vfs_register(&g_vfs, 0);
}

}  // namespace

int register_cipher_vfs() {
  static std::once_flag once;
  static int result = SQLITE_ERROR;
  std::call_once(once, [] { result = do_register(); });
  return result;
}

}  // namespace kavro::db
