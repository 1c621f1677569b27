/*
 * Copies three settings rows out of one database and into another. read_pc_state opens the source
 * with reader flags, fetches the rows as raw text and closes it, so the PcState it returns depends
 * on no connection. carry_pc_state later writes that state through the caller's writer inside one
 * transaction, changing nothing but the web state on the way. An absent row stays absent: it is
 * read as an empty optional and written as a deletion.
 */
#include "kavro/app/backup/pc_state.hpp"

#include <array>
#include <string_view>

#include "kavro/app/service_account/input_rules.hpp"
#include "kavro/app/settings.hpp"
#include "kavro/core/codec/service_state.hpp"
#include "kavro/db/repo/web_sync.hpp"

namespace kavro::app::backup {

namespace {

db::DbResult<std::optional<std::string>> read_row(db::Connection& conn, std::string_view key) {
  return conn.query_optional("SELECT value FROM settings WHERE key = ?1",
                             [](const db::Statement& s) { return s.col_text(0); }, key);
}

db::DbResult<void> put_row(db::Connection& conn, std::string_view key, const std::optional<std::string>& text) {
  // The target may hold its own row under this key. Leaving it would mix that value with the
  // carried ones.
  if (!text) return delete_setting(conn, key);
  return settings_put_json(conn, key, std::string_view(*text));
}

// The whole copy goes up again at the next publication: the restored data
// is not what the phone shows.
std::string marked_for_republication(const std::string& text) {
  auto web = core::web_state_from_json(text);
  if (!web) return text;  // unreadable either way: read as the defaults
  web->full_republish = true;
  return core::web_state_to_json(*web);
}

}  // namespace

db::DbResult<PcState> read_pc_state(const std::filesystem::path& path, db::DbKey key) {
  KAVRO_TRY(auto conn, db::connection_open(path, key, db::kReaderFlags));
  PcState out;
  KAVRO_TRY(out.account_state, read_row(conn, kSettingsKeyAccountState));
  KAVRO_TRY(out.web_state, read_row(conn, kSettingsKeyWebState));
  KAVRO_TRY(out.device_name, read_row(conn, kDeviceNameKey));
  conn.close();
  return out;
}

db::DbResult<void> carry_pc_state(db::Connection& writer, const PcState& state) {
  // A failed step returns before the commit at the end, so the rows and the cleared bookkeeping
  // take effect together.
  KAVRO_TRY(auto txn, db::Transaction::begin(writer));
  KAVRO_TRY_VOID(put_row(writer, kSettingsKeyAccountState, state.account_state));
  KAVRO_TRY_VOID(put_row(writer, kSettingsKeyWebState,
                         state.web_state ? std::optional<std::string>(marked_for_republication(*state.web_state))
                                         : std::nullopt));
  KAVRO_TRY_VOID(put_row(writer, kDeviceNameKey, state.device_name));
  KAVRO_TRY(auto cleared, db::web_sync_clear(writer));
  (void)cleared;
  return txn.commit();
}

}  // namespace kavro::app::backup
