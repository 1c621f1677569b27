// Chart option helpers on top of the chart wrapper's base option. Every text
// placed into tooltip markup goes through escapeHtml.
import { escapeHtml, formatCompact } from '../format';
import { axisStyle, baseOption, type ChartTheme } from '../chart/theme';

export function signedBarItem(value: number | null | undefined, theme: ChartTheme, extra: Record<string, unknown> = {}, horizontal = false) {
  if (value === null || value === undefined || !Number.isFinite(value)) return { value: null, ...extra };
  return colouredBarItem(value, value >= 0 ? theme.posBar : theme.negBar, horizontal, extra);
}

export function colouredBarItem(value: number, colour: string, horizontal = false, extra: Record<string, unknown> = {}) {
  const r = 4;
  const radius = horizontal ? (value >= 0 ? [0, r, r, 0] : [r, 0, 0, r]) : value >= 0 ? [r, r, 0, 0] : [0, 0, r, r];
  return { value, ...extra, itemStyle: { color: colour, borderRadius: radius } };
}

export function tooltipTitle(title: string): string {
  return `<div style="opacity:.7;margin-bottom:4px">${escapeHtml(title)}</div>`;
}

export function tooltipRow(colour: string | null, label: string, value: string): string {
  const key = colour ? `<span style="display:inline-block;width:10px;height:2px;background:${escapeHtml(colour)};margin-right:6px;vertical-align:middle"></span>` : '';
  return `<div style="display:flex;gap:12px;justify-content:space-between"><span style="opacity:.75">${key}${escapeHtml(label)}</span><b style="font-variant-numeric:tabular-nums">${escapeHtml(value)}</b></div>`;
}

export interface TooltipCardRow {
  colour?: string | null;
  label: string;
  value: string;
  tone?: 'pos' | 'neg';
}

/** The chart tooltip card: title, rows and an optional footnote; all escaped. */
export function tooltipCard(theme: ChartTheme, title: string, rows: TooltipCardRow[], footnote?: string): string {
  const rowHtml = rows
    .map((r) => {
      const key = r.colour ? `<span style="display:inline-block;width:10px;height:2px;background:${escapeHtml(r.colour)};margin-right:6px;vertical-align:middle"></span>` : '';
      const colour = r.tone === 'pos' ? theme.pos : r.tone === 'neg' ? theme.neg : theme.text;
      return `<div style="display:flex;gap:12px;justify-content:space-between"><span style="color:${escapeHtml(theme.text2)}">${key}${escapeHtml(r.label)}</span><span style="font-weight:600;font-variant-numeric:tabular-nums;color:${escapeHtml(colour)}">${escapeHtml(r.value)}</span></div>`;
    })
    .join('');
  const foot = footnote ? `<div style="color:${escapeHtml(theme.text3)};font-size:11px;max-width:260px;white-space:normal;margin-top:4px">${escapeHtml(footnote)}</div>` : '';
  return `<div style="min-width:170px"><div style="font-weight:600;color:${escapeHtml(theme.text)};margin-bottom:4px">${escapeHtml(title)}</div>${rowHtml}${foot}</div>`;
}

export const valueAxisFormatter = (v: number) => formatCompact(v);

export function categoryChart(opts: {
  theme: ChartTheme;
  categories: string[];
  horizontal?: boolean;
  rotate?: number;
  valueFormatter?: (v: number) => string;
  gridLeft?: number;
}): Record<string, unknown> {
  const { theme, categories, horizontal } = opts;
  const ax = axisStyle(theme);
  const few = !horizontal && categories.length <= 8;
  const catAxis = {
    type: 'category',
    data: horizontal ? [...categories].reverse() : categories,
    ...ax,
    splitLine: { show: false },
    axisLabel: {
      ...(ax.axisLabel as object),
      rotate: opts.rotate ?? 0,
      ...(few ? { interval: 0, hideOverlap: false, width: 72, overflow: 'break', lineHeight: 13 } : {}),
    },
  };
  const valAxis = {
    type: 'value',
    ...ax,
    axisLine: { show: false },
    axisLabel: { ...(ax.axisLabel as object), formatter: opts.valueFormatter ?? valueAxisFormatter },
  };
  return {
    ...baseOption(theme),
    grid: { left: opts.gridLeft ?? 8, right: 16, top: 16, bottom: 8, containLabel: true },
    xAxis: horizontal ? valAxis : catAxis,
    yAxis: horizontal ? catAxis : valAxis,
  };
}

export function zeroLine(theme: ChartTheme) {
  return { silent: true, symbol: 'none', label: { show: false }, lineStyle: { color: theme.axis, width: 1, type: 'solid' }, data: [{ yAxis: 0 }] };
}
