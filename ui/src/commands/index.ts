// Command wrappers: one per command of the core, naming its argument keys and
// filling the documented defaults. A parameter left undefined is not sent; a
// null default is sent as an explicit null.
import { invoke } from './ipc';

export function args(o: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of Object.keys(o)) if (o[k] !== undefined) out[k] = o[k];
  return out;
}

export const core = {
  appInfo: <T = unknown>(): Promise<T> => invoke<T>('app_info'),
  getSettings: <T = unknown>(): Promise<T> => invoke<T>('get_settings'),
  saveSettings: <T = unknown>(settings?: unknown): Promise<T> => invoke<T>('save_settings', args({ settings })),
  providerCatalog: <T = unknown>(): Promise<T> => invoke<T>('provider_catalog'),
  auditLog: <T = unknown>(limit?: unknown): Promise<T> => invoke<T>('audit_log', args({ limit })),
  pickFile: <T = unknown>(title?: unknown, extensions?: unknown): Promise<T> => invoke<T>('pick_file', args({ title, extensions })),
  pickSavePath: <T = unknown>(title?: unknown, defaultName?: unknown, extension?: unknown): Promise<T> => invoke<T>('pick_save_path', args({ title, defaultName, extension })),
  pickFolder: <T = unknown>(title?: unknown): Promise<T> => invoke<T>('pick_folder', args({ title })),
  rebuildAll: <T = unknown>(): Promise<T> => invoke<T>('rebuild_all'),
  listAccounts: <T = unknown>(includeArchived: unknown = true): Promise<T> => invoke<T>('list_accounts', args({ includeArchived })),
  verifyAccount: <T = unknown>(draft?: unknown, credentials?: unknown): Promise<T> => invoke<T>('verify_account', args({ draft, credentials })),
  createAccount: <T = unknown>(draft?: unknown, credentials?: unknown, startSync: unknown = true): Promise<T> => invoke<T>('create_account', args({ draft, credentials, startSync })),
  updateAccount: <T = unknown>(account?: unknown): Promise<T> => invoke<T>('update_account', args({ account })),
  replaceCredentials: <T = unknown>(accountId?: unknown, credentials?: unknown): Promise<T> => invoke<T>('replace_credentials', args({ accountId, credentials })),
  unlinkAccount: <T = unknown>(accountId?: unknown): Promise<T> => invoke<T>('unlink_account', args({ accountId })),
  deleteAccount: <T = unknown>(accountId?: unknown, confirmName?: unknown): Promise<T> => invoke<T>('delete_account', args({ accountId, confirmName })),
  listGroups: <T = unknown>(): Promise<T> => invoke<T>('list_groups'),
  saveGroup: <T = unknown>(group?: unknown): Promise<T> => invoke<T>('save_group', args({ group })),
  deleteGroup: <T = unknown>(id?: unknown): Promise<T> => invoke<T>('delete_group', args({ id })),
  syncAccount: <T = unknown>(accountId?: unknown, full: unknown = false): Promise<T> => invoke<T>('sync_account', args({ accountId, full })),
  syncAll: <T = unknown>(): Promise<T> => invoke<T>('sync_all'),
  cancelSync: <T = unknown>(accountId?: unknown): Promise<T> => invoke<T>('cancel_sync', args({ accountId })),
  syncRuns: <T = unknown>(accountId?: unknown): Promise<T> => invoke<T>('sync_runs', args({ accountId })),
  queryTrades: <T = unknown>(view?: unknown, page?: unknown): Promise<T> => invoke<T>('query_trades', args({ view, page })),
  tradeDetail: <T = unknown>(key?: unknown): Promise<T> => invoke<T>('trade_detail', args({ key })),
  executionRaw: <T = unknown>(executionId?: unknown): Promise<T> => invoke<T>('execution_raw', args({ executionId })),
  filterOptions: <T = unknown>(): Promise<T> => invoke<T>('filter_options'),
  savePreset: <T = unknown>(name?: unknown, filter?: unknown): Promise<T> => invoke<T>('save_preset', args({ name, filter })),
  deletePreset: <T = unknown>(id?: unknown): Promise<T> => invoke<T>('delete_preset', args({ id })),
  importInspect: <T = unknown>(path?: unknown): Promise<T> => invoke<T>('import_inspect', args({ path })),
  importTablePreview: <T = unknown>(path?: unknown): Promise<T> => invoke<T>('import_table_preview', args({ path })),
  importPreview: <T = unknown>(accountId?: unknown, path?: unknown, importerId?: unknown, options?: unknown): Promise<T> => invoke<T>('import_preview', args({ accountId, path, importerId, options })),
  importCommit: <T = unknown>(accountId?: unknown, path?: unknown, importerId?: unknown, options?: unknown): Promise<T> => invoke<T>('import_commit', args({ accountId, path, importerId, options })),
  importBatches: <T = unknown>(accountId?: unknown): Promise<T> => invoke<T>('import_batches', args({ accountId })),
  undoImport: <T = unknown>(accountId?: unknown, batchId?: unknown): Promise<T> => invoke<T>('undo_import', args({ accountId, batchId })),
  reconstructionWarnings: <T = unknown>(accountId?: unknown): Promise<T> => invoke<T>('reconstruction_warnings', args({ accountId })),
  demoEnable: <T = unknown>(): Promise<T> => invoke<T>('demo_enable'),
  demoDisable: <T = unknown>(): Promise<T> => invoke<T>('demo_disable'),
  backupStatus: <T = unknown>(): Promise<T> => invoke<T>('backup_status'),
  backupCreate: <T = unknown>(path?: unknown, passphrase?: unknown): Promise<T> => invoke<T>('backup_create', args({ path, passphrase })),
  backupInspect: <T = unknown>(path?: unknown, passphrase?: unknown): Promise<T> => invoke<T>('backup_inspect', args({ path, passphrase })),
  backupRestore: <T = unknown>(path?: unknown, passphrase?: unknown): Promise<T> => invoke<T>('backup_restore', args({ path, passphrase })),
  backupRestoreDiscard: <T = unknown>(): Promise<T> => invoke<T>('backup_restore_discard'),
  restartApp: <T = unknown>(): Promise<T> => invoke<T>('restart_app'),
  revealFolder: <T = unknown>(kind?: unknown): Promise<T> => invoke<T>('reveal_folder', args({ kind })),
  fxStatus: <T = unknown>(): Promise<T> => invoke<T>('fx_status'),
  fxUpdate: <T = unknown>(): Promise<T> => invoke<T>('fx_update'),
  ctraderOauthStart: <T = unknown>(clientId?: unknown, redirectUri?: unknown, openBrowser: unknown = true): Promise<T> => invoke<T>('ctrader_oauth_start', args({ clientId, redirectUri, openBrowser })),
  ctraderOauthWait: <T = unknown>(redirectUri?: unknown): Promise<T> => invoke<T>('ctrader_oauth_wait', args({ redirectUri })),
  ctraderOauthExchange: <T = unknown>(clientId?: unknown, clientSecret?: unknown, codeOrUrl?: unknown, redirectUri?: unknown): Promise<T> => invoke<T>('ctrader_oauth_exchange', args({ clientId, clientSecret, codeOrUrl, redirectUri })),
  bridgeScan: <T = unknown>(platform?: unknown, folder: unknown = null): Promise<T> => invoke<T>('bridge_scan', args({ platform, folder })),
  bridgeScriptSave: <T = unknown>(platform?: unknown, title?: unknown, expert: unknown = false): Promise<T> => invoke<T>('bridge_script_save', args({ platform, title, expert })),
  bridgeTerminals: <T = unknown>(): Promise<T> => invoke<T>('bridge_terminals'),
  bridgeInstall: <T = unknown>(dataDir?: unknown): Promise<T> => invoke<T>('bridge_install', args({ dataDir })),
  aiStatus: <T = unknown>(): Promise<T> => invoke<T>('ai_status'),
  aiSetApiKey: <T = unknown>(key?: unknown): Promise<T> => invoke<T>('ai_set_api_key', args({ key })),
  aiDeleteApiKey: <T = unknown>(): Promise<T> => invoke<T>('ai_delete_api_key'),
  dashboard: <T = unknown>(view?: unknown): Promise<T> => invoke<T>('dashboard', args({ view })),
  breakdowns: <T = unknown>(view?: unknown, dimensions?: unknown): Promise<T> => invoke<T>('breakdowns', args({ view, dimensions })),
  calendar: <T = unknown>(view?: unknown): Promise<T> => invoke<T>('calendar', args({ view })),
  dayDetail: <T = unknown>(view?: unknown, date?: unknown): Promise<T> => invoke<T>('day_detail', args({ view, date })),
  calendarView: <T = unknown>(view?: unknown, from?: unknown, to?: unknown): Promise<T> => invoke<T>('calendar_view', args({ view, from, to })),
  calendarDay: <T = unknown>(view?: unknown, date?: unknown): Promise<T> => invoke<T>('calendar_day', args({ view, date })),
  tradeCandles: <T = unknown>(key?: unknown, timeframe: unknown = null): Promise<T> => invoke<T>('trade_candles', args({ key, timeframe })),
  tradeExcursion: <T = unknown>(key?: unknown, timeframe: unknown = null): Promise<T> => invoke<T>('trade_excursion', args({ key, timeframe })),
  reportData: <T = unknown>(spec?: unknown): Promise<T> => invoke<T>('report_data', args({ spec })),
  reportJobData: <T = unknown>(job?: unknown): Promise<T> => invoke<T>('report_job_data', args({ job })),
  reportRenderDone: <T = unknown>(job?: unknown, error?: unknown): Promise<T> => invoke<T>('report_render_done', args({ job, error })),
  exportReport: <T = unknown>(spec?: unknown, format?: unknown, path?: unknown, csv: unknown = null): Promise<T> => invoke<T>('export_report', args({ spec, format, path, csv })),
  exportTradesCsv: <T = unknown>(view?: unknown, path?: unknown, csv: unknown = null): Promise<T> => invoke<T>('export_trades_csv', args({ view, path, csv })),
  exportTradesXlsx: <T = unknown>(view?: unknown, path?: unknown): Promise<T> => invoke<T>('export_trades_xlsx', args({ view, path })),
  exportHistory: <T = unknown>(): Promise<T> => invoke<T>('export_history'),
  revealExport: <T = unknown>(path?: unknown): Promise<T> => invoke<T>('reveal_export', args({ path })),
  openWebsite: <T = unknown>(page?: unknown): Promise<T> => invoke<T>('open_website', args({ page })),
};

export const serviceAccount = {
  status: <T = unknown>(): Promise<T> => invoke<T>('kavro_account_status'),
  registerStart: <T = unknown>(email?: unknown): Promise<T> => invoke<T>('kavro_account_register_start', args({ email })),
  registerFinish: <T = unknown>(email?: unknown, code?: unknown, password?: unknown): Promise<T> => invoke<T>('kavro_account_register_finish', args({ email, code, password })),
  signIn: <T = unknown>(email?: unknown, password?: unknown, emailCode?: unknown): Promise<T> => invoke<T>('kavro_account_sign_in', args({ email, password, emailCode })),
  refresh: <T = unknown>(manual?: unknown): Promise<T> => invoke<T>('kavro_account_refresh', args({ manual })),
  signOut: <T = unknown>(): Promise<T> => invoke<T>('kavro_account_sign_out'),
  overview: <T = unknown>(): Promise<T> => invoke<T>('kavro_account_overview'),
  renameDevice: <T = unknown>(handle?: unknown, name?: unknown): Promise<T> => invoke<T>('kavro_account_rename_device', args({ handle, name })),
  removeDevice: <T = unknown>(handle?: unknown): Promise<T> => invoke<T>('kavro_account_remove_device', args({ handle })),
  approveBrowser: <T = unknown>(handle?: unknown): Promise<T> => invoke<T>('kavro_account_approve_browser', args({ handle })),
  revokeBrowsers: <T = unknown>(handle?: unknown): Promise<T> => invoke<T>('kavro_account_revoke_browsers', args({ handle })),
  setBrowserApproval: <T = unknown>(required?: unknown): Promise<T> => invoke<T>('kavro_account_set_browser_approval', args({ required })),
  dismiss: <T = unknown>(notice?: unknown, handle?: unknown): Promise<T> => invoke<T>('kavro_account_dismiss', args({ notice, handle })),
};

export const intelligence = {
  insights: <T = unknown>(view?: unknown): Promise<T> => invoke<T>('insights', args({ view })),
  ask: <T = unknown>(question?: unknown, view?: unknown, conversationId?: unknown): Promise<T> => invoke<T>('ask_question', args({ question, view, conversationId })),
  relatedTrades: <T = unknown>(keys?: unknown): Promise<T> => invoke<T>('intel_related_trades', args({ keys })),
  conversations: <T = unknown>(): Promise<T> => invoke<T>('ai_conversations'),
  conversation: <T = unknown>(id?: unknown): Promise<T> => invoke<T>('ai_conversation', args({ id })),
  deleteConversation: <T = unknown>(id?: unknown): Promise<T> => invoke<T>('ai_delete_conversation', args({ id })),
  status: <T = unknown>(): Promise<T> => invoke<T>('ai_status'),
  setApiKey: <T = unknown>(key?: unknown): Promise<T> => invoke<T>('ai_set_api_key', args({ key })),
  deleteApiKey: <T = unknown>(): Promise<T> => invoke<T>('ai_delete_api_key'),
};

export const update = {
  check: <T = unknown>(): Promise<T> => invoke<T>('update_check'),
  install: <T = unknown>(version?: unknown): Promise<T> => invoke<T>('update_install', args({ version })),
};

export const webAccess = {
  status: <T = unknown>(): Promise<T> => invoke<T>('web_access_status'),
  activateStart: <T = unknown>(password?: unknown, emailCode?: unknown): Promise<T> => invoke<T>('web_access_activate_start', args({ password, emailCode })),
  activateConfirm: <T = unknown>(group?: unknown, password?: unknown, emailCode?: unknown): Promise<T> => invoke<T>('web_access_activate_confirm', args({ group, password, emailCode })),
  activateAbort: <T = unknown>(): Promise<T> => invoke<T>('web_access_activate_abort'),
  saveRecoveryKit: <T = unknown>(path?: unknown): Promise<T> => invoke<T>('web_access_save_recovery_kit', args({ path })),
  newRecoveryKey: <T = unknown>(password?: unknown, emailCode?: unknown): Promise<T> => invoke<T>('web_access_new_recovery_key', args({ password, emailCode })),
  publishNow: <T = unknown>(): Promise<T> => invoke<T>('web_access_publish_now'),
  rewrap: <T = unknown>(password?: unknown, emailCode?: unknown): Promise<T> => invoke<T>('web_access_rewrap', args({ password, emailCode })),
  deleteWebData: <T = unknown>(confirm?: unknown): Promise<T> => invoke<T>('web_access_delete', args({ confirm })),
  takeOver: <T = unknown>(): Promise<T> => invoke<T>('web_access_take_over'),
  dismissDeleted: <T = unknown>(): Promise<T> => invoke<T>('web_access_dismiss_deleted'),
};

export * from './ipc';
