// Helpers shared by the kavro-db tests: scratch folders, fixed keys, file
// bytes, running a helper program.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/db/connection.hpp"

namespace kavro::db::testing {

// Holds the same 32 bytes that kHex1 spells out, so a test can use either form. Change the two
// together.
inline constexpr std::array<std::uint8_t, 32> kKey1 = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                       11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
// One descending run of 16 bytes, written twice; kHex2 is its text form. It differs from kKey1 in
// the first byte already (0xff against 0).
inline constexpr std::array<std::uint8_t, 32> kKey2 = {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88,
                                                       0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00,
                                                       0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88,
                                                       0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
// Two upper-case digits per byte, 64 in all: byte 10 of kKey1 appears as 0A.
inline constexpr const char* kHex1 = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
inline constexpr const char* kHex2 = "FFEEDDCCBBAA99887766554433221100FFEEDDCCBBAA99887766554433221100";

// Owns one scratch folder for its lifetime. It can't be copied, because the destructor deletes the
// whole tree and a second owner would lose its files.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavro-db-XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    path_ = p != nullptr ? std::filesystem::path(p) : std::filesystem::path();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // With an error_code, remove_all reports a failure without throwing it; an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Stream-buffer iterators take raw bytes and skip no whitespace. A file that can't be opened
  // gives an empty vector, just like an empty file.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool file_contains(const std::filesystem::path& p, std::string_view needle) {
  auto bytes = read_bytes(p);
  // The view points into bytes and copies nothing, so bytes must outlive the search.
  std::string_view hay(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return hay.find(needle) != std::string_view::npos;
}

// Runs a shell command; returns its exit status and fills `out` with stdout.
inline int run_command(const std::string& cmd, std::string& out) {
  out.clear();
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Runs after stdout has been read to its end, so the child can't be stuck on a full pipe while
  // pclose waits for it.
  int status = pclose(p);
  // An exit with code 3 gives 3. A shell ended by a signal gives -1, the same value as a failed
  // popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string shell_quote(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so this closes the quote, adds an escaped one
      // and opens it again: it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// Every row of a query, each as tab-separated text.
inline std::vector<std::string> rows(Connection& conn, std::string_view sql) {
  std::vector<std::string> out;
  auto st = conn.prepare(sql);
  // A failure comes back as a single row of text, so a comparison with expected rows fails and
  // prints the message.
  if (!st) return {"error: " + st.error().display()};
  for (;;) {
    auto row = st->step();
    if (!row) return {"error: " + row.error().display()};
    // The outer result carries an error and the inner value says whether there is a row; false
    // marks the end.
    if (!*row) break;
    std::string line;
    for (int i = 0; i < st->column_count(); ++i) {
      if (i > 0) line += '\t';
      // SQL NULL becomes the word NULL, which looks the same as a text column holding that word.
      line += st->is_null(i) ? std::string("NULL") : std::string(st->text_view(i));
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace kavro::db::testing
