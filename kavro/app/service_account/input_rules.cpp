/*
 * Checks and tidies what the user types for the account, and keeps this PC's name both in the
 * settings table and in memory. Text rules that concern characters walk the UTF-8 with
 * next_code_point. The device name passes through normalize_device_name before it is stored and
 * again when it is loaded. ctx.device_name is shared between threads under device_name_mutex.
 * nfc_secret stands apart and uses ICU.
 */
#include "kavro/app/service_account/input_rules.hpp"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <fmt/format.h>

#include "kavro/app/context.hpp"
#include "kavro/app/platform_texts.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/white_space.hpp"

namespace kavro::app {

namespace {

// Decodes the code point at text[i] (valid UTF-8 assumed; a stray byte is
// taken as itself) and advances i.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length. For "è", bytes C3 A8: C3 >> 5 is 6, so two bytes; C3 & 1F is
  // 3, and (3 << 6) | 28 gives E8.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte, which keeps the loop below from
  // reading past the view.
  if (i + len > text.size()) len = 1;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    next_code_point(text, i);
    ++n;
  }
  return n;
}

std::expected<std::string, AppError> validate_email(std::string_view text) {
  const std::string_view t = core::trim_white_space(text);
  auto refuse = [] { return std::unexpected(AppError::invalid_input(kInvalidEmail)); };
  if (t.empty() || code_point_count(t) > 254) return refuse();
  for (std::size_t i = 0; i < t.size();) {
    const char32_t c = next_code_point(t, i);
    if (is_white(c) || is_control(c)) return refuse();
  }
  // This is the first @; a second one lands in the domain part and is refused there.
  const std::size_t at = t.find('@');
  if (at == std::string_view::npos) return refuse();
  const std::string_view local = t.substr(0, at);
  const std::string_view domain = t.substr(at + 1);
  // size() counts bytes here, unlike the 254 characters above, so an "è" takes two of the 64.
  if (local.empty() || local.size() > 64) return refuse();
  if (domain.empty() || domain.find('@') != std::string_view::npos || domain.find('.') == std::string_view::npos ||
      domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos) {
    return refuse();
  }
  return std::string(t);
}

std::expected<std::string, AppError> validate_email_code(std::string_view text) {
  std::string digits;
  // Spaces and hyphens are dropped wherever they stand, so "123-456" and "12 34 56" both give
  // 123456. Other characters stay and fail one of the two checks below.
  for (char c : text) {
    if (c == ' ' || c == '-') continue;
    digits.push_back(c);
  }
  if (digits.size() != 6) return std::unexpected(AppError::invalid_input(kInvalidEmailCode));
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(AppError::invalid_input(kInvalidEmailCode));
  }
  return digits;
}

std::expected<void, AppError> validate_password(std::string_view password, std::string_view email) {
  const std::size_t n = code_point_count(password);
  if (n < 10) return std::unexpected(AppError::invalid_input("La password deve avere almeno 10 caratteri."));
  if (n > 128) return std::unexpected(AppError::invalid_input("La password può avere al massimo 128 caratteri."));
  if (equal_ascii_ci(core::trim_white_space(password), core::trim_white_space(email))) {
    return std::unexpected(AppError::invalid_input("La password non può essere uguale all'indirizzo email."));
  }
  // The minimum of 10 above guarantees a first character to decode. Whole code points are
  // compared, so ten times "è" is refused too, while nine "a" and one "b" pass.
  std::size_t i = 0;
  const char32_t first = next_code_point(password, i);
  bool repeated = true;
  while (i < password.size()) {
    if (next_code_point(password, i) != first) {
      repeated = false;
      break;
    }
  }
  if (repeated) {
    return std::unexpected(AppError::invalid_input(
        "Scegli una password meno prevedibile: non usare un solo carattere ripetuto."));
  }
  return {};
}

std::expected<std::string, AppError> normalize_device_name(std::string_view text) {
  std::string out;
  bool pending_space = false;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    if (is_white(c) || is_control(c)) {
      // A run of blanks is only remembered, and only once some text has been written. Its single
      // space is added when the next visible character comes, which drops blanks at both ends: "
      // PC   casa " becomes "PC casa", seven characters.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      ++count;
      pending_space = false;
    }
    out.append(text.substr(start, i - start));
    ++count;
  }
  // The count includes the single spaces kept between words; text made of blanks alone counts 0
  // and is refused.
  if (count < 1 || count > 60) return std::unexpected(AppError::invalid_input(kInvalidDeviceName));
  return out;
}

std::expected<std::string, AppError> parse_handle(std::string_view text, std::string_view prefix) {
  const std::string_view t = core::trim_white_space(text);
  auto refuse = [] { return std::unexpected(AppError::invalid_input(kInvalidHandle)); };
  // Seventeen is the underscore plus 16 hex digits, so a "pc" handle has 19 characters. The size
  // test must stay first, since it makes the index in the last test valid.
  if (t.size() != prefix.size() + 17 || !t.starts_with(prefix) || t[prefix.size()] != '_') return refuse();
  for (char c : t.substr(prefix.size() + 1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return refuse();
  }
  return std::string(t);
}

bool same_handle(std::string_view a, std::string_view b) { return equal_ascii_ci(a, b); }

std::string mask_email(std::string_view text) {
  const std::string_view t = core::trim_white_space(text);
  const std::size_t at = t.find('@');
  if (at == std::string_view::npos) return "•••";
  std::string out;
  // "anna" before the @ becomes "a•••@" with the domain left whole; nothing before the @ gives
  // "••••@".
  if (at == 0) {
    out = "•";
  } else {
    std::size_t i = 0;
    next_code_point(t, i);
    out.assign(t.substr(0, i));
  }
  out += "•••@";
  out.append(t.substr(at + 1));
  return out;
}

std::expected<security::SecretString, AppError> nfc_secret(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return std::unexpected(AppError::internal("normalizzazione Unicode non disponibile"));
  // UTF-16 buffers of our own, wiped before they go.
  security::SecretBytes utf16((text.size() + 1) * sizeof(UChar));
  // Sized for the worst case: UTF-16 needs no more units than the UTF-8 text has bytes, and
  // composition to NFC can at most triple them. The extra units leave room for a terminator.
  security::SecretBytes normal((text.size() * 3 + 4) * sizeof(UChar));
  auto* src = reinterpret_cast<UChar*>(utf16.data());
  auto* dst = reinterpret_cast<UChar*>(normal.data());
  int32_t src_len = 0;
  u_strFromUTF8(src, static_cast<int32_t>(utf16.size() / sizeof(UChar)), &src_len, text.data(),
                static_cast<int32_t>(text.size()), &status);
  // Malformed UTF-8 fails here and is reported as invalid input, not as an internal error.
  if (U_FAILURE(status)) return std::unexpected(AppError::invalid_input("testo non valido"));
  const int32_t dst_len =
      unorm2_normalize(nfc, src, src_len, dst, static_cast<int32_t>(normal.size() / sizeof(UChar)), &status);
  if (U_FAILURE(status)) return std::unexpected(AppError::internal("normalizzazione Unicode non riuscita"));
  security::SecretString out;
  // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair takes four for its two
  // units.
  security::SecretBytes utf8(static_cast<std::size_t>(dst_len) * 3 + 1);
  int32_t out_len = 0;
  u_strToUTF8(reinterpret_cast<char*>(utf8.data()), static_cast<int32_t>(utf8.size()), &out_len, dst, dst_len,
              &status);
  if (U_FAILURE(status)) return std::unexpected(AppError::internal("normalizzazione Unicode non riuscita"));
  out.append(std::string_view(reinterpret_cast<const char*>(utf8.data()), static_cast<std::size_t>(out_len)));
  return out;
}

std::string load_device_name(db::Pool& pool) {
  const std::string fallback(platform::text(platform::kDefaultDeviceName));
  auto stored = pool.with_reader([](db::Connection& c) {
    return c.query_optional("SELECT value FROM settings WHERE key = ?1",
                            [](const db::Statement& s) { return s.col_text(0); }, std::string(kDeviceNameKey));
  });
  // A failed read and a missing row end in the same fallback, as do bad JSON and a name outside
  // the rule below, so the caller gets a name and no error.
  if (!stored || !*stored) return fallback;
  auto doc = core::json::parse(**stored);
  if (!doc || !doc->is_string()) return fallback;
  auto name = normalize_device_name(*doc->as_string());
  return name ? *name : fallback;
}

std::string current_device_name(const AppContext& ctx) {
  std::shared_lock lock(ctx.device_name_mutex);
  return ctx.device_name;
}

std::expected<void, AppError> set_device_name(AppContext& ctx, std::string_view name) {
  auto normal = normalize_device_name(name);
  if (!normal) return std::unexpected(normal.error());
  std::string value;
  // The value is stored as a JSON string, quotes included, because load_device_name parses it as
  // JSON.
  core::json::write_string(value, *normal);
  auto stored = ctx.with_writer([&](db::Connection& c) {
    return c.execute(
        "INSERT INTO settings(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        std::string(kDeviceNameKey), value);
  });
  if (!stored) return std::unexpected(AppError::from_db(stored.error()));
  // The name in memory changes only after the database took it, so a failed write leaves the old
  // name in use. The lock covers just the assignment, and readers do not wait for the write.
  std::unique_lock lock(ctx.device_name_mutex);
  ctx.device_name = std::move(*normal);
  return {};
}

}  // namespace kavro::app
