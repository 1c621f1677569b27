/*
 * Checks the asset table built into the program against the bridge script in the source tree, and
 * runs the kavro-pack executable on small pages written for the purpose. The first two tests use
 * packed_assets() only. The others go through the Packer helper, which owns a temporary folder,
 * starts the executable and leaves its output and log there to be read.
 */
#include "shell/assets.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kavro::shell {
namespace {
namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string hash_source(const std::string& data) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // The length macro counts the terminating NUL, so b64 can be appended as a C string: 32 digest
  // bytes give 44 characters plus the NUL.
  char b64[sodium_base64_ENCODED_LEN(sizeof d, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

TEST(PackedAssets, LookupFallbacks) {
  const AssetTable& t = packed_assets();
  ASSERT_NE(t.find("/index.html"), nullptr);
  ASSERT_NE(t.find("/kavro-bridge.js"), nullptr);
  struct Case {
    const char* path;
    const char* found;
  } cases[] = {
      {"/", "/index.html"},          {"", "/index.html"},
      {"/index.html", "/index.html"}, {"/index", "/index.html"},
      {"/nothing", "/index.html"},   {"/INDEX.HTML", "/index.html"},
      {"/kavro-bridge.js", "/kavro-bridge.js"}, {"/kavro-bridge.js/", "/kavro-bridge.js"},
      {"/Kavro-bridge.js", "/index.html"},
  };
  for (const auto& c : cases) {
    const AssetEntry* e = t.resolve(c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->path, c.found) << c.path;
  }
  // find has no fallback; resolve would answer this path with /index.html.
  EXPECT_EQ(t.find("/ipc/ws"), nullptr);
}

TEST(PackedAssets, BytesAndHashesMatchTheSources) {
  const AssetTable& t = packed_assets();
  std::string bridge = read(fs::path(KAVRO_SOURCE_DIR) / "shell/bridge/kavro-bridge.js");
  auto b = t.decompress(*t.find("/kavro-bridge.js"));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, bridge);
  std::size_t scripts = 0;
  for (const auto& e : t.entries) {
    auto body = t.decompress(e);
    ASSERT_TRUE(body) << e.path;
    EXPECT_EQ(body->size(), e.ulen);
    if (e.path.ends_with(".js")) {
      ++scripts;
      std::string h = hash_source(*body);
      EXPECT_TRUE(std::find(t.script_hashes.begin(), t.script_hashes.end(), h) != t.script_hashes.end()) << e.path;
      EXPECT_EQ(e.content_type, "text/javascript; charset=utf-8");
    }
    if (e.path.ends_with(".html")) {
      EXPECT_EQ(e.content_type, "text/html; charset=utf-8");
      EXPECT_EQ(e.inline_count, 0u);
    }
  }
  // Each script's hash was found above, so with scripts of differing content an equal count means
  // that the table holds no hash without a script.
  EXPECT_EQ(scripts, t.script_hashes.size());
}

struct Packer {
  // The process id keeps parallel test processes apart. Within one process every Packer uses this
  // same folder and wipes it when built and destroyed, so only one may be alive at a time.
  fs::path dir = fs::temp_directory_path() / ("kavro-pack-" + std::to_string(::getpid()));
  Packer() {
    fs::remove_all(dir);
    fs::create_directories(dir / "dist/assets");
  }
  ~Packer() { fs::remove_all(dir); }
  // The temporary stream closes at the end of the statement, so the text is on disk before run()
  // starts. Folders other than dist/assets are not created here.
  void write(const std::string& rel, const std::string& text) { std::ofstream(dir / "dist" / rel) << text; }
  int run() {
    std::string cmd = std::string(KAVRO_PACK_EXE) + " --dist " + (dir / "dist").string() + " --bridge " +
                      (fs::path(KAVRO_SOURCE_DIR) / "shell/bridge/kavro-bridge.js").string() + " --out " +
                      (dir / "out").string() + " > " + (dir / "log").string() + " 2>&1";
    return std::system(cmd.c_str());
  }
};

TEST(Packer, RefusesInlineScripts) {
  // The second page mixes a permitted script that has a src with an inline one in upper case and
  // without quotes; the third shows that an import map counts as inline too.
  const char* pages[] = {
      "<html><head><script>alert(1)</script></head></html>",
      "<html><head><script src=\"/kavro-bridge.js\"></script><SCRIPT type=module>import('/x')</SCRIPT></head></html>",
      "<html><head><script type=\"importmap\">{\"imports\":{}}</script></head></html>",
  };
  for (const char* page : pages) {
    Packer p;
    p.write("index.html", page);
    EXPECT_NE(p.run(), 0) << page;
    // The message is checked as well, since a packer that failed to start would also give a
    // non-zero status.
    EXPECT_NE(read(p.dir / "log").find("inline <script>"), std::string::npos) << read(p.dir / "log");
  }
}

TEST(Packer, PutsTheBridgeFirst) {
  {
    Packer p;
    p.write("index.html", "<!doctype html><html><head><script type=module src=/assets/a-12345678.js></script></head></html>");
    p.write("assets/a-12345678.js", "export {}\n");
    ASSERT_EQ(p.run(), 0) << read(p.dir / "log");
    std::string gen = read(p.dir / "out/assets_gen.cpp");
    EXPECT_NE(gen.find("\"/kavro-bridge.js\""), std::string::npos);
    EXPECT_NE(gen.find("\"/assets/a-12345678.js\""), std::string::npos);
    EXPECT_NE(gen.find(hash_source("export {}\n")), std::string::npos);
  }
  {
    // The bridge is on the page but comes second, and that alone must make the packer fail.
    Packer p;
    p.write("index.html", "<html><head><script type=module src=/a.js></script><script src=\"/kavro-bridge.js\"></script></head></html>");
    EXPECT_NE(p.run(), 0);
    EXPECT_NE(read(p.dir / "log").find("first script"), std::string::npos);
  }
}

}  // namespace
}  // namespace kavro::shell
