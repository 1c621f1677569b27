// kavro-dev fake ibkr-flex: a loopback Flex Web Service that answers every
// SendRequest with a fresh reference code and every GetStatement with the
// given statement file (optionally after a number of "not ready yet"
// replies), and refuses a request whose token or query id is not the one given.
#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

namespace testing = connectors::testing;

// Wraps a status and a ready-made XML fragment in the service's response element. The fragment is
// inserted unescaped, so callers must pass well-formed XML. The timestamp is constant, so equal
// arguments give equal replies.
std::string flex_reply(std::string_view status, std::string_view inner) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FlexStatementResponse timestamp=\"0\">\n<Status>{}</Status>\n{}\n"
      "</FlexStatementResponse>",
      status, inner);
}

int fake_flex(Args args) {
  // The statement path and the token start empty and are required below; the query id falls back
  // to "1".
  std::string statement_path, token, query = "1";
  int not_ready = 0;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--statement") {
      statement_path = std::string(args[i + 1]);
    } else if (args[i] == "--token") {
      token = std::string(args[i + 1]);
    } else if (args[i] == "--query") {
      query = std::string(args[i + 1]);
    } else if (args[i] == "--not-ready") {
      not_ready = std::stoi(std::string(args[i + 1]));
    } else {
      return dev_fail(fmt::format("opzione sconosciuta {}", args[i]));
    }
  }
  if (statement_path.empty() || token.empty()) {
    return dev_fail("usage: fake ibkr-flex --statement FILE --token T [--query ID] [--not-ready N]");
  }
  std::ifstream in(statement_path, std::ios::binary);
  if (!in) return dev_fail("statement non leggibile");
  // The file is read once at the start, so later changes to it do not show in the replies.
  const std::string statement((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both counters are atomic so that overlapping requests still count correctly. The handler
  // captures them by reference; they are declared before the server, so they outlive it.
  std::atomic<int> next{0};
  std::atomic<int> polls{0};
  net::testing::ScriptedServer server(net::testing::ScriptedServer::Routed{},
                                      [&](const net::testing::RecordedRequest& raw) {
    const auto r = testing::split_request(raw);
    const auto pairs = testing::parse_form(r.raw_query);
    // The token comes first, as the service expects it.
    if (pairs.empty() || pairs[0].first != "t" || pairs[0].second != token) {
      // Refusals for a wrong token or query are sent with HTTP status 200 and "Fail" in the body,
      // so a client has to read the XML to notice them.
      return testing::json_reply(
          200, flex_reply("Fail", "<ErrorCode>1015</ErrorCode><ErrorMessage>Token is invalid.</ErrorMessage>"));
    }
    if (r.path == "/AccountManagement/FlexWebService/SendRequest") {
      if (r.param("q") == nullptr || *r.param("q") != query) {
        return testing::json_reply(
            200, flex_reply("Fail", "<ErrorCode>1014</ErrorCode><ErrorMessage>Query is invalid.</ErrorMessage>"));
      }
      // The counter is raised before it is printed, so the first code is 1, the next 2.
      return testing::json_reply(200, flex_reply("Success", fmt::format("<ReferenceCode>{}</ReferenceCode>", ++next)));
    }
    if (r.path == "/AccountManagement/FlexWebService/GetStatement") {
      // Replies go in rounds of not_ready + 1. With 2, polls 0 and 1 get the warning, poll 2 the
      // statement, and poll 3 starts a new round with a warning. With 0 the remainder is always 0,
      // so each poll gets the statement. The count is shared by all reference codes.
      if (polls.fetch_add(1) % (not_ready + 1) != not_ready) {
        return testing::json_reply(
            200, flex_reply("Warn", "<ErrorCode>1019</ErrorCode><ErrorMessage>Statement generation in progress. "
                                    "Please try again shortly.</ErrorMessage>"));
      }
      return testing::json_reply(200, statement);
    }
    return testing::json_reply(404, "not found");
  });
  // Keeps the command running while the server answers; the locals used by the handler stay alive
  // until this returns.
  return testing::serve_until_stopped(server);
}

}  // namespace

KAVRO_DEV_COMMAND("fake", "ibkr-flex", "fake ibkr-flex --statement FILE --token T [--query ID] [--not-ready N]",
                  fake_flex);

}  // namespace kavro::dev
