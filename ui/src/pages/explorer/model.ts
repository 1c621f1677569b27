// Pure rules of the explorer: stored preferences, paging, the precisions and
// exact sums of the trade cells, text cutting, and the figures of the trade
// report and timeline.
import { add, compare, mul, parseDecimal, toText, type Dec } from '../../format/decimal';
import { formatDecimal, formatDuration, NONE } from '../../format';
import type { CostRow, Fill, Instrument, LevelEvent, OrderRow, TradeRow, WhatIf } from './types';

// ------------------------------------------------------------------ sorting

export const SORT_KEYS = [
  'openTime',
  'closeTime',
  'account',
  'provider',
  'assetClass',
  'symbol',
  'market',
  'direction',
  'netPnl',
  'grossPnl',
  'fees',
  'rMultiple',
  'returnPct',
  'outcome',
  'strategy',
  'volume',
  'leverage',
  'duration',
  'status',
  'quality',
] as const;
export type SortKey = (typeof SORT_KEYS)[number];
export interface SortPref {
  key: SortKey;
  desc: boolean;
}
export const SORT_STORAGE = 'kavro.explorer.sort.v1';
export const COLUMNS_STORAGE = 'kavro.explorer.columns.v1';
export const DEFAULT_SORT: SortPref = { key: 'closeTime', desc: true };

export function parseSort(text: string | null): SortPref {
  if (text === null) return DEFAULT_SORT;
  try {
    const v = JSON.parse(text) as { key?: unknown; desc?: unknown } | null;
    if (v && typeof v === 'object' && (SORT_KEYS as readonly unknown[]).includes(v.key) && typeof v.desc === 'boolean') return { key: v.key as SortKey, desc: v.desc };
  } catch {
    /* unreadable: the default */
  }
  return DEFAULT_SORT;
}

// ------------------------------------------------------------------ columns

export interface ColumnDef {
  id: string;
  width?: number;
  minWidth?: number;
  align?: 'right' | 'center';
  sortKey?: SortKey;
  shown: boolean;
}

const c = (id: string, width: number, shown: boolean, sortKey?: SortKey, align?: 'right' | 'center'): ColumnDef => ({ id, width, shown, sortKey, align });

export const CATALOGUE: ColumnDef[] = [
  c('open', 128, false, 'openTime'),
  c('close', 128, true, 'closeTime'),
  { id: 'account', minWidth: 170, shown: true, sortKey: 'account' },
  c('platform', 116, false, 'provider'),
  c('assetClass', 96, false, 'assetClass'),
  c('symbol', 100, true, 'symbol'),
  c('note', 62, true, undefined, 'center'),
  c('market', 96, false, 'market'),
  c('direction', 84, true, 'direction'),
  c('net', 128, true, 'netPnl', 'right'),
  c('gross', 116, false, 'grossPnl', 'right'),
  c('fees', 104, true, 'fees', 'right'),
  c('commission', 100, false, undefined, 'right'),
  c('swap', 90, false, undefined, 'right'),
  c('funding', 90, false, undefined, 'right'),
  c('r', 74, true, 'rMultiple', 'right'),
  c('returnPct', 84, false, 'returnPct', 'right'),
  c('outcome', 112, false, 'outcome'),
  c('beStop', 78, false, undefined, 'center'),
  c('strategy', 120, true, 'strategy'),
  c('setup', 120, false),
  c('rating', 86, false),
  c('mistakes', 150, false),
  c('tags', 150, false),
  c('volume', 80, true, 'volume', 'right'),
  c('entry', 100, true, undefined, 'right'),
  c('exit', 106, true, undefined, 'right'),
  c('sl', 112, false, undefined, 'right'),
  c('tp', 112, false, undefined, 'right'),
  c('leverage', 70, false, 'leverage', 'right'),
  c('margin', 80, false, undefined, 'right'),
  c('duration', 86, true, 'duration', 'right'),
  c('status', 80, false, 'status'),
  c('fills', 64, false, undefined, 'right'),
  c('quality', 92, true, 'quality'),
];

export interface ColumnPrefs {
  order: string[];
  hidden: string[];
}

export function defaultColumns(): ColumnPrefs {
  return { order: CATALOGUE.map((x) => x.id), hidden: CATALOGUE.filter((x) => !x.shown).map((x) => x.id) };
}

/** Stored column preferences laid over the catalogue: unknown ids dropped, new columns placed after their predecessor. */
export function reconcileColumns(text: string | null): ColumnPrefs {
  if (text === null) return defaultColumns();
  let v: { order?: unknown; hidden?: unknown };
  try {
    v = JSON.parse(text);
  } catch {
    return defaultColumns();
  }
  if (!v || typeof v !== 'object' || !Array.isArray(v.order)) return defaultColumns();
  const known = new Set(CATALOGUE.map((x) => x.id));
  const order: string[] = [];
  for (const id of v.order) if (typeof id === 'string' && known.has(id) && !order.includes(id)) order.push(id);
  const hiddenList = Array.isArray(v.hidden) ? v.hidden.filter((x): x is string => typeof x === 'string') : null;
  const hidden = new Set<string>();
  for (let i = 0; i < CATALOGUE.length; i++) {
    const col = CATALOGUE[i];
    if (order.includes(col.id)) {
      if (hiddenList ? hiddenList.includes(col.id) : !col.shown) hidden.add(col.id);
      continue;
    }
    let at = 0;
    for (let j = i - 1; j >= 0; j--) {
      const p = order.indexOf(CATALOGUE[j].id);
      if (p >= 0) {
        at = p + 1;
        break;
      }
    }
    order.splice(at, 0, col.id);
    if (!col.shown) hidden.add(col.id);
  }
  return { order, hidden: order.filter((id) => hidden.has(id)) };
}

export function moveColumn(prefs: ColumnPrefs, id: string, to: number): ColumnPrefs {
  const from = prefs.order.indexOf(id);
  if (from < 0 || to < 0 || to >= prefs.order.length || from === to) return prefs;
  const order = [...prefs.order];
  order.splice(from, 1);
  order.splice(to, 0, id);
  return { order, hidden: order.filter((x) => prefs.hidden.includes(x)) };
}

export function toggleColumn(prefs: ColumnPrefs, id: string, shown: boolean): ColumnPrefs {
  const hidden = new Set(prefs.hidden);
  if (shown) hidden.delete(id);
  else hidden.add(id);
  return { order: prefs.order, hidden: prefs.order.filter((x) => hidden.has(x)) };
}

// ------------------------------------------------------------------ paging

export const PAGE_SIZE = 200;

/** Next offset after the pages loaded so far, or undefined when loading is over. */
export function nextOffset(pages: { rows: unknown[]; total: number }[]): number | undefined {
  if (pages.length === 0) return 0;
  const last = pages[pages.length - 1];
  const loaded = pages.reduce((n, p) => n + p.rows.length, 0);
  if (last.rows.length === 0 || loaded >= last.total) return undefined;
  return loaded;
}

/** Previous and next of the open trade among the loaded rows; -1 when it is not loaded. */
export function neighbours(index: number, loaded: number): { prev: number | null; next: number | null } {
  if (index < 0) return { prev: null, next: null };
  return { prev: index > 0 ? index - 1 : null, next: index + 1 < loaded ? index + 1 : null };
}

export function wantsNextPage(index: number, loaded: number): boolean {
  return index >= 0 && index >= loaded - 3;
}

// ------------------------------------------------------------------ decimals

/** Decimal places of a decimal text once trailing zeros are cut; null when it does not parse. */
export function decimalsOf(text: string | null | undefined): number | null {
  const d = parseDecimal(text);
  if (!d) return null;
  const s = toText(d);
  const i = s.indexOf('.');
  if (i < 0) return 0;
  return s.slice(i + 1).replace(/0+$/, '').length;
}

export function rowPricePrecision(avgEntry: string | null | undefined, avgExit: string | null | undefined): number {
  const counts = [decimalsOf(avgEntry), decimalsOf(avgExit)].filter((x): x is number => x !== null);
  const least = counts.length ? Math.min(...counts) : 0;
  return Math.min(8, Math.max(2, least) + 2);
}

export function tradePricePrecision(instrument: Pick<Instrument, 'priceDecimals' | 'tickSize'> | null | undefined, avgEntry: string | null | undefined, avgExit: string | null | undefined): number {
  if (instrument && typeof instrument.priceDecimals === 'number' && instrument.priceDecimals >= 0) return instrument.priceDecimals;
  if (instrument?.tickSize) {
    const d = decimalsOf(instrument.tickSize);
    if (d !== null) return d;
  }
  const counts = [decimalsOf(avgEntry), decimalsOf(avgExit)].filter((x): x is number => x !== null);
  const most = counts.length ? Math.max(...counts) : 2;
  return Math.min(8, Math.max(2, most));
}

/** Exact sum; any member that is not a decimal text makes the sum absent. */
export function exactSum(texts: (string | null | undefined)[]): string | null {
  let acc: Dec = { digits: 0n, scale: 0 };
  for (const t of texts) {
    const d = parseDecimal(t);
    if (!d) return null;
    acc = add(acc, d);
  }
  return plain(acc);
}

/** A decimal printed without trailing fractional zeros, "0" for zero. */
export function plain(d: Dec): string {
  let s = toText(d);
  if (s.includes('.')) s = s.replace(/0+$/, '').replace(/\.$/, '');
  if (s === '-0' || s === '') s = '0';
  return s;
}

export function feesOf(r: Pick<TradeRow, 'commission' | 'funding' | 'swap' | 'otherFees'>): string | null {
  return exactSum([r.commission, r.funding, r.swap, r.otherFees]);
}

export function decimalsEqual(a: string | null | undefined, b: string | null | undefined): boolean {
  const x = parseDecimal(a);
  const y = parseDecimal(b);
  return !!x && !!y && compare(x, y) === 0;
}

/** Leverage with at most 2 decimals and trailing zeros cut. */
export function leverageText(v: string | null | undefined): string | null {
  const d = parseDecimal(v);
  if (!d) return null;
  return `${formatDecimal(toText(d), { decimals: 2, trim: true })}×`;
}

// ------------------------------------------------------------------ texts

/** Blanks collapsed; cut at the limit, back to the last space when it lies past 60 % of it. */
export function cutText(text: string | null | undefined, limit: number): string {
  const s = (text ?? '').replace(/\s+/g, ' ').trim();
  if (s.length <= limit) return s;
  let cut = s.slice(0, limit);
  const sp = cut.lastIndexOf(' ');
  if (sp > limit * 0.6) cut = cut.slice(0, sp);
  return cut.replace(/\s+$/, '') + '…';
}

export function firstText(...texts: (string | null | undefined)[]): string | null {
  for (const t of texts) if (t && t.trim() !== '') return t;
  return null;
}

const shortFormats = new Map<string, Intl.DateTimeFormat>();

/** Day, month, two-digit year, hours and minutes on a 24-hour clock, without the comma. */
export function shortDateTime(ms: number | null | undefined, tz: string, lang: 'it' | 'en'): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return '—';
  const k = `${tz}|${lang}`;
  let f = shortFormats.get(k);
  if (!f) {
    f = new Intl.DateTimeFormat(lang === 'en' ? 'en-GB' : 'it-IT', { timeZone: tz, day: '2-digit', month: '2-digit', year: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
    shortFormats.set(k, f);
  }
  return f.format(ms).replace(',', '');
}

// ------------------------------------------------------------------ report

export type Reconciliation = { kind: 'noReported' } | { kind: 'match' } | { kind: 'mismatch' };

export function reconcile(reported: string | null | undefined, computed: string | null | undefined): Reconciliation {
  if (reported === null || reported === undefined || reported === '') return { kind: 'noReported' };
  return decimalsEqual(reported, computed) ? { kind: 'match' } : { kind: 'mismatch' };
}

export type Commission = { kind: 'none' } | { kind: 'mixed' } | { kind: 'sum'; value: string | null; asset: string };

export function roleCommission(fills: Fill[], role: 'entry' | 'exit', currency: string): Commission {
  const legs = fills.map((f) => f.leg).filter((l) => l.role === role && l.fee !== null && l.fee !== undefined);
  if (legs.length === 0) return { kind: 'none' };
  const assets = new Set(legs.map((l) => l.feeAsset ?? '\u0000missing'));
  if (assets.size > 1) return { kind: 'mixed' };
  return { kind: 'sum', value: exactSum(legs.map((l) => l.fee)), asset: legs[0].feeAsset ?? currency };
}

export type Notional = { kind: 'inverse' } | { kind: 'value'; value: string | null };

// The core marks with these words the instruments of statements without
// contract specifications: their contract size is a stand-in 1.
const STAND_IN_CONTRACT_SIZE = 'dimensione contratto sconosciuta';

// Whether the trade's contract size is a stand-in, not the instrument's own.
export function contractSizeUnknown(instrument: Pick<Instrument, 'description'> | null | undefined): boolean {
  return instrument?.description?.includes(STAND_IN_CONTRACT_SIZE) ?? false;
}

export function notional(row: Pick<TradeRow, 'entryQty' | 'avgEntry' | 'contractSize'>, instrument: Pick<Instrument, 'inverse' | 'contractSize' | 'description'> | null | undefined): Notional {
  if (instrument?.inverse) return { kind: 'inverse' };
  // A notional made with a stand-in size would be off by the real size.
  if (contractSizeUnknown(instrument)) return { kind: 'value', value: null };
  const q = parseDecimal(row.entryQty);
  const p = parseDecimal(row.avgEntry);
  const cs = parseDecimal(row.contractSize ?? instrument?.contractSize ?? '1');
  if (!q || !p || !cs) return { kind: 'value', value: null };
  return { kind: 'value', value: plain(mul(mul(q, p), cs)) };
}

export interface SlippageRow {
  id: string;
  requested: string;
  filled: string;
  diff: string | null;
}

export function slippage(orders: OrderRow[]): SlippageRow[] {
  const out: SlippageRow[] = [];
  for (const o of orders) {
    if (o.orderType === 'limit' || o.orderType === 'market' || !o.stopPrice || !o.avgPrice) continue;
    const a = parseDecimal(o.avgPrice);
    const s = parseDecimal(o.stopPrice);
    out.push({ id: o.externalId, requested: o.stopPrice, filled: o.avgPrice, diff: a && s ? plain(add(a, { digits: -s.digits, scale: s.scale })) : null });
  }
  return out;
}

// ------------------------------------------------------------------ timeline

export type TimelineKind = 'open' | 'add' | 'partial' | 'close' | 'level' | 'cost';

export interface TimelineItem {
  time: number;
  kind: TimelineKind;
  label: string;
  fill?: Fill;
  level?: { kind: 'stop_loss' | 'take_profit'; previous: string | null; price: string | null; source: 'broker' | 'manual' };
  cost?: CostRow;
}

const RANK: Record<TimelineKind, number> = { open: 0, add: 1, partial: 1, close: 2, level: 3, cost: 4 };

export function sortedFills(fills: Fill[]): Fill[] {
  return [...fills].sort((a, b) => a.leg.time - b.leg.time || a.leg.executionId - b.leg.executionId);
}

export function levelChanges(events: LevelEvent[], kind: 'stop_loss' | 'take_profit'): TimelineItem[] {
  const prefix = kind === 'stop_loss' ? 'tl.sl' : 'tl.tp';
  const list = events.filter((e) => e.kind === kind).sort((a, b) => a.time - b.time);
  const out: TimelineItem[] = [];
  let prev: LevelEvent | null = null;
  for (const e of list) {
    if (prev && (prev.price === e.price || (prev.price !== null && e.price !== null && decimalsEqual(prev.price, e.price)))) continue;
    const label = e.price === null ? `${prefix}Removed` : prev === null || prev.price === null ? `${prefix}Set` : `${prefix}Moved`;
    out.push({ time: e.time, kind: 'level', label, level: { kind, previous: prev?.price ?? null, price: e.price, source: e.source } });
    prev = e;
  }
  return out;
}

export function timeline(d: { row: Pick<TradeRow, 'status'>; fills: Fill[]; levelEvents: LevelEvent[]; costs: CostRow[] }): TimelineItem[] {
  const fills = sortedFills(d.fills);
  const items: TimelineItem[] = [];
  let entries = 0;
  const exits = fills.filter((f) => f.leg.role === 'exit');
  const lastExit = d.row.status === 'closed' ? exits[exits.length - 1] : undefined;
  for (const f of fills) {
    if (f.leg.role === 'entry') {
      items.push({ time: f.leg.time, kind: entries === 0 ? 'open' : 'add', label: entries === 0 ? 'tl.open' : 'tl.add', fill: f });
      entries++;
    } else {
      const close = f === lastExit;
      items.push({ time: f.leg.time, kind: close ? 'close' : 'partial', label: close ? 'tl.close' : 'tl.partial', fill: f });
    }
  }
  items.push(...levelChanges(d.levelEvents, 'stop_loss'), ...levelChanges(d.levelEvents, 'take_profit'));
  for (const cst of d.costs) items.push({ time: cst.time, kind: 'cost', label: ledgerLabel(cst.kind), cost: cst });
  // A stable sort keeps the source order inside one rank and time.
  return items.map((x, i) => [x, i] as const).sort((a, b) => a[0].time - b[0].time || RANK[a[0].kind] - RANK[b[0].kind] || a[1] - b[1]).map((x) => x[0]);
}

const LEDGER = ['commission', 'funding', 'swap', 'interest', 'rebate', 'fee'];

export function ledgerLabel(kind: string): string {
  return LEDGER.includes(kind) ? `led.${kind}` : 'led.other';
}

/** A fee with at most 6 decimals and trailing zeros cut. */
export function feeText(fee: string | null | undefined): string | null {
  const d = parseDecimal(fee);
  if (!d) return null;
  // At most six places, written in the language's format.
  return formatDecimal(toText(d), { decimals: 6, trim: true });
}

// ------------------------------------------------------------------ breakeven what-if

/** The sentence of the breakeven what-if, or null when the result names no known case. */
export function whatIfText(w: WhatIf, closeTime: number, p: number, t: (key: string, params?: Record<string, string>) => string): string | null {
  const price = (v: string | null) => (v ? formatDecimal(v, { decimals: p, trim: true }) : NONE);
  const d = w.reachedAt === null ? '' : formatDuration(Math.max(0, w.reachedAt - closeTime));
  const h = formatDuration(Math.max(0, w.horizonEnd - closeTime));
  const r = `${formatDecimal(w.plannedR ?? '0', { decimals: 2, signed: true })} R`;
  switch (w.after) {
    case 'target':
      return t('be.target', { tp: price(w.target), d, r });
    case 'stop':
      return t('be.stop', { sl: price(w.stop), d });
    case 'neither':
      return t('be.neither', { h, tp: price(w.target), sl: price(w.stop) });
    case 'ambiguous':
      return t('be.ambiguous');
    default:
      return null;
  }
}

