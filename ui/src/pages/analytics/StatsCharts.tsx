// The statistics tab's chart cards: expectancy intervals by strategy, the
// four rolling series, the result distribution, the dispersion list, the
// duration buckets and the Monte Carlo drawdown histogram.
import { useMemo, useState } from 'react';
import { EChart } from '../../chart/EChart';
import { axisStyle, baseOption, useChartTheme } from '../../chart/theme';
import { escapeHtml, formatCompact, formatDay, formatMoney, formatNumber, formatPercent, formatWhole, NONE } from '../../format';
import { useLangStore } from '../../i18n/lang';
import { breakdownLabel } from '../../labels';
import { MiniTable } from '../../ui/analysisKit';
import { EmptyState } from '../../ui/basic';
import { SegmentedControl } from '../../ui/form';
import { pairDict } from '../../ui/pairDict';
import { ChartCard, SignedAmount } from '../../ui/values';
import { dayText } from '../../view/zone';
import { binTone, bucketWinRate, distValue, intervalMarks, rollingLabel, rollingValue, strategyChartHeight, type Bin, type DistKind, type IntervalLike, type RollingKey, type RollingPoint } from './statsModel';

export const scT = pairDict({
  'st.expectancy': ['Expectancy', 'Expectancy'],
  'st.ciShort': ['IC {c} %', '{c} % CI'],
  'st.byStrategy': ['Expectancy per strategia', 'Expectancy by strategy'],
  'st.byStrategy.sub': ['punto = stima, barra = intervallo di confidenza bootstrap', 'dot = estimate, bar = bootstrap confidence interval'],
  'st.byStrategy.none': [
    "Le strategie si assegnano nel Diario di ogni operazione (Trade Explorer): finché non ce ne sono, tutte le operazioni ricadono in 'Senza strategia'.",
    "Strategies are assigned in each trade's Journal tab (Trade Explorer): until then every trade falls under 'No strategy'.",
  ],
  'st.rolling': ['Statistiche mobili', 'Rolling statistics'],
  'st.rolling.byTrades': ['per operazioni', 'by trades'],
  'st.rolling.byDays': ['per giorni', 'by days'],
  'st.rolling.downsampled': ['Serie sottocampionata per la visualizzazione (tabella completa nei dati esportati).', 'Series thinned for display.'],
  'st.rolling.winRate': ['Win rate mobile', 'Rolling win rate'],
  'st.rolling.pf': ['Profit factor mobile', 'Rolling profit factor'],
  'st.rolling.sharpe': ['Sharpe mobile', 'Rolling Sharpe'],
  'st.rolling.dd': ['Drawdown massimo nella finestra', 'Max drawdown in the window'],
  'st.rolling.sharpe.tradesNote': ['Per operazioni: media / deviazione standard del P&L per operazione, non annualizzato.', 'By trades: mean / standard deviation of per-trade P&L, not annualised.'],
  'st.rolling.sharpe.daysNote': ['Per giorni: media / deviazione standard del P&L giornaliero × √365, a capitale costante.', 'By days: mean / standard deviation of daily P&L × √365, constant capital.'],
  'st.rolling.empty': ['Servono almeno {n} operazioni chiuse per la finestra scelta.', 'At least {n} closed trades are needed for the chosen window.'],
  'st.dist': ['Distribuzione dei risultati', 'Result distribution'],
  'st.dist.net': ['P&L netto', 'Net P&L'],
  'st.dist.ret': ['Rendimento %', 'Return %'],
  'st.dist.r': ['Multiplo R', 'R multiple'],
  'st.dist.method': ['Metodo dei bin: {m} · {n} {n|osservazione|osservazioni}', 'Binning: {m} · {n} {n|observation|observations}'],
  'st.dist.method.freedman_diaconis': ['Freedman–Diaconis', 'Freedman–Diaconis'],
  'st.dist.method.sturges': ['Sturges', 'Sturges'],
  'st.dist.method.single': ['intervallo unico', 'single range'],
  'st.dist.empty': ['Nessun valore disponibile per questa misura.', 'No values available for this measure.'],
  'st.dist.bin': ['Intervallo', 'Range'],
  'st.dist.count': ['Operazioni', 'Trades'],
  'st.dispersion': ['Dispersione del P&L per operazione', 'Per-trade P&L dispersion'],
  'st.mean': ['Media', 'Mean'],
  'st.std': ['Deviazione standard', 'Standard deviation'],
  'st.median': ['Mediana', 'Median'],
  'st.p5': ['5° percentile', '5th percentile'],
  'st.p95': ['95° percentile', '95th percentile'],
  'st.iqr': ['Intervallo interquartile', 'Interquartile range'],
  'st.cv': ['Coeff. di variazione', 'Coeff. of variation'],
  'st.minmax': ['Min / Max', 'Min / Max'],
  'st.durations': ['Distribuzione delle durate', 'Duration distribution'],
  'dim.strategy': ['Strategia', 'Strategy'],
  'dim.duration_bucket': ["Durata dell'operazione", 'Trade duration'],
  'col.trades': ['Operazioni', 'Trades'],
  'col.winRate': ['Win rate', 'Win rate'],
  'col.pf': ['PF', 'PF'],
  'col.net': ['P&L netto', 'Net P&L'],
  'pf.none': ['nessuna perdita', 'no losses'],
  'mc.ddHist': ['Distribuzione del drawdown massimo', 'Max drawdown distribution'],
  'mc.paths': ['Simulazioni', 'Simulations'],
});
type ScT = ReturnType<typeof scT.use>;

const num = (v: number, d: number) => formatNumber(v, { decimals: d });
const money8 = (v: number | null | undefined, ccy: string, signed = true) => (typeof v === 'number' && Number.isFinite(v) ? formatMoney(String(Math.round(v * 1e8) / 1e8), ccy, { signed }) : NONE);

interface StrategyRow {
  key: string;
  label: string;
  stats: { trades: number; wins?: number; losses?: number; profitFactor?: string | null; net: string };
  expectancy: (IntervalLike & { noteIt?: string | null }) | null;
  winRate: IntervalLike | null;
}

export function StrategyIntervalCard({ rows, currency, confidence }: { rows: StrategyRow[]; currency: string; confidence: number }) {
  const t = scT.use();
  const lang = useLangStore((s) => s.lang);
  const th = useChartTheme();
  const labels = rows.map((r) => breakdownLabel('strategy', { key: r.key === '' ? '__none__' : r.key, label: r.label }, lang));
  const c = formatWhole(confidence * 100);
  const option = useMemo(() => {
    const marks = rows.map((r) => intervalMarks(r.expectancy));
    const colour = th.series[0];
    return {
      ...baseOption(th),
      grid: { left: 8, right: 16, top: 8, bottom: 8, containLabel: true },
      yAxis: { type: 'category', inverse: true, data: labels, ...axisStyle(th), splitLine: { show: false } },
      xAxis: { type: 'value', scale: true, ...axisStyle(th), axisLabel: { color: th.text3, formatter: (v: number) => formatCompact(v) } },
      tooltip: {
        trigger: 'item',
        formatter: (p: { dataIndex: number }) => {
          const r = rows[p.dataIndex];
          const m = marks[p.dataIndex];
          if (!r) return '';
          return [
            `<b>${escapeHtml(labels[p.dataIndex])}</b>`,
            `${escapeHtml(t('st.expectancy'))}: ${escapeHtml(money8(m.dot, currency))}`,
            `${escapeHtml(t('st.ciShort', { c }))}: ${escapeHtml(m.line ? `${money8(m.line[0], currency)} – ${money8(m.line[1], currency)}` : NONE)}`,
            `${escapeHtml(t('col.trades'))}: ${escapeHtml(formatWhole(r.stats.trades))}`,
          ].join('<br/>');
        },
      },
      series: [
        {
          type: 'custom',
          data: marks.map((m, i) => (m.line ? [i, m.line[0], m.line[1]] : [i, null, null])),
          encode: { x: [1, 2], y: 0 },
          renderItem: (_: unknown, api: { value: (i: number) => number | null; coord: (v: [number, number]) => [number, number] }) => {
            const i = api.value(0) as number;
            const lo = api.value(1);
            const hi = api.value(2);
            if (lo === null || hi === null || Number.isNaN(lo) || Number.isNaN(hi)) return null;
            const a = api.coord([lo, i]);
            const b = api.coord([hi, i]);
            const style = { stroke: colour, lineWidth: 2, lineCap: 'round', opacity: 0.55 };
            return {
              type: 'group',
              children: [
                { type: 'line', shape: { x1: a[0], y1: a[1], x2: b[0], y2: b[1] }, style },
                { type: 'line', shape: { x1: a[0], y1: a[1] - 5, x2: a[0], y2: a[1] + 5 }, style },
                { type: 'line', shape: { x1: b[0], y1: b[1] - 5, x2: b[0], y2: b[1] + 5 }, style },
              ],
            };
          },
          markLine: { silent: true, symbol: 'none', label: { show: false }, lineStyle: { color: th.axis, type: 'dashed' }, data: [{ xAxis: 0 }] },
        },
        {
          type: 'scatter',
          data: marks.map((m, i) => [m.dot, i]),
          symbolSize: 10,
          itemStyle: { color: colour, borderColor: th.surface, borderWidth: 2 },
        },
      ],
    };
  }, [rows, labels, th, currency, t, c]);
  const table = (
    <MiniTable
      label={t('st.byStrategy')}
      columns={[{ label: t('dim.strategy') }, { label: t('col.trades'), right: true }, { label: t('st.expectancy'), right: true }, { label: t('st.ciShort', { c }), right: true }, { label: t('col.winRate'), right: true }, { label: t('col.pf'), right: true }, { label: t('col.net'), right: true }]}
      rows={rows.map((r, i) => {
        const m = intervalMarks(r.expectancy);
        const w = r.winRate;
        const wm = intervalMarks(w);
        return [
          labels[i],
          formatWhole(r.stats.trades),
          money8(m.dot, currency),
          m.line ? `${money8(m.line[0], currency)} – ${money8(m.line[1], currency)}` : r.expectancy?.noteIt ? <span className="secondary">{r.expectancy.noteIt}</span> : NONE,
          wm.dot === null ? NONE : `${formatPercent(wm.dot, { decimals: 1 })}${wm.line ? ` (${num(wm.line[0] * 100, 1)}–${num(wm.line[1] * 100, 1)})` : ''}`,
          r.stats.profitFactor === null || r.stats.profitFactor === undefined ? <span className="secondary">{t('pf.none')}</span> : formatNumber(Number(r.stats.profitFactor), { decimals: 2 }),
          <SignedAmount key="n" value={r.stats.net} currency={currency} />,
        ];
      })}
    />
  );
  return (
    <ChartCard title={t('st.byStrategy')} metricId="bootstrap_ci" subtitle={t('st.byStrategy.sub')} table={table} footer={rows.length === 1 && rows[0].key === '' ? t('st.byStrategy.none') : undefined}>
      <div data-strategy-rows={rows.length}>
        <EChart option={option} height={strategyChartHeight(rows.length)} ariaLabel={t('st.byStrategy')} />
      </div>
    </ChartCard>
  );
}

const ROLLING: { key: RollingKey; title: 'st.rolling.winRate' | 'st.rolling.pf' | 'st.rolling.sharpe' | 'st.rolling.dd'; ref: number | null }[] = [
  { key: 'winRate', title: 'st.rolling.winRate', ref: 50 },
  { key: 'profitFactor', title: 'st.rolling.pf', ref: 1 },
  { key: 'sharpe', title: 'st.rolling.sharpe', ref: 0 },
  { key: 'maxDrawdown', title: 'st.rolling.dd', ref: null },
];

function rollingText(k: RollingKey, v: number | null): string {
  if (v === null) return NONE;
  if (k === 'winRate') return `${num(v, 0)} %`;
  if (k === 'maxDrawdown') return formatCompact(v);
  return num(v, 2);
}

function RollingChart({ points, k, title, refLine, tz }: { points: RollingPoint[]; k: RollingKey; title: string; refLine: number | null; tz: string }) {
  const th = useChartTheme();
  const option = useMemo(() => {
    const dd = k === 'maxDrawdown';
    const colour = dd ? th.neg : th.series[0];
    const labels = points.map((p) => formatDay(rollingLabel(p, (ms) => dayText(ms, tz))));
    return {
      ...baseOption(th),
      grid: { left: 8, right: 12, top: 10, bottom: 6, containLabel: true },
      xAxis: { type: 'category', data: labels, ...axisStyle(th), splitLine: { show: false } },
      yAxis: { type: 'value', scale: dd, ...axisStyle(th), axisLabel: { color: th.text3, formatter: (v: number) => rollingText(k, v) } },
      tooltip: { trigger: 'axis', formatter: (ps: { dataIndex: number }[]) => `${escapeHtml(labels[ps[0]?.dataIndex ?? 0] ?? '')}<br/>${escapeHtml(title)}: ${escapeHtml(rollingText(k, rollingValue(points[ps[0]?.dataIndex ?? 0], k)))}` },
      series: [
        {
          type: 'line',
          data: points.map((p) => rollingValue(p, k)),
          connectNulls: false,
          showSymbol: false,
          lineStyle: { width: 2, color: colour },
          itemStyle: { color: colour },
          areaStyle: dd ? { color: colour, opacity: 0.1 } : undefined,
          markLine: refLine === null ? undefined : { silent: true, symbol: 'none', label: { show: false }, lineStyle: { color: th.axis, type: 'dashed' }, data: [{ yAxis: refLine }] },
        },
      ],
    };
  }, [points, k, th, title, refLine, tz]);
  return (
    <section className="k-an-rolling__one">
      <h4 className="k-an-h4">{title}</h4>
      <EChart option={option} height={180} ariaLabel={title} />
    </section>
  );
}

export function RollingCard({ byTrades, byDays, windowTrades, windowDays, downsampled, tz }: { byTrades: RollingPoint[]; byDays: RollingPoint[]; windowTrades: number; windowDays: number; downsampled: boolean; tz: string }) {
  const t = scT.use();
  const [mode, setMode] = useState<'trades' | 'days'>('trades');
  const points = mode === 'trades' ? byTrades : byDays;
  const footer = (
    <>
      {t(mode === 'trades' ? 'st.rolling.sharpe.tradesNote' : 'st.rolling.sharpe.daysNote')}
      {downsampled && <> {t('st.rolling.downsampled')}</>}
    </>
  );
  return (
    <ChartCard
      title={t('st.rolling')}
      metricId="rolling"
      subtitle={mode === 'trades' ? `${windowTrades} ${t('st.rolling.byTrades')}` : `${windowDays} ${t('st.rolling.byDays')}`}
      actions={
        <SegmentedControl<'trades' | 'days'>
          label={t('st.rolling')}
          value={mode}
          onChange={setMode}
          options={[
            { value: 'trades', label: t('st.rolling.byTrades') },
            { value: 'days', label: t('st.rolling.byDays') },
          ]}
        />
      }
      footer={footer}
    >
      {points.length === 0 ? (
        <EmptyState title={t('st.rolling.empty', { n: mode === 'trades' ? windowTrades : 1 })} />
      ) : (
        <div className="k-an-rolling" data-rolling={mode}>
          {ROLLING.map((r) => (
            <RollingChart key={r.key} points={points} k={r.key} title={t(r.title)} refLine={r.ref} tz={tz} />
          ))}
        </div>
      )}
    </ChartCard>
  );
}

interface Histogram {
  method: string;
  n: number;
  bins: Bin[];
}

function HistogramChart({ bins, label, tone, height, ariaLabel, valueName, colourAll }: { bins: Bin[]; label: (b: Bin) => string; tone: boolean; height: number; ariaLabel: string; valueName: string; colourAll?: boolean }) {
  const th = useChartTheme();
  const option = useMemo(() => {
    const colour = (b: Bin) => (!tone || colourAll ? th.series[0] : binTone(b) === 'neg' ? th.negBar : binTone(b) === 'pos' ? th.posBar : th.neutral);
    return {
      ...baseOption(th),
      grid: { left: 8, right: 12, top: 10, bottom: 6, containLabel: true },
      xAxis: { type: 'category', data: bins.map(label), ...axisStyle(th), splitLine: { show: false } },
      yAxis: { type: 'value', minInterval: 1, ...axisStyle(th), axisLabel: { color: th.text3, formatter: (v: number) => formatWhole(v) } },
      tooltip: { trigger: 'axis', axisPointer: { type: 'shadow' }, formatter: (ps: { dataIndex: number }[]) => {
        const b = bins[ps[0]?.dataIndex ?? 0];
        return b ? `${escapeHtml(`${num(b.lo, 2)} … ${num(b.hi, 2)}`)}<br/>${escapeHtml(valueName)}: ${escapeHtml(formatWhole(b.count))}` : '';
      } },
      series: [{ type: 'bar', barCategoryGap: '6%', barMaxWidth: 48, data: bins.map((b) => ({ value: b.count, itemStyle: { color: colour(b), borderRadius: [3, 3, 0, 0] } })) }],
    };
  }, [bins, label, tone, th, valueName, colourAll]);
  return <EChart option={option} height={height} ariaLabel={ariaLabel} />;
}

/** The binning rule's name in the page's words; a rule the page does not know shows its code. */
function binMethodLabel(method: string, t: (k: string) => string): string {
  const key = `st.dist.method.${method}`;
  const label = t(key);
  return label === key ? method : label;
}

export function DistributionCard({ net, ret, r }: { net: Histogram; ret: Histogram; r: Histogram }) {
  const t = scT.use();
  const [kind, setKind] = useState<DistKind>('net');
  const h = kind === 'net' ? net : kind === 'ret' ? ret : r;
  const label = useMemo(() => (b: Bin) => distValue(kind, (b.lo + b.hi) / 2, num), [kind]);
  const table = <MiniTable label={t('st.dist')} columns={[{ label: t('st.dist.bin') }, { label: t('st.dist.count'), right: true }]} rows={h.bins.map((b) => [`${distValue(kind, b.lo, num)} … ${distValue(kind, b.hi, num)}`, formatWhole(b.count)])} />;
  return (
    <ChartCard
      title={t('st.dist')}
      subtitle={t('st.dist.method', { m: binMethodLabel(h.method, t), n: formatWhole(h.n) })}
      actions={
        <SegmentedControl<DistKind>
          label={t('st.dist')}
          value={kind}
          onChange={setKind}
          options={[
            { value: 'net', label: t('st.dist.net') },
            { value: 'ret', label: t('st.dist.ret') },
            { value: 'r', label: t('st.dist.r') },
          ]}
        />
      }
      table={h.n > 0 ? table : undefined}
    >
      <div data-dist={kind} data-dist-n={h.n}>{h.n === 0 ? <EmptyState title={t('st.dist.empty')} /> : <HistogramChart bins={h.bins} label={label} tone height={240} ariaLabel={t('st.dist')} valueName={t('st.dist.count')} />}</div>
    </ChartCard>
  );
}

export interface Dispersion {
  mean: number | null;
  median: number | null;
  std: number | null;
  p5: number | null;
  p25: number | null;
  p75: number | null;
  p95: number | null;
  min: number | null;
  max: number | null;
  cv: number | null;
}

export function DispersionCard({ d, currency }: { d: Dispersion | null; currency: string }) {
  const t = scT.use();
  const m = (v: number | null | undefined, signed = true) => money8(v, currency, signed);
  const rows: [string, string][] = [
    [t('st.mean'), m(d?.mean)],
    [t('st.median'), m(d?.median)],
    [t('st.std'), m(d?.std, false)],
    [t('st.p5'), m(d?.p5)],
    [t('st.p95'), m(d?.p95)],
    [t('st.iqr'), d && d.p25 !== null && d.p75 !== null ? `${m(d.p25)} … ${m(d.p75)}` : NONE],
    [t('st.minmax'), d && d.min !== null && d.max !== null ? `${m(d.min)} / ${m(d.max)}` : NONE],
    [t('st.cv'), typeof d?.cv === 'number' ? num(d.cv, 2) : NONE],
  ];
  return (
    <ChartCard title={t('st.dispersion')}>
      <dl className="k-an-kv" data-dispersion>
        {rows.map(([k, v]) => (
          <div key={k}>
            <dt>{k}</dt>
            <dd className="num">{v}</dd>
          </div>
        ))}
      </dl>
    </ChartCard>
  );
}

export interface DurationRow {
  key: string;
  label: string;
  count: number;
  wins: number;
  net: string;
}

export function DurationsCard({ rows, currency }: { rows: DurationRow[]; currency: string }) {
  const t = scT.use();
  const lang = useLangStore((s) => s.lang);
  const th = useChartTheme();
  const labels = rows.map((r) => breakdownLabel('duration_bucket', r, lang));
  const option = useMemo(
    () => ({
      ...baseOption(th),
      grid: { left: 8, right: 12, top: 10, bottom: 6, containLabel: true },
      xAxis: { type: 'category', data: labels, ...axisStyle(th), splitLine: { show: false } },
      yAxis: { type: 'value', minInterval: 1, ...axisStyle(th), axisLabel: { color: th.text3, formatter: (v: number) => formatWhole(v) } },
      tooltip: {
        trigger: 'axis',
        axisPointer: { type: 'shadow' },
        formatter: (ps: { dataIndex: number }[]) => {
          const i = ps[0]?.dataIndex ?? 0;
          const r = rows[i];
          if (!r) return '';
          const wr = bucketWinRate(r.wins, r.count);
          return [`<b>${escapeHtml(labels[i])}</b>`, `${escapeHtml(t('col.trades'))}: ${escapeHtml(formatWhole(r.count))}`, `${escapeHtml(t('col.net'))}: ${escapeHtml(formatMoney(r.net, currency, { signed: true }))}`, `${escapeHtml(t('col.winRate'))}: ${escapeHtml(wr === null ? NONE : `${num(wr, 1)} %`)}`].join('<br/>');
        },
      },
      series: [{ type: 'bar', barMaxWidth: 24, data: rows.map((r) => ({ value: r.count, itemStyle: { color: th.series[0], borderRadius: [3, 3, 0, 0] } })) }],
    }),
    [rows, labels, th, currency, t],
  );
  const table = (
    <MiniTable
      label={t('st.durations')}
      columns={[{ label: t('dim.duration_bucket') }, { label: t('col.trades'), right: true }, { label: t('col.winRate'), right: true }, { label: t('col.net'), right: true }]}
      rows={rows.map((r, i) => {
        const wr = bucketWinRate(r.wins, r.count);
        return [labels[i], formatWhole(r.count), wr === null ? NONE : `${num(wr, 1)} %`, <SignedAmount key="n" value={r.net} currency={currency} />];
      })}
    />
  );
  return (
    <ChartCard title={t('st.durations')} table={table}>
      <div data-durations={rows.length}>{rows.length === 0 ? <EmptyState title={t('st.dist.empty')} /> : <EChart option={option} height={220} ariaLabel={t('st.durations')} />}</div>
    </ChartCard>
  );
}

export function McDrawdownHistogram({ bins, r }: { bins: Bin[]; r: boolean }) {
  const t = scT.use();
  const label = useMemo(() => (b: Bin) => num((b.lo + b.hi) / 2, r ? 1 : 0), [r]);
  const table = <MiniTable label={t('mc.ddHist')} columns={[{ label: t('st.dist.bin') }, { label: t('mc.paths'), right: true }]} rows={bins.map((b) => [`${num(b.lo, r ? 1 : 0)} … ${num(b.hi, r ? 1 : 0)}`, formatWhole(b.count)])} />;
  return (
    <ChartCard title={t('mc.ddHist')} metricId="mc_max_drawdown" table={table}>
      <div data-mc-ddhist={bins.length}>{bins.length === 0 ? <EmptyState title={t('st.dist.empty')} /> : <HistogramChart bins={bins} label={label} tone={false} height={220} ariaLabel={t('mc.ddHist')} valueName={t('mc.paths')} />}</div>
    </ChartCard>
  );
}

export type { ScT };
