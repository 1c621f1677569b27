// The command table: the program's 137 commands as data. Generated once from
// the reference table and kept by hand since; the order is the reference's.
#include <array>

#include "shell/dispatcher.hpp"

namespace kavro::shell {
namespace {

using enum Mode;
// Short names for the managed flags, to keep a row on one line. Rows join them with |, which
// promotes to int, hence the casts back to a byte.
constexpr std::uint8_t S = managed::kState;
constexpr std::uint8_t L = managed::kExportLog;
constexpr std::uint8_t J = managed::kPrintJobs;
constexpr std::uint8_t H = managed::kApp;
// For rows that name no managed value, with or without arguments: provider_catalog takes none,
// import_inspect takes a path.
constexpr std::uint8_t none = 0;

// One array per command with arguments, in the order of the rows below. The second field marks the
// key optional. A key's position is the index its body passes to call.arg() or call.opt(), so
// reordering an array means changing the body with it.
constexpr ArgKey k_dashboard[] = {{"view", false}};
// Read as arg(0) for view and arg(1) for dimensions; arg(2) would panic, as the array holds two
// keys.
constexpr ArgKey k_breakdowns[] = {{"view", false}, {"dimensions", false}};
constexpr ArgKey k_calendar[] = {{"view", false}};
constexpr ArgKey k_calendar_view[] = {{"view", false}, {"from", false}, {"to", false}};
constexpr ArgKey k_calendar_day[] = {{"view", false}, {"date", false}};
// The same keys as calendar_day, yet a separate array, so one command can gain an argument without
// changing the other.
constexpr ArgKey k_day_detail[] = {{"view", false}, {"date", false}};
constexpr ArgKey k_query_trades[] = {{"view", false}, {"page", false}};
constexpr ArgKey k_trade_detail[] = {{"key", false}};
// A required key followed by an optional one: arg(0) then opt(1). Calling opt(0) here panics,
// because the flag in the table says required.
constexpr ArgKey k_trade_candles[] = {{"key", false}, {"timeframe", true}};
constexpr ArgKey k_trade_excursion[] = {{"key", false}, {"timeframe", true}};
constexpr ArgKey k_breakeven_review[] = {{"view", false}};
constexpr ArgKey k_breakeven_what_if[] = {{"key", false}};
constexpr ArgKey k_stats_report[] = {{"view", false}, {"options", false}};
constexpr ArgKey k_cost_report[] = {{"view", false}};
constexpr ArgKey k_account_curves[] = {{"view", false}};
// capital is optional here but required in risk_report, at the same position: opt(1) for this
// command, arg(1) for that one.
constexpr ArgKey k_drawdown_curve[] = {{"view", false}, {"capital", true}};
constexpr ArgKey k_risk_report[] = {{"view", false}, {"capital", false}, {"ruin", false}};
constexpr ArgKey k_monte_carlo[] = {{"view", false}, {"options", false}};
constexpr ArgKey k_portfolio[] = {{"view", false}};
// The one command whose view is optional, so its body reads opt(0) where the other view commands
// read arg(0).
constexpr ArgKey k_prop_overview[] = {{"view", true}};
// Keys are the payload's own names, in camelCase, while command names use underscores.
constexpr ArgKey k_prop_evaluation[] = {{"accountId", false}};
constexpr ArgKey k_journal_stats[] = {{"view", false}};
constexpr ArgKey k_journal_add_attachment[] = {{"key", false}, {"path", false}};
// Both keys are required, so key() would not notice if they were swapped: arg(0) would then
// quietly fetch the path in place of the day. The flag check catches only a mix of required and
// optional.
constexpr ArgKey k_day_note_add_attachment[] = {{"day", false}, {"path", false}};
constexpr ArgKey k_import_inspect[] = {{"path", false}};
constexpr ArgKey k_import_table_preview[] = {{"path", false}};
// A preview can run without an account, a commit cannot. The other three keys match import_commit
// in name and position, so only index 0 is read differently: opt(0) here, arg(0) there.
constexpr ArgKey k_import_preview[] = {{"accountId", true}, {"path", false}, {"importerId", false}, {"options", false}};
constexpr ArgKey k_import_commit[] = {{"accountId", false}, {"path", false}, {"importerId", false}, {"options", false}};
// Two required ids side by side; their order is held only by the body reading them at the same
// indexes.
constexpr ArgKey k_undo_import[] = {{"accountId", false}, {"batchId", false}};
constexpr ArgKey k_report_data[] = {{"spec", false}};
// The same job key as report_render_done, and these two rows are the only ones that carry J.
constexpr ArgKey k_report_job_data[] = {{"job", false}};
// csv comes last and is optional. The xlsx export has no such key, so index 2 is valid here and
// panics there.
constexpr ArgKey k_export_trades_csv[] = {{"view", false}, {"path", false}, {"csv", true}};
constexpr ArgKey k_export_trades_xlsx[] = {{"view", false}, {"path", false}};
constexpr ArgKey k_insights[] = {{"view", false}};
// Plural, unlike the key of trade_detail and the other single-trade commands.
constexpr ArgKey k_intel_related_trades[] = {{"keys", false}};
constexpr ArgKey k_ask_question[] = {{"question", false}, {"view", false}, {"conversationId", true}};
// Here csv sits at index 3, after format and path, not at 2 as in export_trades_csv; a reader
// copied from one body to the other needs its index changed.
constexpr ArgKey k_export_report[] = {{"spec", false}, {"format", false}, {"path", false}, {"csv", true}};
constexpr ArgKey k_sync_account[] = {{"accountId", false}, {"full", true}};
constexpr ArgKey k_verify_account[] = {{"draft", false}, {"credentials", false}};
// The credentials travel in the payload, whose texts are wiped on the answer, so the body must
// read them before it replies. startSync is read with opt(2).
constexpr ArgKey k_create_account[] = {{"draft", false}, {"credentials", false}, {"startSync", true}};
// Takes one account value and no separate accountId, unlike replace_credentials.
constexpr ArgKey k_update_account[] = {{"account", false}};
constexpr ArgKey k_replace_credentials[] = {{"accountId", false}, {"credentials", false}};
constexpr ArgKey k_bridge_install[] = {{"dataDir", false}};
constexpr ArgKey k_bridge_scan[] = {{"platform", false}, {"folder", true}};
constexpr ArgKey k_bridge_script_save[] = {{"platform", false}, {"title", false}, {"expert", false}};
// redirectUri is required for waiting and for the exchange, but optional in ctrader_oauth_start.
constexpr ArgKey k_ctrader_oauth_wait[] = {{"redirectUri", false}};
// Four required keys, indexes 0 to 3; the flag check cannot tell them apart, so their order
// matters most here.
constexpr ArgKey k_ctrader_oauth_exchange[] = {{"clientId", false}, {"clientSecret", false}, {"codeOrUrl", false}, {"redirectUri", false}};
// The three backup commands share this shape: path at 0, passphrase at 1, both required.
constexpr ArgKey k_backup_create[] = {{"path", false}, {"passphrase", false}};
constexpr ArgKey k_backup_inspect[] = {{"path", false}, {"passphrase", false}};
constexpr ArgKey k_backup_restore[] = {{"path", false}, {"passphrase", false}};
constexpr ArgKey k_pick_save_path[] = {{"title", false}, {"defaultName", false}, {"extension", false}};
// extensions here, extension in pick_save_path: two different payload keys, so the bodies cannot
// share a reader call by name.
constexpr ArgKey k_pick_file[] = {{"title", false}, {"extensions", false}};
constexpr ArgKey k_pick_folder[] = {{"title", false}};
constexpr ArgKey k_kavro_account_set_browser_approval[] = {{"required", false}};
// handle may be left out here, whereas approving or removing needs one; the bodies use opt(0) and
// arg(0) accordingly.
constexpr ArgKey k_kavro_account_revoke_browsers[] = {{"handle", true}};
constexpr ArgKey k_kavro_account_approve_browser[] = {{"handle", false}};
constexpr ArgKey k_kavro_account_remove_device[] = {{"handle", false}};
constexpr ArgKey k_kavro_account_rename_device[] = {{"handle", false}, {"name", false}};
constexpr ArgKey k_kavro_account_refresh[] = {{"manual", false}};
constexpr ArgKey k_kavro_account_register_start[] = {{"email", false}};
constexpr ArgKey k_kavro_account_register_finish[] = {{"email", false}, {"code", false}, {"password", false}};
// emailCode is the third key here, read with opt(2), but the second in the web_access commands
// that take only a password before it, read with opt(1).
constexpr ArgKey k_kavro_account_sign_in[] = {{"email", false}, {"password", false}, {"emailCode", true}};
constexpr ArgKey k_web_access_delete[] = {{"confirm", false}};
constexpr ArgKey k_web_access_rewrap[] = {{"password", false}, {"emailCode", true}};
constexpr ArgKey k_web_access_new_recovery_key[] = {{"password", false}, {"emailCode", true}};
constexpr ArgKey k_web_access_activate_start[] = {{"password", false}, {"emailCode", true}};
// group comes first and moves the others along by one from activate_start: password is at 1 and
// emailCode at 2. The password also turns optional, so it is read with opt(1) here and arg(0)
// there.
constexpr ArgKey k_web_access_activate_confirm[] = {{"group", false}, {"password", true}, {"emailCode", true}};
constexpr ArgKey k_update_install[] = {{"version", false}};
constexpr ArgKey k_save_settings[] = {{"settings", false}};
constexpr ArgKey k_audit_log[] = {{"limit", true}};
constexpr ArgKey k_reveal_folder[] = {{"kind", false}};
constexpr ArgKey k_open_website[] = {{"page", false}};
// The only key is optional, so a payload without arguments is still a valid call.
constexpr ArgKey k_list_accounts[] = {{"includeArchived", true}};
constexpr ArgKey k_delete_account[] = {{"accountId", false}, {"confirmName", false}};
constexpr ArgKey k_unlink_account[] = {{"accountId", false}};
constexpr ArgKey k_cancel_sync[] = {{"accountId", false}};
constexpr ArgKey k_sync_runs[] = {{"accountId", false}};
constexpr ArgKey k_delete_group[] = {{"id", false}};
constexpr ArgKey k_save_preset[] = {{"name", false}, {"filter", false}};
constexpr ArgKey k_delete_preset[] = {{"id", false}};
// One required key, then two optional ones: arg(0), opt(1), opt(2).
constexpr ArgKey k_ctrader_oauth_start[] = {{"clientId", false}, {"redirectUri", true}, {"openBrowser", true}};
constexpr ArgKey k_execution_raw[] = {{"executionId", false}};
// Setting a trade's flag needs the trade's key; the value itself is optional, here and in
// trade_set_outcome, and is read with opt(1).
constexpr ArgKey k_trade_set_be_stop[] = {{"key", false}, {"beStop", true}};
constexpr ArgKey k_trade_set_outcome[] = {{"key", false}, {"outcome", true}};
constexpr ArgKey k_journal_get[] = {{"key", false}};
constexpr ArgKey k_journal_save[] = {{"entry", false}};
constexpr ArgKey k_journal_delete[] = {{"key", false}};
// Attachments are addressed by id, while the journal entry they belong to is addressed by key; day
// notes likewise use day for the note and id for the attachment.
constexpr ArgKey k_journal_attachment[] = {{"id", false}};
constexpr ArgKey k_day_note_get[] = {{"day", false}};
constexpr ArgKey k_day_note_save[] = {{"note", false}};
constexpr ArgKey k_day_note_delete[] = {{"day", false}};
constexpr ArgKey k_day_note_attachment[] = {{"id", false}};
constexpr ArgKey k_save_prop_rules[] = {{"rules", false}};
constexpr ArgKey k_save_group[] = {{"group", false}};
constexpr ArgKey k_prop_rule_versions[] = {{"accountId", false}};
constexpr ArgKey k_reconstruction_warnings[] = {{"accountId", false}};
constexpr ArgKey k_journal_delete_attachment[] = {{"id", false}};
constexpr ArgKey k_day_note_delete_attachment[] = {{"id", false}};
constexpr ArgKey k_ai_set_api_key[] = {{"key", false}};
constexpr ArgKey k_ai_conversation[] = {{"id", false}};
constexpr ArgKey k_ai_delete_conversation[] = {{"id", false}};
constexpr ArgKey k_reveal_export[] = {{"path", false}};
// error is optional, so a report can be closed with the job alone.
constexpr ArgKey k_report_render_done[] = {{"job", false}, {"error", true}};
constexpr ArgKey k_kavro_account_dismiss[] = {{"notice", false}, {"handle", true}};
constexpr ArgKey k_web_access_save_recovery_kit[] = {{"path", false}};
constexpr ArgKey k_import_batches[] = {{"accountId", false}};

// The size is fixed at 137: an extra row fails to compile, but a removed one leaves an empty row
// at the end without an error, so change the number together with the rows. A row with {} has no
// keys, and a read of index 0 in its body panics. web_access_status is the one Async row after
// app_info.
constexpr std::array<CommandRow, 137> kTable = {{
    {"dashboard", Async, S, k_dashboard},
    {"breakdowns", Async, S, k_breakdowns},
    {"calendar", Async, S, k_calendar},
    {"calendar_view", Async, S, k_calendar_view},
    {"calendar_day", Async, S, k_calendar_day},
    {"day_detail", Async, S, k_day_detail},
    {"query_trades", Async, S, k_query_trades},
    {"trade_detail", Async, S, k_trade_detail},
    {"trade_candles", Async, S, k_trade_candles},
    {"trade_excursion", Async, S, k_trade_excursion},
    {"breakeven_review", Async, S, k_breakeven_review},
    {"breakeven_what_if", Async, S, k_breakeven_what_if},
    {"stats_report", Async, S, k_stats_report},
    {"cost_report", Async, S, k_cost_report},
    {"account_curves", Async, S, k_account_curves},
    {"drawdown_curve", Async, S, k_drawdown_curve},
    {"risk_report", Async, S, k_risk_report},
    {"monte_carlo", Async, S, k_monte_carlo},
    {"portfolio", Async, S, k_portfolio},
    {"prop_overview", Async, S, k_prop_overview},
    {"prop_evaluation", Async, S, k_prop_evaluation},
    {"journal_list", Async, S, {}},
    {"journal_stats", Async, S, k_journal_stats},
    {"journal_add_attachment", Async, S, k_journal_add_attachment},
    {"day_note_add_attachment", Async, S, k_day_note_add_attachment},
    {"demo_enable", Async, S, {}},
    {"demo_disable", Async, S, {}},
    {"import_inspect", Async, none, k_import_inspect},
    {"import_table_preview", Async, none, k_import_table_preview},
    {"import_preview", Async, S, k_import_preview},
    {"import_commit", Async, S, k_import_commit},
    {"undo_import", Async, S, k_undo_import},
    {"report_data", Async, S, k_report_data},
    {"report_job_data", Async, static_cast<std::uint8_t>(S | J), k_report_job_data},
    {"export_trades_csv", Async, static_cast<std::uint8_t>(S | L), k_export_trades_csv},
    {"export_trades_xlsx", Async, static_cast<std::uint8_t>(S | L), k_export_trades_xlsx},
    {"ai_status", Async, S, {}},
    {"insights", Async, S, k_insights},
    {"intel_related_trades", Async, S, k_intel_related_trades},
    {"ask_question", Async, S, k_ask_question},
    {"export_report", Async, static_cast<std::uint8_t>(H | S | L), k_export_report},
    {"sync_all", Async, S, {}},
    {"sync_account", Async, S, k_sync_account},
    {"verify_account", Async, S, k_verify_account},
    {"create_account", Async, S, k_create_account},
    {"update_account", Async, S, k_update_account},
    {"replace_credentials", Async, S, k_replace_credentials},
    {"bridge_terminals", Async, none, {}},
    {"bridge_install", Async, none, k_bridge_install},
    {"bridge_scan", Async, S, k_bridge_scan},
    {"bridge_script_save", Async, H, k_bridge_script_save},
    {"ctrader_oauth_wait", Async, none, k_ctrader_oauth_wait},
    {"ctrader_oauth_exchange", Async, S, k_ctrader_oauth_exchange},
    {"restart_app", Async, static_cast<std::uint8_t>(H | S), {}},
    {"backup_create", Async, S, k_backup_create},
    {"backup_inspect", Async, S, k_backup_inspect},
    {"backup_restore", Async, S, k_backup_restore},
    {"fx_update", Async, S, {}},
    {"rebuild_all", Async, S, {}},
    {"pick_save_path", Async, H, k_pick_save_path},
    {"pick_file", Async, H, k_pick_file},
    {"pick_folder", Async, H, k_pick_folder},
    {"kavro_account_set_browser_approval", Async, S, k_kavro_account_set_browser_approval},
    {"kavro_account_revoke_browsers", Async, S, k_kavro_account_revoke_browsers},
    {"kavro_account_approve_browser", Async, S, k_kavro_account_approve_browser},
    {"kavro_account_remove_device", Async, S, k_kavro_account_remove_device},
    {"kavro_account_rename_device", Async, S, k_kavro_account_rename_device},
    {"kavro_account_overview", Async, S, {}},
    {"kavro_account_sign_out", Async, S, {}},
    {"kavro_account_refresh", Async, S, k_kavro_account_refresh},
    {"kavro_account_register_start", Async, S, k_kavro_account_register_start},
    {"kavro_account_register_finish", Async, S, k_kavro_account_register_finish},
    {"kavro_account_sign_in", Async, S, k_kavro_account_sign_in},
    {"web_access_delete", Async, S, k_web_access_delete},
    {"web_access_take_over", Async, S, {}},
    {"web_access_rewrap", Async, S, k_web_access_rewrap},
    {"web_access_publish_now", Async, S, {}},
    {"web_access_new_recovery_key", Async, S, k_web_access_new_recovery_key},
    {"web_access_activate_start", Async, S, k_web_access_activate_start},
    {"web_access_activate_confirm", Async, S, k_web_access_activate_confirm},
    {"update_check", Async, H, {}},
    {"update_install", Async, static_cast<std::uint8_t>(H | S), k_update_install},
    {"app_info", Sync, S, {}},
    {"get_settings", Sync, S, {}},
    {"save_settings", Sync, S, k_save_settings},
    {"audit_log", Sync, S, k_audit_log},
    {"provider_catalog", Sync, none, {}},
    {"metric_catalog", Sync, none, {}},
    {"dev_initial_route", Sync, none, {}},
    {"reveal_folder", Sync, S, k_reveal_folder},
    {"open_website", Sync, none, k_open_website},
    {"fx_status", Sync, S, {}},
    {"backup_status", Sync, S, {}},
    {"list_accounts", Sync, S, k_list_accounts},
    {"delete_account", Sync, S, k_delete_account},
    {"unlink_account", Sync, S, k_unlink_account},
    {"cancel_sync", Sync, S, k_cancel_sync},
    {"sync_runs", Sync, S, k_sync_runs},
    {"list_groups", Sync, S, {}},
    {"delete_group", Sync, S, k_delete_group},
    {"save_preset", Sync, S, k_save_preset},
    {"delete_preset", Sync, S, k_delete_preset},
    {"ctrader_oauth_start", Sync, none, k_ctrader_oauth_start},
    {"execution_raw", Sync, S, k_execution_raw},
    {"filter_options", Sync, S, {}},
    {"trade_set_be_stop", Sync, S, k_trade_set_be_stop},
    {"trade_set_outcome", Sync, S, k_trade_set_outcome},
    {"journal_get", Sync, S, k_journal_get},
    {"journal_save", Sync, S, k_journal_save},
    {"journal_delete", Sync, S, k_journal_delete},
    {"journal_attachment", Sync, S, k_journal_attachment},
    {"day_note_get", Sync, S, k_day_note_get},
    {"day_note_save", Sync, S, k_day_note_save},
    {"day_note_delete", Sync, S, k_day_note_delete},
    {"day_note_attachment", Sync, S, k_day_note_attachment},
    {"save_prop_rules", Sync, S, k_save_prop_rules},
    {"kavro_account_status", Sync, S, {}},
    {"web_access_status", Async, S, {}},
    {"web_access_activate_abort", Sync, S, {}},
    {"web_access_dismiss_deleted", Sync, S, {}},
    {"save_group", Sync, S, k_save_group},
    {"prop_rule_versions", Sync, S, k_prop_rule_versions},
    {"backup_restore_discard", Sync, S, {}},
    {"reconstruction_warnings", Sync, S, k_reconstruction_warnings},
    {"journal_delete_attachment", Sync, S, k_journal_delete_attachment},
    {"day_note_delete_attachment", Sync, S, k_day_note_delete_attachment},
    {"ai_set_api_key", Sync, S, k_ai_set_api_key},
    {"ai_delete_api_key", Sync, S, {}},
    {"ai_conversations", Sync, S, {}},
    {"ai_conversation", Sync, S, k_ai_conversation},
    {"ai_delete_conversation", Sync, S, k_ai_delete_conversation},
    {"export_history", Sync, L, {}},
    {"reveal_export", Sync, L, k_reveal_export},
    {"report_render_done", Sync, J, k_report_render_done},
    {"kavro_account_dismiss", Sync, S, k_kavro_account_dismiss},
    {"web_access_save_recovery_kit", Sync, S, k_web_access_save_recovery_kit},
    {"import_batches", Sync, S, k_import_batches},
}};

}  // namespace

// The table has static storage, so the span and pointers to its rows stay valid for the whole run.
// A Call keeps only such a pointer, even after it has moved onto a pool.
std::span<const CommandRow> command_table() { return kTable; }

}  // namespace kavro::shell
