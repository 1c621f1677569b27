// The trade filter as sent to the core, the explorer's share of it, and the
// helpers that compare, read and show its fields.

export interface TradeFilter {
  accountIds: string[];
  groupIds: string[];
  providers: string[];
  accountKinds: string[];
  markets: string[];
  assetClasses: string[];
  symbols: string[];
  strategies: string[];
  tags: string[];
  mistakes: string[];
  hasJournal: boolean | null;
  minRating: number | null;
  direction: string | null;
  outcome: string | null;
  outcomeManual: boolean | null;
  beStop: boolean | null;
  status: string | null;
  from: number | null;
  to: number | null;
  timeBasis: string | null;
  minDurationMs: number | null;
  maxDurationMs: number | null;
  minPnl: string | null;
  maxPnl: string | null;
  minFees: string | null;
  maxFees: string | null;
  hourFrom: number | null;
  hourTo: number | null;
  weekdays: number[];
  sessions: string[];
  text: string | null;
  includeArchived: boolean;
  includeDemo: boolean;
}

export type FilterFields = Partial<TradeFilter>;

export function defaultTradeFilter(): TradeFilter {
  return {
    accountIds: [],
    groupIds: [],
    providers: [],
    accountKinds: [],
    markets: [],
    assetClasses: [],
    symbols: [],
    strategies: [],
    tags: [],
    mistakes: [],
    hasJournal: null,
    minRating: null,
    direction: null,
    outcome: null,
    outcomeManual: null,
    beStop: null,
    status: null,
    from: null,
    to: null,
    timeBasis: null,
    minDurationMs: null,
    maxDurationMs: null,
    minPnl: null,
    maxPnl: null,
    minFees: null,
    maxFees: null,
    hourFrom: null,
    hourTo: null,
    weekdays: [],
    sessions: [],
    text: null,
    includeArchived: true,
    includeDemo: false,
  };
}

type Kind = 'strings' | 'ints' | 'bool' | 'string' | 'number' | 'int' | 'decimal' | 'flag';

/** The type of each filter key: what a restored or patched value must be. */
export const FILTER_SCHEMA: Record<keyof TradeFilter, Kind> = {
  accountIds: 'strings',
  groupIds: 'strings',
  providers: 'strings',
  accountKinds: 'strings',
  markets: 'strings',
  assetClasses: 'strings',
  symbols: 'strings',
  strategies: 'strings',
  tags: 'strings',
  mistakes: 'strings',
  hasJournal: 'bool',
  minRating: 'number',
  direction: 'string',
  outcome: 'string',
  outcomeManual: 'bool',
  beStop: 'bool',
  status: 'string',
  from: 'number',
  to: 'number',
  timeBasis: 'string',
  minDurationMs: 'number',
  maxDurationMs: 'number',
  minPnl: 'decimal',
  maxPnl: 'decimal',
  minFees: 'decimal',
  maxFees: 'decimal',
  hourFrom: 'int',
  hourTo: 'int',
  weekdays: 'ints',
  sessions: 'strings',
  text: 'string',
  includeArchived: 'flag',
  includeDemo: 'flag',
};

export function validFilterValue(key: string, v: unknown): boolean {
  if (!Object.prototype.hasOwnProperty.call(FILTER_SCHEMA, key)) return false;
  const kind = FILTER_SCHEMA[key as keyof TradeFilter];
  switch (kind) {
    case 'strings':
      return Array.isArray(v) && v.every((x) => typeof x === 'string');
    case 'ints':
      return Array.isArray(v) && v.every((x) => Number.isInteger(x) && x >= 1 && x <= 7);
    case 'flag':
      return typeof v === 'boolean';
    case 'bool':
      return v === null || typeof v === 'boolean';
    case 'string':
      return v === null || typeof v === 'string';
    case 'number':
      return v === null || (typeof v === 'number' && Number.isFinite(v));
    case 'int':
      return v === null || (Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 23);
    case 'decimal':
      return v === null || (typeof v === 'string' && /^-?\d+(\.\d+)?$/.test(v));
  }
}

/** Keeps only the known keys whose values have the right type. */
export function sanitizeFilter(raw: unknown): FilterFields {
  const out: Record<string, unknown> = {};
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return out;
  for (const [k, v] of Object.entries(raw as Record<string, unknown>)) {
    if (validFilterValue(k, v)) out[k] = Array.isArray(v) ? [...v] : v;
  }
  return out as FilterFields;
}

export const EXPLORER_FIELDS = [
  'symbols',
  'markets',
  'assetClasses',
  'direction',
  'outcome',
  'status',
  'strategies',
  'tags',
  'hasJournal',
  'minRating',
  'mistakes',
  'outcomeManual',
  'beStop',
  'minDurationMs',
  'maxDurationMs',
  'minPnl',
  'maxPnl',
  'minFees',
  'maxFees',
  'hourFrom',
  'hourTo',
  'weekdays',
  'sessions',
  'text',
] as const satisfies readonly (keyof TradeFilter)[];
export type ExplorerField = (typeof EXPLORER_FIELDS)[number];
export type ExplorerFilter = Pick<TradeFilter, ExplorerField>;

export const FILTER_GROUPS: { name: string; fields: ExplorerField[] }[] = [
  { name: 'symbols', fields: ['symbols'] },
  { name: 'markets', fields: ['markets'] },
  { name: 'assetClasses', fields: ['assetClasses'] },
  { name: 'direction', fields: ['direction'] },
  { name: 'outcome', fields: ['outcome'] },
  { name: 'status', fields: ['status'] },
  { name: 'strategies', fields: ['strategies'] },
  { name: 'tags', fields: ['tags'] },
  { name: 'note', fields: ['hasJournal'] },
  { name: 'rating', fields: ['minRating'] },
  { name: 'mistakes', fields: ['mistakes'] },
  { name: 'outcomeManual', fields: ['outcomeManual'] },
  { name: 'beStop', fields: ['beStop'] },
  { name: 'duration', fields: ['minDurationMs', 'maxDurationMs'] },
  { name: 'pnl', fields: ['minPnl', 'maxPnl'] },
  { name: 'fees', fields: ['minFees', 'maxFees'] },
  { name: 'hours', fields: ['hourFrom', 'hourTo'] },
  { name: 'weekdays', fields: ['weekdays'] },
  { name: 'sessions', fields: ['sessions'] },
  { name: 'text', fields: ['text'] },
];

export function isSet(v: unknown): boolean {
  if (v === null || v === undefined) return false;
  if (Array.isArray(v)) return v.length > 0;
  if (typeof v === 'string') return v.trim() !== '';
  return true;
}

export function emptyExplorerFields(): ExplorerFilter {
  const d = defaultTradeFilter();
  const out = {} as Record<string, unknown>;
  for (const f of EXPLORER_FIELDS) out[f] = d[f];
  return out as ExplorerFilter;
}

export function normalize(fields: FilterFields): ExplorerFilter {
  const out = emptyExplorerFields() as unknown as Record<string, unknown>;
  for (const f of EXPLORER_FIELDS) {
    const v = (fields as Record<string, unknown>)[f];
    if (isSet(v)) out[f] = Array.isArray(v) ? [...v] : v;
  }
  return out as unknown as ExplorerFilter;
}

export function fullFilter(fields: FilterFields): TradeFilter {
  return { ...defaultTradeFilter(), ...normalize(fields) };
}

export function activeGroups(fields: FilterFields): string[] {
  const f = fields as Record<string, unknown>;
  return FILTER_GROUPS.filter((g) => g.fields.some((k) => isSet(f[k]))).map((g) => g.name);
}

export function clearedGroup(name: string): Partial<ExplorerFilter> {
  const g = FILTER_GROUPS.find((x) => x.name === name);
  if (!g) return {};
  const d = emptyExplorerFields() as unknown as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const k of g.fields) out[k] = d[k];
  return out as Partial<ExplorerFilter>;
}

function comparable(v: unknown): unknown {
  if (Array.isArray(v)) return v.map((x) => String(x)).sort();
  if (typeof v === 'string') return v.trim();
  return v;
}

export function filtersEqual(a: FilterFields, b: FilterFields): boolean {
  const na = normalize(a) as unknown as Record<string, unknown>;
  const nb = normalize(b) as unknown as Record<string, unknown>;
  return EXPLORER_FIELDS.every((f) => JSON.stringify(comparable(na[f])) === JSON.stringify(comparable(nb[f])));
}

export function toggle<T>(list: readonly T[], value: T): T[] {
  return list.includes(value) ? list.filter((x) => x !== value) : [...list, value];
}

export type Read<T> = { kind: 'none' } | { kind: 'invalid' } | { kind: 'ok'; value: T };

export function readDecimal(text: string): Read<string> {
  let s = text.trim().replace(/\s+/g, '').replace('\u2212', '-');
  if (s === '') return { kind: 'none' };
  if (!/^[+-]?\d+(?:[.,]\d+)?$/.test(s)) return { kind: 'invalid' };
  s = s.replace(',', '.');
  if (s.startsWith('+')) s = s.slice(1);
  let neg = false;
  if (s.startsWith('-')) {
    neg = true;
    s = s.slice(1);
  }
  let [int, frac = ''] = s.split('.');
  int = int.replace(/^0+(?=\d)/, '');
  frac = frac.replace(/0+$/, '');
  const body = frac ? `${int}.${frac}` : int;
  return { kind: 'ok', value: neg && /[1-9]/.test(body) ? '-' + body : body };
}

export const DURATION_UNITS = { m: 60_000, h: 3_600_000, d: 86_400_000 } as const;
export type DurationUnit = keyof typeof DURATION_UNITS;

export function readDuration(text: string, unit: DurationUnit): Read<number> {
  const s = text.trim().replace(',', '.');
  if (s === '') return { kind: 'none' };
  if (!/^[+-]?(\d+(\.\d*)?|\.\d+)$/.test(s)) return { kind: 'invalid' };
  const n = Number(s);
  if (!Number.isFinite(n) || n < 0) return { kind: 'invalid' };
  return { kind: 'ok', value: Math.round(n * DURATION_UNITS[unit]) };
}

export function showDuration(ms: number | null | undefined): { text: string; unit: DurationUnit } {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return { text: '', unit: 'm' };
  if (ms > 0 && ms % DURATION_UNITS.d === 0) return { text: String(ms / DURATION_UNITS.d), unit: 'd' };
  if (ms > 0 && ms % DURATION_UNITS.h === 0) return { text: String(ms / DURATION_UNITS.h), unit: 'h' };
  return { text: String(Math.round((ms / DURATION_UNITS.m) * 100) / 100), unit: 'm' };
}

const two = (h: number) => String(h).padStart(2, '0');

export function hoursLabel(from: number | null | undefined, to: number | null | undefined): string {
  const hasFrom = from !== null && from !== undefined;
  const hasTo = to !== null && to !== undefined;
  if (hasFrom && hasTo) return `${two(from)}–${two(to)}`;
  if (hasFrom) return `≥ ${two(from)}`;
  if (hasTo) return `≤ ${two(to)}`;
  return '';
}
