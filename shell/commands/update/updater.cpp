/*
 * Finds, downloads, verifies and installs a new release. configured_update_settings gathers the
 * settings, Updater::build checks them and fixes the feed address, check asks the feed, download
 * fetches the package into memory, verify tests its signature and install_package swaps the
 * AppImage and starts it. Nothing here enforces that order: install_package does not look at the
 * signature, so the caller has to run verify first. Errors carry a kind that updater_error_text
 * turns into the user's message. The only shared state is the pair of test overrides, kept behind
 * a mutex.
 */
#include "shell/commands/update/updater.hpp"

#include <curl/curl.h>
#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/core/semver.hpp"
#include "kavro/net/client.hpp"
#include "kavro/net/policy.hpp"
#include "kavro/security/minisign.hpp"
#include "shell/generated/update_settings.hpp"
#include "shell/generated/version.hpp"
#include "shell/logging.hpp"
#include "shell/spawn.hpp"

namespace kavro::shell::update {
namespace {

constexpr std::string_view kTarget = "linux";
constexpr std::string_view kArch = "x86_64";
// The double-brace names are filled in by fill_feed_placeholders. For version 1.4.0 and bundle
// type appimage the result is /api/v1/update/linux/x86_64/1.4.0?installer=appimage.
constexpr std::string_view kFeedPath =
    "/api/v1/update/{{target}}/{{arch}}/{{current_version}}?installer={{bundle_type}}";

// An unset member means that the build's own value applies. The mutex guards both, so a reader
// does not see a new feed with an old key.
struct Overrides {
  std::mutex mutex;
  std::optional<std::string> feed;
  std::optional<std::string> pubkey;
};
Overrides& overrides() {
  static Overrides o;
  return o;
}

// The text of an Other error is shown to the user by updater_error_text; the texts of the
// Signature and Transport kinds go only to the log.
UpdaterError other(std::string text) { return {UpdaterErrorKind::Other, std::move(text)}; }
UpdaterError signature_error(std::string text) { return {UpdaterErrorKind::Signature, std::move(text)}; }

// An address taken apart by libcurl's parser.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // empty: the scheme's default
  std::string path;
  std::string query;
};

// Accepts only an absolute address with a scheme libcurl supports; with flags 0 a missing scheme
// is an error and is not guessed. Parts come back as text, still percent-encoded.
std::expected<UrlParts, std::string> split_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::unexpected("not a valid address");
  }
  // libcurl reports an absent part as an error code, which becomes an empty string here. The text
  // it does return is its own allocation and has to go back through curl_free.
  const auto part = [&](CURLUPart which) -> std::string {
    char* v = nullptr;
    if (curl_url_get(u.get(), which, &v, 0) != CURLUE_OK || v == nullptr) return {};
    std::string s(v);
    curl_free(v);
    return s;
  };
  UrlParts p{part(CURLUPART_SCHEME), part(CURLUPART_HOST), part(CURLUPART_PORT), part(CURLUPART_PATH),
             part(CURLUPART_QUERY)};
  if (p.host.empty()) return std::unexpected("address without a host");
  // A user name or password before the host is refused: it could make an address look as if it led
  // to another host.
  if (!part(CURLUPART_USER).empty() || !part(CURLUPART_PASSWORD).empty()) {
    return std::unexpected("address with user information");
  }
  if (p.path.empty()) p.path = "/";
  return p;
}

// Folds only A to Z, whatever the locale, which is enough for host names in their ASCII form.
// Bytes outside that range must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "a%20b" becomes "a b". A percent sign not followed by two hexadecimal digits is kept as it
// stands, so "100%" and "%zz" come out unchanged, and "+" is not turned into a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      unsigned v = 0;
      auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
      // Both digits must have been consumed: for "%4z" the parse stops after the 4, and the
      // percent sign is then copied literally.
      if (ec == std::errc() && p == s.data() + i + 3) {
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Splits "installer=appimage&x" into (installer, appimage) and (x, empty). Only the first "="
// separates, so "a=b=c" gives the value "b=c". Splitting comes before decoding, so an encoded
// "%26" inside a value does not cut it in two.
net::NamedValues query_pairs(std::string_view query) {
  net::NamedValues pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const auto piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    pairs.emplace_back(percent_decode(piece.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1)));
    // The last piece has to end the loop here: npos + 1 wraps to 0, which would remove nothing and
    // repeat the same piece for ever.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

// Compares names without resolving them. The bracketed form is how libcurl returns an IPv6 host.
// Other addresses of the 127 range do not count as loopback.
bool loopback(std::string_view host) {
  return host == "127.0.0.1" || iequals(host, "localhost") || host == "[::1]" || host == "::1";
}

// One GET under a policy that allows exactly that host and path: the
// transport's rules (TLS verified, no redirects, no proxy, reply cap) apply
// as for every outside call.
std::expected<net::NetResponse, UpdaterError> get(const UrlParts& url, std::chrono::seconds timeout, bool bytes,
                                                  const std::function<void(std::string_view, const net::NamedValues&)>&
                                                      on_block) {
  // The policy below refers to this endpoint and the allowed host through spans, so both locals
  // must stay alive while the policy is in use.
  const net::ReadEndpoint read{url.host, url.path, "update feed or package", 1, net::RequestMethod::Get, false};
  const net::AllowedHost allowed{url.host, {}};
  const net::EndpointPolicy policy{std::span(&read, 1), std::span(&allowed, 1), {}, {}, 1000.0, 1000,
                                   core::ProviderId::ReferenceData};
  auto client = net::net_client_new(policy);
  if (!client) return std::unexpected(other(client.error().display()));
  if (url.scheme == "http") {
    // Only a loopback test feed is plain http.
    std::string base = "http://" + url.host + (url.port.empty() ? "" : ":" + url.port);
    auto local = net::client_with_base_url(std::move(*client), base);
    if (!local) return std::unexpected(other(local.error().display()));
    // An explicit 443 is accepted as the default port; an address on 8443, for example, is refused
    // before any request.
    client = std::move(local);
  } else if (!url.port.empty() && url.port != "443") {
    return std::unexpected(other("update addresses use the standard https port"));
  }
  // A single attempt. With a retry, download would add the blocks of the second reply to the count
  // of the first, and the progress could pass the total.
  client->max_retries = 0;
  client->connect_timeout = timeout;
  client->attempt_timeout = timeout;
  net::NetRequest request = net::net_request(read);
  request.query = query_pairs(url.query);
  request.want_bytes = bytes;
  request.on_body_block = on_block;
  auto reply = net::send_with_retry(*client, std::move(request), nullptr);
  if (!reply) {
    const auto kind = reply.error().kind;
    // Network failures and time-outs become Transport, for which the user is told to check the
    // connection. The client's other errors keep their own text.
    const bool transport = kind == net::NetError::Kind::Network || kind == net::NetError::Kind::Timeout;
    return std::unexpected(UpdaterError{transport ? UpdaterErrorKind::Transport : UpdaterErrorKind::Other,
                                        reply.error().display()});
  }
  return std::move(*reply);
}

// The whole header must be a number that fits 64 bits: "12345" gives 12345, while "12345 " or an
// overflowing value gives nothing, and the progress event then reports a null total.
std::optional<std::uint64_t> announced_size(const net::NamedValues& headers) {
  const auto v = net::header_lookup_ci(headers, "content-length");
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || p != v->data() + v->size()) return std::nullopt;
  return n;
}

// A missing member and one that is not a string both give null, so callers need one test. The
// pointer leads into the document, which must outlive its use.
const std::string* string_member(const core::json::Value& obj, std::string_view key) {
  const auto* v = obj.find(key);
  return v != nullptr ? v->as_string() : nullptr;
}

// "a, b;;c" gives a, b and c: commas and semicolons both separate, spaces around a name are
// dropped and empty entries are skipped.
std::vector<std::string> split_hosts(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const std::size_t c = list.find_first_of(",;");
    auto h = list.substr(0, c);
    while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
    while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
    if (!h.empty()) out.emplace_back(h);
    if (c == std::string_view::npos) break;
    list.remove_prefix(c + 1);
  }
  return out;
}

}  // namespace

// Reads everything afresh on each call, so an override set between two checks applies to the next
// one.
UpdateSettings configured_update_settings() {
  UpdateSettings s;
  s.current_version = kVersion;
  s.bundle_type = kBundleType;
  s.download_hosts = split_hosts(kUpdateDownloadHosts);
  // Without a host the template stays empty, and Updater::build then answers that the service is
  // not configured.
  if (!std::string_view(kUpdateHost).empty()) s.feed_template = "https://" + std::string(kUpdateHost) + std::string(kFeedPath);
  s.pubkey_base64 = kUpdatePubkey;
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  // Applied last so that the overrides win over the build's values; each can be set without the
  // other.
  if (o.feed) s.feed_template = *o.feed;
  if (o.pubkey) s.pubkey_base64 = *o.pubkey;
  return s;
}

// Replaces both overrides at once: an argument left out returns that setting to the build's value.
// The key argument is the content of the key file, not its path.
void set_update_test_overrides(std::optional<std::string> feed_url, std::optional<std::string> pubkey_file) {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  o.feed = std::move(feed_url);
  o.pubkey.reset();
  if (pubkey_file) {
    // The setting's form: the Base64 of the whole file.
    std::string b64(sodium_base64_encoded_len(pubkey_file->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(pubkey_file->data()),
                      pubkey_file->size(), sodium_base64_VARIANT_ORIGINAL);
    // The length given by libsodium includes the terminating NUL, which must not stay in the
    // string: 3 bytes of input reserve 5 characters and leave 4.
    b64.resize(b64.size() - 1);
    o.pubkey = std::move(b64);
  }
}

// Braces are recognised plain and percent-encoded, with the hexadecimal letters all upper or all
// lower case. Values are inserted without any escaping, and a placeholder with an unknown name
// stays in the text.
std::string fill_feed_placeholders(std::string_view templ, std::string_view version, std::string_view bundle_type) {
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", version}, {"target", kTarget}, {"arch", kArch}, {"bundle_type", bundle_type}};
  std::string out(templ);
  for (const auto& [name, value] : values) {
    for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"{{", "}}"},
                                      std::pair<std::string_view, std::string_view>{"%7B%7B", "%7D%7D"},
                                      std::pair<std::string_view, std::string_view>{"%7b%7b", "%7d%7d"}}) {
      const std::string token = std::string(open) + std::string(name) + std::string(close);
      // The search resumes behind the inserted value, so a value that contained its own
      // placeholder could not loop.
      for (std::size_t pos = out.find(token); pos != std::string::npos; pos = out.find(token, pos + value.size())) {
        out.replace(pos, token.size(), value);
      }
    }
  }
  return out;
}

// Refuses a bad configuration before any request: a missing feed or key, an address that does not
// parse, a scheme other than https (plain http only for loopback) or an unreadable key. The
// address is filled in once and reused by check and download.
std::expected<Updater, UpdaterError> Updater::build(UpdateSettings settings, std::chrono::seconds timeout) {
  if (settings.feed_template.empty() || settings.pubkey_base64.empty()) {
    return std::unexpected(other("servizio aggiornamenti non configurato"));
  }
  Updater u;
  u.feed_url_ = fill_feed_placeholders(settings.feed_template, settings.current_version, settings.bundle_type);
  auto parts = split_url(u.feed_url_);
  if (!parts) return std::unexpected(other("indirizzo del servizio aggiornamenti non valido: " + parts.error()));
  if (parts->scheme != "https" && !(parts->scheme == "http" && loopback(parts->host))) {
    return std::unexpected(other("il servizio aggiornamenti deve usare https"));
  }
  if (!security::parse_minisign_public_key(settings.pubkey_base64)) {
    return std::unexpected(other("chiave pubblica degli aggiornamenti non valida"));
  }
  u.host_ = parts->host;
  // Moved only now, because the placeholders and the key check above still read the settings.
  u.settings_ = std::move(settings);
  u.timeout_ = timeout;
  return u;
}

// Three results are possible: a release newer than the running version, an empty optional when
// there is nothing to offer, and an error when the service cannot be reached or its reply lacks
// what an installation needs.
std::expected<std::optional<OfferedRelease>, UpdaterError> Updater::check() const {
  auto parts = split_url(feed_url_);
  if (!parts) return std::unexpected(other(parts.error()));
  auto reply = get(*parts, timeout_, false, {});
  if (!reply) return std::unexpected(reply.error());
  // 204 is the service's answer for no update. It has to be caught before the range test, which it
  // would pass, since it has no body to parse.
  if (reply->status == 204) return std::nullopt;
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected(UpdaterError{UpdaterErrorKind::Transport,
                                        "the update service answered HTTP " + std::to_string(reply->status)});
  }
  auto doc = core::json::parse(reply->body);
  if (!doc || !doc->is_object()) return std::unexpected(other("risposta del servizio aggiornamenti illeggibile"));
  const auto* version = string_member(*doc, "version");
  if (version == nullptr) return std::unexpected(other("risposta del servizio aggiornamenti senza versione"));
  // "v1.5.0" is read as 1.5.0, as release feeds often write it.
  std::string_view vtext = *version;
  if (vtext.starts_with('v')) vtext.remove_prefix(1);
  const auto offered = core::parse_semver(vtext);
  const auto running = core::parse_semver(settings_.current_version);
  // Only a strictly newer version is offered: running 1.5.0, an offer of 1.5.0 or 1.4.9 gives
  // nothing. A version that does not parse, on either side, also ends as no offer and not as an
  // error.
  if (!offered || !running || core::compare(*offered, *running) != std::strong_ordering::greater) return std::nullopt;

  OfferedRelease r;
  // Kept without the leading "v": update_install compares this text with the confirmed version,
  // and verify and the temporary folder's name use it too.
  r.version = std::string(vtext);
  // Notes and date are optional; a value that is not a string is treated as absent.
  if (const auto* notes = string_member(*doc, "notes")) r.notes = *notes;
  if (const auto* date = string_member(*doc, "pub_date")) r.pub_date = *date;
  const core::json::Value* entry = nullptr;
  if (const auto* platforms = doc->find("platforms"); platforms != nullptr && platforms->is_object()) {
    // The more specific key goes first, so "linux-x86_64-appimage" is preferred to "linux-x86_64".
    // When a platforms object exists but has neither, a top-level url is not used as a substitute;
    // that shape is read only when there is no such object.
    for (const std::string& key : {"linux-x86_64-" + settings_.bundle_type, std::string("linux-x86_64")}) {
      if (const auto* e = platforms->find(key); e != nullptr && e->is_object()) {
        entry = e;
        break;
      }
    }
  } else if (doc->find("url") != nullptr) {
    entry = &*doc;
  }
  if (entry == nullptr) return std::unexpected(other("nessun pacchetto per questa piattaforma"));
  const auto* url = string_member(*entry, "url");
  const auto* sig = string_member(*entry, "signature");
  // Required already at this stage, so an unsigned package is never shown to the user as an
  // available update.
  if (url == nullptr || sig == nullptr) return std::unexpected(other("pacchetto senza indirizzo o firma"));
  r.url = *url;
  r.signature = *sig;
  return r;
}

// Returns the whole package in memory, not yet verified. The address comes from the feed's reply,
// so it is parsed and limited again here.
std::expected<std::vector<std::uint8_t>, UpdaterError> Updater::download(const OfferedRelease& release,
                                                                         const Progress& progress) const {
  auto feed = split_url(feed_url_);
  auto pkg = split_url(release.url);
  if (!feed || !pkg) return std::unexpected(other("indirizzo del pacchetto non valido"));
  // Only from the feed's own host or the build's download hosts, over the
  // feed's scheme (https, or a loopback test feed's http).
  bool host_ok = iequals(pkg->host, feed->host);
  // Whole names are compared, ignoring case: a subdomain of a listed host has to be listed itself.
  for (const auto& h : settings_.download_hosts) host_ok = host_ok || iequals(pkg->host, h);
  if (!host_ok || pkg->scheme != feed->scheme) {
    return std::unexpected(other("pacchetto da un indirizzo non ammesso: " + pkg->host));
  }
  std::uint64_t downloaded = 0;
  // The block callback refers to local variables, which is sound because get returns only once the
  // transfer is over. Each call passes on the sum so far, not the size of the block.
  auto reply = get(*pkg, timeout_, true, [&](std::string_view block, const net::NamedValues& headers) {
    downloaded += block.size();
    if (progress) progress(downloaded, announced_size(headers));
  });
  if (!reply) return std::unexpected(reply.error());
  // A success status without a byte body is an error too, so the dereference below always has a
  // value.
  if (reply->status < 200 || reply->status > 299 || !reply->bytes) {
    return std::unexpected(
        UpdaterError{UpdaterErrorKind::Transport, "download answered HTTP " + std::to_string(reply->status)});
  }
  return std::move(*reply->bytes);
}

// Each failure, be it an unreadable key, an unreadable signature or a mismatch, becomes a
// Signature error, so the user gets the one message about an invalid signature. The version is
// handed over with the bytes, tying the check to the release on offer.
std::expected<void, UpdaterError> Updater::verify(const OfferedRelease& release,
                                                  std::span<const std::uint8_t> package) const {
  auto key = security::parse_minisign_public_key(settings_.pubkey_base64);
  if (!key) return std::unexpected(signature_error(key.error()));
  auto sig = security::parse_minisign_signature_base64(release.signature);
  if (!sig) return std::unexpected(signature_error(sig.error()));
  if (auto ok = security::verify_minisign(*key, *sig, package, release.version); !ok) {
    return std::unexpected(signature_error(ok.error()));
  }
  return {};
}

// The match is exact: any bundle type other than "appimage" makes install_package refuse before it
// touches the disk.
InstallStrategy install_strategy(std::string_view bundle_type) {
  return bundle_type == "appimage" ? InstallStrategy::AppImageReplace : InstallStrategy::Unsupported;
}

// Writes the package to a temporary folder, copies it beside the running image, makes it
// executable, renames it over the image and starts it. Up to the rename the installed image is
// untouched, so an earlier failure leaves the old version in place.
std::expected<void, UpdaterError> install_package(InstallStrategy strategy, const OfferedRelease& release,
                                                  std::vector<std::uint8_t> package) {
  namespace fs = std::filesystem;
  const auto unsupported = other("installazione automatica non disponibile su questa piattaforma");
  if (strategy == InstallStrategy::Unsupported) return std::unexpected(unsupported);

  // Replace the running AppImage: only a regular file of ours can be swapped.
  const char* image = std::getenv("APPIMAGE");
  struct stat st{};
  // lstat does not follow links, so an APPIMAGE variable naming a symbolic link is refused: the
  // rename would replace the link and not the file behind it. The owner must be the effective
  // user.
  if (image == nullptr || ::lstat(image, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(unsupported);
  }
  const fs::path target(image);
  std::error_code ec;
  // The package first goes to a Kavro-<version>-updater-* folder, which the
  // start-up clean-up removes later.
  std::string tmpl = (fs::temp_directory_path(ec) / ("Kavro-" + release.version + "-updater-XXXXXX")).string();
  // mkdtemp writes the final name over the X characters, which is why the template is a mutable
  // string. ec still holds the result of looking up the temporary directory.
  if (ec || ::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(other("cartella temporanea non creata"));
  const fs::path staged = fs::path(tmpl) / target.filename();
  {
    // The enclosing block closes the stream, and so flushes it, before the copy reads the file.
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    if (!out) return std::unexpected(other("pacchetto non scritto"));
  }
  package.clear();
  // "Kavro.AppImage" gets the neighbour ".Kavro.AppImage.new". It must be in the same folder
  // because a rename cannot cross file systems, and the temporary folder may be on another one.
  const fs::path beside = target.parent_path() / ("." + target.filename().string() + ".new");
  // Overwriting lets a leftover neighbour from an interrupted installation be reused instead of
  // blocking this one.
  fs::copy_file(staged, beside, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(other("pacchetto non copiato: " + ec.message()));
  // Set before the rename, so the image is never in its final place without the right to execute.
  if (::chmod(beside.c_str(), 0755) != 0) return std::unexpected(other("pacchetto non reso eseguibile"));
  // The rename replaces the name in one step: whoever opens the path gets the old image or the new
  // one, never a partial file. The running process keeps the old file it has open.
  fs::rename(beside, target, ec);
  if (ec) {
    fs::remove(beside, ec);
    return std::unexpected(other("pacchetto non installato: " + ec.message()));
  }
  // By now the swap is done. If the start fails, the error is reported but the new image stays,
  // and the next launch from that path runs it.
  if (auto started = spawn_detached({target.string()}); !started) {
    return std::unexpected(other("nuova versione non avviata: " + started.error()));
  }
  return {};
}

// Logs the technical text in each case, then picks the message by kind. The host name is used only
// for Transport, so callers without an updater may pass an empty one with other kinds.
app::AppError updater_error_text(const UpdaterError& error, std::string_view service_host) {
  logger("kavro::commands::update")->warn("updater: {}", error.text);
  switch (error.kind) {
    case UpdaterErrorKind::Signature:
      return app::AppError(
          "update", "il file scaricato non ha una firma valida di Kavro per questa versione: aggiornamento annullato");
    case UpdaterErrorKind::Transport:
      return app::AppError("update", "impossibile raggiungere " + std::string(service_host) +
                                         ": controlla la connessione e riprova");
    case UpdaterErrorKind::Other:
      break;
  }
  return app::AppError("update", "aggiornamento non riuscito: " + error.text);
}

}  // namespace kavro::shell::update
