// Sample values for each argument key, for the check that every command the
// interface calls exists and accepts the keys it is sent.
const VIEW = {
  filter: {
    accountIds: [], groupIds: [], providers: [], accountKinds: [], markets: [], assetClasses: [], symbols: [], strategies: [], tags: [], mistakes: [],
    hasJournal: null, minRating: null, direction: null, outcome: null, outcomeManual: null, beStop: null, status: null, from: null, to: null,
    timeBasis: 'close_time', minDurationMs: null, maxDurationMs: null, minPnl: null, maxPnl: null, minFees: null, maxFees: null,
    hourFrom: null, hourTo: null, weekdays: [], sessions: [], text: null, includeArchived: true, includeDemo: false,
  },
  currency: 'USD',
  timezone: 'Europe/Rome',
  dayBasis: 'close_time',
};

const UUID = '00000000-0000-4000-8000-000000000000';

const BY_KEY = {
  view: VIEW,
  filter: VIEW.filter,
  accountId: UUID,
  id: UUID,
  batchId: UUID,
  executionId: UUID,
  groupId: UUID,
  key: 'missing-trade',
  keys: ['missing-trade'],
  day: '2024-03-01',
  date: '2024-03-01',
  from: '2024-03-01',
  to: '2024-03-31',
  page: { offset: 0, limit: 10, sort: { key: 'closeTime', desc: true } },
  dimensions: ['symbol'],
  includeArchived: true,
  full: false,
  limit: 10,
  timeframe: null,
  options: null,
  capital: null,
  ruin: null,
  platform: 'mt5',
  folder: null,
  expert: false,
  job: 0,
  error: null,
  csv: null,
  manual: false,
  required: false,
};

export function sampleArgs(cmd, keys) {
  const out = {};
  for (const k of keys) out[k] = Object.prototype.hasOwnProperty.call(BY_KEY, k) ? BY_KEY[k] : null;
  if (cmd === 'calendar_view') Object.assign(out, { from: '2024-03-01', to: '2024-03-31' });
  return out;
}

/** Commands asked only whether they exist: with values they would act outside the test. */
export const NOT_INVOKED = {
  restart_app: 'restarts the program',
  pick_file: 'opens a dialog',
  pick_folder: 'opens a dialog',
  pick_save_path: 'opens a dialog',
  reveal_folder: 'opens a file manager',
  reveal_export: 'opens a file manager',
  open_website: 'opens a browser',
  ctrader_oauth_start: 'opens a browser',
  ctrader_oauth_wait: 'waits for a redirect',
  update_install: 'installs an update',
  backup_create: 'writes a file',
  backup_restore: 'stages a restore',
  bridge_install: 'writes into a terminal folder',
  bridge_script_save: 'opens a dialog',
  export_report: 'writes a file',
  export_trades_csv: 'writes a file',
  export_trades_xlsx: 'writes a file',
  kavro_account_register_start: 'reaches the service',
  kavro_account_register_finish: 'reaches the service',
  kavro_account_sign_in: 'reaches the service',
  web_access_activate_start: 'reaches the service',
  web_access_activate_confirm: 'reaches the service',
  web_access_new_recovery_key: 'reaches the service',
  web_access_rewrap: 'reaches the service',
  web_access_delete: 'reaches the service',
  web_access_take_over: 'reaches the service',
  web_access_publish_now: 'reaches the service',
  ask_question: 'may reach a language model',
};
