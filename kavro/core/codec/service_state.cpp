/*
 * Turns the stored account and web state records into JSON and back. The readers are templates
 * over the reader type, so one key list and one set of field code serve both a json::TextReader
 * and a json::TreeReader, supplied by from_text and from_tree. Each hands codec::read_struct its
 * key list and a callback that is told the key's index, which ties the order of the list to the
 * index tests in the callback. The writers append to a caller's string and spell the same keys in
 * the same order.
 */
#include "kavro/core/codec/service_state.hpp"

#include <array>

#include "kavro/core/codec/field_rules.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/reader.hpp"

namespace kavro::core {

namespace {

using codec::FieldSet;
using codec::ShortArray;
using json::Result;

// The member is assigned only once the read has succeeded, so a bad value returns its error and
// leaves the member as it was.
template <class R>
Result<void> set_opt_i64(R& r, std::optional<std::int64_t>& field) {
  KAVRO_TRY(auto v, codec::read_opt(r, [](R& x) { return codec::read_i64(x); }));
  field = v;
  return {};
}

template <class R>
Result<StateIssue> read_issue(R& r) {
  static constexpr std::array<std::string_view, 3> keys{"code", "message", "at"};
  StateIssue v;
  KAVRO_TRY(FieldSet seen, codec::read_struct(r, "struct StateIssue", keys, ShortArray::Fails,
                                              [&v](R& x, std::size_t i) -> Result<void> {
                                                if (i == 2) {
                                                  KAVRO_TRY(std::int64_t at, codec::read_i64(x));
                                                  v.at = at;
                                                  return {};
                                                }
                                                // Both arms are strings, so the conditional yields
                                                // the member itself and the assignment writes into
                                                // the chosen one: index 0 goes to code, index 1 to
                                                // message. The readers below repeat this pattern,
                                                // which needs arms of one type.
                                                KAVRO_TRY(std::string s, codec::read_string(x));
                                                (i == 0 ? v.code : v.message) = std::move(s);
                                                return {};
                                              }));
  // The mask has one bit for each key, so 0x7 covers indexes 0 to 2; a fourth required key would
  // need 0xF. The check follows read_struct, so a bad value is reported ahead of a missing key.
  KAVRO_TRY_VOID(codec::require_fields(r, keys, seen, FieldSet(0x7)));
  return v;
}

template <class R>
Result<void> set_opt_issue(R& r, std::optional<StateIssue>& field) {
  KAVRO_TRY(auto v, codec::read_opt(r, [](R& x) { return read_issue(x); }));
  field = std::move(v);
  return {};
}

// Every member is required. A session reads its browser list through this function, so one
// incomplete browser fails the whole session.
template <class R>
Result<BrowserView> read_browser(R& r) {
  static constexpr std::array<std::string_view, 7> keys{"handle",     "ua_family", "remember", "approved",
                                                        "created_at", "last_seen", "current"};
  BrowserView v;
  KAVRO_TRY(FieldSet seen,
            codec::read_struct(r, "struct BrowserView", keys, ShortArray::Fails,
                               [&v](R& x, std::size_t i) -> Result<void> {
                                 switch (i) {
                                   case 0:
                                   case 1: {
                                     KAVRO_TRY(std::string s, codec::read_string(x));
                                     (i == 0 ? v.handle : v.ua_family) = std::move(s);
                                     return {};
                                   }
                                   case 4:
                                   case 5: {
                                     KAVRO_TRY(std::int64_t t, codec::read_i64(x));
                                     (i == 4 ? v.created_at : v.last_seen) = t;
                                     return {};
                                   }
                                   // Takes the indexes not listed above: 2, 3 and 6. A key added
                                   // as index 7 without a case of its own would land here and
                                   // overwrite current.
                                   default: {
                                     KAVRO_TRY(bool b, codec::read_bool(x));
                                     (i == 2 ? v.remember : i == 3 ? v.approved : v.current) = b;
                                     return {};
                                   }
                                 }
                               }));
  KAVRO_TRY_VOID(codec::require_fields(r, keys, seen, FieldSet(0x7F)));
  return v;
}

template <class R>
Result<Session> read_session_t(R& r) {
  // A key's place here is its index in read_field and its position in the array form, so a new key
  // belongs at the end. One put in the middle would shift the later indexes and send values to the
  // wrong members.
  static constexpr std::array<std::string_view, 14> keys{
      "email",        "account_id",      "handle",     "signed_in_at",       "key_state",
      "password_reset_at", "require_pc_approval", "new_browsers", "last_ok_at", "last_attempt_at",
      "last_error",   "dismissed_browsers", "reset_ack", "publisher"};
  Session v;
  // The callback states its return type because it returns a plain {} as well as results. A
  // KAVRO_TRY inside it ends the callback alone; the error then reaches the caller through
  // read_struct.
  auto read_field = [&v](R& x, std::size_t i) -> Result<void> {
    switch (i) {
      case 0:
      case 1:
      case 2:
      case 4: {
        KAVRO_TRY(std::string s, codec::read_string(x));
        (i == 0 ? v.email : i == 1 ? v.account_id : i == 2 ? v.handle : v.key_state) = std::move(s);
        return {};
      }
      case 3: {
        KAVRO_TRY(std::int64_t t, codec::read_i64(x));
        v.signed_in_at = t;
        return {};
      }
      case 5: return set_opt_i64(x, v.password_reset_at);
      case 6: {
        KAVRO_TRY(bool b, codec::read_bool(x));
        v.require_pc_approval = b;
        return {};
      }
      case 7: {
        KAVRO_TRY(auto list, codec::read_list(x, [](R& y) { return read_browser(y); }));
        v.new_browsers = std::move(list);
        return {};
      }
      case 8: return set_opt_i64(x, v.last_ok_at);
      case 9: return set_opt_i64(x, v.last_attempt_at);
      case 10: return set_opt_issue(x, v.last_error);
      case 11: {
        KAVRO_TRY(auto list, codec::read_list(x, [](R& y) { return codec::read_string(y); }));
        v.dismissed_browsers = std::move(list);
        return {};
      }
      case 12: return set_opt_i64(x, v.reset_ack);
      // Only index 13 is left for this branch. publisher is an optional text here, while WebState
      // has a flag under the same key.
      default: {
        KAVRO_TRY(auto s, codec::read_opt(x, [](R& y) { return codec::read_string(y); }));
        v.publisher = std::move(s);
        return {};
      }
    }
  };
  // The set of keys seen is not kept and no require_fields follows, so a missing key is not an
  // error and its member keeps the value v was created with. ShortArray::Defaults asks for the
  // same when an array ends early.
  KAVRO_TRY_VOID(codec::read_struct(r, "struct Session", keys, ShortArray::Defaults, read_field));
  return v;
}

// Both members may be left out, so {} reads as an account with the values StoredAccount starts
// with. A session that is present must read without error, or the whole account fails.
template <class R>
Result<StoredAccount> read_account_t(R& r) {
  static constexpr std::array<std::string_view, 2> keys{"session", "ended"};
  StoredAccount v;
  KAVRO_TRY_VOID(codec::read_struct(r, "struct StoredAccount", keys, ShortArray::Defaults,
                                    [&v](R& x, std::size_t i) -> Result<void> {
                                      if (i == 1) return set_opt_issue(x, v.ended);
                                      KAVRO_TRY(auto s, codec::read_opt(x, [](R& y) { return read_session_t(y); }));
                                      v.session = std::move(s);
                                      return {};
                                    }));
  return v;
}

// The members have three number types, each with its own read call: signed 64 bits for at,
// unsigned 64 for bytes, duration_ms and total_bytes, unsigned 32 for the rest. 4294967296 thus
// fits bytes but is one past the limit of blobs.
template <class R>
Result<WebUploadStats> read_upload_t(R& r) {
  static constexpr std::array<std::string_view, 8> keys{"at",      "blobs",      "bytes",     "images",
                                                        "deleted", "durationMs", "totalBlobs", "totalBytes"};
  WebUploadStats v;
  KAVRO_TRY_VOID(codec::read_struct(r, "struct WebUploadStats", keys, ShortArray::Defaults,
                                    [&v](R& x, std::size_t i) -> Result<void> {
                                      if (i == 0) {
                                        KAVRO_TRY(std::int64_t t, codec::read_i64(x));
                                        v.at = t;
                                        return {};
                                      }
                                      if (i == 2 || i == 5 || i == 7) {
                                        KAVRO_TRY(std::uint64_t n, codec::read_u64(x));
                                        (i == 2 ? v.bytes : i == 5 ? v.duration_ms : v.total_bytes) = n;
                                        return {};
                                      }
                                      KAVRO_TRY(std::uint32_t n, codec::read_u32(x));
                                      (i == 1 ? v.blobs : i == 3 ? v.images : i == 4 ? v.deleted : v.total_blobs) = n;
                                      return {};
                                    }));
  return v;
}

template <class R>
Result<WebUsage> read_usage_t(R& r) {
  static constexpr std::array<std::string_view, 6> keys{"used",        "quota",     "uploadedToday",
                                                        "dailyBudget", "updatedAt", "deleteAfter"};
  WebUsage v;
  KAVRO_TRY_VOID(codec::read_struct(r, "struct WebUsage", keys, ShortArray::Defaults,
                                    [&v](R& x, std::size_t i) -> Result<void> {
                                      // The two optional members come last in the list, so one
                                      // comparison separates them. The conditional passes the
                                      // chosen member by reference, and set_opt_i64 fills it in
                                      // place.
                                      if (i >= 4) return set_opt_i64(x, i == 4 ? v.updated_at : v.delete_after);
                                      KAVRO_TRY(std::int64_t n, codec::read_i64(x));
                                      (i == 0 ? v.used : i == 1 ? v.quota : i == 2 ? v.uploaded_today : v.daily_budget) = n;
                                      return {};
                                    }));
  return v;
}

// Treats missing keys as read_session_t does. The last error, upload and usage go through readers
// of their own, and an error inside one of them fails the whole state.
template <class R>
Result<WebState> read_web_t(R& r) {
  static constexpr std::array<std::string_view, 16> keys{
      "account_id",  "adk_version", "publisher",      "generation", "high_generation", "last_publish_at", "last_attempt_at",
      "last_error",  "last_upload", "images_skipped", "usage",      "full_republish",  "deleted_at",      "reset_seen_at",
      "high_adk_account", "high_adk_version"};
  WebState v;
  auto read_field = [&v](R& x, std::size_t i) -> Result<void> {
    switch (i) {
      case 0: {
        KAVRO_TRY(std::string s, codec::read_string(x));
        v.account_id = std::move(s);
        return {};
      }
      // Indexes are grouped by the type being read, not by closeness in the list: 1 and 9 are
      // unsigned 32-bit numbers, 2 and 11 flags.
      case 1:
      case 9: {
        KAVRO_TRY(std::uint32_t n, codec::read_u32(x));
        (i == 1 ? v.adk_version : v.images_skipped) = n;
        return {};
      }
      case 2:
      case 11: {
        KAVRO_TRY(bool b, codec::read_bool(x));
        (i == 2 ? v.publisher : v.full_republish) = b;
        return {};
      }
      case 3:
      case 4: {
        KAVRO_TRY(std::uint64_t n, codec::read_u64(x));
        (i == 3 ? v.generation : v.high_generation) = n;
        return {};
      }
      case 5: return set_opt_i64(x, v.last_publish_at);
      case 6: return set_opt_i64(x, v.last_attempt_at);
      case 7: return set_opt_issue(x, v.last_error);
      case 8: {
        KAVRO_TRY(auto u, codec::read_opt(x, [](R& y) { return read_upload_t(y); }));
        v.last_upload = u;
        return {};
      }
      case 10: {
        KAVRO_TRY(auto u, codec::read_opt(x, [](R& y) { return read_usage_t(y); }));
        v.usage = u;
        return {};
      }
      case 12: return set_opt_i64(x, v.deleted_at);
      case 13: return set_opt_i64(x, v.reset_seen_at);
      case 14: {
        KAVRO_TRY(std::string s, codec::read_string(x));
        v.high_adk_account = std::move(s);
        return {};
      }
      default: {
        KAVRO_TRY(std::uint32_t n, codec::read_u32(x));
        v.high_adk_version = n;
        return {};
      }
    }
  };
  KAVRO_TRY_VOID(codec::read_struct(r, "struct WebState", keys, ShortArray::Defaults, read_field));
  return v;
}

// T appears only in the return type, so callers have to name it. No finish() is called here, as a
// parsed document is one value with nothing after it.
template <class T, class F>
std::expected<T, json::Error> from_tree(const json::Value& doc, F&& read) {
  json::TreeReader r(doc);
  return read(r);
}

template <class T, class F>
std::expected<T, json::Error> from_text(std::string_view text, F&& read) {
  json::TextReader r(text);
  KAVRO_TRY(T v, read(r));
  // The read ends with the value itself, so finish() is what catches text after it. Without this
  // step "{} x" would be accepted as a record of defaults.
  KAVRO_TRY_VOID(r.finish());
  return v;
}

}  // namespace

namespace json {

// The keys are spelled here apart from the list in read_browser. One renamed on this side alone
// would no longer be found there, and require_fields would refuse each record written.
void write_browser_view(std::string& out, const BrowserView& v) {
  ObjectWriter w(out);
  write_string_field(w, "handle", v.handle);
  write_string_field(w, "ua_family", v.ua_family);
  write_bool_field(w, "remember", v.remember);
  write_bool_field(w, "approved", v.approved);
  write_i64_field(w, "created_at", v.created_at);
  write_i64_field(w, "last_seen", v.last_seen);
  write_bool_field(w, "current", v.current);
  w.close();
}

// A key renamed here alone would raise no missing-key error on reading, unlike in a browser
// record; the member would quietly return to its default.
void write_session(std::string& out, const Session& v) {
  ObjectWriter w(out);
  write_string_field(w, "email", v.email);
  write_string_field(w, "account_id", v.account_id);
  write_string_field(w, "handle", v.handle);
  write_i64_field(w, "signed_in_at", v.signed_in_at);
  write_string_field(w, "key_state", v.key_state);
  write_opt_i64_field(w, "password_reset_at", v.password_reset_at);
  write_bool_field(w, "require_pc_approval", v.require_pc_approval);
  write_record_list_field(w, "new_browsers", std::span<const BrowserView>(v.new_browsers), write_browser_view);
  write_opt_i64_field(w, "last_ok_at", v.last_ok_at);
  write_opt_i64_field(w, "last_attempt_at", v.last_attempt_at);
  write_opt_state_issue_field(w, "last_error", v.last_error);
  write_string_list_field(w, "dismissed_browsers", v.dismissed_browsers);
  write_opt_i64_field(w, "reset_ack", v.reset_ack);
  write_opt_string_field(w, "publisher", v.publisher);
  w.close();
}

void write_stored_account(std::string& out, const StoredAccount& v) {
  ObjectWriter w(out);
  write_opt_record_field(w, "session", v.session, write_session);
  write_opt_state_issue_field(w, "ended", v.ended);
  w.close();
}

// Names in the text differ in style from the members: duration_ms is written as durationMs. Each
// number type matches the read call in read_upload_t, so a written value stays in the range the
// reader takes.
void write_web_upload_stats(std::string& out, const WebUploadStats& v) {
  ObjectWriter w(out);
  write_i64_field(w, "at", v.at);
  write_u32_field(w, "blobs", v.blobs);
  write_u64_field(w, "bytes", v.bytes);
  write_u32_field(w, "images", v.images);
  write_u32_field(w, "deleted", v.deleted);
  write_u64_field(w, "durationMs", v.duration_ms);
  write_u32_field(w, "totalBlobs", v.total_blobs);
  write_u64_field(w, "totalBytes", v.total_bytes);
  w.close();
}

void write_web_usage(std::string& out, const WebUsage& v) {
  ObjectWriter w(out);
  write_i64_field(w, "used", v.used);
  write_i64_field(w, "quota", v.quota);
  write_i64_field(w, "uploadedToday", v.uploaded_today);
  write_i64_field(w, "dailyBudget", v.daily_budget);
  write_opt_i64_field(w, "updatedAt", v.updated_at);
  write_opt_i64_field(w, "deleteAfter", v.delete_after);
  w.close();
}

// The keys at this level use underscores, while the nested last_upload and usage objects have
// names such as totalBytes and dailyBudget, so both styles meet in one text.
void write_web_state(std::string& out, const WebState& v) {
  ObjectWriter w(out);
  write_string_field(w, "account_id", v.account_id);
  write_u32_field(w, "adk_version", v.adk_version);
  write_bool_field(w, "publisher", v.publisher);
  write_u64_field(w, "generation", v.generation);
  write_u64_field(w, "high_generation", v.high_generation);
  write_opt_i64_field(w, "last_publish_at", v.last_publish_at);
  write_opt_i64_field(w, "last_attempt_at", v.last_attempt_at);
  write_opt_state_issue_field(w, "last_error", v.last_error);
  write_opt_record_field(w, "last_upload", v.last_upload, write_web_upload_stats);
  write_u32_field(w, "images_skipped", v.images_skipped);
  write_opt_record_field(w, "usage", v.usage, write_web_usage);
  write_bool_field(w, "full_republish", v.full_republish);
  write_opt_i64_field(w, "deleted_at", v.deleted_at);
  write_opt_i64_field(w, "reset_seen_at", v.reset_seen_at);
  write_string_field(w, "high_adk_account", v.high_adk_account);
  write_u32_field(w, "high_adk_version", v.high_adk_version);
  w.close();
}

}  // namespace json

std::string stored_account_to_json(const StoredAccount& v) {
  std::string out;
  json::write_stored_account(out, v);
  return out;
}

std::string web_state_to_json(const WebState& v) {
  std::string out;
  json::write_web_state(out, v);
  return out;
}

// Defines a function that reads T from a parsed document. The lambda is needed because impl is a
// template and cannot be passed by name alone; the call inside it settles R as json::TreeReader.
#define KAVRO_TREE_READER(fn, T, impl) \
  std::expected<T, json::Error> fn(const json::Value& doc) { \
    return from_tree<T>(doc, [](json::TreeReader& r) { return impl(r); }); \
  }
// All six records can be read from a parsed document; the functions below take text just for the
// account and the web state, the two that also have a to_json function here.
KAVRO_TREE_READER(read_browser_view, BrowserView, read_browser)
KAVRO_TREE_READER(read_session, Session, read_session_t)
KAVRO_TREE_READER(read_stored_account, StoredAccount, read_account_t)
KAVRO_TREE_READER(read_web_upload_stats, WebUploadStats, read_upload_t)
KAVRO_TREE_READER(read_web_usage, WebUsage, read_usage_t)
KAVRO_TREE_READER(read_web_state, WebState, read_web_t)
#undef KAVRO_TREE_READER

std::expected<StoredAccount, json::Error> stored_account_from_json(std::string_view text) {
  return from_text<StoredAccount>(text, [](json::TextReader& r) { return read_account_t(r); });
}

std::expected<WebState, json::Error> web_state_from_json(std::string_view text) {
  return from_text<WebState>(text, [](json::TextReader& r) { return read_web_t(r); });
}

}  // namespace kavro::core
