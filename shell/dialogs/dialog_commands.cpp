// pick_save_path, pick_file, pick_folder. They need no context (they work
// while the data folder failed to open); the dialog blocks its thread, so it
// runs on the blocking pool, and a job that fails answers internal with the
// run time's bare text.
#include "shell/dialogs/dialog_commands.hpp"

#include <tuple>

#include "kavro/args/values.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/utf8.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"

namespace kavro::shell::dialogs {

namespace {
// Ranges are spelled out so that the locale plays no part and bytes above 0x7F are refused: both
// bytes of "è" (C3 A8) fail.
bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool all_ascii_alnum(std::string_view s) {
  for (char c : s) {
    if (!ascii_alnum(c)) return false;
  }
  return true;
}
constexpr std::size_t kMaxPickExtension = 8;

// The length of the valid UTF-8 sequence at the start of s, 0 when none.
std::size_t utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unconditionally, so s must not be empty; chosen_path_json calls this only
  // while bytes are left.
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  char32_t cp = 0;
  // Starts at C2 because C0 and C1 could only begin overlong two-byte forms. That is why the range
  // check at the end has no case for n == 2.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to b(n - 1): a lone C3 at the end of the text stops
  // here.
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For C3 A8, cp starts at 3 and becomes (3 << 6) | 0x28
    // = 0xE8, "è"; ED A0 80 adds up to 0xD800, a surrogate, and is refused below.
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not text.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}
}  // namespace

bool save_extension_ok(std::string_view extension) { return all_ascii_alnum(extension); }

std::vector<std::string> kept_extensions(const std::vector<std::string>& extensions) {
  std::vector<std::string> out;
  for (const auto& e : extensions) {
    if (e.size() <= kMaxPickExtension && all_ascii_alnum(e)) out.push_back(e);
  }
  return out;
}

DialogRequest save_request(std::string title, std::string_view default_name, std::string_view extension) {
  DialogRequest r;
  r.kind = DialogKind::Save;
  r.title = std::move(title);
  r.proposed_name = args::sanitize_file_name(default_name);
  std::string upper(extension);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Only the label is upper-cased; the extension keeps the caller's case. Nothing is checked here:
  // pick_save_path runs save_extension_ok first.
  r.filters.push_back(FileFilter{std::move(upper), {std::string(extension)}});
  return r;
}

DialogRequest file_request(std::string title, const std::vector<std::string>& extensions) {
  DialogRequest r;
  r.kind = DialogKind::File;
  r.title = std::move(title);
  auto kept = kept_extensions(extensions);
  // With nothing kept, no filter is added at all, since a "File" filter without extensions would
  // reach zenity as a label with no pattern.
  if (!kept.empty()) r.filters.push_back(FileFilter{"File", std::move(kept)});
  return r;
}

DialogRequest folder_request(std::string title) {
  DialogRequest r;
  r.kind = DialogKind::Folder;
  r.title = std::move(title);
  return r;
}

std::string chosen_path_json(const std::optional<std::string>& path) {
  if (!path) return "null";
  std::string text;
  text.reserve(path->size());
  std::string_view rest = *path;
  while (!rest.empty()) {
    // A bad byte is replaced alone and the scan resumes at the very next one, so a broken sequence
    // can give several U+FFFD and valid text after it is kept. At least one byte goes each round,
    // which ends the loop.
    std::size_t n = utf8_sequence(rest);
    if (n == 0) {
      core::append_utf8(text, U'\uFFFD');
      n = 1;
    } else {
      text.append(rest.substr(0, n));
    }
    rest.remove_prefix(n);
  }
  std::string out;
  core::json::write_string(out, text);
  return out;
}

namespace {

using commands::arg;

// The dialog's answer as the command's: a failure of the facility is an
// AppError ("unsupported" when no dialog can be shown), never a cancel.
std::expected<std::optional<std::string>, app::AppError> ask(ShellHost& host, const DialogRequest& request) {
  // The answer has two layers: the outer one says whether the dialog worked, the inner one whether
  // a path was chosen. They must be tested in this order.
  auto answer = host.show_dialog(request);
  if (!answer) {
    if (answer.error().unsupported) {
      return std::unexpected(app::AppError::from_coded("unsupported", answer.error().message).with_remediation(kNoDialogFix));
    }
    return std::unexpected(app::AppError::internal(answer.error().message));
  }
  if (!*answer) return std::optional<std::string>{};
  // These are the path's own bytes, which on Linux need not be UTF-8; chosen_path_json repairs
  // them when the reply is printed.
  return std::optional<std::string>((*answer)->string());
}

void pick_save_path(Call& call) {
  // The job captures the host pointer and not the call, so the host has to stay alive until the
  // dialog is answered.
  ShellHost* host = &call.host();
  commands::run_stateless_command(
      call, std::tuple{arg(0, args::read_text), arg(1, args::read_text), arg(2, args::read_text)},
      [host](std::string title, std::string default_name,
             std::string extension) -> std::expected<std::optional<std::string>, app::AppError> {
        // Checked before ask, so a bad extension is an invalid_input error and no dialog opens.
        if (!save_extension_ok(extension)) return std::unexpected(app::AppError::invalid_input("estensione non valida"));
        return ask(*host, save_request(std::move(title), default_name, extension));
      },
      chosen_path_json);
}

void pick_file(Call& call) {
  ShellHost* host = &call.host();
  commands::run_stateless_command(
      call,
      std::tuple{arg(0, args::read_text),
                 arg(1, [](const core::json::Value& v) { return args::read_list(v, args::read_text); })},
      [host](std::string title, std::vector<std::string> extensions) {
        // Unlike pick_save_path, unfit extensions are no error here: file_request drops them and
        // the dialog still opens.
        return ask(*host, file_request(std::move(title), extensions));
      },
      chosen_path_json);
}

void pick_folder(Call& call) {
  ShellHost* host = &call.host();
  commands::run_stateless_command(
      call, std::tuple{arg(0, args::read_text)},
      [host](std::string title) { return ask(*host, folder_request(std::move(title))); }, chosen_path_json);
}

KAVRO_SHELL_ASYNC(pick_save_path, pick_save_path);
KAVRO_SHELL_ASYNC(pick_file, pick_file);
KAVRO_SHELL_ASYNC(pick_folder, pick_folder);

}  // namespace
}  // namespace kavro::shell::dialogs
