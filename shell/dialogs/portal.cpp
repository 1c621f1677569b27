// The desktop portal's FileChooser over the session bus (GDBus). Each
// dialog runs on its own blocking thread with a private main context: the
// request's Response signal is subscribed before the call, so an answer
// can never slip past, and the thread iterates that context until it
// arrives.
#include "shell/dialogs/dialogs.hpp"

#if KAVRO_HAVE_GIO
#include <unistd.h>

#include <atomic>

#include <fmt/format.h>
#include <gio/gio.h>
#endif

namespace kavro::shell::dialogs {

#if KAVRO_HAVE_GIO
namespace {

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// Lives on the stack of run() and is filled by on_response through a raw pointer, so the
// subscription must be gone before run() returns. While done is false, results is null. Once it is
// true, results holds a reference that run() has to release.
struct Waiter {
  bool done = false;
  guint32 response = 2;
  GVariant* results = nullptr;
};

// Runs on the thread that iterates the dialog's context, because GDBus delivers a signal to the
// thread-default context of the subscribing thread. That is why Waiter needs no lock. The first
// well-formed Response wins: a second one would overwrite results and leak the reference already
// held there.
void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer user) {
  auto* w = static_cast<Waiter*>(user);
  if (w->done || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  g_variant_get(params, "(u@a{sv})", &w->response, &w->results);
  w->done = true;
}

// Takes ownership of the error. The message is copied into text before the error is freed, and a
// null error gives "portale: errore sconosciuto".
std::string error_text(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "errore sconosciuto";
  if (error != nullptr) g_error_free(error);
  return "portale: " + text;
}

class PortalProvider final : public DialogProvider {
 public:
  // Takes over the caller's reference to the connection without adding one. The destructor drops
  // it, so a copied provider would drop the same reference twice.
  explicit PortalProvider(GDBusConnection* conn) : conn_(conn) {}
  ~PortalProvider() override { g_object_unref(conn_); }
  PortalProvider(const PortalProvider&) = delete;
  PortalProvider& operator=(const PortalProvider&) = delete;

  std::string_view name() const override { return "portal"; }

  DialogAnswer show(const DialogRequest& request) override {
    GMainContext* context = g_main_context_new();
    // Must come before run(), whose subscriptions bind to the thread-default context of that
    // moment. Pushing and popping happen on the same thread, and each show() has its own context,
    // so dialogs on different threads never run each other's callbacks.
    g_main_context_push_thread_default(context);
    auto answer = run(request, context);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return answer;
  }

 private:
  // Predicts the object path the portal will use for the request, so that run() can subscribe
  // before calling. With the unique name ":1.42" and the token "kavro900_1" the path ends in
  // "request/1_42/kavro900_1". Colons and dots are not allowed in an object path.
  std::string request_path(const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(conn_);
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    return fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);
  }

  // Returns a floating GVariant. The "@a{sv}" in run()'s call parameters consumes it, so nobody
  // unrefs it separately.
  GVariant* options(const DialogRequest& request, const std::string& token) const {
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&opts, "{sv}", "modal", g_variant_new_boolean(FALSE));
    if (request.kind == DialogKind::Folder) {
      g_variant_builder_add(&opts, "{sv}", "directory", g_variant_new_boolean(TRUE));
    }
    if (request.kind == DialogKind::Save && !request.proposed_name.empty()) {
      g_variant_builder_add(&opts, "{sv}", "current_name", g_variant_new_string(request.proposed_name.c_str()));
    }
    if (request.start_folder) {
      // Sent as a byte string because a D-Bus string must be valid UTF-8, which a file path need
      // not be.
      g_variant_builder_add(&opts, "{sv}", "current_folder",
                            g_variant_new_bytestring(request.start_folder->string().c_str()));
    }
    // With no filters both keys are left out. The current_filter entry needs a first filter, and
    // first would still be null here.
    if (!request.filters.empty()) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa(us))"));
      GVariant* first = nullptr;
      for (const auto& f : request.filters) {
        GVariantBuilder globs;
        g_variant_builder_init(&globs, G_VARIANT_TYPE("a(us)"));
        for (const auto& e : f.extensions) g_variant_builder_add(&globs, "(us)", 0U, any_case_glob(e).c_str());
        // Sinking the floating reference gives this function one of its own beside the list's. The
        // first filter keeps it until it has been added again as current_filter, and the later
        // ones give it back at once.
        GVariant* one = g_variant_ref_sink(g_variant_new("(s@a(us))", f.name.c_str(), g_variant_builder_end(&globs)));
        g_variant_builder_add_value(&list, one);
        if (first == nullptr) {
          first = one;
        } else {
          g_variant_unref(one);
        }
      }
      g_variant_builder_add(&opts, "{sv}", "filters", g_variant_builder_end(&list));
      g_variant_builder_add(&opts, "{sv}", "current_filter", first);
      g_variant_unref(first);
    }
    return g_variant_builder_end(&opts);
  }

  // Ends in one of three ways: an unexpected DialogFailure when the call fails or the connection
  // closes, an empty optional when nothing usable was chosen, or the chosen path.
  DialogAnswer run(const DialogRequest& request, GMainContext* context) {
    // The counter is atomic because several dialogs may be open on different threads. In process
    // 900 the first two tokens are "kavro900_1" and "kavro900_2", so each request has its own
    // path.
    const std::string token = fmt::format("kavro{}_{}", ::getpid(), ++next_);
    std::string path = request_path(token);
    Waiter waiter;
    guint sub = g_dbus_connection_signal_subscribe(conn_, kBusName, kRequest, "Response", path.c_str(), nullptr,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, on_response, &waiter, nullptr);
    const char* method = request.kind == DialogKind::Save ? "SaveFile" : "OpenFile";
    GError* error = nullptr;
    // Waits only for the request handle, not for the user. A Response that arrives during this
    // blocking call is queued on the context and handled by the loop further down.
    GVariant* reply = g_dbus_connection_call_sync(
        conn_, kBusName, kObject, kChooser, method,
        g_variant_new("(ss@a{sv})", "", request.title.c_str(), options(request, token)), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
      g_dbus_connection_signal_unsubscribe(conn_, sub);
      return std::unexpected(DialogFailure{false, error_text(error)});
    }
    const gchar* handle = nullptr;
    // The "&o" format borrows the string from reply, so path has to copy it before reply is
    // released.
    g_variant_get(reply, "(&o)", &handle);
    if (handle != nullptr && path != handle) {
      // An older portal chose its own request path.
      g_dbus_connection_signal_unsubscribe(conn_, sub);
      path = handle;
      sub = g_dbus_connection_signal_subscribe(conn_, kBusName, kRequest, "Response", path.c_str(), nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, on_response, &waiter, nullptr);
    }
    g_variant_unref(reply);
    while (!waiter.done && !g_dbus_connection_is_closed(conn_)) g_main_context_iteration(context, TRUE);
    g_dbus_connection_signal_unsubscribe(conn_, sub);
    // Callbacks may still be queued for the subscription: let them go.
    while (g_main_context_iteration(context, FALSE)) {
    }
    // Here the connection closed without an answer, which is a failure and not a cancel. The
    // results field is still null, so there is nothing to release.
    if (!waiter.done) return std::unexpected(DialogFailure{false, "portale: connessione chiusa"});
    std::optional<std::filesystem::path> chosen;
    // Any response other than 0 leaves chosen empty, which callers read as a cancel.
    if (waiter.response == 0 && waiter.results != nullptr) {
      const gchar** uris = nullptr;
      // The "^a&s" format allocates only the array, and its strings still belong to results. Hence
      // one g_free is enough, and results may be released only after the URI has been converted.
      // Only the first URI counts.
      if (g_variant_lookup(waiter.results, "uris", "^a&s", &uris) && uris != nullptr && uris[0] != nullptr) {
        chosen = path_from_file_uri(uris[0]);
      }
      g_free(static_cast<gpointer>(uris));
    }
    if (waiter.results != nullptr) g_variant_unref(waiter.results);
    return chosen;
  }

  GDBusConnection* conn_;
  std::atomic<unsigned> next_{0};
};

}  // namespace

// Returns null whenever the portal can't be used: no bus address, no connection, or a bus on which
// the service is neither running nor activatable. Each of the two bus queries is limited to 5000
// ms.
std::unique_ptr<DialogProvider> portal_provider() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Without an address GIO would try to start a bus through X11.
  if (address == nullptr || *address == '\0') return nullptr;
  GError* error = nullptr;
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (conn == nullptr) {
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  // With exit-on-close set, GDBus would end the whole process when the session bus goes away.
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  GVariant* owned = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kBusName),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  gboolean has = FALSE;
  if (owned != nullptr) {
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
  } else if (error != nullptr) {
    g_error_free(error);
  }
  // Also reached when the first query failed, since has then keeps its FALSE.
  if (!has) {
    // A portal started on demand is activatable without an owner yet.
    GVariant* names = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (names != nullptr) {
      GVariantIter* it = nullptr;
      const gchar* n = nullptr;
      g_variant_get(names, "(as)", &it);
      // The "&s" format lends each name from names, so nothing is freed per step, but names must
      // outlive the loop.
      while (g_variant_iter_next(it, "&s", &n)) {
        if (std::string_view(n) == kBusName) has = TRUE;
      }
      g_variant_iter_free(it);
      g_variant_unref(names);
    }
  }
  if (!has) {
    g_object_unref(conn);
    return nullptr;
  }
  return std::make_unique<PortalProvider>(conn);
}
#else
std::unique_ptr<DialogProvider> portal_provider() { return nullptr; }
#endif

}  // namespace kavro::shell::dialogs
