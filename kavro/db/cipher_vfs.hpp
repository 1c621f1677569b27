// The encrypting SQLite VFS: every database file of this system is written in
// the SQLCipher 4 format (raw 32-byte key, 4096-byte pages, AES-256-CBC, a
// fresh 16-byte IV and a 64-byte HMAC-SHA512 in each page's 80 reserved
// bytes, the KDF salt in the first 16 bytes of the file), so a closed file —
// and a write-ahead log left behind by a crash — opens in SQLCipher 4 and in
// SQLite3 Multiple Ciphers (cipher 'sqlcipher', legacy 4), and theirs here.
//
// The VFS wraps the system's default VFS and is registered under its own
// name, never as the default. What it guarantees:
//   - PRAGMA cipher ('sqlcipher' only), legacy (4 only) and key (only the raw
//     form x'<64 hex digits>') arrive through SQLITE_FCNTL_PRAGMA. A wrong key
//     does not fail the pragma; it fails the first read. The key text SQLite
//     hands over is wiped after parsing. rekey, hexkey, cipher_* settings and a
//     page size other than 4096 are refused.
//   - Page 1's HMAC is checked as soon as the key is set. With a wrong key (or
//     a plaintext file) every read fails with SQLITE_NOTADB, every write and
//     truncation is refused, its WAL and rollback journal are not opened and
//     not deleted: the file and its companions stay byte for byte unchanged.
//   - Every page read from the main file, the WAL or the journal has its HMAC
//     checked in constant time before it is decrypted (page 1: SQLITE_NOTADB,
//     other pages: SQLITE_IOERR_DATA). Every page write draws a fresh IV.
//     A checkpoint copies WAL pages into the database file as ciphertext,
//     unchanged; their HMAC is checked when they are read from there.
//   - Page 1 writes must carry page size 4096 and reserve 80, so the IV and
//     HMAC never overwrite content (the opener sets SQLITE_FCNTL_RESERVE_BYTES
//     to 80 right after the key).
//   - WAL frame checksums are computed over the encrypted page bytes, as the
//     reference engines compute them; whole-frame reads (recovery) pass raw.
//   - No memory-mapped I/O (io_methods version 2); temporary, sub-journal
//     and super-journal files are refused (temp_store=MEMORY keeps them in
//     memory); key material is wiped when a file closes.
//   - Without a key nothing is read or written, except that SQLite's header
//     read at open time is answered with zeros.
//   - Rollback-journal records keep SQLite's checksum over the plaintext page
//     (as SQLite3 Multiple Ciphers does); their page images are encrypted.
//
// Limits: another engine may read a database while this process has it open,
// or open it once it is closed; it must not write to it while this process
// has it open (SQLite keeps its own, plaintext-based, last frame checksum in
// the shared wal-index, which a live foreign writer would chain from).
#pragma once

namespace kavro::db {

inline constexpr const char* kCipherVfsName = "kavro-cipher";

// Registers the VFS once per process (thread-safe). Returns SQLITE_OK or
// SQLite's error code.
int register_cipher_vfs();

}  // namespace kavro::db
