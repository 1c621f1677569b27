// kavro-pack: packs the interface's built files into the executable.
//
//   kavro-pack --dist <ui dist> --bridge <kavro-bridge.js> --out <folder>
//
// Writes <out>/assets.bin (one bare Brotli stream per file, quality 11),
// <out>/assets_gen.cpp (the sorted table, the script hashes and each page's
// inline script hashes) and <out>/assets_blob.S (embeds assets.bin). The
// bridge is packed as /kavro-bridge.js and must be the first script of every
// HTML page; a page without it gets it inserted at the start of <head>.
// Fails (exit 1) on an inline script in a page: the content security policy
// admits only the packed script files.
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;  // "/index.html"
  std::string data;
  std::string type;
  std::vector<std::string> inline_hashes;
};

[[noreturn]] void fail(const std::string& msg) {
  std::cerr << "kavro-pack: " << msg << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) fail("cannot write " + p.string());
}

std::string content_type(const std::string& path) {
  auto ext = fs::path(path).extension().string();
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".svg", "image/svg+xml"},
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".webp", "image/webp"}, {".ico", "image/x-icon"}, {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"}, {".map", "application/json"}, {".wasm", "application/wasm"}};
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

bool is_script(const std::string& path) {
  auto ext = fs::path(path).extension().string();
  return ext == ".js" || ext == ".mjs";
}

std::string hash_source(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct ScriptTag {
  std::size_t start;
  std::string attrs;  // lower case
  std::string body;
};

std::vector<ScriptTag> find_scripts(const std::string& html) {
  std::vector<ScriptTag> out;
  std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    char next = pos + 7 < low.size() ? low[pos + 7] : '\0';
    if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != '/') {
      pos += 7;
      continue;
    }
    std::size_t gt = low.find('>', pos);
    if (gt == std::string::npos) fail("unterminated <script> tag");
    std::size_t end = low.find("</script", gt);
    if (end == std::string::npos) fail("<script> without </script>");
    out.push_back({pos, low.substr(pos + 7, gt - pos - 7), html.substr(gt + 1, end - gt - 1)});
    pos = end + 8;
  }
  return out;
}

bool has_src(const std::string& attrs) {
  std::size_t p = 0;
  while ((p = attrs.find("src", p)) != std::string::npos) {
    bool word_start = p == 0 || attrs[p - 1] == ' ' || attrs[p - 1] == '\t' || attrs[p - 1] == '\n';
    std::size_t q = p + 3;
    while (q < attrs.size() && attrs[q] == ' ') ++q;
    if (word_start && q < attrs.size() && attrs[q] == '=') return true;
    p += 3;
  }
  return false;
}

bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// Checks the page's scripts; inserts the bridge first in <head> if absent.
void check_page(File& f) {
  auto scripts = find_scripts(f.data);
  for (const auto& s : scripts) {
    if (!has_src(s.attrs) && !blank(s.body)) {
      fail(f.path + ": inline <script> found; the content security policy admits only packed script files");
    }
    if (!has_src(s.attrs)) fail(f.path + ": <script> element without src");
  }
  bool has_bridge = false;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    if (scripts[i].attrs.find("/kavro-bridge.js") != std::string::npos) {
      if (i != 0) fail(f.path + ": /kavro-bridge.js must be the first script of the page");
      if (scripts[i].attrs.find("module") != std::string::npos || scripts[i].attrs.find("async") != std::string::npos ||
          scripts[i].attrs.find("defer") != std::string::npos) {
        fail(f.path + ": /kavro-bridge.js must be a classic, synchronous script");
      }
      has_bridge = true;
    }
  }
  if (!has_bridge) {
    std::string low = lower(f.data);
    std::size_t head = low.find("<head");
    std::size_t at = head == std::string::npos ? std::string::npos : low.find('>', head);
    if (at == std::string::npos) fail(f.path + ": page without <head>");
    f.data.insert(at + 1, "<script src=\"/kavro-bridge.js\"></script>");
  }
}

std::string compress(const std::string& data) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(data.size());
  if (cap == 0) cap = data.size() + 1024;
  std::string out(cap, '\0');
  std::size_t size = cap;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dist, bridge, out;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--dist") dist = argv[i + 1];
    else if (a == "--bridge") bridge = argv[i + 1];
    else if (a == "--out") out = argv[i + 1];
    else fail("unknown option " + a);
  }
  if (dist.empty() || bridge.empty() || out.empty()) fail("usage: kavro-pack --dist DIR --bridge FILE --out DIR");
  if (sodium_init() < 0) fail("libsodium failed to start");
  if (!fs::is_directory(dist)) fail("not a folder: " + dist.string());

  std::vector<File> files;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), dist).generic_string();
    if (rel == "kavro-bridge.js") continue;  // ours is the one packed
    files.push_back({"/" + rel, read_file(e.path()), content_type(rel), {}});
  }
  files.push_back({"/kavro-bridge.js", read_file(bridge), content_type("x.js"), {}});
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.path == "/index.html"; })) {
    fail("the dist has no index.html");
  }

  std::vector<std::string> script_hashes;
  for (auto& f : files) {
    if (fs::path(f.path).extension() == ".html") check_page(f);
    if (is_script(f.path)) script_hashes.push_back(hash_source(f.data));
  }
  std::sort(script_hashes.begin(), script_hashes.end());
  for (const auto& f : files) {
    if (is_script(f.path) && f.data.find("sourceMappingURL=data:") != std::string::npos) {
      fail(f.path + ": inline source map");
    }
  }

  fs::create_directories(out);
  std::string blob;
  std::ostringstream gen;
  gen << "// Generated by kavro-pack from " << dist.generic_string() << ". Do not edit.\n"
      << "#include \"shell/assets.hpp\"\n\nextern \"C\" const unsigned char kavro_assets_blob[];\n\n"
      << "namespace kavro::shell {\nnamespace {\nconst AssetEntry kEntries[] = {\n";
  std::vector<std::string> inline_hashes;
  for (const auto& f : files) {
    std::string c = compress(f.data);
    gen << "    {" << cpp_string(f.path) << ", " << blob.size() << "u, " << c.size() << "u, " << f.data.size() << "u, "
        << cpp_string(f.type) << ", " << inline_hashes.size() << "u, " << f.inline_hashes.size() << "u},\n";
    inline_hashes.insert(inline_hashes.end(), f.inline_hashes.begin(), f.inline_hashes.end());
    blob += c;
    while (blob.size() % 8) blob += '\0';
  }
  gen << "};\nconst std::string_view kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) gen << "    " << cpp_string(h) << ",\n";
  gen << "};\n";
  if (inline_hashes.empty()) {
    gen << "const std::span<const std::string_view> kInline{};\n";
  } else {
    gen << "const std::string_view kInlineArr[] = {\n";
    for (const auto& h : inline_hashes) gen << "    " << cpp_string(h) << ",\n";
    gen << "};\nconst std::span<const std::string_view> kInline{kInlineArr};\n";
  }
  gen << "}  // namespace\n\nconst AssetTable& packed_assets() {\n"
      << "  static const AssetTable table{kEntries, kScriptHashes, kInline, kavro_assets_blob};\n"
      << "  return table;\n}\n\n}  // namespace kavro::shell\n";
  write_file(out / "assets.bin", blob);
  write_file(out / "assets_gen.cpp", gen.str());
  std::string s = ".section .rodata\n.global kavro_assets_blob\n.type kavro_assets_blob, @object\n.balign 16\n"
                  "kavro_assets_blob:\n.incbin \"" + fs::absolute(out / "assets.bin").string() +
                  "\"\n.byte 0\n.size kavro_assets_blob, . - kavro_assets_blob\n"
                  ".section .note.GNU-stack,\"\",@progbits\n";
  write_file(out / "assets_blob.S", s);
  std::cout << "kavro-pack: " << files.size() << " files, " << script_hashes.size() << " scripts, " << blob.size()
            << " bytes\n";
  return 0;
}
