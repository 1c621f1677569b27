/*
 * Runs the main window: a GTK window holding one WebKit view that may only show pages of the local
 * server. The expected order is open, show_window, then run on the same thread; load_page may come
 * before or after the view exists, and load_wanted joins the two. Calls from other threads that
 * touch widgets are queued through on_gtk, and show_dialog blocks its caller until the GTK thread
 * answers. Every way out passes through end_loop, which saves waiting state, answers open dialogs,
 * destroys the window and stops the loop.
 */
#include "shell/gtk_host.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <future>
#include <list>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "shell/browser_host.hpp"
#include "shell/dialogs/dialogs.hpp"
#include "shell/generated/icon.hpp"
#include "shell/generated/version.hpp"
#include "shell/logging.hpp"
#include "shell/shared_state.hpp"
#include "shell/window/window_state.hpp"

namespace kavro::shell {
namespace fs = std::filesystem;

namespace {

// How long after the last move or resize the state is written.
constexpr guint kStateDelayMs = 500;
// How often a closed window looks whether the print jobs are done.
constexpr guint kPrintPollMs = 200;

std::shared_ptr<spdlog::logger> shell_log() { return logger("kavro::shell::window"); }

// ---- GLib, GTK and WebKit messages into the log

spdlog::level::level_enum glib_level(GLogLevelFlags level) {
  // The value may carry extra bits, such as the fatal flag beside G_LOG_LEVEL_ERROR, so bits are
  // tested instead of comparing for equality, the most severe first.
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return spdlog::level::err;
  if ((level & G_LOG_LEVEL_WARNING) != 0) return spdlog::level::warn;
  if ((level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return spdlog::level::info;
  return spdlog::level::debug;
}

GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    std::string_view key = fields[i].key;
    if (fields[i].value == nullptr) continue;
    // Called only for the two keys below, because other fields may hold something that is not
    // text. A negative length marks a string ended by a zero byte; otherwise the length counts and
    // no zero byte is needed.
    auto text = [&] {
      const char* v = static_cast<const char*>(fields[i].value);
      return fields[i].length < 0 ? std::string_view(v) : std::string_view(v, static_cast<std::size_t>(fields[i].length));
    };
    if (key == "GLIB_DOMAIN") domain = text();
    if (key == "MESSAGE") message = text();
  }
  // The web view's own messages apart from those of the window toolkit.
  static const auto webkit = logger("webkit");
  static const auto gtk = logger("gtk");
  const bool is_webkit = domain.starts_with("WebKit") || domain.starts_with("JavaScriptCore");
  auto& log = is_webkit ? webkit : gtk;
  if (domain.empty()) {
    log->log(glib_level(level), "{}", message);
  } else {
    log->log(glib_level(level), "{} domain={}", message, log_quote(domain));
  }
  return G_LOG_WRITER_HANDLED;
}

// Runs fn on the GTK thread (queued when called from another one).
template <class Fn>
void on_gtk(Fn fn) {
  // The copy lives on the heap because a queued job outlives this call; GLib's destroy callback
  // deletes it after it has run or when its source is dropped. On the GTK thread itself fn has
  // finished by the time on_gtk returns.
  auto* job = new Fn(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        // Any other result would make GLib run the job again.
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Fn*>(data); });
}

// A list of what may stay: an action not named here, such as reload or opening a link, counts as
// not editing and on_context_menu removes it.
bool editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
      return true;
    default:
      return false;
  }
}

// One dialog request on its way between the asking thread and the GTK thread. Both the chooser's
// response and settle_dialogs may try to answer it; a second set_value would throw, so done lets
// only the first through.
struct PendingDialog {
  std::promise<DialogAnswer> answer;
  std::atomic<bool> done{false};
  void settle(DialogAnswer a) {
    if (!done.exchange(true)) answer.set_value(std::move(a));
  }
};

}  // namespace

struct GtkHost::Impl {
  BrowserHost& base;
  PrintJobs& jobs;
  WindowOptions options;
  std::unique_ptr<dialogs::DialogFacility> script_dialogs;

  // GTK thread only.
  GtkWidget* window = nullptr;
  // Owned by the window that contains it, so end_loop clears both pointers together.
  WebKitWebView* view = nullptr;
  // A reference of our own, given back in the destructor.
  WebKitWebContext* context = nullptr;
  bool positions_known = true;
  window::WindowState state;
  // The pending write_state timer, or 0 when none is running.
  guint state_timer = 0;
  bool closing = false;
  bool quitting = false;
  bool loop_running = false;
  bool quit_before_run = false;
  // Never set back: the page gets one automatic reload in the whole run.
  bool reloaded_after_crash = false;
  bool load_wanted = false;  // the server accepts; the page loads once the view exists
  std::string origin;  // http://127.0.0.1:<port>/

  std::mutex pending_mutex;
  std::list<std::shared_ptr<PendingDialog>> pending;
  // Set under pending_mutex, so show_dialog cannot add a request after settle_dialogs has emptied
  // the list.
  std::atomic<bool> gone{false};

  Impl(BrowserHost& b, PrintJobs& j, WindowOptions o) : base(b), jobs(j), options(std::move(o)) {}

  // ---- window state

  void remember_geometry() {
    if (window == nullptr) return;
    GdkWindow* gw = gtk_widget_get_window(window);
    // The GDK window is missing until the widget is realised; the flags then count as empty.
    const GdkWindowState flags = gw != nullptr ? gdk_window_get_state(gw) : GdkWindowState{};
    state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    state.visible = gtk_widget_get_visible(window) != 0;
    state.decorated = gtk_window_get_decorated(GTK_WINDOW(window)) != 0;
    // Size and position are taken only from the normal window. If one of 1200 by 800 is maximised,
    // state keeps 1200 by 800 and sets maximized, so the size to return to is not lost.
    if (!state.maximized && !state.fullscreen && (flags & GDK_WINDOW_STATE_ICONIFIED) == 0) {
      int w = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(window), &w, &h);
      if (w > 0 && h > 0) {
        state.width = w;
        state.height = h;
      }
      if (positions_known) {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        state.x = x;
        state.y = y;
      }
    }
  }

  void write_state() {
    // The write happens now, so a timer still waiting would only save the same state once more.
    if (state_timer != 0) {
      g_source_remove(state_timer);
      state_timer = 0;
    }
    if (auto r = window::save_state(options.data_dir, state); !r) {
      shell_log()->warn("window state not saved: {}", r.error());
    }
  }

  void schedule_state() {
    // The geometry is read at every event, but each event restarts the delay: moves at 0, 300 and
    // 600 ms give one write at 1100 ms.
    remember_geometry();
    if (state_timer != 0) g_source_remove(state_timer);
    state_timer = g_timeout_add(
        kStateDelayMs,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          // Cleared first because this source is the one running: write_state would otherwise
          // remove it, and GLib takes it away anyway through the return value.
          self->state_timer = 0;
          self->write_state();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  std::vector<window::Rect> work_areas() const {
    std::vector<window::Rect> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r{};
      gdk_monitor_get_workarea(m, &r);
      window::Rect rect{r.x, r.y, r.width, r.height};
      // The primary monitor goes to the front: of A, B and C with B primary, the result is B, A,
      // C. When GDK names no primary, its own order stays.
      if (m == primary) {
        out.insert(out.begin(), rect);
      } else {
        out.push_back(rect);
      }
    }
    return out;
  }

  // ---- page

  void create_view();

  void load_fresh() {
    // A new address is asked for at each load, also after a crash, rather than loading the view's
    // old one again. Without an address or a view nothing is loaded.
    auto url = base.mint_url(kMainLabel);
    if (!url || view == nullptr) return;
    webkit_web_view_load_uri(view, url->c_str());
  }

  // Before load_page has set origin nothing is inside; without that test an empty prefix would
  // match every address. The slash at the end of origin matters too: it keeps port 80 from
  // matching port 8080.
  bool inside(std::string_view uri) const { return !origin.empty() && uri.starts_with(origin); }

  // ---- lifetime

  bool print_jobs_open() {
    std::lock_guard lock(jobs.mutex);
    return !jobs.jobs.empty();
  }

  void end_loop() {
    // Several paths can lead here, such as a close, quit and the print timer; only the first does
    // the work.
    if (quitting) return;
    quitting = true;
    // A running timer means a change not yet on disk. Its geometry was already read in
    // schedule_state, so it can be written without asking the window again.
    if (state_timer != 0) write_state();
    settle_dialogs();
    if (window != nullptr) {
      // The pointers are cleared before the destroy, since signals sent during it may reach
      // handlers such as on_configure, and remember_geometry then sees that there is no window.
      GtkWidget* w = window;
      window = nullptr;
      view = nullptr;
      gtk_widget_destroy(w);
    }
    // gtk_main_quit needs a running loop. When the end comes earlier, the flag makes run return at
    // once instead of entering a loop that nobody would stop.
    if (loop_running) {
      gtk_main_quit();
    } else {
      quit_before_run = true;
    }
  }

  void close_requested() {
    if (closing) return;
    closing = true;
    // Read before the window is hidden below, or visible would be saved as false.
    remember_geometry();
    write_state();
    if (!print_jobs_open()) {
      shell_log()->info("window closed: stopping");
      base.exit(0);
      end_loop();
      return;
    }
    // A report is being printed: the file is finished before the end.
    shell_log()->info("window closed: waiting for the print job to finish");
    gtk_widget_hide(window);
    // The loop goes on with the window hidden, and the timer looks every 200 ms whether the jobs
    // have gone. If something else has ended the loop meanwhile, quitting stops the timer without
    // a second exit.
    g_timeout_add(
        kPrintPollMs,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          if (self->quitting) return G_SOURCE_REMOVE;
          if (self->print_jobs_open()) return G_SOURCE_CONTINUE;
          shell_log()->info("print job finished: stopping");
          self->base.exit(0);
          self->end_loop();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void settle_dialogs() {
    // Releases every thread blocked in show_dialog. Setting gone and emptying the list under one
    // lock means a request is either in the list and answered here, or sees gone and is refused. A
    // second call, from the destructor after end_loop, finds nothing left to answer.
    std::lock_guard lock(pending_mutex);
    gone = true;
    for (auto& p : pending) p->settle(std::unexpected(DialogFailure{true, std::string(kNoDialog)}));
    pending.clear();
  }

  // ---- dialogs (GTK thread)

  void start_dialog(const DialogRequest& request, std::shared_ptr<PendingDialog> pending_dialog) {
    // A request can be queued before end_loop and run after it; opening a chooser then would serve
    // nobody. If settle_dialogs has already answered it, this settle does nothing.
    if (quitting) {
      pending_dialog->settle(std::unexpected(DialogFailure{true, std::string(kNoDialog)}));
      return;
    }
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (request.kind == DialogKind::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    if (request.kind == DialogKind::Folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), window != nullptr ? GTK_WINDOW(window) : nullptr,
        action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    if (request.kind == DialogKind::Save) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (!request.proposed_name.empty()) gtk_file_chooser_set_current_name(fc, request.proposed_name.c_str());
    }
    if (request.start_folder) gtk_file_chooser_set_current_folder(fc, request.start_folder->c_str());
    // Filters pick files by name pattern, so they are left out when a folder is chosen.
    if (request.kind != DialogKind::Folder) {
      for (const FileFilter& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) {
          // GTK matches patterns with regard to case, hence a glob that accepts the extension in
          // either case.
          gtk_file_filter_add_pattern(filter, dialogs::any_case_glob(ext).c_str());
        }
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
    struct Call {
      Impl* self;
      std::shared_ptr<PendingDialog> pending;
    };
    // Kept alive past this function, since the answer comes later; the closure's destroy callback
    // deletes it together with the signal connection.
    auto* call = new Call{this, pending_dialog};
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* c = static_cast<Call*>(data);
          // Stays empty when the user cancels, so a cancelled dialog is an answer holding no path,
          // not a DialogFailure.
          std::optional<fs::path> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              chosen = dialogs::local_choice(name);
              g_free(name);
            }
          }
          // Settled before it leaves the list: at each moment the request is either answered or
          // still within reach of settle_dialogs. If that call came first, this settle and the
          // removal both do nothing.
          c->pending->settle(chosen);
          {
            std::lock_guard lock(c->self->pending_mutex);
            c->self->pending.remove(c->pending);
          }
          // Gives back the reference from gtk_file_chooser_native_new; no parent owns a native
          // chooser, so without this each dialog would leak along with its Call.
          g_object_unref(d);
        }),
        call, [](gpointer data, GClosure*) { delete static_cast<Call*>(data); }, GConnectFlags{});
    // Returns at once: the page and the window keep being served while the chooser is open.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

// ---- signal handlers (GTK thread)

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkHost::Impl*>(data)->close_requested();
  return TRUE;  // the window goes when the program ends, not before
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkHost::Impl*>(data);
  // Once closing is set the state has been written, and the events caused by hiding the window
  // must not replace it.
  if (!self->closing) self->schedule_state();
  return FALSE;
}

gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkHost::Impl*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Applies to every navigation the view asks about, including the first one from load_fresh,
      // so origin must be set before a load starts.
      if (uri != nullptr && self->inside(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        // The address may carry a code: only its scheme is logged.
        std::string_view u = uri != nullptr ? uri : "";
        // For an address beginning with "file:" the log gets "file"; a missing address gives an
        // empty scheme.
        shell_log()->warn("navigation refused scheme={}", log_quote(u.substr(0, u.find(':'))));
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      shell_log()->warn("new window refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      // FALSE leaves the remaining decisions, such as those on responses, to WebKit's default.
      return FALSE;
  }
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  shell_log()->info("permission request denied");
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // The items are collected first and removed afterwards, because removing one during the walk
  // would free the list node the loop stands on.
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_is_separator(item) == 0 &&
        !editing_action(webkit_context_menu_item_get_stock_action(item))) {
      drop.push_back(item);
    }
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  // Separators left at the ends or side by side go too.
  bool last_separator = true;
  std::vector<WebKitContextMenuItem*> extra;
  WebKitContextMenuItem* trailing = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    const bool sep = webkit_context_menu_item_is_separator(item) != 0;
    if (sep && last_separator) extra.push_back(item);
    trailing = sep && !last_separator ? item : nullptr;
    last_separator = sep;
  }
  if (trailing != nullptr) extra.push_back(trailing);
  for (auto* item : extra) webkit_context_menu_remove(menu, item);
  // TRUE keeps WebKit from showing the menu, which would be an empty box when nothing is left in
  // it.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<GtkHost::Impl*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                       : "ended";
  // A page that brings its process down at every load would otherwise reload forever.
  if (self->reloaded_after_crash || self->quitting) {
    shell_log()->error("web process ended again reason={}: page not reloaded", why);
    return;
  }
  self->reloaded_after_crash = true;
  shell_log()->warn("web process ended reason={}: reloading the page", why);
  self->load_fresh();
}

// Without a view returned WebKit opens no new window, whatever the page's script asks for.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The driver gets the view already in the window instead of a second one. WebKit accepts it only
// because create_view made it with is-controlled-by-automation.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkHost::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kavro");
  webkit_application_info_set_version(info, 1, 4, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
  shell_log()->info("automation session started");
}

}  // namespace

// ---- GtkHost

std::expected<void, std::string> display_available() {
  // A variable that is set but empty counts as missing. One of the two is enough, and testing them
  // first gives a plain error before GTK is touched.
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((x == nullptr || *x == '\0') && (w == nullptr || *w == '\0')) return std::unexpected("no display");
  return {};
}

std::expected<std::unique_ptr<GtkHost>, std::string> GtkHost::open(BrowserHost& base, PrintJobs& jobs,
                                                                   WindowOptions options) {
  if (auto d = display_available(); !d) return std::unexpected(d.error());
  // GLib allows the writer function to be set once per process, so another open must not set it
  // again. It comes before gtk_init_check so that messages from GTK's start reach the log too.
  static std::once_flag writer_once;
  std::call_once(writer_once, [] { g_log_set_writer_func(glib_writer, nullptr, nullptr); });
  // Both names are set before GTK starts, because the desktop uses them to tell which program a
  // window belongs to.
  g_set_prgname("kavro");
  gdk_set_program_class("Kavro");
  shell_log()->debug("starting GTK");
  // Unlike gtk_init, this form reports a failure instead of ending the process.
  if (gtk_init_check(nullptr, nullptr) == 0) return std::unexpected("GTK could not open the display");
  // GTK takes the user's locale for the whole process; numbers the program
  // writes (workbooks, JSON) are read back in the C form, whatever the
  // language: a decimal comma would corrupt them.
  std::setlocale(LC_NUMERIC, "C");
  shell_log()->debug("GTK started");
  // Held for the whole run, so other threads' invokes are always queued
  // here rather than run where they were called.
  if (g_main_context_acquire(nullptr) == 0) return std::unexpected("GTK's main context is taken");
  // From here the host owns the hold on the main context and its destructor releases it, so it
  // must be destroyed on the thread that opened it.
  return std::unique_ptr<GtkHost>(new GtkHost(std::make_unique<Impl>(base, jobs, std::move(options))));
}

GtkHost::GtkHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkHost::~GtkHost() {
  // Covers a host that goes without end_loop having run: threads still waiting for a dialog are
  // answered before Impl is gone.
  impl_->settle_dialogs();
  if (impl_->context != nullptr) g_object_unref(impl_->context);
  g_main_context_release(nullptr);
}

namespace {

// The icon at the sizes window managers and task bars ask for, drawn from
// the program's own SVG. Without GDK's SVG loader the window keeps GTK's
// default icon; that is logged, never fatal.
void set_window_icon(GtkWindow* win) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", &error);
  GdkPixbuf* full = nullptr;
  if (loader != nullptr) {
    gdk_pixbuf_loader_set_size(loader, 256, 256);
    const auto* bytes = reinterpret_cast<const guchar*>(window::kIconSvg.data());
    if (gdk_pixbuf_loader_write(loader, bytes, window::kIconSvg.size(), &error) != 0 &&
        gdk_pixbuf_loader_close(loader, &error) != 0) {
      full = gdk_pixbuf_loader_get_pixbuf(loader);
      // The loader owns the picture it returns, so a reference is taken before the loader is
      // released.
      if (full != nullptr) g_object_ref(full);
    } else {
      // A loader has to be closed before its last reference goes, also after a failed write. No
      // error is asked for, since error already holds the first failure.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (full == nullptr) {
    shell_log()->warn("window icon not drawn: {}", error != nullptr ? error->message : "no image");
    if (error != nullptr) g_error_free(error);
    return;
  }
  GList* icons = nullptr;
  for (const int size : {16, 32, 48, 64, 128}) {
    icons = g_list_append(icons, gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR));
  }
  // The list takes over the reference to full, so freeing it below releases the five scaled
  // pictures and the original; GTK keeps references of its own.
  icons = g_list_append(icons, full);
  gtk_window_set_icon_list(win, icons);
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

void GtkHost::show_window() {
  Impl& s = *impl_;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings != nullptr) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(s.window);
  gtk_window_set_title(win, std::string(window::kMainTitle).c_str());
  set_window_icon(win);
  gtk_window_set_resizable(win, TRUE);
  GdkGeometry hints{};
  hints.min_width = window::kMinWidth;
  hints.min_height = window::kMinHeight;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  // The six digits are padded with zeros: 0x0a0b0c gives "0a0b0c", while without padding the five
  // digits "a0b0c" would be no valid colour.
  const std::string rule = fmt::format("window {{ background-color: #{:06x}; }}", window::kBackgroundRgb);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(s.window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

#ifdef GDK_WINDOWING_WAYLAND
  // A Wayland client neither learns nor chooses where its window stands, so positions are neither
  // restored here nor recorded in remember_geometry. This has to be settled before place is
  // called.
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) s.positions_known = false;
#endif
  const window::Placement p = window::place(window::load_state(s.options.data_dir), s.work_areas(), s.positions_known);
  gtk_window_set_default_size(win, p.width, p.height);
  // A position is used only when both coordinates are present.
  if (p.x && p.y) {
    gtk_window_move(win, *p.x, *p.y);
  } else {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_decorated(win, p.decorated ? TRUE : FALSE);
  if (p.maximized) gtk_window_maximize(win);
  if (p.fullscreen) gtk_window_fullscreen(win);
  // The state starts from the placement because a window that opens maximised and is closed that
  // way never reports a normal size; the one known so far is then saved again.
  s.state.width = p.width;
  s.state.height = p.height;
  s.state.x = p.x;
  s.state.y = p.y;

  g_signal_connect(s.window, "delete-event", G_CALLBACK(on_delete), &s);
  g_signal_connect(s.window, "configure-event", G_CALLBACK(on_configure), &s);
  // Maximising, iconifying and full screen arrive as this event, and the same handler records
  // them.
  g_signal_connect(s.window, "window-state-event", G_CALLBACK(on_configure), &s);
  // The window goes on screen at once in its background colour (the
  // request is sent before anything else runs); the web view, whose set-up
  // takes a while, joins it right after.
  gtk_widget_show(s.window);
  gdk_display_flush(gdk_display_get_default());
  // The idle source runs once the loop turns, after waiting events and work of default priority. A
  // job queued by load_page can therefore come first, which is why create_view looks at
  // load_wanted.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer d) -> gboolean {
        static_cast<Impl*>(d)->create_view();
        return G_SOURCE_REMOVE;
      },
      &s, nullptr);
  shell_log()->info("window shown width={} height={}", p.width, p.height);
}

void GtkHost::Impl::create_view() {
  // Between the request and this call end_loop may have taken the window away; a second call must
  // not build another view.
  if (view != nullptr || window == nullptr || quitting) return;
  const fs::path web_dir = options.data_dir / "webview";
  std::error_code ec;
  // A failure stays in ec and does not stop the view from being made. The chmod after it limits
  // the directory to its owner whatever the umask was.
  fs::create_directories(web_dir / "cache", ec);
  ::chmod(web_dir.c_str(), 0700);
  const std::string data_path = (web_dir / "data").string();
  const std::string cache_path = (web_dir / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_path.c_str(),
                                                                   "base-cache-directory", cache_path.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitSettings* web = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web, kDebugBuild ? TRUE : FALSE);
  webkit_settings_set_enable_javascript(web, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(web, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(web, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(web, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(web, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(web, kTestHooks ? TRUE : FALSE);
  // The context and the automation flag can only be given at construction, hence g_object_new
  // rather than setters afterwards.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", web,
                                      "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(web);
  // The same colour as the window's CSS rule, so the view does not flash while the page loads.
  // Each byte becomes a fraction: 0x102030 gives 16/255, 32/255 and 48/255, about 0.063, 0.125 and
  // 0.188.
  const GdkRGBA bg{((window::kBackgroundRgb >> 16) & 0xff) / 255.0, ((window::kBackgroundRgb >> 8) & 0xff) / 255.0,
                   (window::kBackgroundRgb & 0xff) / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  // The window takes ownership of the new view here, so no reference has to be released later.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  if (load_wanted) load_fresh();
}

void GtkHost::load_page() {
  on_gtk([s = impl_.get()] {
    if (s->quitting) return;
    // Set before the load, or on_policy would refuse the page's own address. The port is read
    // here, so the server must already be listening when load_page is called.
    s->origin = fmt::format("http://127.0.0.1:{}/", s->base.port());
    s->load_wanted = true;
    // With no view yet, create_view does the load when it finds load_wanted set.
    if (s->view != nullptr) s->load_fresh();
  });
}

void GtkHost::run() {
  Impl& s = *impl_;
  // A quit that came before the loop has already destroyed the window; entering gtk_main now would
  // wait forever.
  if (s.quit_before_run || s.quitting) return;
  s.loop_running = true;
  gtk_main();
  s.loop_running = false;
}

void GtkHost::quit() {
  // From another thread this only queues the end; on the GTK thread the window is already gone
  // when quit returns.
  on_gtk([s = impl_.get()] { s->end_loop(); });
}

// Passed on in the caller's thread, without on_gtk, since no widget is touched here.
void GtkHost::emit(std::string_view event, std::string payload_json) { impl_->base.emit(event, std::move(payload_json)); }

std::expected<void, std::string> GtkHost::open_url(const std::string& url) { return impl_->base.open_url(url); }

std::expected<void, std::string> GtkHost::open_folder(const fs::path& dir) { return impl_->base.open_folder(dir); }

void GtkHost::restart() {
  // The base is told before the end of the loop is asked for, so it knows of the restart by the
  // time run returns.
  impl_->base.restart();
  quit();
}

void GtkHost::exit(int code) {
  impl_->base.exit(code);
  quit();
}

void GtkHost::activate_main() {
  on_gtk([s = impl_.get()] {
    // While closing, the window may be hidden waiting for a print job and must not be brought
    // back.
    if (s->window == nullptr || s->closing) return;
    gtk_window_deiconify(GTK_WINDOW(s->window));
    gtk_window_present(GTK_WINDOW(s->window));
    shell_log()->info("second copy started: window presented");
  });
}

std::optional<std::string> GtkHost::mint_url(std::string_view label) { return impl_->base.mint_url(label); }

std::optional<std::string> GtkHost::mint_print_url(std::uint64_t job) { return impl_->base.mint_print_url(job); }

void GtkHost::end_print_job(std::uint64_t job) { impl_->base.end_print_job(job); }

std::string_view GtkHost::app_version() const { return kVersion; }

void GtkHost::use_dialog_script(const fs::path& script) {
  // show_dialog reads this pointer without a lock, so it must be set before other threads ask for
  // dialogs.
  impl_->script_dialogs = std::make_unique<dialogs::DialogFacility>(script);
}

// Must not be called on the GTK thread when no script is set: the wait at the end would block the
// very loop that delivers the chooser's response.
DialogAnswer GtkHost::show_dialog(const DialogRequest& request) {
  if (impl_->script_dialogs) return impl_->script_dialogs->show(request);
  auto pending = std::make_shared<PendingDialog>();
  auto answer = pending->answer.get_future();
  {
    std::lock_guard lock(impl_->pending_mutex);
    if (impl_->gone) return std::unexpected(DialogFailure{true, std::string(kNoDialog)});
    // Listed before the job is queued, so that settle_dialogs can release the caller even if the
    // job never gets to run.
    impl_->pending.push_back(pending);
  }
  // The request is copied because settle_dialogs may answer first, and the caller then returns
  // while the job is still in the queue.
  on_gtk([s = impl_.get(), request, pending] { s->start_dialog(request, pending); });
  return answer.get();
}

}  // namespace kavro::shell
