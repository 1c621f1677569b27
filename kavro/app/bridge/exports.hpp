// The export folders Kavro's MetaTrader programs wrote: what each says about
// its account and whether an account already reads it (the scan the linking
// page polls), the rule that tells two folder texts apart, the login and
// server of an export, and where a linked account's account.json lies (for
// the export watcher). The duplicate test of a new bridge account lives with
// account creation (accounts/linking).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/app/records/bridge_records.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::app {

// Trimmed, trailing slashes and backslashes dropped, "/" as "\", lower
// case (full Unicode). Two folder texts name the same export folder when
// these forms are equal byte for byte.
[[nodiscard]] std::string normalize_bridge_folder(std::string_view folder);

// The exports of `platform` under `folder` (blank: the default export root).
[[nodiscard]] std::expected<BridgeScan, AppError> read_bridge_account(std::string_view platform,
                                                                     const std::optional<std::string>& folder,
                                                                     std::int64_t now_ms);
// Each export's linkedAccount: the name of the first bridge account reading it.
void mark_linked_bridge_exports(BridgeScan& scan, const std::vector<db::Account>& accounts);

struct BridgeExportIdentity {
  std::optional<std::string> login;
  std::optional<std::string> server;
};
[[nodiscard]] std::optional<BridgeExportIdentity> read_bridge_export_identity(std::string_view folder);
[[nodiscard]] std::optional<std::filesystem::path> bridge_account_json_path(const db::Account& account);

}  // namespace kavro::app
