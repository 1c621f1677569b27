// The updater against scripted loopback servers, with packages signed by
// Debian's minisign at test time.
#include "shell/commands/update/updater.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::shell::update {
namespace {

namespace fs = std::filesystem;
using net::testing::ScriptedReply;
using net::testing::ScriptedServer;

// A file that cannot be opened yields an empty string, because a stream iterator on a failed
// stream already equals the end iterator. The wait loop in InstallStrategies relies on this while
// the marker does not exist yet.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The encoded length from sodium counts the closing NUL, so the buffer is one character longer
// than the text and the last resize drops it. Three raw bytes, for example, ask for 5 characters
// and leave 4.
std::string b64(std::string_view raw) {
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

ScriptedReply reply(int status, std::string body = {}) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A key pair, a package and its signature for version 1.4.1.
class Signed : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before dir_ is set. TearDown then sees an empty path and removes
    // nothing.
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign not installed";
    ASSERT_GE(sodium_init(), 0);
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // dir_ is taken from it only afterwards.
    char tmpl[] = "/tmp/kavro-upd-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // -W creates the key without a password; otherwise minisign would stop to ask for one here and
    // at each signing.
    run("minisign -G -W -f -p " + (dir_ / "k.pub").string() + " -s " + (dir_ / "k.key").string());
    // These 2,000,005 bytes are meant to be more than one received block, since the download test
    // requires at least two progress events.
    package_ = std::string(2'000'000, 'A') + "kavro";
    // The temporary stream is closed at the end of this statement, so the whole package is on disk
    // before minisign reads it in the next one.
    std::ofstream(dir_ / "pkg", std::ios::binary) << package_;
    signature_ = sign("version:1.4.1");
  }
  void TearDown() override {
    // With an error code remove_all reports a failed cleanup there instead of throwing out of
    // TearDown.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // A fatal assertion returns from this function only: the test is marked failed, but the caller
  // carries on with its next statement.
  void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }
  // The comment becomes minisign's trusted comment, which the signature covers too and where
  // verify looks for the version. It is placed in single quotes for the shell, so it must not
  // contain one. Every call rewrites pkg.sig, but the returned text is a copy, so signature_ stays
  // usable after later calls.
  std::string sign(const std::string& comment) {
    run("minisign -S -s " + (dir_ / "k.key").string() + " -m " + (dir_ / "pkg").string() + " -x " +
        (dir_ / "pkg.sig").string() + " -t '" + comment + "'");
    return b64(read_file(dir_ / "pkg.sig"));
  }
  // download_hosts stays empty, which leaves the feed's own host as the only one packages may come
  // from, and bundle_type keeps its default "unknown", which shows up in the requested address.
  UpdateSettings settings(const ScriptedServer& feed) const {
    UpdateSettings s;
    s.feed_template = feed.base_url() + "/api/v1/update/{{target}}/{{arch}}/{{current_version}}?installer={{bundle_type}}";
    s.pubkey_base64 = b64(read_file(dir_ / "k.pub"));
    s.current_version = "1.4.0";
    return s;
  }
  // The extra text goes into the JSON as it stands, between two members, so it must be empty or
  // end with a comma.
  std::string manifest(const std::string& url, const std::string& extra = R"("pub_date":"2026-12-01T10:00:00Z",)") {
    return R"({"version":"1.4.1","notes":"\nNovità",)" + extra + R"("platforms":{"linux-x86_64":{"url":")" + url +
           R"(","signature":")" + signature_ + R"("}}})";
  }

  fs::path dir_;
  std::string package_;
  std::string signature_;
};

TEST(UpdaterFeed, PlaceholdersPlainAndPercentEncoded) {
  EXPECT_EQ(fill_feed_placeholders(
                "https://h/api/v1/update/{{target}}/{{arch}}/{{current_version}}?installer={{bundle_type}}", "1.4.0",
                "unknown"),
            "https://h/api/v1/update/linux/x86_64/1.4.0?installer=unknown");
  // The escapes appear in upper and lower case hex next to a plain placeholder, so one address
  // covers all three spellings.
  EXPECT_EQ(fill_feed_placeholders("https://h/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d?v={{current_version}}", "1.4.0", "deb"),
            "https://h/linux/x86_64?v=1.4.0");
}

TEST(UpdaterFeed, UnconfiguredMakesNoRequest) {
  UpdateSettings s;
  s.current_version = "1.4.0";
  // Both cases fail in build already, so there is no Updater on which check could send a request.
  auto u = Updater::build(s, std::chrono::seconds(30));
  ASSERT_FALSE(u);
  EXPECT_EQ(updater_error_text(u.error(), "").message(), "aggiornamento non riuscito: servizio aggiornamenti non configurato");
  s.feed_template = "http://example.org/feed";  // plain http off loopback
  s.pubkey_base64 = "AAAA";
  EXPECT_FALSE(Updater::build(s, std::chrono::seconds(30)));
}

TEST_F(Signed, FeedAnswers) {
  ScriptedReply no_content = reply(204);
  // The server hands out these replies in order, one per request, and each check() uses up one.
  // The checks below must therefore stay in the same order as this list.
  ScriptedServer feed({no_content, reply(500, "down"), reply(200, "{not json"),
                       reply(200, R"({"version":"1.4.1","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"),
                       reply(200, R"({"version":"1.4.0","url":"u","signature":"s"})"),
                       reply(200, R"({"version":"banana","url":"u","signature":"s"})"),
                       reply(200, manifest("http://127.0.0.1:1/p", R"("pub_date":17,)"))});
  auto u = Updater::build(settings(feed), std::chrono::seconds(30));
  ASSERT_TRUE(u) << u.error().text;

  auto none = u->check();
  ASSERT_TRUE(none);
  // The outer expected holds a value and the inner optional is empty: a 204 means no update, not a
  // failure.
  EXPECT_FALSE(*none);
  EXPECT_EQ(feed.requests().at(0).target, "/api/v1/update/linux/x86_64/1.4.0?installer=unknown");

  auto down = u->check();
  ASSERT_FALSE(down);
  // An HTTP 500 counts as the service being out of reach, so the message names the host and not
  // the status.
  EXPECT_EQ(down.error().kind, UpdaterErrorKind::Transport);
  EXPECT_EQ(updater_error_text(down.error(), u->service_host()).message(),
            "impossibile raggiungere 127.0.0.1: controlla la connessione e riprova");
  // The labels only name the step in a failure message; the next two scripted replies decide what
  // is tested.
  for (const char* what : {"bad json", "no platform entry"}) {
    auto r = u->check();
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().kind, UpdaterErrorKind::Other) << what;
    EXPECT_TRUE(updater_error_text(r.error(), "h").message().starts_with("aggiornamento non riuscito: ")) << what;
  }
  // An offered 1.4.0 equals the running version and "banana" cannot be compared with it. Both come
  // back as no update rather than as an error.
  for (const char* what : {"not newer", "not a version"}) {
    auto r = u->check();
    ASSERT_TRUE(r) << what;
    EXPECT_FALSE(*r) << what;
  }
  auto good = u->check();
  ASSERT_TRUE(good);
  ASSERT_TRUE(*good);
  EXPECT_EQ((*good)->version, "1.4.1");
  EXPECT_EQ((*good)->pub_date, std::nullopt);  // a number is no date
  EXPECT_EQ((*good)->notes, "\nNovità");      // kept untrimmed
}

TEST_F(Signed, DownloadReportsEveryBlockThenVerifies) {
  // The second round sends the body without an announced length and ends it by closing the
  // connection, so every event must then carry no total.
  for (bool announced : {true, false}) {
    ScriptedReply pkg = reply(200, package_);
    pkg.close_delimited = !announced;
    // The package server has to exist before the feed, because the manifest contains its address.
    ScriptedServer files({pkg});
    ScriptedServer feed({reply(200, manifest(files.base_url() + "/dl/Kavro-1.4.1.AppImage"))});
    auto u = Updater::build(settings(feed), std::chrono::seconds(30));
    ASSERT_TRUE(u);
    auto release = u->check();
    ASSERT_TRUE(release && *release);
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> events;
    auto bytes = u->download(**release, [&](std::uint64_t d, std::optional<std::uint64_t> t) { events.emplace_back(d, t); });
    ASSERT_TRUE(bytes) << bytes.error().text;
    // With a single event the loop over rising values below would compare nothing.
    ASSERT_GT(events.size(), 1U);
    EXPECT_EQ(events.back().first, package_.size());
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GT(events[i].first, events[i - 1].first);
    for (const auto& e : events) {
      EXPECT_EQ(e.second, announced ? std::optional<std::uint64_t>(package_.size()) : std::nullopt);
    }
    EXPECT_EQ(files.requests().at(0).target, "/dl/Kavro-1.4.1.AppImage");
    EXPECT_TRUE(u->verify(**release, *bytes)) << "good signature";
    auto flipped = *bytes;
    // This turns one 'A' (0x41) into 'a' (0x61). The size stays the same, so only the signature
    // can reveal the change.
    flipped[1000] ^= 0x20;
    auto bad = u->verify(**release, flipped);
    ASSERT_FALSE(bad);
    EXPECT_EQ(updater_error_text(bad.error(), "h").message(),
              "il file scaricato non ha una firma valida di Kavro per questa versione: aggiornamento annullato");
  }
}

TEST_F(Signed, SignatureForAnotherVersionAndForeignHostsAreRefused) {
  ScriptedServer feed({reply(200, manifest("http://127.0.0.1:9/x")),
                       reply(200, manifest("http://files.example.org/x"))});
  auto u = Updater::build(settings(feed), std::chrono::seconds(30));
  ASSERT_TRUE(u);
  auto release = u->check();
  ASSERT_TRUE(release && *release);
  // Only the signature is exchanged while the version stays 1.4.1. The first replacement is a
  // genuine signature by the right key over the same package, so the refusal rests on the version
  // in its trusted comment alone.
  auto other_version = **release;
  other_version.signature = sign("version:1.4.2");
  const std::vector<std::uint8_t> bytes(package_.begin(), package_.end());
  EXPECT_EQ(u->verify(other_version, bytes).error().kind, UpdaterErrorKind::Signature);
  other_version.signature = sign("no version here");
  EXPECT_EQ(u->verify(other_version, bytes).error().kind, UpdaterErrorKind::Signature);
  // Text that is not Base64 is also reported as a signature failure, not as Other.
  other_version.signature = "@@";
  EXPECT_EQ(u->verify(other_version, bytes).error().kind, UpdaterErrorKind::Signature);

  // check() still returns a release on a foreign host; the host is judged in download. The kind
  // Other tells that refusal from a failed connection, which would be Transport.
  auto foreign = u->check();
  ASSERT_TRUE(foreign && *foreign);
  auto refused = u->download(**foreign, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, UpdaterErrorKind::Other);
}

TEST_F(Signed, InstallStrategies) {
  EXPECT_EQ(install_strategy("deb"), InstallStrategy::Unsupported);
  EXPECT_EQ(install_strategy("unknown"), InstallStrategy::Unsupported);
  EXPECT_EQ(install_strategy("appimage"), InstallStrategy::AppImageReplace);
  OfferedRelease r;
  r.version = "1.4.1";
  auto no = install_package(InstallStrategy::Unsupported, r, {1, 2, 3});
  ASSERT_FALSE(no);
  EXPECT_EQ(updater_error_text(no.error(), "h").message(),
            "aggiornamento non riuscito: installazione automatica non disponibile su questa piattaforma");

  // A fake AppImage: the new one records that it was started.
  const fs::path image = dir_ / "Kavro.AppImage";
  const fs::path marker = dir_ / "started";
  // The old image does nothing when run, so the marker can only come from the replacement.
  std::ofstream(image) << "#!/bin/sh\nexit 0\n";
  ::chmod(image.c_str(), 0755);
  const std::string script = "#!/bin/sh\necho new > " + marker.string() + "\n";
  ::setenv("APPIMAGE", image.c_str(), 1);
  // The release carries no signature here: install_package does not verify, its caller must have
  // done so. The file to replace is the one named by APPIMAGE.
  auto ok = install_package(InstallStrategy::AppImageReplace, r, std::vector<std::uint8_t>(script.begin(), script.end()));
  ::unsetenv("APPIMAGE");
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(read_file(image), script);
  struct stat st{};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  // The replacement must be executable by its owner, or it could not be started in place of the
  // old image.
  EXPECT_NE(st.st_mode & S_IXUSR, 0U);
  // The started program creates the marker before it writes to it: wait for
  // the line, not the file, and give a loaded machine time.
  for (int i = 0; i < 500 && read_file(marker) != "new\n"; ++i) {
    // 500 rounds of 20 ms give the started program about 10 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_file(marker), "new\n");
  // These entries lie beside dir_, not in it, so TearDown would not remove them. The prefix
  // contains the version set in r above.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    if (e.path().filename().string().starts_with("Kavro-1.4.1-updater-")) fs::remove_all(e.path());
  }
  // Without $APPIMAGE the strategy cannot replace anything.
  EXPECT_FALSE(install_package(InstallStrategy::AppImageReplace, r, {1}));
}

}  // namespace
}  // namespace kavro::shell::update
