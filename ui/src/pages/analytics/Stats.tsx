// Statistics tab, the account correlation card and the Monte Carlo card;
// the correlation and Monte Carlo cards serve other pages too.
import { useMemo, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { isDesktop } from '../../commands';
import { analysis } from '../../commands/analysis';
import { EChart } from '../../chart/EChart';
import { axisStyle, baseOption, useChartTheme } from '../../chart/theme';
import { escapeHtml, formatDecimal, formatMoney, formatPercent, formatWhole, NONE } from '../../format';

const corrText = (v: number | string) => (typeof v === 'number' ? formatDecimal(String(v), { decimals: 2 }) : NONE);
import { Callout, EmptyState, ErrorState, Skeleton } from '../../ui/basic';
import { ExcludedNotice } from './ExcludedNotice';
import { SegmentedControl, SelectInput } from '../../ui/form';
import { ChartCard, KpiCard, StatGrid } from '../../ui/values';
import type { ViewContext } from '../../view/store';
import { anT } from './dict';
import { MonteCarloCard } from './MonteCarlo';
import { DispersionCard, DistributionCard, DurationsCard, RollingCard, StrategyIntervalCard, type Dispersion, type DurationRow } from './StatsCharts';
import type { Bin, RollingPoint } from './statsModel';
import { CONFIDENCES, confidenceLabel, correlationCells, intervalText, STATS_DEFAULT, statsOptions, WINDOW_DAYS, WINDOW_TRADES, type Correlation, type Interval, type StatsChoice } from './model';

export { MonteCarloCard };

interface Histogram {
  method: string;
  n: number;
  bins: Bin[];
}
interface Boot extends Interval {
  resamples: number;
  n: number;
}
interface StatsReport {
  currency: string;
  sample: number;
  confidence: number;
  expectancy: Boot;
  profitFactor: Boot;
  winRate: Interval & { successes: number; n: number };
  byStrategy: { key: string; label: string; stats: { trades: number; wins?: number; losses?: number; profitFactor?: string | null; net: string }; expectancy: Boot; winRate: Interval }[];
  windowTrades: number;
  windowDays: number;
  rollingTrades: (RollingPoint & { time: number; expectancy: string | null; net: string })[];
  rollingDays: RollingPoint[];
  rollingDownsampled: boolean;
  pnlHistogram: Histogram;
  returnHistogram: Histogram;
  rHistogram: Histogram;
  dispersion: Dispersion | null;
  durations: DurationRow[];
  notesIt: string[];
  excludedTrades?: number;
  missingRates?: { from: string; to: string }[];
}

export function CorrelationCard({ c }: { c: Correlation | null | undefined }) {
  const t = anT.use();
  const th = useChartTheme();
  const option = useMemo(() => {
    if (!c || c.labels.length < 2) return null;
    const cells = correlationCells(c);
    return {
      ...baseOption(th),
      grid: { left: 8, right: 8, top: 8, bottom: 56, containLabel: true },
      xAxis: { type: 'category', data: c.labels, ...axisStyle(th), axisLabel: { color: th.text2, rotate: 20 } },
      yAxis: { type: 'category', data: c.labels, ...axisStyle(th), axisLabel: { color: th.text2 } },
      visualMap: { min: -1, max: 1, show: false, inRange: { color: [th.neg, th.surface3, th.pos] } },
      series: [
        {
          type: 'heatmap',
          data: cells.map((x) => [x.j, x.i, x.r === null ? '-' : Number(x.r.toFixed(2))]),
          label: { show: true, color: th.text, formatter: (p: { value: [number, number, number | string] }) => corrText(p.value[2]) },
        },
      ],
      tooltip: { formatter: (p: { value: [number, number, number | string] }) => escapeHtml(`${c.labels[p.value[1]]} / ${c.labels[p.value[0]]}: ${corrText(p.value[2])}`) },
    };
  }, [c, th]);
  return (
    <ChartCard title={t('corr.title')} subtitle={t('corr.sub', { n: c?.minOverlap ?? 0 })}>
      {option ? <EChart option={option} height={Math.max(220, 60 * (c?.labels.length ?? 0) + 80)} ariaLabel={t('corr.title')} /> : <EmptyState title={t('corr.none')} />}
    </ChartCard>
  );
}

/** The statistics parameters: any change asks the core again. */
function StatsOptionsRow({ value, onChange }: { value: StatsChoice; onChange: (c: StatsChoice) => void }) {
  const t = anT.use();
  return (
    <div className="k-an-row k-an-options" data-stats-options>
      <span className="k-an-options__label">{t('st.options')}</span>
      <label className="k-an-field">
        {t('st.windowTrades')}
        <SelectInput value={String(value.windowTrades)} onChange={(v) => onChange({ ...value, windowTrades: Number(v) })} options={WINDOW_TRADES.map((n) => ({ value: String(n), label: String(n) }))} />
      </label>
      <label className="k-an-field">
        {t('st.windowDays')}
        <SelectInput value={String(value.windowDays)} onChange={(v) => onChange({ ...value, windowDays: Number(v) })} options={WINDOW_DAYS.map((n) => ({ value: String(n), label: String(n) }))} />
      </label>
      <div className="k-an-field">
        {t('st.confidence')}
        <SegmentedControl<string>
          label={t('st.confidence')}
          value={String(value.confidence)}
          onChange={(v) => onChange({ ...value, confidence: Number(v) })}
          options={CONFIDENCES.map((c) => ({ value: String(c), label: `${Math.round(c * 100)} %` }))}
        />
      </div>
    </div>
  );
}

export function StatsTab({ view }: { view: ViewContext }) {
  const [choice, setChoice] = useState<StatsChoice>(STATS_DEFAULT);
  const options = useMemo(() => statsOptions(choice), [choice]);
  const q = useQuery({ queryKey: ['stats_report', view, options], queryFn: () => analysis.statsReport<StatsReport>(view, options), enabled: isDesktop(), placeholderData: (p) => p });
  const p = useQuery({ queryKey: ['portfolio', view], queryFn: () => analysis.portfolio<{ correlation: Correlation | null }>(view), enabled: isDesktop() });
  return (
    <div className="k-an-tab">
      <StatsOptionsRow value={choice} onChange={setChoice} />
      {q.isError ? <ErrorState error={q.error} onRetry={() => void q.refetch()} /> : !q.data ? <Skeleton height={400} /> : <StatsContent r={q.data} view={view} stale={q.isPlaceholderData} />}
      {p.isError ? <ErrorState error={p.error} /> : <CorrelationCard c={p.data?.correlation} />}
      <MonteCarloCard view={view} currency={q.data?.currency ?? view.currency} />
    </div>
  );
}

function StatsContent({ r, view, stale }: { r: StatsReport; view: ViewContext; stale: boolean }) {
  const t = anT.use();
  if (r.sample === 0)
    return (
      <>
        <ExcludedNotice x={r} currency={r.currency} />
        <EmptyState title={t('empty')} hint={t('emptyHint')} />
      </>
    );
  const ci = t('st.ci', { c: confidenceLabel(r.confidence), n: formatWhole(r.expectancy.resamples) });
  const moneyFmt = (v: number) => formatMoney(String(Math.round(v * 100) / 100), r.currency, { signed: true });
  return (
    <div className={stale ? 'k-an-stats e-stale' : 'k-an-stats'} data-stats-sample={r.sample} data-stats-rolling={r.windowTrades} data-stats-rolling-days={r.windowDays} data-stats-conf={r.confidence}>
      <ExcludedNotice x={r} currency={r.currency} />
      {r.notesIt.length > 0 && (
        <Callout kind="info">
          <ul>
            {r.notesIt.map((n) => (
              <li key={n}>{n}</li>
            ))}
          </ul>
        </Callout>
      )}
      <StatGrid minWidth={220}>
        <KpiCard label={t('st.expectancy')} metricId="expectancy" value={intervalText(r.expectancy, moneyFmt)} meta={ci} quality="estimated" />
        <KpiCard label={t('st.pf')} tooltip={t('st.pf.tip')} value={intervalText(r.profitFactor, (v) => formatDecimal(String(v), { decimals: 2 }))} meta={ci} />
        <KpiCard label={t('st.winRate')} metricId="win_rate" value={intervalText(r.winRate, (v) => formatPercent(v, { decimals: 1 }))} meta={t('st.ciWilson', { c: confidenceLabel(r.confidence) })} />
      </StatGrid>
      <StrategyIntervalCard rows={r.byStrategy} currency={r.currency} confidence={r.confidence} />
      <RollingCard byTrades={r.rollingTrades} byDays={r.rollingDays ?? []} windowTrades={r.windowTrades} windowDays={r.windowDays} downsampled={!!r.rollingDownsampled} tz={view.timezone} />
      <div className="k-an-2">
        <DistributionCard net={r.pnlHistogram} ret={r.returnHistogram} r={r.rHistogram} />
        <DispersionCard d={r.dispersion} currency={r.currency} />
      </div>
      <DurationsCard rows={r.durations ?? []} currency={r.currency} />
    </div>
  );
}
