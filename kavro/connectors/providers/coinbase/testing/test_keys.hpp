// Test keys made with the openssl command line at test time, and a small
// shell runner for the independent checks.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kavro::connectors::coinbase::testing {

struct Shell {
  int status = -1;
  std::string out;
};

inline Shell run_shell(const std::string& command) {
  Shell r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  r.status = ::pclose(p);
  return r;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A folder of its own under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kavro-coinbase-XXXXXX").string();
    if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A P-256 key in SEC1 form ("sec1.pem") and its public key ("pub.pem").
inline bool make_p256_key(const std::filesystem::path& dir) {
  const std::string d = dir.string();
  return run_shell("openssl ecparam -name prime256v1 -genkey -noout -out '" + d + "/sec1.pem'").status == 0 &&
         run_shell("openssl ec -in '" + d + "/sec1.pem' -pubout -out '" + d + "/pub.pem'").status == 0;
}

inline std::string es256_check_script() { return std::string(KAVRO_SOURCE_DIR) + "/testdata/coinbase/es256_check.py"; }

}  // namespace kavro::connectors::coinbase::testing
