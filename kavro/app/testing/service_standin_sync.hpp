// The web copy's rows of the service stand-in: per account, the keys (state,
// version, both wraps, key check) and the web copy held by a WebCopyStandIn
// (staged and committed blobs, generation and high-water mark, manifest,
// quota, daily budget, phone inbox), so the in-process tests and the HTTP
// stand-in answer by the same rules.
//
// Control routes (POST, JSON bodies, on top of the service stand-in's):
//   /__standin/web/inbox_push {"email","op_id","op","created_at","expires_at","browser"?} → {"ok":true}
//   /__standin/web/corrupt    {"email","id"} → {"ok":true}   (flips a byte of a committed blob)
//   /__standin/web/drop       {"email","id"} → {"ok":true}
//   /__standin/web/conflict   {"email","n"} → {"ok":true}    (the next n commits answer generation_conflict)
//   /__standin/web/set        {"email","quota"?,"daily_budget"?,"inbox_page"?,"adk_version"?} → {"ok":true}
//                             (the key state itself: /__standin/set)
//   /__standin/web/keys       {"email","key_state"?,"adk_version"?,"deleted"?:bool} → {"key_state","adk_version",
//                             "key_check","password_wrap","recovery_wrap","publisher"} (after the changes;
//                             "deleted" wipes the copy and the keys as a deletion from the site does)
//   /__standin/web/other_pc   {"email","handle"?} → {"publisher"} (another PC becomes the publisher)
//   /__standin/web/state      {"email"} → {"account_id","generation","manifest","adk_version","password_wrap",
//                                           "recovery_wrap","blobs":[{"id","gen","body"}]} (bytes in base64url)
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "kavro/app/testing/service_standin.hpp"
#include "kavro/app/testing/web_copy_standin.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::app::testing {

// What the stand-in knows of the signed caller, with the account's fields
// the web rows change in place.
struct SyncCaller {
  std::string email;
  std::string account_id;
  std::string handle;
  std::string& key_state;
  std::optional<std::string>& publisher;
  // Takes a one-time sign-in ticket of this account; false when unknown.
  std::function<bool(const std::string&)> take_ticket;
};

// The account's fields a control route changes; null pointers when the
// stand-in knows no account of that address.
struct SyncAccountFields {
  std::string* key_state = nullptr;
  std::optional<std::string>* publisher = nullptr;
};
using SyncAccountLookup = std::function<SyncAccountFields(const std::string& email)>;

class StandinSync {
 public:
  static constexpr std::int64_t kQuota = std::int64_t{100} << 20;
  static constexpr std::int64_t kDailyBudget = std::int64_t{50} << 20;
  static constexpr std::size_t kInboxPage = 50;
  // The handle other_pc gives the publisher unless told another.
  static constexpr std::string_view kOtherPc = "pc_00000000000000e2";

  // Whether the row carries raw bytes (its body is not JSON).
  [[nodiscard]] static bool raw_body_row(std::string_view method, std::string_view path);
  // The reply of a signed sync or keys row; nullopt when the path is none of them.
  [[nodiscard]] std::optional<net::testing::ScriptedReply> handle(const StandinRequest& req,
                                                                  const core::json::Value& body, SyncCaller caller);
  // A /__standin/web/ control route; nullopt when the path is none of them.
  [[nodiscard]] std::optional<net::testing::ScriptedReply> control(std::string_view path,
                                                                   const core::json::Value& body,
                                                                   const SyncAccountLookup& lookup);

 private:
  struct AccountWeb {
    WebCopyStandIn web;
    std::int64_t adk_version = 0;
    std::vector<std::uint8_t> password_wrap;
    std::vector<std::uint8_t> recovery_wrap;
    std::string key_check;
    std::int64_t updated_at = 0;
    std::size_t inbox_page = kInboxPage;
    std::string account_id;  // known once the account has called
  };
  AccountWeb& account(const std::string& email);
  static void wipe(AccountWeb& a);

  std::map<std::string, AccountWeb> accounts_;  // email → state
};

}  // namespace kavro::app::testing
