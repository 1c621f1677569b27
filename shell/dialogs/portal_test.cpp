// The portal provider against a stand-in FileChooser on a private session
// bus: what it sends (title, options, filters as case-blind globs), how it
// waits for the request's Response, and what an answer becomes.
#include <gtest/gtest.h>

#include "shell/dialogs/dialog_commands.hpp"
#include "shell/dialogs/dialogs.hpp"

#if KAVRO_HAVE_GIO
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

namespace kavro::shell::dialogs {
namespace {

// GDBus checks incoming arguments and the returned value against this description, so it has to
// match the provider's "(ssa{sv})" call and its expected "(o)" reply.
constexpr const char* kXml =
    "<node><interface name='org.freedesktop.portal.FileChooser'>"
    "<method name='OpenFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='SaveFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "</interface></node>";

// One private bus with a FileChooser that answers each call with the next
// scripted response (0 with the URI, or 1 for a cancel) and records the
// method, the title and the options as GVariant text.
class FakePortal {
 public:
  struct Answer {
    guint32 response;
    std::string uri;
  };

  // Returns false when no daemon could be started or the connection or registration failed, and
  // the test then skips. The daemon forks into the background, so the pipe ends after two lines:
  // the address first, then the process id.
  bool start() {
    FILE* p = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (p == nullptr) return false;
    char line[512];
    // Cuts the line at its newline, which would otherwise become part of the bus address.
    if (std::fgets(line, sizeof line, p) != nullptr) address_ = std::string(line).substr(0, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, p) != nullptr) pid_ = std::atoi(line);
    ::pclose(p);
    if (address_.empty() || pid_ <= 0) return false;
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // GDBus dispatches the calls to a registered object in the context that was thread-default at
    // registration. Pushing context_ here is what later brings on_call onto thread_, although this
    // code runs on the test's thread.
    g_main_context_push_thread_default(context_);
    conn_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool ok = conn_ != nullptr;
    if (ok) {
      // Owning the portal's name is what makes the NameHasOwner query in portal_provider() answer
      // true.
      GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4U),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ok = r != nullptr;
      if (r != nullptr) g_variant_unref(r);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
      ok = ok && g_dbus_connection_register_object(conn_, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                                   &vtable, this, nullptr, nullptr) != 0;
      // The registration holds its own reference to the interface description, so the parsed node
      // can be released here.
      g_dbus_node_info_unref(info);
    }
    g_main_context_pop_thread_default(context_);
    // The loop needs a thread of its own because the test's thread blocks inside show() until
    // on_call has answered.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    return ok;
  }

  // The loop is stopped and its thread joined before the connection and context go, since on_call
  // uses both. Each step checks its member because start() may have given up early. The daemon is
  // ended last, by process id.
  ~FakePortal() {
    if (loop_ != nullptr) {
      g_main_loop_quit(loop_);
      if (thread_.joinable()) thread_.join();
      g_main_loop_unref(loop_);
    }
    if (conn_ != nullptr) g_object_unref(conn_);
    if (context_ != nullptr) g_main_context_unref(context_);
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }

  const std::string& address() const { return address_; }
  // Answers are used in the order they are pushed. The lock is needed because on_call takes them
  // on the loop thread.
  void push(Answer a) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
  }
  // Returns a copy, so the test can examine the calls without holding the lock.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Plays one whole request: records the call, takes the next scripted answer, returns the request
  // path, then emits the Response on that path.
  static void on_call(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakePortal*>(self_ptr);
    const gchar* parent = nullptr;
    const gchar* title = nullptr;
    GVariant* options = nullptr;
    // The two strings are borrowed from params, while options arrives as a new reference that is
    // released below.
    g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &options);
    // Stays "t" when the caller sent no handle_token, because a failed lookup leaves the variable
    // alone.
    const gchar* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    // Skips the leading colon, so ":1.7" becomes "1_7". The result must equal what the provider's
    // request_path() builds, or the signal would go to a path it did not subscribe to beforehand.
    std::string name = sender + 1;
    for (char& c : name) {
      if (c == '.') c = '_';
    }
    // Copies token, which points into options, so this has to happen before options is released.
    const std::string path = "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
    gchar* printed = g_variant_print(options, FALSE);
    // A call with no scripted answer left counts as a cancel.
    Answer answer{1, {}};
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::string(method) + " " + title + " " + printed);
      if (!self->answers_.empty()) {
        answer = self->answers_.front();
        self->answers_.erase(self->answers_.begin());
      }
    }
    g_free(printed);
    g_variant_unref(options);
    // Consumes the invocation. The reply goes out before the signal on the same connection, so the
    // provider gets the handle first and the Response right behind it, which tests its early
    // subscription.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // An empty URI leaves the "uris" key out of the results altogether.
    if (!answer.uri.empty()) {
      const gchar* uris[] = {answer.uri.c_str(), nullptr};
      g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, 1));
    }
    // Addressed to the caller alone. The "a{sv}" format takes the builder by pointer and ends it,
    // so results needs no clearing.
    g_dbus_connection_emit_signal(conn, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", answer.response, &results), nullptr);
  }

  std::string address_;
  int pid_ = 0;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Answer> answers_;
  std::vector<std::string> calls_;
};

TEST(Portal, AsksTheFileChooserAndReadsItsResponse) {
  FakePortal portal;
  if (!portal.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because the setenv below may invalidate the string that getenv returned. Afterwards
  // before is only compared with null.
  const std::string saved = before != nullptr ? before : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", portal.address().c_str(), 1);
  // The variable is read only inside this call, so the environment can be restored before any
  // dialog is shown.
  auto provider = portal_provider();
  if (before != nullptr) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ASSERT_TRUE(provider);
  EXPECT_EQ(provider->name(), "portal");

  // The "%20" must come back as a space in the path.
  portal.push({0, "file:///tmp/scelta%20mia/operazioni.xlsx"});
  auto saved_path = provider->show(save_request("Esporta", "a:b.xlsx", "xlsx"));
  ASSERT_TRUE(saved_path) << saved_path.error().message;
  ASSERT_TRUE(*saved_path);
  EXPECT_EQ((*saved_path)->string(), "/tmp/scelta mia/operazioni.xlsx");

  portal.push({1, ""});
  auto cancelled = provider->show(file_request("Importa", {"csv", "htm"}));
  ASSERT_TRUE(cancelled);
  // A cancel is a successful answer holding an empty optional, so the outer check passes and the
  // inner one is false.
  EXPECT_FALSE(*cancelled);

  // Response 0 alone is not enough: path_from_file_uri() yields nothing for an https address.
  portal.push({0, "https://example.com/x"});
  auto remote = provider->show(folder_request("Cartella"));
  ASSERT_TRUE(remote);
  EXPECT_FALSE(*remote) << "a choice that is not a local file is a cancel";

  const auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 3U);
  EXPECT_EQ(calls[0].rfind("SaveFile Esporta ", 0), 0U) << calls[0];
  // The colon of "a:b.xlsx" is already gone when the name reaches the portal.
  EXPECT_NE(calls[0].find("'current_name': <'ab.xlsx'>"), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find("'filters': <[('XLSX', [(uint32 0, '*.[xX][lL][sS][xX]')])]>"), std::string::npos) << calls[0];
  EXPECT_EQ(calls[1].rfind("OpenFile Importa ", 0), 0U) << calls[1];
  // GVariant prints the type only on the first number of an array, so the second glob reads "(0,
  // ...)" without "uint32".
  EXPECT_NE(calls[1].find("[('File', [(uint32 0, '*.[cC][sS][vV]'), (0, '*.[hH][tT][mM]')])]"), std::string::npos) << calls[1];
  EXPECT_EQ(calls[1].find("directory"), std::string::npos) << calls[1];
  // A folder request uses OpenFile too, and only the "directory" option tells it apart.
  EXPECT_EQ(calls[2].rfind("OpenFile Cartella ", 0), 0U) << calls[2];
  EXPECT_NE(calls[2].find("'directory': <true>"), std::string::npos) << calls[2];
}

// Covers two ways to get no provider: an address nobody listens on, where connecting fails, and no
// address at all, where the function returns before it tries.
TEST(Portal, NoneWithoutTheServiceOnTheBus) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kavro-bus", 1);
  EXPECT_FALSE(portal_provider());
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_FALSE(portal_provider());
}

}  // namespace
}  // namespace kavro::shell::dialogs
#endif
