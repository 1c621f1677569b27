// The Monte Carlo card of the statistics tab and the risk page: the form,
// the equity bands, the probabilities and percentile tables, the drawdown
// histogram and the core's methodology.
import { useMemo, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { isDesktop } from '../../commands';
import { analysis } from '../../commands/analysis';
import { EChart } from '../../chart/EChart';
import { axisStyle, baseOption, useChartTheme } from '../../chart/theme';
import { escapeHtml, formatCompact, formatNumber, formatPercent, formatWhole, withOpacity } from '../../format';
import { MiniTable } from '../../ui/analysisKit';
import { Button, Callout, Card, ErrorState, Spinner } from '../../ui/basic';
import { SegmentedControl, TextInput } from '../../ui/form';
import { pairDict } from '../../ui/pairDict';
import { ChartCard, MetricInfoTip, QualityBadge } from '../../ui/values';
import type { ViewContext } from '../../view/store';
import { MC_DEFAULT, mcOptions, mcValueText, type McForm, type McOptions } from './model';
import { McDrawdownHistogram } from './StatsCharts';
import type { Bin } from './statsModel';

export const mcT = pairDict({
  'mc.title': ['Simulazione Monte Carlo', 'Monte Carlo simulation'],
  'mc.sub': ['ricampionamento dei risultati storici — non è una previsione', 'resampling of historical results — not a forecast'],
  'mc.source': ['Base', 'Basis'],
  'mc.source.net': ['P&L netto', 'Net P&L'],
  'mc.source.r': ['Multipli R', 'R multiples'],
  'mc.paths': ['Simulazioni', 'Simulations'],
  'mc.tradesPerPath': ['Operazioni per percorso', 'Trades per path'],
  'mc.tradesPerPath.hint': ['vuoto = numero di operazioni osservate', 'empty = number of observed trades'],
  'mc.seed': ['Seed', 'Seed'],
  'mc.capital': ['Capitale iniziale', 'Starting capital'],
  'mc.capital.hint': ['solo con base P&L; abilita il drawdown %', 'P&L basis only; enables % drawdown'],
  'mc.ddThreshold': ['Soglia drawdown', 'Drawdown threshold'],
  'mc.ddThresholdPct': ['Soglia drawdown %', 'Drawdown threshold %'],
  'mc.run': ['Esegui simulazione', 'Run simulation'],
  'mc.notRun': ['Imposta i parametri ed esegui: la simulazione è riproducibile (stesso seed → stesso risultato).', 'Set the parameters and run: the simulation is reproducible (same seed → same result).'],
  'mc.notForecast': [
    'Risultati ipotetici ottenuti ricampionando operazioni passate: non sono una previsione né una garanzia di risultati futuri.',
    'Hypothetical results from resampling past trades: not a forecast nor a guarantee of future results.',
  ],
  'mc.bands': ["Distribuzione dell'equity simulata", 'Simulated equity distribution'],
  'mc.bands.sub': ['fasce 5–95 % e 25–75 %, mediana', '5–95 % and 25–75 % bands, median'],
  'mc.final': ['Equity finale', 'Final equity'],
  'mc.maxDd': ['Drawdown massimo', 'Max drawdown'],
  'mc.maxDdPct': ['Drawdown massimo %', 'Max drawdown %'],
  'mc.probLoss': ['Probabilità di chiudere sotto il punto di partenza', 'Probability of ending below the start'],
  'mc.probDd': ['Probabilità di superare la soglia di drawdown', 'Probability of exceeding the drawdown threshold'],
  'mc.probDdPct': ['Probabilità di superare la soglia di drawdown %', 'Probability of exceeding the % drawdown threshold'],
  'mc.methodology': ['Metodologia', 'Methodology'],
  'mc.limits': ['Limiti', 'Limits'],
  'mc.step': ['Operazione', 'Trade'],
  'mc.pct': ['Percentile', 'Percentile'],
  'mc.mean': ['Media', 'Mean'],
  'mc.p5': ['5 %', '5 %'],
  'mc.p25': ['25 %', '25 %'],
  'mc.p50': ['Mediana', 'Median'],
  'mc.p75': ['75 %', '75 %'],
  'mc.p95': ['95 %', '95 %'],
  'mc.header': ['{p} × {h} · n = {n} · seed {s}', '{p} × {h} · n = {n} · seed {s}'],
});

type Pcts = Record<'p5' | 'p25' | 'p50' | 'p75' | 'p95' | 'mean', number>;
export interface McResult {
  source: string;
  paths: number;
  tradesPerPath: number;
  sampleSize: number;
  seed: number;
  startEquity: number;
  quality: string;
  bands: ({ step: number } & Omit<Pcts, 'mean'>)[];
  finalEquity: Pcts;
  maxDrawdown: Pcts;
  maxDrawdownPct: Pcts | null;
  maxDrawdownHistogram?: { bins: Bin[] };
  probLoss: number | null;
  probDrawdownThreshold: number | null;
  probDrawdownThresholdPct: number | null;
  methodologyIt: string;
  limitsIt: string[];
}

const ROWS = ['p5', 'p25', 'p50', 'p75', 'p95'] as const;
const prob = (v: number | null) => (v === null ? '—' : formatPercent(v, { decimals: 1 }));

function Bands({ r, unit }: { r: McResult; unit: string }) {
  const t = mcT.use();
  const th = useChartTheme();
  const isR = r.source === 'r_multiple';
  const median = t('mc.p50');
  const option = useMemo(() => {
    const band = (lo: 'p5' | 'p25', hi: 'p95' | 'p75', name: string, opacity: number) => [
      { type: 'line', data: r.bands.map((b) => b[lo]), stack: name, lineStyle: { opacity: 0 }, symbol: 'none', silent: true },
      // The legend draws the item colour: the band's own tint, not the palette's next colour.
      { type: 'line', name, data: r.bands.map((b) => b[hi] - b[lo]), stack: name, lineStyle: { opacity: 0 }, symbol: 'none', itemStyle: { color: withOpacity(th.series[0], opacity) }, areaStyle: { color: withOpacity(th.series[0], opacity), opacity: 1 } },
    ];
    const yLabel = (v: number) => (isR ? `${formatNumber(v, { decimals: 1 })}R` : formatCompact(v));
    return {
      ...baseOption(th),
      grid: { left: 64, right: 16, top: 28, bottom: 40 },
      legend: { top: 0, textStyle: { color: th.text2 }, data: ['5–95 %', '25–75 %', median] },
      xAxis: { type: 'category', data: r.bands.map((b) => b.step), name: t('mc.step'), nameLocation: 'middle', nameGap: 26, nameTextStyle: { color: th.text2 }, ...axisStyle(th) },
      yAxis: { type: 'value', scale: true, ...axisStyle(th), axisLabel: { color: th.text2, formatter: yLabel } },
      series: [...band('p5', 'p95', '5–95 %', 0.12), ...band('p25', 'p75', '25–75 %', 0.22), { type: 'line', name: median, data: r.bands.map((b) => b.p50), symbol: 'none', itemStyle: { color: th.series[0] }, lineStyle: { color: th.series[0], width: 2 } }],
      tooltip: {
        trigger: 'axis',
        formatter: (ps: { dataIndex: number }[]) => {
          const b = r.bands[ps[0]?.dataIndex ?? 0];
          if (!b) return '';
          const row = (k: string, v: number) => `<div>${escapeHtml(k)}: ${escapeHtml(mcValueText(v, unit, isR))}</div>`;
          return `<b>${escapeHtml(`${t('mc.step')} ${b.step}`)}</b>${row('95 %', b.p95)}${row('75 %', b.p75)}${row(median, b.p50)}${row('25 %', b.p25)}${row('5 %', b.p5)}`;
        },
      },
    };
  }, [r, th, t, median, isR, unit]);
  const table = () => <MiniTable label={t('mc.bands')} columns={[{ label: t('mc.step') }, ...ROWS.map((k) => ({ label: t(`mc.${k}`), right: true }))]} rows={r.bands.map((b) => [formatWhole(b.step), ...ROWS.map((k) => mcValueText(b[k], unit, isR))])} />;
  return (
    <ChartCard title={t('mc.bands')} subtitle={t('mc.bands.sub')} table={table}>
      <EChart option={option} height={280} ariaLabel={t('mc.bands')} />
    </ChartCard>
  );
}

function McBody({ r, currency }: { r: McResult; currency: string }) {
  const t = mcT.use();
  const isR = r.source === 'r_multiple';
  const unit = isR ? 'R' : currency;
  const text = (v: number) => mcValueText(v, unit, isR);
  const pctRows = [...ROWS, 'mean'] as const;
  return (
    <div className="k-an-mcbody" data-mc-paths={r.paths} data-mc-per-path={r.tradesPerPath} data-mc-sample={r.sampleSize}>
      <div className="k-an-row k-mc-head">
        <QualityBadge quality={r.quality} always />
        <span className="secondary" data-mc-header>
          {t('mc.header', { p: formatWhole(r.paths), h: formatWhole(r.tradesPerPath), n: formatWhole(r.sampleSize), s: String(r.seed) })}
        </span>
      </div>
      <div className="k-an-main">
        <Bands r={r} unit={unit} />
        <div className="k-an-side">
          <dl className="k-an-kv k-mc-probs">
            <div>
              <dt>
                {t('mc.probLoss')}
                <MetricInfoTip id="mc_prob_loss" />
              </dt>
              <dd data-mc-prob-loss>{prob(r.probLoss)}</dd>
            </div>
            {r.probDrawdownThreshold !== null && (
              <div>
                <dt>
                  {t('mc.probDd')}
                  <MetricInfoTip id="mc_prob_drawdown" />
                </dt>
                <dd data-mc-prob-dd>{prob(r.probDrawdownThreshold)}</dd>
              </div>
            )}
            {r.probDrawdownThresholdPct !== null && (
              <div>
                <dt>{t('mc.probDdPct')}</dt>
                <dd data-mc-prob-dd-pct>{prob(r.probDrawdownThresholdPct)}</dd>
              </div>
            )}
          </dl>
          <MiniTable
            label={t('mc.final')}
            columns={[{ label: t('mc.pct') }, { label: t('mc.final'), right: true }, { label: t('mc.maxDd'), right: true }]}
            rows={pctRows.map((k) => [t(k === 'mean' ? 'mc.mean' : `mc.${k}`), text(r.finalEquity[k]), text(r.maxDrawdown[k])])}
          />
          {r.maxDrawdownPct && (
            <div data-mc-dd-pct>
              <MiniTable
                label={t('mc.maxDdPct')}
                columns={[{ label: t('mc.pct') }, { label: t('mc.maxDdPct'), right: true }]}
                rows={pctRows.map((k) => [t(k === 'mean' ? 'mc.mean' : `mc.${k}`), formatPercent(r.maxDrawdownPct![k], { decimals: 2, alreadyPercent: true })])}
              />
            </div>
          )}
        </div>
      </div>
      <div className="k-an-2">
        <McDrawdownHistogram bins={r.maxDrawdownHistogram?.bins ?? []} r={isR} />
        <Card title={t('mc.methodology')}>
          <p className="k-mc-method">{r.methodologyIt}</p>
          <h4 className="k-an-h4">{t('mc.limits')}</h4>
          <ul className="secondary">
            {r.limitsIt.map((l) => (
              <li key={l}>{l}</li>
            ))}
          </ul>
        </Card>
      </div>
    </div>
  );
}

function McField({ label, hint, children }: { label: string; hint?: string; children: React.ReactNode }) {
  return (
    <label className="k-an-field">
      {label}
      {children}
      {hint && <span className="e-field__hint">{hint}</span>}
    </label>
  );
}

/** Runs by itself with the defaults on first show; later runs follow the form. */
export function MonteCarloCard({ view, currency }: { view: ViewContext; currency: string }) {
  const t = mcT.use();
  const [form, setForm] = useState<McForm>(MC_DEFAULT);
  const [options, setOptions] = useState<McOptions>(() => mcOptions(MC_DEFAULT)!);
  const q = useQuery({ queryKey: ['monte_carlo', view, options], queryFn: () => analysis.monteCarlo<McResult>(view, options as unknown as Record<string, unknown>), enabled: isDesktop(), retry: false });
  const valid = mcOptions(form);
  const r = q.data;
  const pnl = form.source === 'net_pnl';
  const set = (k: keyof McForm) => (e: React.ChangeEvent<HTMLInputElement>) => setForm({ ...form, [k]: e.target.value });
  return (
    <Card
      title={
        <>
          {t('mc.title')}
          <MetricInfoTip id="mc_equity_bands" />
        </>
      }
      subtitle={t('mc.sub')}
      className="k-an-mc"
    >
      <form
        className="k-an-row k-an-row--hinted"
        data-mc-form
        onSubmit={(e) => {
          e.preventDefault();
          if (valid) setOptions(valid);
        }}
      >
        <div className="k-an-field">
          {t('mc.source')}
          <SegmentedControl<McForm['source']>
            label={t('mc.source')}
            value={form.source}
            onChange={(v) => setForm({ ...form, source: v })}
            options={[
              { value: 'net_pnl', label: t('mc.source.net') },
              { value: 'r_multiple', label: t('mc.source.r') },
            ]}
          />
        </div>
        <McField label={t('mc.paths')}>
          <TextInput inputMode="numeric" value={form.paths} onChange={set('paths')} />
        </McField>
        <McField label={t('mc.tradesPerPath')} hint={t('mc.tradesPerPath.hint')}>
          <TextInput inputMode="numeric" value={form.tradesPerPath} onChange={set('tradesPerPath')} />
        </McField>
        <McField label={t('mc.seed')}>
          <TextInput inputMode="numeric" value={form.seed} onChange={set('seed')} />
        </McField>
        <McField label={`${t('mc.capital')} (${currency})`} hint={t('mc.capital.hint')}>
          <TextInput inputMode="decimal" value={form.initialCapital} onChange={set('initialCapital')} disabled={!pnl} />
        </McField>
        <McField label={`${t('mc.ddThreshold')} (${pnl ? currency : 'R'})`}>
          <TextInput inputMode="decimal" value={form.ddThreshold} onChange={set('ddThreshold')} />
        </McField>
        <McField label={t('mc.ddThresholdPct')}>
          <TextInput inputMode="decimal" value={form.drawdownPct} onChange={set('drawdownPct')} disabled={!pnl || form.initialCapital.trim() === ''} />
        </McField>
        <Button type="submit" variant="primary" disabled={!valid} loading={q.isFetching}>
          {t('mc.run')}
        </Button>
      </form>
      <Callout kind="info">{t('mc.notForecast')}</Callout>
      {q.isError ? <ErrorState error={q.error} /> : r ? <McBody r={r} currency={currency} /> : q.isFetching ? <Spinner size={22} /> : <p className="secondary">{t('mc.notRun')}</p>}
    </Card>
  );
}
