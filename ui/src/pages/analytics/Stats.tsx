// Statistics tab, the account correlation card and the Monte Carlo card;
// the correlation and Monte Carlo cards serve other pages too.
import { useMemo, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { isDesktop } from '../../commands';
import { analysis } from '../../commands/analysis';
import { EChart } from '../../chart/EChart';
import { axisStyle, baseOption, useChartTheme } from '../../chart/theme';
import { escapeHtml, formatDecimal, formatMoney, formatPercent, formatWhole, NONE, withOpacity } from '../../format';

const corrText = (v: number | string) => (typeof v === 'number' ? formatDecimal(String(v), { decimals: 2 }) : NONE);
import { Button, Callout, Card, EmptyState, ErrorState, Skeleton } from '../../ui/basic';
import { SegmentedControl, SelectInput, TextInput } from '../../ui/form';
import { ChartCard, KpiCard, StatGrid } from '../../ui/values';
import type { ViewContext } from '../../view/store';
import { anT } from './dict';
import { DispersionCard, DistributionCard, DurationsCard, McDrawdownHistogram, RollingCard, StrategyIntervalCard, type Dispersion, type DurationRow } from './StatsCharts';
import type { Bin, RollingPoint } from './statsModel';
import { CONFIDENCES, confidenceLabel, correlationCells, intervalText, MC_DEFAULT, mcOptions, STATS_DEFAULT, statsOptions, WINDOW_DAYS, WINDOW_TRADES, type Correlation, type Interval, type McForm, type StatsChoice } from './model';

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

interface McResult {
  source: string;
  paths: number;
  tradesPerPath: number;
  sampleSize: number;
  startEquity: number;
  bands: { step: number; p5: number; p25: number; p50: number; p75: number; p95: number }[];
  finalEquity: { p5: number; p50: number; p95: number; mean: number };
  maxDrawdown: { p5: number; p50: number; p95: number };
  maxDrawdownHistogram?: { bins: Bin[] };
  probLoss: number | null;
  probDrawdownThresholdPct: number | null;
  quality: string;
  methodologyIt: string;
  limitsIt: string[];
}

/** Runs by itself with the defaults on first show; later runs follow the form. */
export function MonteCarloCard({ view, currency }: { view: ViewContext; currency: string }) {
  const t = anT.use();
  const th = useChartTheme();
  const [form, setForm] = useState<McForm>(MC_DEFAULT);
  const [options, setOptions] = useState<Record<string, unknown>>(() => mcOptions(MC_DEFAULT)!);
  const q = useQuery({ queryKey: ['monte_carlo', view, options], queryFn: () => analysis.monteCarlo<McResult>(view, options), enabled: isDesktop(), retry: false });
  const valid = mcOptions(form);
  const r = q.data;
  const money = (v: number) => formatMoney(String(Math.round(v * 100) / 100), r?.source === 'r_multiple' ? null : currency);
  const option = useMemo(() => {
    if (!r || r.bands.length === 0) return null;
    const x = r.bands.map((b) => b.step);
    const band = (lo: keyof McResult['bands'][number], hi: keyof McResult['bands'][number], name: string, opacity: number) => [
      { type: 'line', data: r.bands.map((b) => b[lo]), stack: name, lineStyle: { opacity: 0 }, symbol: 'none', silent: true },
      // The legend draws the item colour: the band's own tint, not the palette's next colour.
      { type: 'line', name, data: r.bands.map((b) => b[hi] - b[lo]), stack: name, lineStyle: { opacity: 0 }, symbol: 'none', itemStyle: { color: withOpacity(th.series[0], opacity) }, areaStyle: { color: withOpacity(th.series[0], opacity), opacity: 1 } },
    ];
    return {
      ...baseOption(th),
      grid: { left: 64, right: 16, top: 16, bottom: 28 },
      xAxis: { type: 'category', data: x, ...axisStyle(th) },
      yAxis: { type: 'value', ...axisStyle(th) },
      series: [...band('p5', 'p95', 'p5–p95', 0.18), ...band('p25', 'p75', 'p25–p75', 0.3), { type: 'line', name: 'p50', data: r.bands.map((b) => b.p50), symbol: 'none', itemStyle: { color: th.series[0] }, lineStyle: { color: th.series[0], width: 2 } }],
    };
  }, [r, th]);
  return (
    <Card title={t('mc.title')} subtitle={r ? t('mc.sub', { p: formatWhole(r.paths) }) : undefined} className="k-an-mc">
      <form
        className="k-an-row"
        onSubmit={(e) => {
          e.preventDefault();
          if (valid) setOptions(valid);
        }}
      >
        <label className="k-an-field">
          {t('mc.paths')}
          <TextInput inputMode="numeric" value={form.paths} onChange={(e) => setForm({ ...form, paths: e.target.value })} />
        </label>
        <label className="k-an-field">
          {t('mc.seed')}
          <TextInput inputMode="numeric" value={form.seed} onChange={(e) => setForm({ ...form, seed: e.target.value })} />
        </label>
        <div className="k-an-field">
          {t('mc.source')}
          <SegmentedControl<McForm['source']> label={t('mc.source')} value={form.source} onChange={(v) => setForm({ ...form, source: v })} options={(['net_pnl', 'r_multiple'] as const).map((s) => ({ value: s, label: t(`mc.src.${s}`) }))} />
        </div>
        <label className="k-an-field">
          {t('mc.capital')}
          <TextInput inputMode="decimal" value={form.initialCapital} onChange={(e) => setForm({ ...form, initialCapital: e.target.value })} />
        </label>
        <label className="k-an-field">
          {t('mc.ddPct')}
          <TextInput inputMode="decimal" value={form.drawdownPct} onChange={(e) => setForm({ ...form, drawdownPct: e.target.value })} />
        </label>
        <Button type="submit" variant="primary" disabled={!valid} loading={q.isFetching}>
          {t('mc.run')}
        </Button>
      </form>
      {!valid && <p className="e-field__error">{t('mc.invalid')}</p>}
      {q.isError && <ErrorState error={q.error} />}
      {!r && q.isPending && <Skeleton height={260} />}
      {r && (
        <div className="k-an-mcbody" data-mc-paths={r.paths}>
          <StatGrid minWidth={170}>
            <KpiCard small label={t('mc.final')} value={money(r.finalEquity.p50)} meta={t('mc.finalRange', { a: money(r.finalEquity.p5), b: money(r.finalEquity.p95) })} quality={r.quality} />
            <KpiCard small label={t('mc.dd')} value={money(r.maxDrawdown.p50)} meta={t('mc.ddRange', { b: money(r.maxDrawdown.p95) })} />
            <KpiCard small label={t('mc.probLoss')} value={r.probLoss === null ? '—' : formatPercent(r.probLoss, { decimals: 1 })} />
            {r.probDrawdownThresholdPct !== null && <KpiCard small label={t('mc.probDd')} value={formatPercent(r.probDrawdownThresholdPct, { decimals: 1 })} />}
          </StatGrid>
          {option && <EChart option={option} height={260} ariaLabel={t('mc.bands')} />}
          <McDrawdownHistogram bins={r.maxDrawdownHistogram?.bins ?? []} r={r.source === 'r_multiple'} />
          <details>
            <summary>{t('mc.method')}</summary>
            <p>{r.methodologyIt}</p>
            <ul>
              {r.limitsIt.map((l) => (
                <li key={l}>{l}</li>
              ))}
            </ul>
          </details>
        </div>
      )}
    </Card>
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
  if (r.sample === 0) return <EmptyState title={t('empty')} hint={t('emptyHint')} />;
  const ci = t('st.ci', { c: confidenceLabel(r.confidence), n: formatWhole(r.expectancy.resamples) });
  const moneyFmt = (v: number) => formatMoney(String(Math.round(v * 100) / 100), r.currency, { signed: true });
  return (
    <div className={stale ? 'k-an-stats e-stale' : 'k-an-stats'} data-stats-sample={r.sample} data-stats-rolling={r.windowTrades} data-stats-rolling-days={r.windowDays} data-stats-conf={r.confidence}>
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
        <KpiCard label={t('st.pf')} metricId="profit_factor" value={intervalText(r.profitFactor, (v) => formatDecimal(String(v), { decimals: 2 }))} meta={ci} />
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
