import { roundDecimal, shareText } from './decimal';
import { dateFormat, numberFormat, relativeFormat, separators } from './locale';

export { roundDecimal, shareText, sumTexts } from './decimal';
export { setLocale, getLocale, onLocaleChange } from './locale';
export { fillText, formatInline, plural } from './text';
export type { TextParams } from './text';
export { formatPeriodKey, formatWeekKey, formatQuarterKey, formatMonthKey } from './period';
export { formatAxisNumber, formatAxisDate, formatFixed, localizeChart } from './chart';

export const NONE = '—';
export const MINUS = '\u2212';

type DecText = string | null | undefined;

export function isEmptyDecimal(t: DecText): boolean {
  return t === null || t === undefined || t === '';
}

export function decimalSign(t: DecText): -1 | 0 | 1 {
  if (isEmptyDecimal(t)) return 0;
  const s = String(t);
  if (!/[1-9]/.test(s.replace(/[eE][+-]?\d+$/, ''))) return 0;
  return s.startsWith('-') ? -1 : 1;
}

export function decimalToNumber(t: DecText): number {
  if (isEmptyDecimal(t)) return NaN;
  return Number(t);
}

export function absDecimal(t: string): string {
  return t.startsWith('-') ? t.slice(1) : t;
}

function group(int: string): string {
  const g = separators().group;
  return int.replace(/\B(?=(\d{3})+(?!\d))/g, g);
}

function signed(body: string, negative: boolean, showPlus: boolean): string {
  const zero = !/[1-9]/.test(body);
  if (zero) return body;
  if (negative) return MINUS + body;
  return showPlus ? '+' + body : body;
}

export interface DecimalOpts {
  decimals?: number;
  trim?: boolean;
  signed?: boolean;
}

export function formatDecimal(t: DecText, opts: DecimalOpts = {}): string {
  if (isEmptyDecimal(t)) return NONE;
  const d = opts.decimals ?? 2;
  let r = roundDecimal(String(t), d);
  const negative = r.startsWith('-');
  if (negative) r = r.slice(1);
  const [int, fracRaw = ''] = r.split('.');
  let frac = fracRaw;
  if (opts.trim) frac = frac.replace(/0+$/, '');
  const body = group(int) + (frac ? separators().decimal + frac : '');
  return signed(body, negative, !!opts.signed);
}

export function currencyDecimals(ccy: string | null | undefined): number {
  switch ((ccy ?? '').toUpperCase()) {
    case 'JPY':
    case 'KRW':
      return 0;
    case 'BTC':
    case 'ETH':
    case 'XBT':
      return 6;
    default:
      return 2;
  }
}

const SYMBOLS: Record<string, string> = { USD: '$', EUR: '€', GBP: '£', JPY: '¥' };

export function currencySymbol(ccy: string): string {
  return SYMBOLS[ccy.toUpperCase()] ?? ccy;
}

export function formatMoney(t: DecText, ccy?: string | null, opts: { decimals?: number; signed?: boolean } = {}): string {
  if (isEmptyDecimal(t)) return NONE;
  const body = formatDecimal(t, { decimals: opts.decimals ?? currencyDecimals(ccy), signed: opts.signed });
  return ccy ? `${body} ${currencySymbol(ccy)}` : body;
}

export function formatQuantity(t: DecText, decimals?: number): string {
  return decimals === undefined ? formatDecimal(t, { decimals: 8, trim: true }) : formatDecimal(t, { decimals });
}

export function formatPrice(t: DecText): string {
  return formatDecimal(t, { decimals: 8, trim: true });
}

export interface NumberOpts {
  decimals?: number;
  trim?: boolean;
  signed?: boolean;
}

export function formatNumber(v: number | null | undefined, opts: NumberOpts = {}): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return NONE;
  const d = opts.decimals ?? 2;
  // Grouped from four digits on, as decimal texts are: "2.279,39" beside "1.234,56 €".
  const f = numberFormat(`num${d}${opts.trim ? 't' : ''}`, {
    maximumFractionDigits: d,
    minimumFractionDigits: opts.trim ? 0 : d,
    useGrouping: 'always',
  });
  const body = f.format(Math.abs(v));
  const zero = !/[1-9]/.test(body);
  if (zero) return body;
  if (v < 0) return MINUS + body;
  return opts.signed ? '+' + body : body;
}

export function formatPercent(
  v: number | string | null | undefined,
  opts: { decimals?: number; signed?: boolean; alreadyPercent?: boolean } = {},
): string {
  if (v === null || v === undefined || v === '') return NONE;
  const n = typeof v === 'string' ? Number(v) : v;
  if (!Number.isFinite(n)) return NONE;
  const pct = opts.alreadyPercent ? n : n * 100;
  return `${formatNumber(pct, { decimals: opts.decimals ?? 2, signed: opts.signed })} %`;
}

/** A part's share of a whole as a percentage, rounded once from the exact quotient ("51,6 %"). */
export function formatShare(part: DecText, whole: DecText, decimals = 1): string {
  const s = shareText(part, whole, decimals);
  return s === null ? NONE : `${formatDecimal(s, { decimals })} %`;
}

/** A file's size in B, KB, MB (one decimal) or GB (two), in the language's number form ("484,0 KB"). */
export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${formatNumber(bytes / 1024, { decimals: 1 })} KB`;
  if (bytes < 1_073_741_824) return `${formatNumber(bytes / 1_048_576, { decimals: 1 })} MB`;
  return `${formatNumber(bytes / 1_073_741_824, { decimals: 2 })} GB`;
}

export function formatCompact(v: number | null | undefined): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return NONE;
  return numberFormat('compact', { notation: 'compact', maximumFractionDigits: 1 }).format(v).replace(/-/g, MINUS);
}

export function formatWhole(v: number | null | undefined): string {
  return formatNumber(v, { decimals: 0 });
}

type Ms = number | null | undefined;

function tzOpts(tz: string | undefined): { timeZone?: string } {
  return tz ? { timeZone: tz } : {};
}

export function formatDateTime(ms: Ms, tz?: string, seconds = false): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return NONE;
  return dateFormat(`dt${tz}${seconds}`, {
    ...tzOpts(tz),
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    ...(seconds ? { second: '2-digit' } : {}),
    hourCycle: 'h23',
  }).format(ms);
}

export function formatDate(ms: Ms, tz?: string): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return NONE;
  return dateFormat(`d${tz}`, { ...tzOpts(tz), year: 'numeric', month: '2-digit', day: '2-digit' }).format(ms);
}

export function formatTime(ms: Ms, tz?: string, seconds = false): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return NONE;
  return dateFormat(`t${tz}${seconds}`, {
    ...tzOpts(tz),
    hour: '2-digit',
    minute: '2-digit',
    ...(seconds ? { second: '2-digit' } : {}),
    hourCycle: 'h23',
  }).format(ms);
}

/** "YYYY-MM-DD" read as a calendar date: never shifted by a time zone. */
export function dayToUtcMs(day: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return null;
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
}

export function formatDay(day: string | null | undefined, long = false): string {
  if (!day) return NONE;
  const ms = dayToUtcMs(day);
  if (ms === null) return day;
  const opts: Intl.DateTimeFormatOptions = long
    ? { timeZone: 'UTC', weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }
    : { timeZone: 'UTC', day: '2-digit', month: '2-digit', year: 'numeric' };
  return dateFormat(`day${long}`, opts).format(ms);
}

export function formatDuration(ms: Ms): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms < 0) return NONE;
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ${s % 60}s`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ${m % 60}m`;
  return `${Math.floor(h / 24)}g ${h % 24}h`;
}

export function formatRelative(pastMs: Ms, now: number = Date.now()): string {
  if (pastMs === null || pastMs === undefined || !Number.isFinite(pastMs) || pastMs === 0) return NONE;
  const rtf = relativeFormat();
  if (Math.abs(now - pastMs) < 60_000) return rtf.format(0, 'minute');
  const diffMin = Math.round((now - pastMs) / 60000);
  if (Math.abs(diffMin) < 60) return rtf.format(-diffMin, 'minute');
  const h = Math.round((now - pastMs) / 3600000);
  if (Math.abs(h) < 24) return rtf.format(-h, 'hour');
  return rtf.format(-Math.round(h / 24), 'day');
}

export function toneOf(v: number | null | undefined): 'pos' | 'neg' | undefined {
  if (v === null || v === undefined || !Number.isFinite(v) || v === 0) return undefined;
  return v > 0 ? 'pos' : 'neg';
}

/** Escapes text for the markup strings chart tooltips return. */
export function escapeHtml(s: unknown): string {
  return String(s ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

export function withOpacity(colour: string, opacity: number): string {
  const c = colour.trim();
  let m = /^#([0-9a-f]{6})$/i.exec(c);
  if (m) {
    const n = parseInt(m[1], 16);
    return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${opacity})`;
  }
  m = /^#([0-9a-f]{3})$/i.exec(c);
  if (m) {
    const [r, g, b] = m[1].split('').map((x) => parseInt(x + x, 16));
    return `rgba(${r}, ${g}, ${b}, ${opacity})`;
  }
  const f = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*[\d.]+\s*)?\)$/i.exec(c);
  if (f) return `rgba(${f[1]}, ${f[2]}, ${f[3]}, ${opacity})`;
  return colour;
}

export function themeVar(v: string): string {
  const m = /^var\((--[\w-]+)\)$/.exec(v.trim());
  if (!m || typeof document === 'undefined') return v;
  const value = getComputedStyle(document.documentElement).getPropertyValue(m[1]).trim();
  return value || v;
}
