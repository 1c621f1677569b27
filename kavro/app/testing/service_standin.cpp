/*
 * Answers HTTP requests as the account, device and sync service would, keeping its state in memory
 * behind one mutex. A request enters through handle and goes to answer, which serves control
 * routes first, then logs the request, tries a scripted reply, finds the route, checks the Origin
 * or device signature and finally runs the matching step. Registration and login run in order:
 * each step hands out a one-use code, ticket or login id that the next one needs, ending in a
 * device handle whose key signs later requests. Routes for keys and sync are passed to
 * StandinSync. The public setters and the control routes change the same state.
 */
#include "kavro/app/testing/service_standin.hpp"

#include "kavro/app/testing/service_standin_sync.hpp"

#include <sodium.h>

#include <array>
#include <functional>
#include <random>

#include <fmt/format.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/time.hpp"

namespace kavro::app::testing {

namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;

// Encodes with the URL-safe alphabet and no padding. The length libsodium reports includes a
// closing zero byte, which pop_back removes: 32 bytes need 43 characters, so the buffer starts at
// 44.
std::string b64(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.pop_back();
  return out;
}

// Decoded bytes are fewer than the characters they came from, so a buffer of the text's size is
// enough and is cut to n afterwards. Because no end pointer is passed, libsodium refuses text with
// characters left over, such as padding. Empty text decodes to an empty vector, not to nullopt.
std::optional<std::vector<std::uint8_t>> unb64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t n = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

// The argument counts bytes, not characters: hex_random(8) gives 16 lower-case hex digits. find_pc
// relies on the lower case.
std::string hex_random(std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  randombytes_buf(b.data(), b.size());
  std::string out;
  for (auto x : b) out += fmt::format("{:02x}", x);
  return out;
}

// Gives 64 lower-case hex digits. The signed text contains this exact form, so a client that
// writes the hash in upper case fails verification.
std::string sha256_hex(std::string_view body) {
  std::array<std::uint8_t, 32> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(body.data()), body.size());
  std::string out;
  for (auto x : d) out += fmt::format("{:02x}", x);
  return out;
}

ScriptedReply json_reply(int status, const Value& v) {
  ScriptedReply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = core::json::to_text(v);
  return r;
}

ScriptedReply ok_reply() {
  Object o;
  o.insert("ok", Value::boolean(true));
  return json_reply(200, Value::object(std::move(o)));
}

// The code is the machine-readable part of a refusal and the message the readable one; both travel
// in the JSON body beside the HTTP status.
ScriptedReply refuse(int status, std::string_view code, std::string_view message) {
  Object o;
  o.insert("error", Value::string(std::string(code)));
  o.insert("message", Value::string(std::string(message)));
  return json_reply(status, Value::object(std::move(o)));
}

// Returns a pointer into v, or nullptr when the key is missing or is not a string. The pointer
// must not outlive v.
const std::string* str(const Value& v, std::string_view key) {
  const Value* f = v.find(key);
  return f != nullptr ? f->as_string() : nullptr;
}

struct Browser {
  std::string handle;
  std::string ua_family;
  bool remember = false;
  bool approved = false;
  std::int64_t created_at = 0;
  std::int64_t last_seen = 0;
};

// Holds what one email owns apart from its devices, which live in State::devices and point back by
// email. record is the OPAQUE upload from registration; it stays empty for an account made by the
// control route for devices.
struct Account {
  std::string id;
  std::string email;
  std::vector<std::uint8_t> record;
  bool require_pc_approval = false;
  std::string key_state = "none";
  std::optional<std::string> publisher;
  std::vector<Browser> browsers;
};

// revoked and removed both end access but answer differently: a revoked PC is told device_revoked,
// a removed one is treated as unknown. Entries stay in the map in both cases.
struct Device {
  std::string handle;
  std::string device_id;
  std::string email;
  std::string name;
  std::string app_version;
  std::array<std::uint8_t, 32> public_key{};
  bool revoked = false;
  bool removed = false;
  std::int64_t created_at = 0;
  std::int64_t last_seen = 0;
  // Nonces accepted from this device, kept in their base64 form until a reset. A repeated one is
  // refused.
  std::set<std::string> nonces;
};

// One login attempt between start and finish. known records whether the email had an account at
// the start, so that finish can refuse an unknown one.
struct Login {
  std::string email;
  e2e::testing::OpaqueServerLoginState state;
  bool known = false;
};

Value browser_value(const Browser& b) {
  Object o;
  o.insert("handle", Value::string(b.handle));
  o.insert("ua_family", Value::string(b.ua_family));
  o.insert("remember", Value::boolean(b.remember));
  o.insert("approved", Value::boolean(b.approved));
  o.insert("created_at", Value::integer(b.created_at));
  o.insert("last_seen", Value::integer(b.last_seen));
  o.insert("current", Value::boolean(false));
  return Value::object(std::move(o));
}

}  // namespace

// Header names compare without regard to case, and the first match wins. The returned pointer
// belongs to this request.
const std::string* StandinRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // The sizes are compared first because std::equal reads as many characters from name as n has.
    // The casts to unsigned char are needed since tolower is undefined for negative values.
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return &v;
    }
  }
  return nullptr;
}

// Everything a reset throws away, apart from the OPAQUE setup, which is carried over. Access goes
// through mutex_ once the server is running.
struct ServiceStandin::State {
  e2e::testing::OpaqueServerSetup setup;
  std::vector<StandinRequest> log;
  std::map<std::string, std::string> pending_codes;   // email → code
  std::map<std::string, std::string> reg_tickets;     // ticket → email (verified)
  std::map<std::string, std::string> sign_in_tickets; // ticket → email
  std::map<std::string, Account> accounts;            // email → account
  std::map<std::string, Login> logins;                // login id → attempt
  std::map<std::string, Device> devices;              // handle → device
  // Replies wait in one queue per path, without the query string and regardless of method. They
  // are used once, oldest first.
  std::map<std::string, std::deque<StandinReply>> scripts;
  bool step_up = false;
  std::string step_up_code = "424242";
  std::uint32_t device_limit = 5;
  // Added to the real clock in answer. With an offset of 600000, a PC with the right time appears
  // ten minutes behind and its signatures are refused.
  std::int64_t clock_offset_ms = 0;
  StandinSync sync;
};

ServiceStandin::ServiceStandin(StandinOptions options) : options_(std::move(options)), state_(std::make_unique<State>()) {
  // sodium_init returns a negative number only on failure; a library that is already initialised
  // gives 1 and is fine. Without it the random and signature calls below must not be used.
  if (sodium_init() < 0) std::abort();
  auto setup = e2e::testing::opaque_server_setup();
  if (!setup) std::abort();
  state_->setup = *setup;
  state_->device_limit = options_.device_limit;
  // The server is created last because its handler reads state_, which has to hold the setup and
  // device limit before a request arrives.
  server_ = std::make_unique<net::testing::ScriptedServer>(
      net::testing::ScriptedServer::Routed{}, [this](const RecordedRequest& r) { return handle(r); });
}

// The server goes first, while the state and mutex still exist, because its handler captures this.
ServiceStandin::~ServiceStandin() { server_.reset(); }

std::string ServiceStandin::base_url() const { return server_->base_url(); }
std::uint16_t ServiceStandin::port() const { return server_->port(); }

// Returns a copy taken under the lock, so the caller can inspect it while further requests are
// logged.
std::vector<StandinRequest> ServiceStandin::requests() const {
  std::lock_guard lock(mutex_);
  return state_->log;
}

void ServiceStandin::clear_requests() {
  std::lock_guard lock(mutex_);
  state_->log.clear();
}

// A pending registration code takes precedence over the step-up code. With step-up on, an email
// without a pending code gets the step-up code, even if no account exists for it. Reading a code
// does not use it up.
std::optional<std::string> ServiceStandin::code_for(const std::string& email) const {
  std::lock_guard lock(mutex_);
  if (auto it = state_->pending_codes.find(email); it != state_->pending_codes.end()) return it->second;
  if (state_->step_up) return state_->step_up_code;
  return std::nullopt;
}

// The path must be given without a query string, since answer strips it before looking in the
// queue.
void ServiceStandin::script(const std::string& path, StandinReply reply) {
  std::lock_guard lock(mutex_);
  state_->scripts[path].push_back(std::move(reply));
}

void ServiceStandin::set_step_up(bool on) {
  std::lock_guard lock(mutex_);
  state_->step_up = on;
}

void ServiceStandin::set_device_limit(std::uint32_t n) {
  std::lock_guard lock(mutex_);
  state_->device_limit = n;
}

void ServiceStandin::set_clock_offset(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  state_->clock_offset_ms = ms;
}

// An email without an account is ignored silently, so the account has to be registered before this
// call.
void ServiceStandin::set_key_state(const std::string& email, const std::string& value) {
  std::lock_guard lock(mutex_);
  if (auto it = state_->accounts.find(email); it != state_->accounts.end()) it->second.key_state = value;
}

// Does nothing for an unknown email. The times come from the real clock, without the offset used
// for requests.
void ServiceStandin::add_browser(const std::string& email, const std::string& handle, const std::string& ua_family,
                                 bool approved) {
  std::lock_guard lock(mutex_);
  auto it = state_->accounts.find(email);
  if (it == state_->accounts.end()) return;
  const std::int64_t now = core::now_ms();
  it->second.browsers.push_back(Browser{handle, ua_family, false, approved, now, now});
}

// The device's next signed request gets device_revoked. Its slot under the device limit becomes
// free as well.
void ServiceStandin::revoke(const std::string& handle) {
  std::lock_guard lock(mutex_);
  if (auto it = state_->devices.find(handle); it != state_->devices.end()) it->second.revoked = true;
}

void ServiceStandin::reset() {
  std::lock_guard lock(mutex_);
  // The setup is copied out before the state is replaced, because the assignment destroys the old
  // one. Accounts, tickets, scripts, log, step-up, clock offset and sync data all go back to their
  // defaults.
  auto setup = state_->setup;
  *state_ = State{};
  state_->setup = setup;
  state_->device_limit = options_.device_limit;
}

// Maps service handles to the ids the PCs chose themselves. Revoked and removed devices are
// included.
std::map<std::string, std::string> ServiceStandin::device_ids() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> out;
  for (const auto& [h, d] : state_->devices) out.emplace(h, d.device_id);
  return out;
}

// Takes no lock itself; answer does. For an "apply" script, only the delay and the drop are laid
// over the real reply, whose status, headers and body stay.
ScriptedReply ServiceStandin::handle(const RecordedRequest& raw) {
  std::optional<StandinReply> late;
  ScriptedReply r = answer(raw, late);
  if (late) {
    // The delay is stored in the reply and not slept here, so the mutex is already free while the
    // server stalls.
    r.stall_before_headers = late->delay;
    r.drop = late->close;
  }
  return r;
}

ScriptedReply ServiceStandin::answer(const RecordedRequest& raw, std::optional<StandinReply>& late) {
  // Held for the whole request, so its checks and changes happen as one step with respect to other
  // requests and the public setters.
  std::lock_guard lock(mutex_);
  State& st = *state_;
  StandinRequest req{raw.method, raw.target, raw.headers, raw.body};
  // Cutting the query here affects the log, the scripts, the route table and the signed text,
  // which all use the bare path.
  if (auto q = req.path.find('?'); q != std::string::npos) req.path.resize(q);
  const std::string& path = req.path;
  // An empty body counts as {}, so a POST without fields needs no special case. A parse error is
  // not refused yet, since some sync routes accept bytes that are not JSON.
  auto body = core::json::parse(req.body.empty() ? std::string_view("{}") : std::string_view(req.body));

  // ---- control routes
  if (path.starts_with("/__standin/")) {
    if (!body || !body->is_object()) return refuse(400, "bad_request", "corpo non valido");
    const Value& b = *body;
    // Gives StandinSync pointers to the account fields it may touch, or a default value when the
    // email is unknown. The pointers lead into the map, so they must not be kept past this
    // request.
    const auto lookup = [&st](const std::string& email) -> SyncAccountFields {
      auto it = st.accounts.find(email);
      if (it == st.accounts.end()) return {};
      return {&it->second.key_state, &it->second.publisher};
    };
    // The sync part gets the first chance at a control path; an empty result means it is not one
    // of its routes.
    if (auto r = st.sync.control(path, b, lookup)) return *r;
    // Control requests return before the line that logs, so reading the log does not add to it.
    if (path == "/__standin/log") {
      Array list;
      for (const auto& r : st.log) {
        Object o;
        o.insert("method", Value::string(r.method));
        o.insert("path", Value::string(r.path));
        Array headers;
        for (const auto& [n, v] : r.headers) {
          Array pair;
          pair.push_back(Value::string(n));
          pair.push_back(Value::string(v));
          headers.push_back(Value::array(std::move(pair)));
        }
        o.insert("headers", Value::array(std::move(headers)));
        o.insert("body", Value::string(r.body));
        list.push_back(Value::object(std::move(o)));
      }
      // Clearing comes after the list is built, so the reply still contains the requests being
      // cleared. The lock keeps a new request from slipping in between.
      if (const Value* c = b.find("clear"); c != nullptr && c->as_bool() && *c->as_bool()) st.log.clear();
      Object o;
      o.insert("requests", Value::array(std::move(list)));
      return json_reply(200, Value::object(std::move(o)));
    }
    if (path == "/__standin/code") {
      const std::string* email = str(b, "email");
      std::optional<std::string> code;
      if (email != nullptr) {
        if (auto it = st.pending_codes.find(*email); it != st.pending_codes.end()) code = it->second;
      }
      // Unlike a refusal, having no code is a normal answer here: the reply is 200 with code null.
      if (!code && st.step_up) code = st.step_up_code;
      Object o;
      o.insert("code", code ? Value::string(*code) : Value::null());
      return json_reply(200, Value::object(std::move(o)));
    }
    if (path == "/__standin/script") {
      const std::string* p = str(b, "path");
      if (p == nullptr) return refuse(400, "bad_request", "path mancante");
      // Fields that are missing or of the wrong type keep the defaults of StandinReply; only
      // "path" is required.
      StandinReply r;
      if (const Value* s = b.find("status"); s != nullptr && s->as_number()) {
        r.status = static_cast<int>(s->as_number()->u);
      }
      if (const std::string* t = str(b, "body")) r.body = *t;
      if (const Value* d = b.find("delay_ms"); d != nullptr && d->as_number()) {
        r.delay = std::chrono::milliseconds(d->as_number()->u);
      }
      if (const Value* c = b.find("close"); c != nullptr && c->as_bool()) r.close = *c->as_bool();
      if (const Value* a = b.find("apply"); a != nullptr && a->as_bool()) r.apply = *a->as_bool();
      if (const Value* h = b.find("headers"); h != nullptr && h->as_array()) {
        for (const auto& pair : *h->as_array()) {
          const auto* a = pair.as_array();
          // Headers come as [name, value] pairs. An entry that is not an array of two strings is
          // skipped, and the others still apply.
          if (a != nullptr && a->size() == 2 && (*a)[0].as_string() && (*a)[1].as_string()) {
            r.headers.emplace_back(*(*a)[0].as_string(), *(*a)[1].as_string());
          }
        }
      }
      st.scripts[*p].push_back(std::move(r));
      return ok_reply();
    }
    // Settings are independent: those absent from the body, or of the wrong type, stay as they
    // are, and the reply is ok all the same.
    if (path == "/__standin/set") {
      if (const Value* v = b.find("step_up"); v != nullptr && v->as_bool()) st.step_up = *v->as_bool();
      if (const Value* v = b.find("device_limit"); v != nullptr && v->as_number()) {
        st.device_limit = static_cast<std::uint32_t>(v->as_number()->u);
      }
      if (const Value* v = b.find("clock_offset_ms"); v != nullptr && v->as_number()) {
        // The offset may be negative, so the signed member is read when the parser marks the
        // number as signed. For -600000 that is n.i; other values are read from n.u.
        const auto& n = *v->as_number();
        st.clock_offset_ms = n.kind == core::json::NumberKind::Signed ? n.i : static_cast<std::int64_t>(n.u);
      }
      if (const Value* v = b.find("key_state"); v != nullptr && v->is_object()) {
        const std::string* email = str(*v, "email");
        const std::string* value = str(*v, "value");
        if (email && value) {
          if (auto it = st.accounts.find(*email); it != st.accounts.end()) it->second.key_state = *value;
        }
      }
      if (const Value* v = b.find("browser"); v != nullptr && v->is_object()) {
        const std::string* email = str(*v, "email");
        const std::string* h = str(*v, "handle");
        const std::string* ua = str(*v, "ua_family");
        if (email && h && ua) {
          if (auto it = st.accounts.find(*email); it != st.accounts.end()) {
            const std::int64_t now = core::now_ms();
            Browser br{*h, *ua, false, false, now, now};
            if (const Value* a = v->find("approved"); a != nullptr && a->as_bool()) br.approved = *a->as_bool();
            if (const Value* a = v->find("remember"); a != nullptr && a->as_bool()) br.remember = *a->as_bool();
            it->second.browsers.push_back(std::move(br));
          }
        }
      }
      return ok_reply();
    }
    if (path == "/__standin/device") {
      // A PC joined without the sign-in: for checks of the signature rules.
      const std::string* email = str(b, "email");
      const std::string* pk = str(b, "public_key");
      const std::string* device_id = str(b, "device_id");
      auto key = pk != nullptr ? unb64(*pk) : std::nullopt;
      // The size check must come before the copy below, because public_key is a fixed array of 32
      // bytes.
      if (email == nullptr || device_id == nullptr || !key || key->size() != 32) {
        return refuse(400, "bad_request", "email, device_id e public_key richiesti");
      }
      // An existing account is reused, so several PCs can join the same email. The device limit
      // does not apply on this route.
      if (!st.accounts.contains(*email)) {
        Account a;
        a.id = "acc_" + hex_random(8);
        a.email = *email;
        st.accounts[*email] = std::move(a);
      }
      Device d;
      d.handle = "pc_" + hex_random(8);
      d.device_id = *device_id;
      d.email = *email;
      d.name = "PC di prova";
      d.app_version = "1.4.0";
      std::copy(key->begin(), key->end(), d.public_key.begin());
      // The handle is copied first because the next line moves d, after which its strings may no
      // longer be read.
      const std::string h = d.handle;
      st.devices.emplace(h, std::move(d));
      Object o;
      o.insert("handle", Value::string(h));
      return json_reply(200, Value::object(std::move(o)));
    }
    // An unknown handle also answers ok, so the reply does not show that a device was found.
    if (path == "/__standin/revoke") {
      if (const std::string* h = str(b, "handle")) {
        if (auto it = st.devices.find(*h); it != st.devices.end()) it->second.revoked = true;
      }
      return ok_reply();
    }
    if (path == "/__standin/reset") {
      // Takes the same steps as ServiceStandin::reset, done in place because this request already
      // holds the lock.
      auto setup = st.setup;
      st = State{};
      st.setup = setup;
      st.device_limit = options_.device_limit;
      return ok_reply();
    }
    return refuse(404, "not_found", "route di controllo sconosciuta");
  }

  // Logged before routing and authentication, so requests that are refused or answered by a script
  // appear too.
  st.log.push_back(req);

  // ---- scripted replies come first; an "apply" one only delays or drops
  // the state machine's own reply
  if (auto it = st.scripts.find(path); it != st.scripts.end() && !it->second.empty()) {
    // The reply leaves the queue before it is used, so two queued replies answer two requests and
    // the third reaches the state machine.
    StandinReply s = std::move(it->second.front());
    it->second.pop_front();
    if (s.apply) {
      // The request continues through the normal checks and changes state as usual; handle adds
      // the delay or drop afterwards. This lets a test lose the reply of an operation that took
      // effect.
      late = std::move(s);
    } else {
      // Returned before the route and signature checks, so a scripted path need not exist in the
      // table, and neither nonces nor tickets are used up.
      ScriptedReply r;
      r.status = s.status;
      r.headers = std::move(s.headers);
      r.body = std::move(s.body);
      r.stall_before_headers = s.delay;
      r.drop = s.close;
      return r;
    }
  }

  // signed_ chooses between two regimes: true demands a device signature and no Origin, false
  // demands the right Origin. Branches below that use device or account depend on true, as both
  // are null otherwise.
  struct Row {
    std::string_view method;
    std::string_view path;
    bool signed_;
  };
  static constexpr std::array<Row, 27> kRows{{
      {"POST", "/api/v1/account/register/start", false},   {"POST", "/api/v1/account/register/verify", false},
      {"POST", "/api/v1/account/register/opaque/start", false}, {"POST", "/api/v1/account/register/opaque/finish", false},
      {"POST", "/api/v1/account/login/start", false},      {"POST", "/api/v1/account/login/finish", false},
      {"POST", "/api/v1/device/register", false},          {"POST", "/api/v1/device/token", true},
      {"POST", "/api/v1/device/signout", true},            {"GET", "/api/v1/account/me", true},
      {"POST", "/api/v1/account/devices/rename", true},    {"POST", "/api/v1/account/devices/remove", true},
      {"POST", "/api/v1/account/browsers/approve", true},  {"POST", "/api/v1/account/browsers/revoke", true},
      {"POST", "/api/v1/account/settings", true},          {"GET", "/api/v1/keys", true},
      {"POST", "/api/v1/keys/init", true},                 {"POST", "/api/v1/keys/wrap", true},
      {"POST", "/api/v1/sync/blob/{}", true},              {"GET", "/api/v1/sync/blob/{}/{}", true},
      {"POST", "/api/v1/sync/commit", true},               {"GET", "/api/v1/sync/manifest", true},
      {"POST", "/api/v1/sync/publisher", true},            {"POST", "/api/v1/sync/delete-all", true},
      {"GET", "/api/v1/sync/status", true},                {"GET", "/api/v1/sync/inbox", true},
      {"POST", "/api/v1/sync/inbox/ack", true},
  }};
  // Compares one segment at a time, each with its leading slash. "/{}" stands for exactly one
  // non-empty segment: "/api/v1/sync/blob/{}" accepts "/api/v1/sync/blob/x7" but not
  // "/api/v1/sync/blob/" or "/api/v1/sync/blob/x7/y". The segment test rejects the empty name, and
  // the final test rejects what is left over.
  auto matches = [&](std::string_view templ) {
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < templ.size() && b < path.size()) {
      const std::size_t ea = templ.find('/', a + 1);
      const std::size_t eb = path.find('/', b + 1);
      const std::string_view sa = templ.substr(a, ea == std::string::npos ? std::string::npos : ea - a);
      const std::string_view sb = std::string_view(path).substr(b, eb == std::string::npos ? std::string::npos : eb - b);
      if (sa != "/{}" && sa != sb) return false;
      if (sa == "/{}" && sb.size() < 2) return false;
      a = ea == std::string::npos ? templ.size() : ea;
      b = eb == std::string::npos ? path.size() : eb;
    }
    return a == templ.size() && b == path.size();
  };
  const Row* row = nullptr;
  for (const auto& r : kRows) {
    if (r.method == req.method && matches(r.path)) row = &r;
  }
  // A known path with the wrong method also ends here, as 404.
  if (row == nullptr) return refuse(404, "not_found", "percorso sconosciuto");
  const std::string origin = "https://" + options_.host;
  const std::string* origin_header = req.header("Origin");
  if (!row->signed_) {
    // The comparison is exact, including scheme and host, so a missing header and a different
    // origin get the same refusal.
    if (origin_header == nullptr || *origin_header != origin) return refuse(403, "origin_refused", "origine non ammessa");
  } else if (origin_header != nullptr) {
    return refuse(403, "origin_refused", "le richieste firmate non portano Origin");
  }
  if ((!body || !body->is_object()) && !StandinSync::raw_body_row(req.method, path)) {
    // An empty body was parsed as {}, so what fails here is a POST with broken JSON or JSON that
    // is not an object. Routes named by raw_body_row are exempt because their body may be plain
    // bytes.
    if (req.method == "POST" && !req.body.empty()) return refuse(400, "bad_request", "corpo non valido");
  }
  // Static so that b can refer to it without a dangling reference. Fields looked up in it are
  // simply missing.
  static const Value kEmpty = Value::object();
  const Value& b = body && body->is_object() ? *body : kEmpty;
  const std::int64_t now = core::now_ms() + st.clock_offset_ms;

  // ---- the device signature
  Device* device = nullptr;
  if (row->signed_) {
    const std::string* auth = req.header("Authorization");
    constexpr std::string_view kScheme = "Kavro-Device v1 ";
    if (auth == nullptr || !std::string_view(*auth).starts_with(kScheme)) {
      return refuse(401, "device_auth", "firma del dispositivo mancante");
    }
    std::map<std::string, std::string, std::less<>> parts;
    std::string_view rest = std::string_view(*auth).substr(kScheme.size());
    // Splits "dev=…,ts=…,n=…,sig=…" at the commas, and each item at its first equals sign. The
    // order of the fields does not matter.
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view item = rest.substr(0, comma);
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) return refuse(401, "device_auth", "firma non leggibile");
      parts.emplace(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // Exactly these four names are expected; an extra or missing one makes the header unreadable.
    if (parts.size() != 4 || !parts.contains("dev") || !parts.contains("ts") || !parts.contains("n") ||
        !parts.contains("sig")) {
      return refuse(401, "device_auth", "firma non leggibile");
    }
    auto it = st.devices.find(parts["dev"]);
    // A device that signed out is reported as unknown, while the next check gives a revoked one
    // its own code, so the client can tell the two apart.
    if (it == st.devices.end() || it->second.removed) return refuse(401, "device_auth", "dispositivo sconosciuto");
    device = &it->second;
    if (device->revoked) return refuse(401, "device_revoked", "Questo PC è stato scollegato dall'account.");
    std::int64_t ts = 0;
    // stoll throws when there are no digits or the number is too large for 64 bits. The catch
    // turns both into a refusal, so nothing escapes the handler.
    try {
      ts = std::stoll(parts["ts"]);
    } catch (...) {
      return refuse(401, "device_auth", "ora della firma non leggibile");
    }
    // The window is five minutes either way, limits included. With now at 1000000, a stamp of
    // 700000 passes and 699999 is refused.
    if (ts < now - 300'000 || ts > now + 300'000) return refuse(401, "device_auth", "ora della firma fuori tolleranza");
    auto sig = unb64(parts["sig"]);
    auto nonce = unb64(parts["n"]);
    // Sizes are checked before verification because crypto_sign_verify_detached reads 64 bytes
    // from the pointer it is given, whatever the vector holds.
    if (!sig || sig->size() != 64 || !nonce || nonce->size() != 16) {
      return refuse(401, "device_auth", "firma non leggibile");
    }
    // The client must sign exactly these six lines, without a final newline: title, method, path
    // without query, time, nonce and body hash. Time and nonce are inserted as received, not
    // rebuilt from the decoded values, so the bytes match what was signed.
    const std::string text = fmt::format("Kavro device request v1\n{}\n{}\n{}\n{}\n{}", req.method, path, parts["ts"],
                                         parts["n"], sha256_hex(req.body));
    if (crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                    device->public_key.data()) != 0) {
      return refuse(401, "device_auth", "firma non valida");
    }
    // The nonce is recorded only once the signature is valid, so a request that fails verification
    // does not use it up. insert reports false when it was already there.
    if (!device->nonces.insert(parts["n"]).second) return refuse(401, "device_auth", "nonce già usato");
    device->last_seen = now;
  }
  // Stays null on unsigned routes. On signed ones it is set from the device's email, or the
  // request is refused.
  Account* account = nullptr;
  if (device != nullptr) {
    auto it = st.accounts.find(device->email);
    if (it == st.accounts.end()) return refuse(401, "device_auth", "account sconosciuto");
    account = &it->second;
  }

  // Builds the reply shared by device/register and device/token. new_browsers lists only those
  // awaiting approval, whereas account/me lists them all. Storage is a fixed figure: 0 used of 100
  // << 20, which is 104857600 bytes.
  auto device_token_reply = [&](const Device& d) {
    const Account& a = st.accounts.at(d.email);
    Object flags;
    flags.insert("key_state", Value::string(a.key_state));
    flags.insert("password_reset_at", Value::null());
    flags.insert("publisher", a.publisher ? Value::string(*a.publisher) : Value::null());
    flags.insert("require_pc_approval", Value::boolean(a.require_pc_approval));
    Array browsers;
    for (const auto& br : a.browsers) {
      if (!br.approved) browsers.push_back(browser_value(br));
    }
    flags.insert("new_browsers", Value::array(std::move(browsers)));
    Object storage;
    storage.insert("used", Value::integer(0));
    storage.insert("quota", Value::integer(100 << 20));
    flags.insert("storage", Value::object(std::move(storage)));
    Object o;
    o.insert("handle", Value::string(d.handle));
    o.insert("account_id", Value::string(a.id));
    o.insert("flags", Value::object(std::move(flags)));
    return json_reply(200, Value::object(std::move(o)));
  };
  auto ticket_reply = [](const std::string& t) {
    Object o;
    o.insert("ticket", Value::string(t));
    return json_reply(200, Value::object(std::move(o)));
  };
  // The pointer leads into the request body and is valid until answer returns; values kept in the
  // state are copied.
  auto need = [&](std::string_view key) -> const std::string* { return str(b, key); };

  // ---- the state machine
  if (path == "/api/v1/account/register/start") {
    const std::string* email = need("email");
    if (email == nullptr) return refuse(400, "bad_request", "email mancante");
    if (st.accounts.contains(*email)) return refuse(409, "email_taken", "Esiste già un account con questo indirizzo.");
    std::uniform_int_distribution<int> digit(0, 9);
    std::random_device rd;
    std::string code;
    // The code is built digit by digit as text, so leading zeros survive: 004217 keeps six
    // characters.
    for (int i = 0; i < 6; ++i) code.push_back(static_cast<char>('0' + digit(rd)));
    // Starting again replaces the earlier code, so only the latest one verifies. No mail is sent;
    // tests read it through code_for or the control route.
    st.pending_codes[*email] = code;
    return ok_reply();
  }
  if (path == "/api/v1/account/register/verify") {
    const std::string* email = need("email");
    const std::string* code = need("code");
    if (email == nullptr || code == nullptr) return refuse(400, "bad_request", "dati mancanti");
    auto it = st.pending_codes.find(*email);
    // A wrong code leaves the pending one in place, so another attempt is possible. A right one is
    // erased below and cannot be used twice.
    if (it == st.pending_codes.end() || it->second != *code) return refuse(400, "invalid_code", "Codice non valido.");
    st.pending_codes.erase(it);
    const std::string t = "rt_" + hex_random(16);
    st.reg_tickets[t] = *email;
    return ticket_reply(t);
  }
  if (path == "/api/v1/account/register/opaque/start") {
    const std::string* t = need("ticket");
    const std::string* request = need("request");
    if (t == nullptr || request == nullptr || !st.reg_tickets.contains(*t)) {
      return refuse(401, "ticket_invalid", "Ticket non valido.");
    }
    auto bytes = unb64(*request);
    if (!bytes) return refuse(400, "bad_request", "richiesta non leggibile");
    // The ticket is not used up here, so this step can be repeated; opaque/finish takes it.
    const std::string& email = st.reg_tickets[*t];
    // The email bytes passed here must equal those passed to opaque_server_ke2 at login, or the
    // stored record will not fit.
    auto resp = e2e::testing::opaque_server_registration_response(st.setup, *bytes, e2e::text_bytes(email));
    if (!resp) return refuse(400, "bad_request", "richiesta OPAQUE non valida");
    Object o;
    o.insert("response", Value::string(b64(*resp)));
    return json_reply(200, Value::object(std::move(o)));
  }
  if (path == "/api/v1/account/register/opaque/finish") {
    const std::string* t = need("ticket");
    const std::string* upload = need("upload");
    auto it = t != nullptr ? st.reg_tickets.find(*t) : st.reg_tickets.end();
    if (it == st.reg_tickets.end() || upload == nullptr) return refuse(401, "ticket_invalid", "Ticket non valido.");
    auto bytes = unb64(*upload);
    // The upload is stored as the account's record after a length check alone; its content first
    // matters at login.
    if (!bytes || bytes->size() != 192) return refuse(400, "bad_request", "upload non valido");
    // Copied because the erase below destroys the map entry that holds the string.
    const std::string email = it->second;
    st.reg_tickets.erase(it);
    Account a;
    a.id = "acc_" + hex_random(8);
    a.email = email;
    a.record = *bytes;
    st.accounts[email] = std::move(a);
    const std::string s = "st_" + hex_random(16);
    // Registration hands out the same kind of ticket as login, so a new account can go straight to
    // device/register.
    st.sign_in_tickets[s] = email;
    return ticket_reply(s);
  }
  if (path == "/api/v1/account/login/start") {
    const std::string* email = need("email");
    const std::string* request = need("request");
    if (email == nullptr || request == nullptr) return refuse(400, "bad_request", "dati mancanti");
    auto ke1 = unb64(*request);
    if (!ke1) return refuse(400, "bad_request", "richiesta non leggibile");
    auto acc = st.accounts.find(*email);
    // The client has to use the same context string, host included, or the key exchange does not
    // complete.
    const std::string context = options_.host + " OPAQUE v1";
    // An unknown email continues with an empty record and does not get a refusal here. The attempt
    // is marked as not known, and finish refuses it with the same answer as a wrong password.
    std::vector<std::uint8_t> record = acc != st.accounts.end() ? acc->second.record : std::vector<std::uint8_t>();
    auto ke2 = e2e::testing::opaque_server_ke2(st.setup, record, e2e::text_bytes(*email), *ke1,
                                               e2e::text_bytes(context));
    if (!ke2) return refuse(400, "bad_request", "richiesta OPAQUE non valida");
    const std::string id = "li_" + hex_random(12);
    // Only the state member is moved out of ke2; the response bytes are a separate member and are
    // still there for the reply below.
    st.logins.emplace(id, Login{*email, std::move(ke2->state), acc != st.accounts.end()});
    Object o;
    o.insert("login_id", Value::string(id));
    o.insert("response", Value::string(b64(ke2->ke2)));
    return json_reply(200, Value::object(std::move(o)));
  }
  if (path == "/api/v1/account/login/finish") {
    const std::string* id = need("login_id");
    const std::string* fin = need("finalization");
    auto it = id != nullptr ? st.logins.find(*id) : st.logins.end();
    if (it == st.logins.end() || fin == nullptr) return refuse(401, "login_expired", "Accesso scaduto.");
    // Checked before the attempt is used up, so the client can repeat finish with the same
    // login_id after fetching the code. The first call without email_code gets step_up_required;
    // the second, with it, goes on.
    if (st.step_up) {
      const std::string* code = need("email_code");
      if (code == nullptr || *code != st.step_up_code) {
        return refuse(401, "step_up_required", "Ti abbiamo inviato un codice di sicurezza via email.");
      }
    }
    // From here the attempt is spent, right or wrong: after a wrong password the client must begin
    // again at login/start.
    Login login = std::move(it->second);
    st.logins.erase(it);
    auto ke3 = unb64(*fin);
    if (!login.known || !ke3 || !e2e::testing::opaque_server_finish(login.state, *ke3)) {
      return refuse(401, "invalid_credentials", "Email o password non corretti.");
    }
    const std::string s = "st_" + hex_random(16);
    st.sign_in_tickets[s] = login.email;
    return ticket_reply(s);
  }
  if (path == "/api/v1/device/register") {
    const std::string* t = need("ticket");
    const std::string* device_id = need("device_id");
    const std::string* name = need("device_name");
    const std::string* pk = need("public_key");
    const std::string* version = need("app_version");
    auto it = t != nullptr ? st.sign_in_tickets.find(*t) : st.sign_in_tickets.end();
    if (it == st.sign_in_tickets.end()) return refuse(401, "ticket_invalid", "Ticket non valido.");
    // Missing fields and a bad key are refused before the ticket is erased, so the client can
    // correct them and send the same ticket again.
    if (!device_id || !name || !pk || !version) return refuse(400, "bad_request", "dati mancanti");
    auto key = unb64(*pk);
    if (!key || key->size() != 32) return refuse(400, "bad_request", "chiave pubblica non valida");
    const std::string email = it->second;
    // The ticket is spent before the device count, so a PC refused for the limit needs a new
    // sign-in before it tries again.
    st.sign_in_tickets.erase(it);
    std::uint32_t active = 0;
    for (const auto& [h, d] : st.devices) {
      // Revoked and removed devices do not count. With a limit of 5 and five active PCs a sixth is
      // refused; once one is revoked, four remain and it is admitted.
      if (d.email == email && !d.revoked && !d.removed) ++active;
    }
    if (active >= st.device_limit) return refuse(403, "device_limit", "Hai raggiunto il numero massimo di PC.");
    Device d;
    // Handles are the service's own: never the PC's device id.
    do {
      d.handle = "pc_" + hex_random(8);
    } while (d.handle == *device_id || st.devices.contains(d.handle));
    d.device_id = *device_id;
    d.email = email;
    d.name = *name;
    d.app_version = *version;
    std::copy(key->begin(), key->end(), d.public_key.begin());
    d.created_at = now;
    d.last_seen = now;
    // Kept aside because d is moved into the map on the next line; the reply is then built from
    // the stored device.
    const std::string handle = d.handle;
    st.devices.emplace(handle, std::move(d));
    return device_token_reply(st.devices.at(handle));
  }
  if (path == "/api/v1/device/token") {
    const std::string* device_id = need("device_id");
    // The body must name the same device id that was registered for the signing handle, so a valid
    // signature alone is not enough.
    if (device_id == nullptr || *device_id != device->device_id) return refuse(400, "bad_request", "dispositivo diverso");
    return device_token_reply(*device);
  }
  if (path == "/api/v1/device/signout") {
    // The entry stays in the map, marked as removed. Later requests signed by this PC are answered
    // as from an unknown device.
    device->removed = true;
    return ok_reply();
  }
  if (path == "/api/v1/account/me") {
    Object o;
    o.insert("id", Value::string(account->id));
    o.insert("email", Value::string(account->email));
    o.insert("email_verified", Value::boolean(true));
    o.insert("status", Value::string("active"));
    Array pcs;
    for (const auto& [h, d] : st.devices) {
      if (d.email != account->email || d.removed || d.revoked) continue;
      Object p;
      p.insert("handle", Value::string(d.handle));
      p.insert("name", Value::string(d.name));
      p.insert("app_version", Value::string(d.app_version));
      p.insert("created_at", Value::integer(d.created_at));
      p.insert("last_seen", Value::integer(d.last_seen));
      // Compares addresses, which works because d is a reference to the map's own element, as
      // device is. Iterating by copy would make this false for each PC.
      p.insert("current", Value::boolean(&d == device));
      pcs.push_back(Value::object(std::move(p)));
    }
    o.insert("devices", Value::array(std::move(pcs)));
    Array browsers;
    for (const auto& br : account->browsers) browsers.push_back(browser_value(br));
    o.insert("browsers", Value::array(std::move(browsers)));
    o.insert("key_state", Value::string(account->key_state));
    o.insert("adk_version", Value::integer(0));
    Object storage;
    storage.insert("used", Value::integer(0));
    storage.insert("quota", Value::integer(100 << 20));
    o.insert("storage", Value::object(std::move(storage)));
    o.insert("recovery_set", Value::boolean(false));
    o.insert("require_pc_approval", Value::boolean(account->require_pc_approval));
    o.insert("recent_auth", Value::boolean(false));
    o.insert("pending_approval", Value::boolean(false));
    return json_reply(200, Value::object(std::move(o)));
  }
  // Finds a PC of the caller's own account; one that belongs to another account gives nullptr,
  // just like a missing one. Revoked PCs are still found, so removing the same PC twice succeeds.
  auto find_pc = [&](const std::string* h) -> Device* {
    if (h == nullptr) return nullptr;
    // Handles are hexadecimal: either case names the same PC.
    std::string lower = *h;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = st.devices.find(lower);
    if (it == st.devices.end() || it->second.email != account->email || it->second.removed) return nullptr;
    return &it->second;
  };
  if (path == "/api/v1/account/devices/rename") {
    Device* d = find_pc(need("handle"));
    const std::string* name = need("name");
    if (d == nullptr || name == nullptr) return refuse(404, "not_found", "PC non trovato.");
    d->name = *name;
    return ok_reply();
  }
  if (path == "/api/v1/account/devices/remove") {
    Device* d = find_pc(need("handle"));
    if (d == nullptr) return refuse(404, "not_found", "PC non trovato.");
    // Sets revoked, not removed, so the PC learns from device_revoked that it was unlinked.
    // Nothing prevents the caller from naming its own handle.
    d->revoked = true;
    return ok_reply();
  }
  if (path == "/api/v1/account/browsers/approve") {
    const std::string* h = need("handle");
    for (auto& br : account->browsers) {
      // Browser handles are compared exactly, without the lower-casing used for PCs.
      if (h != nullptr && br.handle == *h) {
        br.approved = true;
        return ok_reply();
      }
    }
    return refuse(404, "not_found", "Browser non trovato.");
  }
  if (path == "/api/v1/account/browsers/revoke") {
    const Value* all = b.find("all");
    const std::string* h = need("handle");
    const bool every = all != nullptr && all->as_bool() && *all->as_bool();
    const std::size_t before = account->browsers.size();
    // "all" set to true takes precedence over a handle. If nothing matches, the reply is still 200
    // with revoked 0; the count is the difference in size before and after.
    std::erase_if(account->browsers, [&](const Browser& br) { return every || (h != nullptr && br.handle == *h); });
    Object o;
    o.insert("revoked", Value::unsigned_integer(before - account->browsers.size()));
    return json_reply(200, Value::object(std::move(o)));
  }
  if (path == "/api/v1/account/settings") {
    const Value* v = b.find("require_pc_approval");
    // as_bool returns a pointer, so this tests that the value is a boolean; false is a valid
    // setting and passes.
    if (v == nullptr || !v->as_bool()) return refuse(400, "bad_request", "valore mancante");
    account->require_pc_approval = *v->as_bool();
    return ok_reply();
  }
  // Spends a sign-in ticket on behalf of StandinSync and reports whether it was valid. A ticket
  // for another email is refused and left in place; an accepted one cannot be used again.
  auto take_ticket = [&](const std::string& t) {
    auto it = st.sign_in_tickets.find(t);
    if (it == st.sign_in_tickets.end() || it->second != account->email) return false;
    st.sign_in_tickets.erase(it);
    return true;
  };
  // The table's keys and sync routes have no branch above, so they arrive here with the signature
  // already checked and device and account set.
  if (auto r = st.sync.handle(req, b, SyncCaller{account->email, account->id, device->handle, account->key_state,
                                                 account->publisher, take_ticket})) {
    return *r;
  }
  // Reached when a route is in the table but StandinSync gives no reply for it.
  return refuse(404, "not_found", "percorso sconosciuto");
}

}  // namespace kavro::app::testing
