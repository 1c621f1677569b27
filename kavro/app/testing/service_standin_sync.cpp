/*
 * Answers the sync and keys rows, and the /__standin/web/ control routes, from in-memory state
 * held per email. A signed request enters through handle(), which loads the caller's handle and
 * publisher into that account's WebCopyStandIn, matches the path, and turns the outcome into an
 * HTTP reply. control() reaches the same accounts by email, so a test can push inbox ops, damage
 * blobs or change keys between two requests. The key state and the publisher also live in the
 * caller's own account record, so code that changes them must keep both sides in step. Neither
 * entry point takes a lock, so calls must not overlap.
 */
#include "kavro/app/testing/service_standin_sync.hpp"

#include <algorithm>
#include <charconv>
#include <variant>

#include "kavro/app/web_sync/keys.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/time.hpp"

namespace kavro::app::testing {

namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;
using net::testing::ScriptedReply;

ScriptedReply json_reply(int status, const Value& v) {
  ScriptedReply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = core::json::to_text(v);
  return r;
}

// The error body has a fixed code under "error" for programs and Italian text under "message" for
// people.
ScriptedReply refuse(int status, std::string_view code, std::string_view message) {
  Object o;
  o.insert("error", Value::string(std::string(code)));
  o.insert("message", Value::string(std::string(message)));
  return json_reply(status, Value::object(std::move(o)));
}

ScriptedReply ok_reply() {
  Object o;
  o.insert("ok", Value::boolean(true));
  return json_reply(200, Value::object(std::move(o)));
}

// The in-process stand-in answers with bodies already in the service's form.
ScriptedReply from_attempt(const web_sync::AttemptResult& a, std::string_view content_type = "application/json") {
  // An attempt that holds anything but a ServiceReply has no HTTP form, so it becomes a 500.
  const auto* reply = std::get_if<web_sync::ServiceReply>(&a);
  if (reply == nullptr) return refuse(500, "internal", "errore interno del servizio di prova");
  ScriptedReply r;
  r.status = reply->status;
  // An empty body goes out without a Content-Type. The caller's content_type counts only for a
  // 200: a blob row that fails still answers with JSON, not octet-stream.
  if (!reply->body.empty()) {
    r.headers.emplace_back("Content-Type", reply->status == 200 ? std::string(content_type) : "application/json");
  }
  r.body = reply->body;
  return r;
}

// A missing key and a value of another type both give null, so callers need one check for the two
// cases.
const std::string* str(const Value& v, std::string_view key) {
  const Value* f = v.find(key);
  return f != nullptr ? f->as_string() : nullptr;
}

// Fractions, strings and missing keys all give nullopt. An unsigned number above 2^63-1 turns
// negative in the cast, so a caller's lower bound refuses it too.
std::optional<std::int64_t> i64(const Value& v, std::string_view key) {
  const Value* f = v.find(key);
  if (f == nullptr || f->as_number() == nullptr || !f->as_number()->is_integer()) return std::nullopt;
  const auto& n = *f->as_number();
  return n.kind == core::json::NumberKind::Signed ? n.i : static_cast<std::int64_t>(n.u);
}

// Accepts exactly one spelling per number: "0" and "7" pass, while "", "07", "+7" and "7x" do not.
// Twenty characters is the length of the largest value, 18446744073709551615; one more than that
// still has twenty digits and is refused by from_chars as out of range.
std::optional<std::uint64_t> canonical_u64(std::string_view text) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// One prefix letter and 26 characters of the lower-case alphabet without i, l, o and u. The prefix
// is tested apart because 'i' is allowed there but not in the rest. Upper case is refused.
bool valid_blob_id(std::string_view id) {
  constexpr std::string_view kCrockford = "0123456789abcdefghjkmnpqrstvwxyz";
  if (id.size() != 27 || (id.front() != 'd' && id.front() != 'i')) return false;
  return std::ranges::all_of(id.substr(1), [&](char c) { return kCrockford.find(c) != std::string_view::npos; });
}

// An EW1 wrap as the keys rows store it: 80 bytes with its magic.
std::optional<std::vector<std::uint8_t>> wrap_bytes(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  auto bytes = web_sync::decode_base64url_nopad(*text);
  // The size test must come before std::equal, which reads three bytes without looking at the
  // length.
  if (!bytes || bytes->size() != 80 || !std::equal(bytes->begin(), bytes->begin() + 3, std::string_view("EW1").begin())) {
    return std::nullopt;
  }
  return bytes;
}

// Empty means "no wrap stored", so an account without a password wrap shows null rather than "".
Value bytes_or_null(const std::vector<std::uint8_t>& b) {
  return b.empty() ? Value::null() : Value::string(web_sync::base64url_nopad(b));
}

}  // namespace

// Marks the row whose body handle() reads as plain bytes from the request instead of through the
// parsed JSON value.
bool StandinSync::raw_body_row(std::string_view method, std::string_view path) {
  return method == "POST" && path.starts_with("/api/v1/sync/blob/");
}

// Creates the account on first use, also when a control route names an email that has never made a
// request. The defaults are set only then, so limits changed through the "set" control route
// survive later calls.
StandinSync::AccountWeb& StandinSync::account(const std::string& email) {
  auto [it, fresh] = accounts_.try_emplace(email);
  if (fresh) {
    it->second.web.publisher.reset();
    it->second.web.quota = kQuota;
    it->second.web.daily_budget = kDailyBudget;
  }
  return it->second;
}

// Clears the web copy and the keys but keeps the quota, the daily budget, the bytes counted today
// and the inbox page size. The key state is not held here, so each caller of wipe() sets it to
// "none" itself.
void StandinSync::wipe(AccountWeb& a) {
  WebCopyStandIn& web = a.web;
  web.generation = web.high_water = 0;
  web.manifest.clear();
  web.manifest_adk = 0;
  web.committed.clear();
  web.staged.clear();
  web.inbox.clear();
  web.conflicts_left = 0;
  web.publisher.reset();
  a.adk_version = 0;
  a.password_wrap.clear();
  a.recovery_wrap.clear();
  a.key_check.clear();
  a.updated_at = 0;
}

// Returns nullopt for paths outside sync and keys, before touching any account, so that the caller
// can try other rows. An unknown path below these prefixes is answered here with a 404.
std::optional<ScriptedReply> StandinSync::handle(const StandinRequest& req, const Value& b, SyncCaller caller) {
  const std::string& path = req.path;
  if (!path.starts_with("/api/v1/sync/") && !path.starts_with("/api/v1/keys")) return std::nullopt;
  AccountWeb& a = account(caller.email);
  WebCopyStandIn& web = a.web;
  // Kept for the "state" control route, which has only an email to go by and no caller.
  a.account_id = caller.account_id;
  web.caller = caller.handle;
  // The caller's record wins over what the last request left in web, so a publisher changed
  // elsewhere takes effect at once.
  web.publisher = caller.publisher;
  // Copies the publisher back on each return below, early refusals included. For example,
  // /sync/publisher only sets web.publisher; the destructor then carries the new handle to
  // caller.publisher. A new row can therefore change web.publisher and simply return.
  struct PublisherBack {
    WebCopyStandIn& web;
    std::optional<std::string>& out;
    ~PublisherBack() { out = web.publisher; }
  } back{web, caller.publisher};

  if (path == "/api/v1/sync/status") {
    Object o;
    o.insert("key_state", Value::string(caller.key_state));
    o.insert("adk_version", Value::integer(a.adk_version));
    o.insert("publisher", web.publisher ? Value::string(*web.publisher) : Value::null());
    o.insert("generation", Value::unsigned_integer(web.generation));
    // Generation 0 means nothing has been committed, or the copy was wiped, so there is no time to
    // report.
    o.insert("updated_at", web.generation != 0 ? Value::integer(a.updated_at) : Value::null());
    o.insert("used", Value::integer(web.used()));
    o.insert("quota", Value::integer(web.quota));
    o.insert("uploaded_today", Value::integer(web.uploaded_today));
    o.insert("daily_budget", Value::integer(web.daily_budget));
    o.insert("delete_after", Value::null());
    o.insert("inbox", Value::integer(static_cast<std::int64_t>(web.inbox.size())));
    return json_reply(200, Value::object(std::move(o)));
  }
  if (path == "/api/v1/sync/delete-all") {
    // The word must match exactly, case included, and is checked before anything is erased. wipe()
    // also empties web.publisher, which then reaches the caller's record on return.
    const std::string* confirm = str(b, "confirm");
    if (confirm == nullptr || *confirm != "ELIMINA") return refuse(400, "bad_request", "conferma mancante");
    wipe(a);
    caller.key_state = "none";
    return ok_reply();
  }
  // Must stay ahead of the next branch, which takes the same prefix with whatever method is left.
  if (path.starts_with("/api/v1/sync/blob/") && req.method == "POST") {
    const std::string id = path.substr(std::string_view("/api/v1/sync/blob/").size());
    // With no publisher set the comparison is also unequal, so a PC must claim the role through
    // /sync/publisher or /keys/init before it can upload.
    if (web.publisher != web.caller) return refuse(403, "not_publisher", "Questo PC non è l'editore della copia web.");
    const std::string* gen_text = req.header("x-kavro-gen");
    const std::string* sha = req.header("x-kavro-body-sha256");
    const std::string* type = req.header("Content-Type");
    const auto gen = gen_text != nullptr ? canonical_u64(*gen_text) : std::nullopt;
    // Of the hash header only its presence is checked here; its value goes on to post_blob. The
    // Content-Type must match whole, so one with parameters is refused.
    if (!gen || sha == nullptr || !valid_blob_id(id) || type == nullptr || *type != "application/octet-stream") {
      return refuse(400, "bad_request", "blob non valido");
    }
    // The request gets a view into req.body, not a copy, so req must outlive the post_blob call.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(req.body.data());
    return from_attempt(web.post_blob(web_sync::BlobRequest{id, *gen, *sha, {bytes, req.body.size()}}));
  }
  if (path.starts_with("/api/v1/sync/blob/")) {
    const std::string rest = path.substr(std::string_view("/api/v1/sync/blob/").size());
    // The rest of the path is "<id>/<gen>": "abc/12" asks for blob abc at generation 12. A missing
    // slash, a second slash or "abc/012" leaves gen empty and ends as a 404, so the substr below
    // runs only with a slash found.
    const std::size_t slash = rest.find('/');
    const auto gen = slash != std::string::npos ? canonical_u64(std::string_view(rest).substr(slash + 1)) : std::nullopt;
    if (!gen) return refuse(404, "not_found", "blob non trovato");
    return from_attempt(web.get_blob(rest.substr(0, slash), *gen), "application/octet-stream");
  }
  if (path == "/api/v1/sync/commit") {
    auto r = web.post_commit(req.body);
    // Only an accepted commit records the key version and the time; a refused or failed one leaves
    // the previous values standing.
    if (const auto* ok = std::get_if<web_sync::ServiceReply>(&r); ok != nullptr && ok->status == 200) {
      web.manifest_adk = static_cast<std::uint32_t>(a.adk_version);
      a.updated_at = core::now_ms();
    }
    return from_attempt(r);
  }
  if (path == "/api/v1/sync/manifest") return from_attempt(web.get_manifest());
  if (path == "/api/v1/sync/publisher") {
    // Takes the role over without asking the previous publisher, whose next blob upload then gets
    // the 403 above.
    web.publisher = web.caller;
    Object o;
    o.insert("publisher", Value::string(web.caller));
    return json_reply(200, Value::object(std::move(o)));
  }
  if (path == "/api/v1/sync/inbox") {
    Array ops;
    // Serves one page from the front and removes nothing; ops leave only through ack. With a page
    // size of 2 and 3 ops, the first call gives two with "more" true, and once those are acked the
    // next gives the last one with "more" false.
    for (std::size_t i = 0; i < std::min(a.inbox_page, web.inbox.size()); ++i) {
      const auto& op = web.inbox[i];
      Object o;
      o.insert("op_id", Value::string(op.op_id));
      o.insert("op", Value::string(op.op));
      o.insert("created_at", Value::integer(op.created_at));
      o.insert("expires_at", Value::integer(op.expires_at));
      o.insert("browser", Value::string(op.browser));
      ops.push_back(Value::object(std::move(o)));
    }
    Object o;
    o.insert("ops", Value::array(std::move(ops)));
    o.insert("more", Value::boolean(web.inbox.size() > a.inbox_page));
    return json_reply(200, Value::object(std::move(o)));
  }
  if (path == "/api/v1/sync/inbox/ack") {
    const Value* ids = b.find("op_ids");
    if (ids == nullptr || ids->as_array() == nullptr) return refuse(400, "bad_request", "op_ids mancanti");
    // The whole list is read before anything is erased, so one id that is not a string leaves the
    // inbox untouched.
    std::vector<std::string> list;
    for (const auto& id : *ids->as_array()) {
      if (id.as_string() == nullptr) return refuse(400, "bad_request", "op_ids non validi");
      list.push_back(*id.as_string());
    }
    // "acked" counts the ops removed, not the ids sent: for ["a","a","x"] with a single op "a" in
    // the inbox it is 1. Unknown ids are ignored, so an ack can be repeated.
    const std::size_t before = web.inbox.size();
    std::erase_if(web.inbox, [&](const web_sync::InboxOp& op) { return std::ranges::find(list, op.op_id) != list.end(); });
    Object o;
    o.insert("acked", Value::integer(static_cast<std::int64_t>(before - web.inbox.size())));
    return json_reply(200, Value::object(std::move(o)));
  }
  if (path == "/api/v1/keys") {
    Object o;
    o.insert("key_state", Value::string(caller.key_state));
    o.insert("adk_version", Value::integer(a.adk_version));
    o.insert("password_wrap", bytes_or_null(a.password_wrap));
    o.insert("recovery_wrap", bytes_or_null(a.recovery_wrap));
    o.insert("archives", Value::array());
    return json_reply(200, Value::object(std::move(o)));
  }
  if (path == "/api/v1/keys/init") {
    const std::string* ticket = str(b, "ticket");
    // The ticket is taken before the keys are checked, so a bad_request further down does not give
    // it back.
    if (ticket == nullptr || !caller.take_ticket(*ticket)) return refuse(400, "ticket_invalid", "Ticket non valido.");
    const auto version = i64(b, "adk_version");
    const std::string* pw_text = str(b, "password_wrap");
    // An empty string says on purpose that there is no password wrap, and is stored as an empty
    // vector. A missing field stays an error, because wrap_bytes turns null into nullopt. The
    // recovery wrap has no such exception.
    const bool no_password_wrap = pw_text != nullptr && pw_text->empty();
    auto password = no_password_wrap ? std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{})
                                     : wrap_bytes(pw_text);
    auto recovery = wrap_bytes(str(b, "recovery_wrap"));
    const std::string* check = str(b, "key_check");
    // Version 0 is what wipe() leaves for an account without keys, so a real one starts at 1. The
    // key check is tested for its length alone and compared later, in /keys/wrap.
    if (!version || *version < 1 || !password || !recovery || check == nullptr || check->size() != 27) {
      return refuse(400, "bad_request", "chiavi non valide");
    }
    // Stored only after all checks have passed, so a refused init leaves the earlier keys whole.
    // Success also makes the calling PC the publisher.
    a.adk_version = *version;
    a.password_wrap = std::move(*password);
    a.recovery_wrap = std::move(*recovery);
    a.key_check = *check;
    caller.key_state = "active";
    web.publisher = web.caller;
    return ok_reply();
  }
  if (path == "/api/v1/keys/wrap") {
    const std::string* ticket = str(b, "ticket");
    if (ticket != nullptr && !ticket->empty() && !caller.take_ticket(*ticket)) {
      return refuse(400, "ticket_invalid", "Ticket non valido.");
    }
    const std::string* kind = str(b, "kind");
    const std::string* check = str(b, "key_check");
    auto wrap = wrap_bytes(str(b, "wrap"));
    if (kind == nullptr || (*kind != "recovery" && *kind != "password") || !wrap || check == nullptr) {
      return refuse(400, "bad_request", "wrap non valido");
    }
    // A new wrap must belong to the key registered by /keys/init. The stored check and the key
    // version do not change here.
    if (*check != a.key_check) return refuse(400, "key_check_failed", "La chiave non corrisponde.");
    if (*kind == "recovery") {
      a.recovery_wrap = std::move(*wrap);
    } else {
      a.password_wrap = std::move(*wrap);
      // Only a new password wrap ends "rewrap_pending"; a recovery wrap leaves the key state
      // alone, and so does a password wrap in any other state.
      if (caller.key_state == "rewrap_pending") caller.key_state = "active";
    }
    return ok_reply();
  }
  return refuse(404, "not_found", "percorso sconosciuto");
}

// Needs an email for each route under its prefix and returns nullopt for other paths. The lookup
// is used only by "keys" and "other_pc", which write to the account record as well as to the web
// copy.
std::optional<ScriptedReply> StandinSync::control(std::string_view path, const Value& b,
                                                   const SyncAccountLookup& lookup) {
  constexpr std::string_view kPrefix = "/__standin/web/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  const std::string_view op = path.substr(kPrefix.size());
  const std::string* email = str(b, "email");
  if (email == nullptr) return refuse(400, "bad_request", "email mancante");
  AccountWeb& a = account(*email);
  WebCopyStandIn& web = a.web;
  if (op == "inbox_push") {
    web_sync::InboxOp in;
    const std::string* id = str(b, "op_id");
    const std::string* envelope = str(b, "op");
    const auto created = i64(b, "created_at");
    const auto expires = i64(b, "expires_at");
    if (id == nullptr || envelope == nullptr || !created || !expires) return refuse(400, "bad_request", "op non valida");
    in.op_id = *id;
    in.op = *envelope;
    in.created_at = *created;
    in.expires_at = *expires;
    if (const std::string* br = str(b, "browser")) in.browser = *br;
    // Appended at the end, so ops are served in the order they were pushed.
    web.inbox.push_back(std::move(in));
    return ok_reply();
  }
  if (op == "corrupt" || op == "drop") {
    const std::string* id = str(b, "id");
    // Looks at committed blobs only, so one that is merely staged gives a 404.
    if (id == nullptr || !web.committed.contains(*id)) return refuse(404, "not_found", "blob non trovato");
    if (op == "corrupt") {
      web.corrupt(*id);
    } else {
      web.drop(*id);
    }
    return ok_reply();
  }
  if (op == "conflict") {
    const auto n = i64(b, "n");
    if (!n || *n < 0) return refuse(400, "bad_request", "n mancante");
    web.force_conflict(static_cast<int>(*n));
    return ok_reply();
  }
  if (op == "set") {
    // Each field stands alone: one that is missing or not an integer keeps its old value, and the
    // reply is still ok.
    if (const auto v = i64(b, "quota")) web.quota = *v;
    if (const auto v = i64(b, "daily_budget")) web.daily_budget = *v;
    // A page size of 0 would give empty pages with "more" true, and a client that reads until
    // "more" is false would never finish.
    if (const auto v = i64(b, "inbox_page"); v && *v > 0) a.inbox_page = static_cast<std::size_t>(*v);
    if (const auto v = i64(b, "adk_version"); v && *v >= 0) a.adk_version = *v;
    return ok_reply();
  }
  if (op == "keys" || op == "other_pc") {
    const SyncAccountFields fields = lookup(*email);
    // Null pointers mean that the lookup does not know the email, even though account() has
    // already made a web entry for it.
    if (fields.key_state == nullptr || fields.publisher == nullptr) {
      return refuse(404, "not_found", "account sconosciuto");
    }
    if (op == "other_pc") {
      const std::string* handle = str(b, "handle");
      const std::string other = handle != nullptr ? *handle : std::string(kOtherPc);
      *fields.publisher = other;
      // Both copies are set: handle() reloads web.publisher from the account record on the next
      // request, so a change made only here would be lost.
      web.publisher = other;
      Object o;
      o.insert("publisher", Value::string(other));
      return json_reply(200, Value::object(std::move(o)));
    }
    // Runs before the fields below, which can then override it:
    // {"deleted":true,"key_state":"active"} leaves a wiped account marked active. as_bool() gives
    // a pointer, so the second test is the one that tells false from true.
    if (const Value* d = b.find("deleted"); d != nullptr && d->as_bool() && *d->as_bool()) {
      wipe(a);
      // wipe() empties only the web copy's publisher; without this line the next request would
      // bring the old one back.
      fields.publisher->reset();
      *fields.key_state = "none";
    }
    if (const std::string* v = str(b, "key_state")) *fields.key_state = *v;
    if (const auto v = i64(b, "adk_version"); v && *v >= 0) a.adk_version = *v;
    // The reply shows the values after the changes, so a body with only the email works as a plain
    // read.
    Object o;
    o.insert("key_state", Value::string(*fields.key_state));
    o.insert("adk_version", Value::integer(a.adk_version));
    o.insert("key_check", a.key_check.empty() ? Value::null() : Value::string(a.key_check));
    o.insert("password_wrap", bytes_or_null(a.password_wrap));
    o.insert("recovery_wrap", bytes_or_null(a.recovery_wrap));
    o.insert("publisher", *fields.publisher ? Value::string(**fields.publisher) : Value::null());
    return json_reply(200, Value::object(std::move(o)));
  }
  if (op == "state") {
    Object o;
    o.insert("account_id", Value::string(a.account_id));
    o.insert("generation", Value::unsigned_integer(web.generation));
    o.insert("manifest", bytes_or_null(web.manifest));
    o.insert("adk_version", Value::integer(a.adk_version));
    o.insert("password_wrap", bytes_or_null(a.password_wrap));
    o.insert("recovery_wrap", bytes_or_null(a.recovery_wrap));
    Array blobs;
    // Lists what has been committed, with each blob's generation and bytes; staged uploads are
    // left out.
    for (const auto& [id, blob] : web.committed) {
      Object x;
      x.insert("id", Value::string(id));
      x.insert("gen", Value::unsigned_integer(blob.first));
      x.insert("body", Value::string(web_sync::base64url_nopad(blob.second)));
      blobs.push_back(Value::object(std::move(x)));
    }
    o.insert("blobs", Value::array(std::move(blobs)));
    return json_reply(200, Value::object(std::move(o)));
  }
  return refuse(404, "not_found", "route di controllo sconosciuta");
}

}  // namespace kavro::app::testing
