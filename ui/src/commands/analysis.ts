// Analysis command wrappers; `dashboard`, `breakdowns` and `tradeCandles`
// repeat the core ones without defaults.
import { invoke } from './ipc';
import { args } from './index';

export const analysis = {
  dashboard: <T = unknown>(view?: unknown): Promise<T> => invoke<T>('dashboard', args({ view })),
  breakdowns: <T = unknown>(view?: unknown, dimensions?: unknown): Promise<T> => invoke<T>('breakdowns', args({ view, dimensions })),
  tradeCandles: <T = unknown>(key?: unknown, timeframe?: unknown): Promise<T> => invoke<T>('trade_candles', args({ key, timeframe })),
  riskReport: <T = unknown>(view?: unknown, capital?: unknown, ruin?: unknown): Promise<T> => invoke<T>('risk_report', args({ view, capital, ruin })),
  monteCarlo: <T = unknown>(view?: unknown, options?: unknown): Promise<T> => invoke<T>('monte_carlo', args({ view, options })),
  portfolio: <T = unknown>(view?: unknown): Promise<T> => invoke<T>('portfolio', args({ view })),
  propOverview: <T = unknown>(view?: unknown): Promise<T> => invoke<T>('prop_overview', args({ view })),
  propEvaluation: <T = unknown>(accountId?: unknown): Promise<T> => invoke<T>('prop_evaluation', args({ accountId })),
  propRuleVersions: <T = unknown>(accountId?: unknown): Promise<T> => invoke<T>('prop_rule_versions', args({ accountId })),
  savePropRules: <T = unknown>(rules?: unknown): Promise<T> => invoke<T>('save_prop_rules', args({ rules })),
  journalGet: <T = unknown>(key?: unknown): Promise<T> => invoke<T>('journal_get', args({ key })),
  journalSave: <T = unknown>(entry?: unknown): Promise<T> => invoke<T>('journal_save', args({ entry })),
  journalDelete: <T = unknown>(key?: unknown): Promise<T> => invoke<T>('journal_delete', args({ key })),
  journalList: <T = unknown>(): Promise<T> => invoke<T>('journal_list'),
  journalStats: <T = unknown>(view?: unknown): Promise<T> => invoke<T>('journal_stats', args({ view })),
  journalAddAttachment: <T = unknown>(key?: unknown, path?: unknown): Promise<T> => invoke<T>('journal_add_attachment', args({ key, path })),
  journalAttachment: <T = unknown>(id?: unknown): Promise<T> => invoke<T>('journal_attachment', args({ id })),
  journalDeleteAttachment: <T = unknown>(id?: unknown): Promise<T> => invoke<T>('journal_delete_attachment', args({ id })),
  tradeSetOutcome: <T = unknown>(key?: unknown, outcome?: unknown): Promise<T> => invoke<T>('trade_set_outcome', args({ key, outcome })),
  tradeSetBeStop: <T = unknown>(key?: unknown, beStop?: unknown): Promise<T> => invoke<T>('trade_set_be_stop', args({ key, beStop })),
  breakevenWhatIf: <T = unknown>(key?: unknown): Promise<T> => invoke<T>('breakeven_what_if', args({ key })),
  breakevenReview: <T = unknown>(view?: unknown): Promise<T> => invoke<T>('breakeven_review', args({ view })),
  dayNoteGet: <T = unknown>(day?: unknown): Promise<T> => invoke<T>('day_note_get', args({ day })),
  dayNoteSave: <T = unknown>(note?: unknown): Promise<T> => invoke<T>('day_note_save', args({ note })),
  dayNoteDelete: <T = unknown>(day?: unknown): Promise<T> => invoke<T>('day_note_delete', args({ day })),
  dayNoteAddAttachment: <T = unknown>(day?: unknown, path?: unknown): Promise<T> => invoke<T>('day_note_add_attachment', args({ day, path })),
  dayNoteAttachment: <T = unknown>(id?: unknown): Promise<T> => invoke<T>('day_note_attachment', args({ id })),
  dayNoteDeleteAttachment: <T = unknown>(id?: unknown): Promise<T> => invoke<T>('day_note_delete_attachment', args({ id })),
  statsReport: <T = unknown>(view?: unknown, options?: unknown): Promise<T> => invoke<T>('stats_report', args({ view, options })),
  costReport: <T = unknown>(view?: unknown): Promise<T> => invoke<T>('cost_report', args({ view })),
  accountCurves: <T = unknown>(view?: unknown): Promise<T> => invoke<T>('account_curves', args({ view })),
  drawdownCurve: <T = unknown>(view?: unknown, capital?: unknown): Promise<T> => invoke<T>('drawdown_curve', args({ view, capital })),
};
