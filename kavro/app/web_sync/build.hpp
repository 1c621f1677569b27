// The build of the web copy: the journal read through one reader
// connection, turned into labelled parts (trades per account and month,
// journal, days, meta documents), the attachment images they reference and
// the manifest's per-account summary. Only parts whose digest differs from
// the last published one carry a payload.
// The build writes nothing except, after success, the attachment hashes it
// had to compute (so later builds skip reading those bytes).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/app/helpers.hpp"
#include "kavro/app/web_sync/documents.hpp"
#include "kavro/core/codec/app_settings.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/sync_model/manifest.hpp"

namespace kavro::app {
class AppContext;
}

namespace kavro::app::web_sync {

struct WebImageRef {
  std::string label;  // "attach/" + SHA-256 of the stored bytes
  std::string source;  // journal or day
  std::int64_t attachment = 0;
  friend bool operator==(const WebImageRef&, const WebImageRef&) = default;
};

using WebImageHash = WebSyncImage;
using KnownDigests = std::map<std::string, std::string, std::less<>>;

struct WebBuild {
  std::vector<WebPart> parts;  // by label
  std::vector<WebImageRef> images;  // by label
  std::vector<sync_model::ManifestAccount> accounts;  // account list order
  std::uint64_t trade_count = 0;
  // Parts taken as the last build of the context made them, their inputs
  // unchanged (run_web_copy_build); 0 for a build that read everything.
  std::uint32_t reused_parts = 0;
};

// "%Y-%m" of the UTC month; "0000-00" outside the calendar.
[[nodiscard]] std::string month_key_utc(std::int64_t utc_ms);
// The row with its external id emptied and its related ids and description
// removed, as capital flows are published.
[[nodiscard]] db::StoredLedgerEntry strip_ledger_entry(db::StoredLedgerEntry entry);

[[nodiscard]] std::expected<WebBuild, AppError> build_web_copy(db::Connection& conn,
                                                               const core::AppSettings& settings,
                                                               KnownDigests known_digests, bool include_demo,
                                                               std::vector<WebImageHash>& new_hashes);

// The job the publishing run awaits: settings copied under their lock, the
// build on one reader, then the new hashes recorded on the writer. It keeps
// what it read and made in the context: while no change but journal entries,
// day notes and their attachments came (the context's history mark), with
// the same settings, the next build reuses the trades groups whose trades'
// journal columns did not change, the balances, instruments and rates, and
// reads the rest afresh; when a reused part is not what was last published
// it builds everything.
[[nodiscard]] std::expected<WebBuild, AppError> run_web_copy_build(AppContext& ctx, KnownDigests known_digests,
                                                                   bool include_demo);

}  // namespace kavro::app::web_sync
