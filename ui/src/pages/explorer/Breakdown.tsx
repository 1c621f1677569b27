// One breakdown dimension for one measure, as a bar chart card with a table
// view, and the choice of that measure. Other pages reuse both.
import { useMemo, type ReactNode } from 'react';
import { EChart } from '../../chart/EChart';
import { useChartTheme } from '../../chart/theme';
import { escapeHtml, formatCompact, formatDecimal, formatDuration, formatMoney, formatPercent, formatWhole, NONE } from '../../format';
import { useLangStore, type Lang } from '../../i18n/lang';
import { breakdownLabel, hourSlots } from '../../labels';
import { MiniTable } from '../../ui/analysisKit';
import { EmptyState } from '../../ui/basic';
import { SegmentedControl } from '../../ui/form';
import { ChartCard } from '../../ui/values';
import { buildDict } from './dict';
import type { BreakdownGroup } from './types';

export const bdT = buildDict({
  measure: ['Misura', 'Measure'],
  'm.net': ['P&L netto', 'Net P&L'],
  'm.winRate': ['Win rate', 'Win rate'],
  'm.pf': ['Profit factor', 'Profit factor'],
  'm.expectancy': ['Expectancy', 'Expectancy'],
  'm.trades': ['N. operazioni', 'Trade count'],
  'm.fees': ['Costi', 'Costs'],
  empty: ['Nessuna operazione chiusa nel periodo selezionato.', 'No closed trades in the selected period.'],
  emptyHint: ['Modifica il periodo o la selezione dei conti in alto.', 'Change the period or the account selection at the top.'],
  'col.group': ['Gruppo', 'Group'],
  'col.trades': ['Operazioni', 'Trades'],
  'col.winRate': ['Win rate', 'Win rate'],
  'col.pf': ['PF', 'PF'],
  'col.expectancy': ['Expectancy', 'Expectancy'],
  'col.net': ['P&L netto', 'Net P&L'],
  'col.fees': ['Costi', 'Costs'],
  'col.avgDur': ['Durata media', 'Avg duration'],
  'pf.none': ['nessuna perdita', 'no losses'],
});

export const MEASURES = ['net', 'winRate', 'pf', 'expectancy', 'trades', 'fees'] as const;
export type Measure = (typeof MEASURES)[number];

export function measureValue(g: BreakdownGroup | undefined, m: Measure): number | null {
  if (!g) return null;
  const raw = m === 'net' ? g.net : m === 'winRate' ? g.winRate : m === 'pf' ? g.profitFactor : m === 'expectancy' ? g.expectancy : m === 'trades' ? g.trades : g.fees;
  if (raw === null || raw === undefined || raw === '') return null;
  const n = Number(raw);
  return Number.isFinite(n) ? n : null;
}

export function measureText(g: BreakdownGroup | undefined, m: Measure, ccy: string, pfNone: string): string {
  const v = measureValue(g, m);
  if (v === null) return m === 'pf' ? pfNone : NONE;
  switch (m) {
    case 'net':
    case 'expectancy':
      return formatMoney(String(v), ccy, { signed: true });
    case 'winRate':
      return formatPercent(v, { decimals: 1, alreadyPercent: true });
    case 'pf':
      return formatDecimal(String(v), { decimals: 2 });
    case 'trades':
      return formatWhole(v);
    case 'fees':
      return formatMoney(String(v), ccy);
  }
}

export interface Slot {
  label: string;
  group: BreakdownGroup | undefined;
}

/** Categories in chart order: 24 hour slots, horizontal cards by value (missing last), else as received. */
export function orderSlots(dimension: string, groups: BreakdownGroup[], measure: Measure, horizontal: boolean, lang: Lang): Slot[] {
  if (dimension === 'hour_of_day') return hourSlots(groups).map((g, h) => ({ label: g ? breakdownLabel(dimension, g, lang) : `${String(h).padStart(2, '0')}:00`, group: g }));
  const slots = groups.map((g) => ({ label: breakdownLabel(dimension, g, lang), group: g }));
  if (!horizontal) return slots;
  return [...slots].sort((a, b) => {
    const x = measureValue(a.group, measure);
    const y = measureValue(b.group, measure);
    if (x === null && y === null) return 0;
    if (x === null) return 1;
    if (y === null) return -1;
    return y - x;
  });
}

export function rotateLabels(dimension: string, count: number, horizontal: boolean): boolean {
  return !horizontal && count > 12 && dimension !== 'hour_of_day';
}

// Session and duration names are long for their few columns: every one is
// shown, wrapped, instead of the chart dropping those that overlap.
export function wrapLabels(dimension: string, horizontal: boolean): { interval?: number; width?: number; overflow?: string; lineHeight?: number } {
  return !horizontal && (dimension === 'session' || dimension === 'duration_bucket') ? { interval: 0, width: 76, overflow: 'break', lineHeight: 13 } : {};
}

export function MeasureSelector({ value, onChange, extra }: { value: Measure; onChange: (m: Measure) => void; extra?: ReactNode }) {
  const t = bdT.use();
  return (
    <div className="x-measure">
      <span className="secondary">{t('measure')}</span>
      <SegmentedControl label={t('measure')} value={value} onChange={onChange} options={MEASURES.map((m) => ({ value: m, label: t(`m.${m}`) }))} />
      {extra}
    </div>
  );
}

export function BreakdownChartCard({ dimension, groups, measure, currency, title, subtitle, info, horizontal = false, stale, height = 240, footer }: { dimension: string; groups: BreakdownGroup[]; measure: Measure; currency: string; title: ReactNode; subtitle?: ReactNode; info?: ReactNode; horizontal?: boolean; stale?: boolean; height?: number; footer?: ReactNode }) {
  const t = bdT.use();
  const lang = useLangStore((s) => s.lang);
  const th = useChartTheme();
  const slots = useMemo(() => orderSlots(dimension, groups, measure, horizontal, lang), [dimension, groups, measure, horizontal, lang]);
  // Kept between renders so the chart's option is built again only when its data changes.
  const shown = useMemo(() => (horizontal ? [...slots].reverse() : slots), [slots, horizontal]);
  const h = horizontal ? Math.max(160, 26 * (dimension === 'hour_of_day' ? 24 : slots.length) + 40) : height;
  const option = useMemo(() => {
    const signed = measure === 'net' || measure === 'expectancy';
    const data = shown.map((s) => {
      const v = measureValue(s.group, measure);
      return { value: v, itemStyle: { color: signed ? ((v ?? 0) >= 0 ? th.posBar : th.negBar) : th.series[0], borderRadius: horizontal ? [0, 3, 3, 0] : [3, 3, 0, 0] } };
    });
    const cat = { type: 'category', data: shown.map((s) => (!horizontal && dimension === 'weekday' ? s.label.slice(0, 3) : s.label)), axisLabel: { color: th.text3, rotate: rotateLabels(dimension, slots.length, horizontal) ? 40 : 0, ...wrapLabels(dimension, horizontal) }, axisLine: { lineStyle: { color: th.axis } } };
    const val = { type: 'value', axisLabel: { color: th.text3, formatter: (v: number) => (measure === 'winRate' ? `${Math.round(v)} %` : measure === 'pf' || measure === 'trades' ? String(Math.round(v)) : formatCompact(v)) }, splitLine: { lineStyle: { color: th.grid } } };
    const ref = measure === 'net' || measure === 'expectancy' ? 0 : measure === 'pf' ? 1 : null;
    return {
      animation: false,
      grid: { left: 8, right: 16, top: 12, bottom: 8, containLabel: true },
      xAxis: horizontal ? val : cat,
      yAxis: horizontal ? cat : val,
      tooltip: {
        trigger: 'item',
        formatter: (p: { dataIndex: number }) => {
          const s = shown[p.dataIndex];
          const rows: string[] = [`<b>${escapeHtml(s.label)}</b>`, `${escapeHtml(t(`m.${measure}`))}: ${escapeHtml(measureText(s.group, measure, currency, t('pf.none')))}`];
          if (measure !== 'trades') rows.push(`${escapeHtml(t('col.trades'))}: ${escapeHtml(formatWhole(s.group?.trades ?? 0))}`);
          if (s.group && measure !== 'winRate') rows.push(`${escapeHtml(t('m.winRate'))}: ${escapeHtml(measureText(s.group, 'winRate', currency, ''))}`);
          if (s.group && measure !== 'net') rows.push(`${escapeHtml(t('m.net'))}: ${escapeHtml(measureText(s.group, 'net', currency, ''))}`);
          return rows.join('<br/>');
        },
      },
      series: [
        {
          type: 'bar',
          data,
          barMaxWidth: 24,
          barCategoryGap: '28%',
          emphasis: { itemStyle: { opacity: 0.85 } },
          markLine: ref === null ? undefined : { silent: true, symbol: 'none', lineStyle: { color: th.axis, type: 'dashed' }, label: { show: false }, data: [horizontal ? { xAxis: ref } : { yAxis: ref }] },
        },
      ],
    };
  }, [shown, slots.length, measure, th, horizontal, dimension, currency, t]);
  // Formatted once per answer, not at every render: it shows only when asked for.
  const table = useMemo(() => (
    <MiniTable
      label={typeof title === 'string' ? title : undefined}
      columns={[{ label: t('col.group') }, { label: t('col.trades'), right: true }, { label: t('col.winRate'), right: true }, { label: t('col.pf'), right: true }, { label: t('col.expectancy'), right: true }, { label: t('col.net'), right: true }, { label: t('col.fees'), right: true }, { label: t('col.avgDur'), right: true }]}
      rows={groups.map((g) => [
        breakdownLabel(dimension, g, lang),
        formatWhole(g.trades),
        measureText(g, 'winRate', currency, NONE),
        g.profitFactor === null ? <span className="secondary">{t('pf.none')}</span> : formatDecimal(g.profitFactor, { decimals: 2 }),
        measureText(g, 'expectancy', currency, NONE),
        measureText(g, 'net', currency, NONE),
        measureText(g, 'fees', currency, NONE),
        g.avgDurationMs === null ? NONE : formatDuration(g.avgDurationMs),
      ])}
    />
  ), [groups, dimension, lang, currency, t, title]);
  return (
    <ChartCard title={title} subtitle={subtitle} info={info} stale={stale} footer={footer} table={groups.length ? table : undefined}>
      {groups.length === 0 ? <EmptyState title={t('empty')} /> : <EChart option={option} height={h} ariaLabel={typeof title === 'string' ? title : t('measure')} />}
    </ChartCard>
  );
}
