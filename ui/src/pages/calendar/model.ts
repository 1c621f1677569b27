// Calendar date arithmetic on plain UTC calendar dates ("YYYY-MM-DD"), the
// period of each mode, navigation, the colour scale and the counts text.
import { formatWhole } from '../../format';

export type Mode = 'day' | 'week' | 'month' | 'year' | 'custom';
export const MODES: Mode[] = ['day', 'week', 'month', 'year', 'custom'];
export const MAX_SPAN = 1098;

const DAY = 86_400_000;

export function isDate(s: unknown): s is string {
  if (typeof s !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(s)) return false;
  const [y, m, d] = s.split('-').map(Number);
  return m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m);
}

function ms(s: string): number {
  const [y, m, d] = s.split('-').map(Number);
  return Date.UTC(y, m - 1, d);
}

function text(t: number): string {
  return new Date(t).toISOString().slice(0, 10);
}

export function daysInMonth(y: number, m: number): number {
  return new Date(Date.UTC(y, m, 0)).getUTCDate();
}

export function addDays(s: string, n: number): string {
  return text(ms(s) + n * DAY);
}

export function daysBetween(a: string, b: string): number {
  return Math.round((ms(b) - ms(a)) / DAY);
}

/** 1 = Monday … 7 = Sunday. */
export function isoWeekday(s: string): number {
  const w = new Date(ms(s)).getUTCDay();
  return w === 0 ? 7 : w;
}

export function mondayOf(s: string): string {
  return addDays(s, 1 - isoWeekday(s));
}

export function addMonths(s: string, n: number): string {
  const [y, m, d] = s.split('-').map(Number);
  const total = y * 12 + (m - 1) + n;
  const ny = Math.floor(total / 12);
  const nm = (total % 12) + 1;
  const nd = Math.min(d, daysInMonth(ny, nm));
  return `${String(ny).padStart(4, '0')}-${String(nm).padStart(2, '0')}-${String(nd).padStart(2, '0')}`;
}

/** ISO week-year and week number, found through the Thursday of the week. */
export function isoWeek(s: string): { year: number; week: number } {
  const thu = addDays(mondayOf(s), 3);
  const year = Number(thu.slice(0, 4));
  const week = Math.floor(daysBetween(`${thu.slice(0, 4)}-01-01`, thu) / 7) + 1;
  return { year, week };
}

export function weekKey(s: string): string {
  const w = isoWeek(s);
  return `${w.year}-W${String(w.week).padStart(2, '0')}`;
}

export interface Range {
  from: string;
  to: string;
}

/** Swapped when reversed, cut to MAX_SPAN days after the start. */
export function normaliseRange(from: string, to: string): Range {
  let a = from;
  let b = to;
  if (daysBetween(a, b) < 0) [a, b] = [b, a];
  if (daysBetween(a, b) > MAX_SPAN) b = addDays(a, MAX_SPAN);
  return { from: a, to: b };
}

/**
 * Where the empty summary's button goes, and what its label says: the last
 * day with trades unless the period lies before the first one. None when the
 * period holds that day, or when its trades were left out for want of a rate
 * (the rates are the fix there, not another day).
 */
export function emptyJump(range: Range, firstDate: string | null, lastDate: string | null, excludedInPeriod: number): { to: 'first' | 'last'; date: string } | null {
  if (excludedInPeriod > 0 || !lastDate) return null;
  if (lastDate >= range.from && lastDate <= range.to) return null;
  if (firstDate && range.to < firstDate) return { to: 'first', date: firstDate };
  return { to: 'last', date: lastDate };
}

export interface Place {
  mode: Mode;
  anchor: string;
  from: string | null;
  to: string | null;
}

export function periodOf(p: Place): Range {
  const a = p.anchor;
  switch (p.mode) {
    case 'day':
      return { from: a, to: a };
    case 'week': {
      const m = mondayOf(a);
      return { from: m, to: addDays(m, 6) };
    }
    case 'month': {
      const f = `${a.slice(0, 7)}-01`;
      return { from: f, to: addDays(addMonths(f, 1), -1) };
    }
    case 'year':
      return { from: `${a.slice(0, 4)}-01-01`, to: `${a.slice(0, 4)}-12-31` };
    case 'custom':
      if (p.from && p.to) return normaliseRange(p.from, p.to);
      return { from: addDays(a, -29), to: a };
  }
}

/** Reads the address; invalid values fall back to month mode and today. */
export function readPlace(q: URLSearchParams, today: string): Place {
  const m = q.get('m');
  const mode: Mode = (MODES as string[]).includes(m ?? '') ? (m as Mode) : 'month';
  const d = q.get('d');
  const from = q.get('from');
  const to = q.get('to');
  const both = isDate(from) && isDate(to);
  return { mode, anchor: isDate(d) ? d : today, from: both ? from : null, to: both ? to : null };
}

export function placeParams(p: Place, q: URLSearchParams): URLSearchParams {
  const n = new URLSearchParams(q);
  n.set('m', p.mode);
  if (p.mode === 'custom') {
    const r = periodOf(p);
    n.set('from', r.from);
    n.set('to', r.to);
    n.delete('d');
  } else {
    n.set('d', p.anchor);
    n.delete('from');
    n.delete('to');
  }
  return n;
}

/** One step back (-1) or forward (+1). */
export function step(p: Place, dir: -1 | 1): Place {
  switch (p.mode) {
    case 'day':
      return { ...p, anchor: addDays(p.anchor, dir) };
    case 'week':
      return { ...p, anchor: addDays(p.anchor, 7 * dir) };
    case 'month':
      return { ...p, anchor: addMonths(`${p.anchor.slice(0, 7)}-01`, dir) };
    case 'year':
      return { ...p, anchor: `${Number(p.anchor.slice(0, 4)) + dir}-01-01` };
    case 'custom': {
      const r = periodOf(p);
      const len = daysBetween(r.from, r.to) + 1;
      return { ...p, from: addDays(r.from, len * dir), to: addDays(r.to, len * dir) };
    }
  }
}

/** Moves so the period holds `date`: a custom range keeps its length and ends there. */
export function jumpTo(p: Place, date: string): Place {
  if (p.mode !== 'custom') return { ...p, anchor: date };
  const r = periodOf(p);
  const len = daysBetween(r.from, r.to);
  return { ...p, from: addDays(date, -len), to: date };
}

export function changeMode(p: Place, mode: Mode): Place {
  if (mode === p.mode) return p;
  if (mode === 'custom') {
    const r = periodOf(p);
    return { mode, anchor: p.anchor, from: r.from, to: r.to };
  }
  if (p.mode === 'custom') return { mode, anchor: periodOf(p).from, from: null, to: null };
  return { ...p, mode };
}

export type Layout = 'day' | 'week' | 'months' | 'grid';

export function layoutOf(p: Place): Layout {
  if (p.mode === 'day') return 'day';
  if (p.mode === 'week') return 'week';
  if (p.mode === 'year') return 'months';
  if (p.mode === 'custom') {
    const r = periodOf(p);
    return daysBetween(r.from, r.to) + 1 > 92 ? 'months' : 'grid';
  }
  return 'grid';
}

/** Rows of seven dates, Monday first, from the start's week through the end. */
export function gridWeeks(r: Range): string[][] {
  const rows: string[][] = [];
  for (let m = mondayOf(r.from); daysBetween(m, r.to) >= 0; m = addDays(m, 7)) rows.push([0, 1, 2, 3, 4, 5, 6].map((i) => addDays(m, i)));
  return rows;
}

/** The months overlapping a range, as their first days. */
export function monthsOf(r: Range): string[] {
  const out: string[] = [];
  for (let m = `${r.from.slice(0, 7)}-01`; m <= r.to; m = addMonths(m, 1)) out.push(m);
  return out;
}

export interface DayLike {
  net: string | null;
  trades: number;
  wins: number;
  losses: number;
  breakevens?: number;
}

export function breakevenOnly(d: DayLike): boolean {
  return d.trades > 0 && d.wins === 0 && d.losses === 0 && (d.breakevens ?? 0) > 0;
}

/** The 90th percentile of the visible days' absolute nets. */
export function colourScale(days: DayLike[]): number {
  const v = days
    .filter((d) => d.trades > 0 && !breakevenOnly(d))
    .map((d) => Math.abs(Number(d.net)))
    .filter((x) => Number.isFinite(x) && x !== 0)
    .sort((a, b) => a - b);
  if (v.length === 0) return 0;
  return v[Math.ceil(0.9 * v.length) - 1];
}

/** Signed intensity −4…4; 0 for no tint. */
export function intensity(net: string | null, scale: number): number {
  const n = Number(net);
  if (net === null || !Number.isFinite(n) || n === 0 || scale === 0) return 0;
  const i = Math.min(4, Math.max(1, Math.ceil((Math.abs(n) / scale) * 4)));
  return n > 0 ? i : -i;
}

export type Lang = 'it' | 'en';
const WORDS = {
  it: { w: ['vincente', 'vincenti'], l: ['perdente', 'perdenti'], b: ['pareggio', 'pareggi'] },
  en: { w: ['win', 'wins'], l: ['loss', 'losses'], b: ['breakeven', 'breakevens'] },
};

/** "{n} vincenti · {n} perdenti[ · {n} pareggi]", a no-break space after each number. */
export function countsText(wins: number, losses: number, breakevens: number, lang: Lang, alwaysBe = false): string {
  const part = (n: number, w: string[]) => `${formatWhole(n)}\u00a0${n === 1 ? w[0] : w[1]}`;
  const ws = WORDS[lang];
  const parts = [part(wins, ws.w), part(losses, ws.l)];
  if (breakevens > 0 || alwaysBe) parts.push(part(breakevens, ws.b));
  return parts.join(' · ');
}

export function winRateExBe(wins: number, losses: number): number | null {
  return wins + losses === 0 ? null : (wins / (wins + losses)) * 100;
}

/** A result is fresh when it answers the period asked. */
export function isFresh(r: { from?: string; to?: string } | undefined, p: Range): boolean {
  return !!r && r.from === p.from && r.to === p.to;
}

/** The note limit: 20,000 UTF-8 bytes of the trimmed text. */
export const NOTE_LIMIT = 20_000;
export function noteBytes(s: string): number {
  return new TextEncoder().encode(s.trim()).length;
}
export function noteFits(s: string): boolean {
  return noteBytes(s) <= NOTE_LIMIT;
}
export const TAG_LIMIT = 32;
export function cutTag(s: string): string {
  return Array.from(s.trim()).slice(0, TAG_LIMIT).join('');
}

export interface NoteDraft {
  plan: string;
  review: string;
  lessons: string;
  mood: number | null;
  rulesFollowed: boolean | null;
  tags: string[];
}

/**
 * A change stored by someone else merges into the draft: fields the user has
 * not touched take the stored value, touched ones keep the user's text.
 */
export function mergeStored(base: NoteDraft, draft: NoteDraft, stored: NoteDraft): NoteDraft {
  const out = { ...draft };
  for (const k of Object.keys(base) as (keyof NoteDraft)[]) {
    if (JSON.stringify(base[k]) === JSON.stringify(draft[k])) (out as Record<string, unknown>)[k] = stored[k];
  }
  return out;
}
