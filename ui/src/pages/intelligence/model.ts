// What the intelligence page computes without React: filter labels and the
// way a filter opens the explorer, the answer table's cell kinds, the
// evidence texts and the mode chip.
import { type FilterFields, isSet } from '../../filter/model';
import { currencySymbol, formatNumber, formatWhole, MINUS } from '../../format';

export interface Evidence {
  evidenceType: string;
  metricIt: string;
  value: number | null;
  baseline: number | null;
  unit: string;
  test: string | null;
  pValue: number | null;
  qValue: number | null;
  ciLow: number | null;
  ciHigh: number | null;
  sampleSize: number;
  baselineSize: number | null;
}

export interface Insight {
  id: string;
  kind: string;
  titleIt: string;
  descriptionIt: string;
  reliability: string;
  evidence: Evidence;
  accounts: string[];
  periodFrom: number | null;
  periodTo: number | null;
  sampleSize: number;
  limitationsIt: string[];
  filter: FilterFields | null;
  relatedTradeKeys: string[];
}

export interface AiStatus {
  mode: string;
  apiKeyPresent: boolean;
  localLlmEnabled: boolean;
  localLlmReachable: boolean | null;
  models: string[];
}

/** Filter groups in the order the page names them, with the keys behind each. */
export const FILTER_LABEL_GROUPS: [string, string[]][] = [
  ['accounts', ['accountIds']],
  ['groups', ['groupIds']],
  ['providers', ['providers']],
  ['accountKinds', ['accountKinds']],
  ['markets', ['markets']],
  ['assetClasses', ['assetClasses']],
  ['symbols', ['symbols']],
  ['strategies', ['strategies']],
  ['tags', ['tags']],
  ['weekdays', ['weekdays']],
  ['sessions', ['sessions']],
  ['direction', ['direction']],
  ['outcome', ['outcome']],
  ['status', ['status']],
  ['duration', ['minDurationMs', 'maxDurationMs']],
  ['pnl', ['minPnl', 'maxPnl']],
  ['fees', ['minFees', 'maxFees']],
  ['hours', ['hourFrom', 'hourTo']],
  ['text', ['text']],
];

// The keys that narrow the trades: the view-level switches never count.
const ACTIVE_KEYS = new Set([...FILTER_LABEL_GROUPS.flatMap(([, k]) => k), 'from', 'to', 'mistakes', 'hasJournal', 'minRating', 'outcomeManual', 'beStop']);

/** The entries of a filter that narrow the trades (dates included). */
export function activeEntries(f: FilterFields | null | undefined): FilterFields {
  const out: Record<string, unknown> = {};
  if (!f) return out;
  for (const [k, v] of Object.entries(f)) if (ACTIVE_KEYS.has(k) && isSet(v)) out[k] = v;
  return out as FilterFields;
}

export function hasActive(f: FilterFields | null | undefined): boolean {
  return Object.keys(activeEntries(f)).length > 0;
}

/** The label groups of a filter's active entries, in page order and without repeats. */
export function activeLabelGroups(f: FilterFields | null | undefined): string[] {
  const a = activeEntries(f) as Record<string, unknown>;
  return FILTER_LABEL_GROUPS.filter(([, keys]) => keys.some((k) => k in a)).map(([g]) => g);
}

export type PeriodChange = { kind: 'keep' } | { kind: 'all' } | { kind: 'custom'; from: number | null; to: number | null };

export interface OpenPlan {
  /** The account ids that become the view's scope, or null to leave the scope alone. */
  scopeIds: string[] | null;
  period: PeriodChange;
  /** Entries merged into the view's filter. */
  merge: FilterFields;
}

/**
 * How a filter opens the explorer: its account ids become the scope, its
 * period replaces the view's only when it differs, the rest joins the view's
 * filter.
 */
export function planOpenFilter(filter: FilterFields | null | undefined, current: { from: number | null; to: number | null }, ownPeriod = false): OpenPlan {
  const a = { ...activeEntries(filter) } as Record<string, unknown>;
  let scopeIds: string[] | null = null;
  if (Array.isArray(a.accountIds) && a.accountIds.length > 0) {
    scopeIds = [...(a.accountIds as string[])];
  }
  delete a.accountIds;
  const f = (filter ?? {}) as FilterFields;
  const from = ownPeriod ? (f.from ?? null) : (f.from ?? current.from);
  const to = ownPeriod ? (f.to ?? null) : (f.to ?? current.to);
  let period: PeriodChange = { kind: 'keep' };
  if (from !== current.from || to !== current.to) {
    period = from === null && to === null ? { kind: 'all' } : { kind: 'custom', from, to };
  }
  delete a.from;
  delete a.to;
  if (period.kind !== 'keep') {
    a.from = null;
    a.to = null;
  }
  return { scopeIds, period, merge: a as FilterFields };
}

// Answer tables --------------------------------------------------------------

export type CellKind = 'money' | 'number' | 'text';

const MONEY = /^[+\-\u2212]?\d[\d.,]* [A-Z]{3,5}$/;
const NUMBER = /^[+\-\u2212]?\d[\d.,]*%?$/;

export function cellKind(text: string): CellKind {
  const t = text.trim();
  if (MONEY.test(t)) return 'money';
  if (NUMBER.test(t)) return 'number';
  return 'text';
}

/** The colour of a money cell: gains green, losses red, zero plain. */
export function cellTone(text: string): 'pos' | 'neg' | undefined {
  const t = text.trim();
  if (cellKind(t) !== 'money') return undefined;
  if (t.startsWith('+')) return 'pos';
  if ((t.startsWith('-') || t.startsWith(MINUS)) && /[1-9]/.test(t)) return 'neg';
  return undefined;
}

export interface AnswerRow {
  cells: string[];
  tradeKey: string | null;
  filter: FilterFields | null;
}

export interface AnswerTable {
  columns: string[];
  rows: AnswerRow[];
}

/** With more than three columns each row reads as a list item. */
export function tableAsList(t: AnswerTable): boolean {
  return t.columns.length > 3;
}

/** A list item: the first cell, the last column, then each middle column. */
export function listItem(t: AnswerTable, row: AnswerRow): { head: string; lead: [string, string]; rest: [string, string][] } {
  const n = t.columns.length;
  const cell = (i: number) => row.cells[i] ?? '';
  const rest: [string, string][] = [];
  for (let i = 1; i < n - 1; i++) rest.push([t.columns[i], cell(i)]);
  return { head: cell(0), lead: [t.columns[n - 1], cell(n - 1)], rest };
}

/** Columns right-aligned: those with a number or money cell among the first five rows. */
export function rightAligned(t: AnswerTable): boolean[] {
  const head = t.rows.slice(0, 5);
  return t.columns.map((_, i) => head.some((r) => cellKind(r.cells[i] ?? '') !== 'text'));
}

// Evidence texts --------------------------------------------------------------

/** p- and q-values: three decimals, "< 0,001" below that. */
export function pText(v: number): string {
  if (v < 0.001) return `< ${formatNumber(0.001, { decimals: 3 })}`;
  return formatNumber(v, { decimals: 3 });
}

const FRACTION_UNITS = new Set(['quota', 'rapporto']);
const PLAIN_UNITS = new Set(['quota', 'rapporto', 'min', 'trade']);

export function valueText(v: number | null, unit: string): string {
  if (v === null || !Number.isFinite(v)) return '—';
  if (FRACTION_UNITS.has(unit)) return `${formatNumber(v * 100, { decimals: 1 })} %`;
  if (unit === 'min') return `${formatNumber(v, { decimals: 0 })} min`;
  if (unit === 'trade') return formatWhole(v);
  return `${formatNumber(v, { decimals: 2, signed: true })} ${currencySymbol(unit)}`;
}

export function valueTone(v: number | null, unit: string): 'pos' | 'neg' | undefined {
  if (v === null || v === 0 || !Number.isFinite(v) || PLAIN_UNITS.has(unit)) return undefined;
  return v > 0 ? 'pos' : 'neg';
}

/** The test line's parts: name, p, q and the interval, each only when present;
 * each part is shown whole, so a label never wraps away from its value. */
export function testLine(e: Evidence, ciLabel: string): string[] {
  const parts: string[] = [];
  if (e.test) parts.push(e.test);
  if (e.pValue !== null && e.pValue !== undefined) parts.push(`p ${pText(e.pValue)}`);
  if (e.qValue !== null && e.qValue !== undefined) parts.push(`q ${pText(e.qValue)}`);
  if (e.ciLow !== null && e.ciLow !== undefined && e.ciHigh !== null && e.ciHigh !== undefined) {
    parts.push(`${ciLabel} [${valueText(e.ciLow, e.unit)} ; ${valueText(e.ciHigh, e.unit)}]`);
  }
  return parts;
}

export function compareLabels(kind: string): [string, string] {
  switch (kind) {
    case 'best_hours':
    case 'worst_hours':
    case 'best_weekdays':
    case 'worst_weekdays':
    case 'best_session':
    case 'worst_session':
    case 'best_assets':
    case 'worst_assets':
      return ['cmp.group', 'cmp.rest'];
    case 'positive_strategy':
    case 'negative_strategy':
      return ['cmp.estimate', 'cmp.reference'];
    case 'win_rate_change':
    case 'losers_held_longer':
    case 'winners_cut_shorter':
    case 'performance_change':
      return ['cmp.recent', 'cmp.previous'];
    case 'long_short_difference':
      return ['cmp.long', 'cmp.short'];
    case 'before_losing_streaks':
      return ['cmp.beforeStreaks', 'cmp.overall'];
    case 'sample_too_small':
      return ['cmp.trades', 'cmp.minimum'];
    default:
      return ['cmp.value', 'cmp.reference'];
  }
}

export function reliabilityKey(r: string): string {
  return r === 'high' || r === 'medium' || r === 'low' ? `rel.${r}` : 'rel.insufficient';
}

/** The small-sample card's figures: trades found, trades needed, and the bar's fill. */
export function smallSample(i: Insight): { n: number; min: number; pct: number } {
  const n = Math.round(i.evidence.value ?? i.sampleSize);
  const min = Math.round(i.evidence.baseline ?? 30);
  const pct = Math.min(100, Math.max(0, (n / Math.max(1, min)) * 100));
  return { n, min, pct };
}

export function insightCounts(list: Insight[]): { n: number; tests: number; obs: number } {
  const tests = list.filter((i) => i.evidence.evidenceType === 'statistical_test').length;
  return { n: list.length, tests, obs: list.length - tests };
}

// Mode chip -------------------------------------------------------------------

export interface ModeChip {
  label: string;
  tip: string;
  tone: 'accent' | 'warning' | 'neutral';
  suffix: string | null;
}

export function modeChip(s: AiStatus): ModeChip {
  if (s.mode === 'api') {
    return s.apiKeyPresent
      ? { label: 'mode.api', tip: 'mode.api.tip', tone: 'accent', suffix: null }
      : { label: 'mode.api', tip: 'mode.api.noKey.tip', tone: 'warning', suffix: 'mode.api.noKey' };
  }
  if (s.localLlmEnabled) {
    if (s.localLlmReachable === false) return { label: 'mode.localLlm', tip: 'mode.localLlm.down', tone: 'warning', suffix: null };
    if (s.localLlmReachable === true) return { label: 'mode.localLlm', tip: 'mode.localLlm.ok', tone: 'accent', suffix: null };
    return { label: 'mode.localLlm', tip: 'mode.localLlm.unknown', tone: 'accent', suffix: null };
  }
  return { label: 'mode.local', tip: 'mode.local.tip', tone: 'neutral', suffix: null };
}

export function plannerOf(p: unknown): 'rules' | 'local_llm' | 'api_llm' {
  return p === 'local_llm' || p === 'api_llm' ? p : 'rules';
}

export const EXAMPLES = {
  it: [
    'Quanto ho guadagnato negli ultimi 30 giorni?',
    'Qual è il conto con il profit factor più alto?',
    'Su quale asset pago più commissioni?',
    'Mostrami i trade più redditizi della settimana',
    'Qual è la mia performance media durante la sessione di New York?',
    'Quanto avrei risparmiato in commissioni riducendo il numero di operazioni?',
    'Quali strategie stanno mostrando un peggioramento statistico?',
    'In quale orario guadagno di più?',
  ],
  en: [
    'How much did I make in the last 30 days?',
    'Which account has the highest profit factor?',
    'Which symbol costs me the most in fees?',
    'Show me the most profitable trades this week',
    'What is my average performance during the New York session?',
    'How much would I have saved on fees with fewer trades?',
    'Which strategies are getting worse?',
    'Which hour of the day makes me the most?',
  ],
} as const;

export const QUESTION_MAX = 1000;
