// export_history, reveal_export and report_render_done: this run's export
// log and the print jobs' completion signal. None needs the context.
#include <optional>
#include <string>

#if KAVRO_HAVE_GIO
#include <gio/gio.h>
#endif

#include "kavro/app/error.hpp"
#include "kavro/args/values.hpp"
#include "shell/call.hpp"
#include "shell/commands/sync_support.hpp"
#include "shell/dispatcher.hpp"
#include "shell/export_log.hpp"
#include "shell/logging.hpp"
#include "shell/shared_state.hpp"

namespace kavro::shell::commands {
namespace {

namespace fs = std::filesystem;

Outcome export_history(Call& call) { return Outcome::value(export_results_json(list_exported_files(call.export_log()))); }

#if KAVRO_HAVE_GIO
// Asks the desktop's file manager to show the file selected; false when no
// file manager answers on the session bus (or there is no session bus).
bool show_in_file_manager(const std::string& path) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus == nullptr) {
    g_clear_error(&err);
    return false;
  }
  bool shown = false;
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.FileManager1"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, &err);
  gboolean has = FALSE;
  if (owner != nullptr) {
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
  }
  g_clear_error(&err);
  if (has) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (uri != nullptr) {
      GVariantBuilder items;
      g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&items, "s", uri);
      // Not awaited: the file manager's own outcome is not ours to report.
      g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_free(uri);
      shown = true;
    }
    g_clear_error(&err);
  }
  g_object_unref(bus);
  return shown;
}
#else
bool show_in_file_manager(const std::string&) { return false; }
#endif

Outcome reveal_export(Call& call) {
  KAVRO_TRY_ARG(auto path, call.arg(0, args::read_text));
  auto file = check_exported_file(call.export_log(), path);
  if (!file) return Outcome::error(file.error());
  if (show_in_file_manager(fs::absolute(fs::path(*file)).string())) return Outcome::null();
  // No file manager on the bus: open the folder that holds the file.
  const auto folder = fs::absolute(fs::path(*file)).parent_path();
  if (auto started = sync_commands::launch({"xdg-open", folder.string()}); !started) {
    return Outcome::error(app::AppError(app::code::kIo, "impossibile aprire la cartella: " + started.error()));
  }
  return Outcome::null();
}

// The first `n` code points of a UTF-8 text.
std::string first_code_points(const std::string& text, std::size_t n) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c >> 5 == 0x6 ? 2 : c >> 4 == 0xE ? 3 : c >> 3 == 0x1E ? 4 : 1;
    i = std::min(text.size(), i + len);
    ++count;
  }
  return text.substr(0, i);
}

Outcome report_render_done(Call& call) {
  KAVRO_TRY_ARG(auto job, call.arg(0, args::read_u64));
  KAVRO_TRY_ARG(auto error, call.opt(1, args::read_text));
  logger("kavro::commands::reports")->info("print page finished rendering job={} ok={}", job, !error.has_value());
  std::function<void(std::optional<std::string>)> signal;
  {
    auto& jobs = call.print_jobs();
    std::lock_guard lock(jobs.mutex);
    if (auto it = jobs.jobs.find(job); it != jobs.jobs.end() && it->second.signal) {
      signal = std::move(it->second.signal);
      it->second.signal = nullptr;
    }
  }
  if (signal) signal(error ? std::optional<std::string>(first_code_points(*error, 300)) : std::nullopt);
  return Outcome::null();
}

}  // namespace

KAVRO_SHELL_SYNC(export_history, export_history);
KAVRO_SHELL_SYNC(reveal_export, reveal_export);
KAVRO_SHELL_SYNC(report_render_done, report_render_done);

}  // namespace kavro::shell::commands
