// Numbers on chart axes and in chart tooltips in the language's format. The
// chart library writes "18,000" and "0.04" on its own; every option passes
// through `localizeChart`, which gives each value axis, time axis and plain
// tooltip that has no formatter of its own one of these.
import { dateFormat, numberFormat } from './locale';

const MINUS = '\u2212';

function decimalsFor(v: number): number {
  const a = Math.abs(v);
  if (a === 0 || Number.isInteger(v)) return 0;
  if (a >= 100) return Math.min(2, fractionDigits(v));
  return Math.min(6, fractionDigits(v));
}

function fractionDigits(v: number): number {
  const s = String(Math.abs(v));
  if (/e-/.test(s)) return 6;
  const i = s.indexOf('.');
  return i < 0 ? 0 : s.length - i - 1;
}

/** A tick or tooltip value: grouped, with the decimals it has (at most 6, or 2 from 100 up). */
export function formatAxisNumber(v: unknown): string {
  const n = typeof v === 'string' ? Number(v) : v;
  if (typeof n !== 'number' || !Number.isFinite(n)) return '—';
  const d = decimalsFor(n);
  const body = numberFormat(`axis${d}`, { maximumFractionDigits: d, minimumFractionDigits: 0, useGrouping: 'always' }).format(Math.abs(n));
  return n < 0 && /[1-9]/.test(body) ? MINUS + body : body;
}

/** A price on a price scale with a fixed number of decimals. */
export function formatFixed(v: number, decimals: number): string {
  if (!Number.isFinite(v)) return '—';
  const body = numberFormat(`fixed${decimals}`, { maximumFractionDigits: decimals, minimumFractionDigits: decimals, useGrouping: 'always' }).format(Math.abs(v));
  return v < 0 && /[1-9]/.test(body) ? MINUS + body : body;
}

/** A tick of a time axis: day and short month, in the language. */
export function formatAxisDate(ms: unknown): string {
  const n = Number(ms);
  if (!Number.isFinite(n)) return '—';
  return dateFormat('axisDay', { day: 'numeric', month: 'short' }).format(n);
}

type Obj = Record<string, unknown>;

function isObj(v: unknown): v is Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function localizeAxis(axis: unknown, fallbackType: string): unknown {
  if (!isObj(axis)) return axis;
  const type = (axis.type as string | undefined) ?? fallbackType;
  const label = isObj(axis.axisLabel) ? axis.axisLabel : {};
  if (label.formatter !== undefined) return axis;
  if (type === 'value' || type === 'log') return { ...axis, axisLabel: { ...label, formatter: formatAxisNumber } };
  if (type === 'time') return { ...axis, axisLabel: { ...label, formatter: formatAxisDate } };
  return axis;
}

function axes(v: unknown, fallbackType: string): unknown {
  return Array.isArray(v) ? v.map((a) => localizeAxis(a, fallbackType)) : localizeAxis(v, fallbackType);
}

function tooltipValue(v: unknown): string {
  if (Array.isArray(v)) return v.map(tooltipValue).join(' · ');
  return typeof v === 'number' ? formatAxisNumber(v) : String(v ?? '—');
}

/** The option with the language's number and date format wherever the option sets none. */
export function localizeChart<T extends Obj>(option: T): T {
  const out: Obj = { ...option };
  // The library's own defaults: x is a category axis, y a value axis.
  if ('xAxis' in out) out.xAxis = axes(out.xAxis, 'category');
  if ('yAxis' in out) out.yAxis = axes(out.yAxis, 'value');
  if (isObj(out.tooltip) && out.tooltip.formatter === undefined && out.tooltip.valueFormatter === undefined) {
    out.tooltip = { ...out.tooltip, valueFormatter: tooltipValue };
  }
  return out as T;
}
