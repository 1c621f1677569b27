// Winning and losing streaks by length as grouped bars, with a table view.
import { useMemo } from 'react';
import { EChart } from '../../chart/EChart';
import { axisStyle, baseOption, useChartTheme } from '../../chart/theme';
import { escapeHtml, formatWhole } from '../../format';
import { MiniTable } from '../../ui/analysisKit';
import { EmptyState } from '../../ui/basic';
import { ChartCard } from '../../ui/values';
import { rkT } from './dict';
import { streakRows, type LengthCount } from './streaks';

export function StreakCard({ s }: { s: { wins: LengthCount[]; losses: LengthCount[]; current: number } }) {
  const t = rkT.use();
  const th = useChartTheme();
  const rows = useMemo(() => streakRows(s.wins, s.losses), [s.wins, s.losses]);
  const cur = s.current > 0 ? t('streak.cur.win', { n: s.current }) : s.current < 0 ? t('streak.cur.loss', { n: -s.current }) : t('streak.cur.none');
  const option = useMemo(() => {
    const swatch = (c: string) => `<span style="display:inline-block;width:8px;height:8px;border-radius:2px;background:${c};margin-right:4px"></span>`;
    return {
      ...baseOption(th),
      grid: { left: 8, right: 12, top: 30, bottom: 20, containLabel: true },
      legend: { ...(baseOption(th).legend as object), data: [t('streak.losses'), t('streak.wins')] },
      xAxis: { type: 'category', name: t('streak.len'), nameLocation: 'middle', nameGap: 24, data: rows.map((r) => String(r.length)), ...axisStyle(th), splitLine: { show: false } },
      yAxis: { type: 'value', minInterval: 1, ...axisStyle(th), axisLabel: { color: th.text3, formatter: (v: number) => formatWhole(v) } },
      tooltip: {
        trigger: 'axis',
        axisPointer: { type: 'shadow' },
        formatter: (ps: { dataIndex: number }[]) => {
          const r = rows[ps[0]?.dataIndex ?? 0];
          if (!r) return '';
          return [`<b>${escapeHtml(`${t('streak.len')} ${r.length}`)}</b>`, `${swatch(th.negBar)}${escapeHtml(t('streak.losses'))}: ${escapeHtml(formatWhole(r.losses))}`, `${swatch(th.posBar)}${escapeHtml(t('streak.wins'))}: ${escapeHtml(formatWhole(r.wins))}`].join('<br/>');
        },
      },
      series: [
        { type: 'bar', name: t('streak.losses'), barMaxWidth: 24, barCategoryGap: '8%', itemStyle: { color: th.negBar }, data: rows.map((r) => r.losses) },
        { type: 'bar', name: t('streak.wins'), barMaxWidth: 24, barCategoryGap: '8%', itemStyle: { color: th.posBar }, data: rows.map((r) => r.wins) },
      ],
    };
  }, [rows, th, t]);
  const table = <MiniTable label={t('streak.title')} columns={[{ label: t('streak.len') }, { label: t('streak.losses'), right: true }, { label: t('streak.wins'), right: true }]} rows={rows.map((r) => [String(r.length), formatWhole(r.losses), formatWhole(r.wins)])} />;
  return (
    <ChartCard title={t('streak.title')} metricId="loss_streak_distribution" subtitle={t('streak.sub')} footer={`${t('streak.current')}: ${cur}`} table={rows.length ? table : undefined}>
      <div data-streaks={rows.length}>{rows.length === 0 ? <EmptyState title={t('dd.empty')} /> : <EChart option={option} height={230} ariaLabel={t('streak.title')} />}</div>
    </ChartCard>
  );
}
