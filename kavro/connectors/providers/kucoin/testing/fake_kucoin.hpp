// A loopback stand-in for KuCoin's REST interface, serving one account held
// as JSON data (the fixture): the documented reply envelope, page-number,
// lastId and maxCount paging, time-window filters, signature checks of every
// signed request and scripted refusals.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kavro/core/json/value.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::connectors::testing {

class FakeKucoin {
 public:
  // The account as data: see testdata/kucoin/README.md for its members.
  explicit FakeKucoin(core::json::Value account);
  // `dir`/account.json.
  [[nodiscard]] static std::expected<std::unique_ptr<FakeKucoin>, std::string> from_dir(const std::string& dir);

  [[nodiscard]] std::string base_url() const { return server_->base_url(); }
  [[nodiscard]] std::vector<net::testing::RecordedRequest> requests() const { return server_->requests(); }
  [[nodiscard]] const net::testing::ScriptedServer& server() const { return *server_; }

 private:
  net::testing::ScriptedReply answer(const net::testing::RecordedRequest& request);

  core::json::Value account_;
  std::map<std::string, std::int64_t> fail_seen_;
  std::map<std::string, std::int64_t> empty_seen_;
  std::unique_ptr<net::testing::ScriptedServer> server_;
};

}  // namespace kavro::connectors::testing
