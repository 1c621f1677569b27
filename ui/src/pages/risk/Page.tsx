// Risk analysis of the view's closed trades: drawdowns, concentration,
// exposure, R multiples, streaks, tails, risk of ruin and Monte Carlo.
import { useMemo, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { isDesktop } from '../../commands';
import { analysis } from '../../commands/analysis';
import { EChart } from '../../chart/EChart';
import { PageErrorBoundary } from '../../chart/PageErrorBoundary';
import { axisStyle, baseOption, useChartTheme } from '../../chart/theme';
import { errorMessage } from '../../commands/ipc';
import { formatDate, formatDecimal, formatDuration, formatMoney, formatPercent, formatWhole, NONE } from '../../format';
import { MiniTable } from '../../ui/analysisKit';
import { Button, Callout, Card, EmptyState, ErrorState, PageHeader, Skeleton } from '../../ui/basic';
import { SegmentedControl, TextInput } from '../../ui/form';
import { Amount, ChartCard, KpiCard, MetricInfoTip, NotAvailable, QualityBadge, SignedAmount, StatGrid } from '../../ui/values';
import { useLangStore } from '../../i18n/lang';
import { assetClasses, marketLabel } from '../../labels';
import { accountName, useAccounts } from '../../query/shared';
import { useViewContext } from '../../view/store';
import { MonteCarloCard } from '../analytics/Stats';
import { ExcludedNotice } from '../analytics/ExcludedNotice';
import '../analytics/analytics.css';
import { StreakCard } from './StreakCard';
import { rkT } from './dict';
import { byDepth, byLargestShare, capitalProblem, hhiLevel, readCapital, RUIN_DEFAULT, ruinRequest, type RuinForm } from './model';

interface Metric {
  id: string;
  value: string | null;
  unit: string;
  quality: string;
  noteIt: string | null;
}
interface Ep {
  startTime: number;
  troughTime: number;
  recoveryTime: number | null;
  depth: string;
  depthPct: string | null;
  durationMs: number;
  timeToTroughMs: number;
  recoveryMs: number | null;
  trades: number;
  recovered: boolean;
}
interface Conc {
  groups: { key: string; trades: number; net: string; pnlSharePct: string | null; volumeSharePct: string | null }[];
  hhiPnl: string | null;
  hhiVolume: string | null;
  volumeCoveragePct: string | null;
}
interface Ruin {
  probability: number | null;
  paths: number;
  horizonTrades: number;
  sampleSize: number;
  model: string;
  ruinThresholdPct: number;
  ruinLevel: string | null;
  riskPerTradePct: number | null;
  riskSourceIt: string | null;
  medianTradesToRuin: number | null;
  assumptionsIt: string[];
  quality: string;
}
interface Report {
  currency: string;
  /** Closed trades of the view the figures leave out for want of a rate (when the core tells). */
  excludedTrades?: number;
  missingRates?: { from: string; to: string }[];
  capitalBase: string | null;
  capitalBaseNote: string | null;
  episodes: Ep[];
  durationStats: { episodes: number; recovered: number; maxDurationMs: number | null; avgRecoveryMs: number | null; maxDepth: string | null; inDrawdown: boolean };
  streaks: { wins: { length: number; count: number }[]; losses: { length: number; count: number }[]; current: number };
  tail: Record<'worst5pctMean' | 'var95' | 'cvar95' | 'dailyVolatility' | 'annualizedVolatility', Metric>;
  concentrationSymbol: Conc;
  concentrationAccount: Conc;
  exposure: Exposure;
  rDistribution: { buckets: { key: string; label: string; count: number; net: string }[]; count: number; evaluable: number; coveragePct: string | null; mean: string | null; median: string | null; pctAtLeast1r: string | null };
  riskOfRuin: Ruin | null;
  riskOfRuinError: string | null;
}
interface ExposureGroup {
  key: string;
  positions: number;
  long: string;
  short: string;
  net: string;
  grossSharePct: string | null;
}
interface Exposure {
  currency: string;
  long: string;
  short: string;
  net: string;
  gross: string;
  positions: unknown[];
  missing?: { symbol: string; reasonIt: string }[];
  quality: string;
  notesIt?: string[];
  byAsset?: ExposureGroup[];
  byMarket?: ExposureGroup[];
  byCurrency?: ExposureGroup[];
  byAccount?: ExposureGroup[];
}
type ExposureBy = 'byAsset' | 'byMarket' | 'byCurrency' | 'byAccount';
const EXPOSURE_BY: ExposureBy[] = ['byAsset', 'byMarket', 'byCurrency', 'byAccount'];
interface Curve {
  capitalBase: string | null;
  points: { time: number; drawdown: string; drawdownPct: string | null }[];
}

function metricText(m: Metric, ccy: string) {
  if (m.value === null) return <NotAvailable note={m.noteIt} />;
  if (m.unit === 'percent') return formatPercent(m.value, { decimals: 2, alreadyPercent: true });
  return formatMoney(m.value, ccy);
}

function Underwater({ curve, tz, ccy }: { curve: Curve; tz: string; ccy: string }) {
  const t = rkT.use();
  const th = useChartTheme();
  const [mode, setMode] = useState<'abs' | 'pct'>('abs');
  const pct = mode === 'pct' && curve.capitalBase !== null;
  const option = useMemo(
    () => ({
      ...baseOption(th),
      grid: { left: 64, right: 16, top: 16, bottom: 28 },
      xAxis: { type: 'category', data: curve.points.map((p) => formatDate(p.time, tz)), ...axisStyle(th) },
      yAxis: { type: 'value', max: 0, ...axisStyle(th) },
      series: [{ type: 'line', symbol: 'none', step: 'end', data: curve.points.map((p) => (pct ? (p.drawdownPct === null ? null : -Number(p.drawdownPct)) : -Number(p.drawdown))), lineStyle: { color: th.neg }, areaStyle: { color: th.neg, opacity: 0.25 } }],
      tooltip: { trigger: 'axis', valueFormatter: (v: number) => (pct ? formatPercent(v, { decimals: 2, alreadyPercent: true }) : formatMoney(String(v), ccy)) },
    }),
    [curve, th, tz, pct, ccy],
  );
  return (
    <ChartCard
      title={t('dd.title')}
      subtitle={t('dd.sub')}
      metricId="max_drawdown"
      actions={
        <SegmentedControl
          label={t('dd.title')}
          value={mode}
          onChange={setMode}
          options={[
            { value: 'abs', label: t('dd.abs') },
            { value: 'pct', label: t('dd.pct'), title: curve.capitalBase === null ? t('dd.pct.na') : undefined },
          ]}
        />
      }
    >
      {curve.points.length === 0 ? <EmptyState title={t('dd.empty')} /> : <EChart option={option} height={260} ariaLabel={t('dd.title')} />}
    </ChartCard>
  );
}

function Episodes({ r, tz }: { r: Report; tz: string }) {
  const t = rkT.use();
  const [all, setAll] = useState(false);
  const eps = byDepth(r.episodes);
  const shown = all ? eps : eps.slice(0, 10);
  return (
    <Card
      title={t('ep.title')}
      subtitle={t('ep.sub')}
      actions={
        eps.length > 10 ? (
          <Button size="sm" variant="ghost" onClick={() => setAll(!all)}>
            {all ? t('ep.showTop') : t('ep.showAll', { n: eps.length })}
          </Button>
        ) : undefined
      }
    >
      <MiniTable
        label={t('ep.title')}
        maxHeight={420}
        columns={[
          { label: t('ep.start') },
          { label: t('ep.trough') },
          { label: t('ep.recovery') },
          { label: t('ep.depth'), right: true },
          { label: t('ep.depthPct'), right: true },
          { label: t('ep.duration'), right: true },
          { label: t('ep.toTrough'), right: true },
          { label: t('ep.recTime'), right: true },
          { label: t('ep.trades'), right: true },
        ]}
        rows={shown.map((e) => [
          formatDate(e.startTime, tz),
          formatDate(e.troughTime, tz),
          e.recoveryTime === null ? <span className="warning">{t('ep.open')}</span> : formatDate(e.recoveryTime, tz),
          <span key="d" className="neg">{`−${formatMoney(e.depth, r.currency)}`}</span>,
          e.depthPct === null ? NONE : formatPercent(e.depthPct, { decimals: 2, alreadyPercent: true }),
          formatDuration(e.durationMs),
          formatDuration(e.timeToTroughMs),
          e.recoveryMs === null ? NONE : formatDuration(e.recoveryMs),
          formatWhole(e.trades),
        ])}
      />
    </Card>
  );
}

function Concentration({ r }: { r: Report }) {
  const t = rkT.use();
  const [by, setBy] = useState<'symbol' | 'account'>('symbol');
  const accounts = useAccounts().data;
  const c = by === 'symbol' ? r.concentrationSymbol : r.concentrationAccount;
  // Accounts by name, largest share first; instruments as the core orders them.
  const groups = by === 'symbol' ? c.groups.map((g) => ({ ...g, label: g.key })) : byLargestShare(c.groups, (id) => accountName(accounts, id));
  const hhi = (v: string | null) => (v === null ? <NotAvailable short /> : <span data-hhi-level={hhiLevel(Number(v))}>{`${formatWhole(Math.round(Number(v)))} · ${t(`conc.level.${hhiLevel(Number(v))}`)}`}</span>);
  return (
    <ChartCard
      title={t('conc.title')}
      subtitle={t('conc.sub')}
      metricId="hhi"
      info={t('conc.hhi.scale')}
      actions={
        <SegmentedControl
          label={t('conc.title')}
          value={by}
          onChange={setBy}
          options={[
            { value: 'symbol', label: t('conc.symbol') },
            { value: 'account', label: t('conc.account') },
          ]}
        />
      }
    >
      <StatGrid minWidth={160}>
        <KpiCard small label={t('conc.hhi')} value={hhi(c.hhiPnl)} />
        <KpiCard small label={t('conc.hhiVol')} value={hhi(c.hhiVolume)} meta={c.volumeCoveragePct === null ? undefined : t('conc.coverage', { p: formatDecimal(c.volumeCoveragePct, { decimals: 0 }) })} />
      </StatGrid>
      <MiniTable
        label={t('conc.title')}
        columns={[{ label: t('conc.group') }, { label: t('ep.trades'), right: true }, { label: t('conc.net'), right: true }, { label: t('conc.share'), right: true }, { label: t('conc.volShare'), right: true }]}
        rows={groups.map((g) => [
          <span key="k" data-conc-key={g.key}>
            {g.label}
          </span>,
          formatWhole(g.trades),
          <SignedAmount key="n" value={g.net} currency={r.currency} />,
          g.pnlSharePct === null ? NONE : formatPercent(g.pnlSharePct, { decimals: 1, alreadyPercent: true }),
          g.volumeSharePct === null ? NONE : formatPercent(g.volumeSharePct, { decimals: 1, alreadyPercent: true }),
        ])}
      />
    </ChartCard>
  );
}

function ExposureCard({ x }: { x: Exposure }) {
  const t = rkT.use();
  const lang = useLangStore((st) => st.lang);
  const [by, setBy] = useState<ExposureBy>('byAsset');
  const missing = x.missing ?? [];
  const valued = x.positions.length > 0;
  const groups = x[by] ?? [];
  const ccy = x.currency;
  const accounts = useAccounts().data;
  const groupLabel = (k: string) => (by === 'byMarket' ? marketLabel(k, lang) : by === 'byAsset' ? (assetClasses[k]?.[lang] ?? k) : by === 'byAccount' ? (accountName(accounts, k) ?? k) : k);
  return (
    <Card
      title={
        <>
          {t('exp.title')}
          <MetricInfoTip id="exposure_notional" />
          <QualityBadge quality={x.quality} notes={x.notesIt} />
        </>
      }
      subtitle={t('exp.sub')}
      actions={
        x.positions.length > 0 ? (
          <SegmentedControl<ExposureBy> label={t('exp.title')} value={by} onChange={setBy} options={EXPOSURE_BY.map((k) => ({ value: k, label: t(`exp.${k}`) }))} />
        ) : undefined
      }
    >
      {x.positions.length === 0 && missing.length === 0 ? (
        <p className="secondary">{t('exp.none')}</p>
      ) : (
        <div data-exposure={by}>
          {/* Positions that could not be valued and none that could: no total is known. */}
          <StatGrid minWidth={120}>
            <KpiCard small label={t('exp.long')} value={valued ? formatMoney(x.long, ccy) : <NotAvailable short />} />
            <KpiCard small label={t('exp.short')} value={valued ? formatMoney(x.short, ccy) : <NotAvailable short />} />
            <KpiCard small label={t('exp.net')} value={valued ? <SignedAmount value={x.net} currency={ccy} /> : <NotAvailable short />} />
            <KpiCard small label={t('exp.gross')} value={valued ? formatMoney(x.gross, ccy) : <NotAvailable short />} />
          </StatGrid>
          <MiniTable
            label={t('exp.title')}
            columns={[{ label: t('conc.group') }, { label: t('exp.positions'), right: true }, { label: t('exp.long'), right: true }, { label: t('exp.short'), right: true }, { label: t('exp.net'), right: true }, { label: t('exp.share'), right: true }]}
            rows={groups.map((g) => [
              groupLabel(g.key),
              formatWhole(g.positions),
              formatMoney(g.long, ccy),
              formatMoney(g.short, ccy),
              <SignedAmount key="n" value={g.net} currency={ccy} />,
              <span key="s" data-gross-share={g.grossSharePct ?? ''}>
                {g.grossSharePct === null ? NONE : formatPercent(g.grossSharePct, { decimals: 1, alreadyPercent: true })}
              </span>,
            ])}
          />
          {missing.length > 0 && (
            <Callout kind="warning" title={t('exp.missing')}>
              <ul data-exposure-missing>
                {missing.map((m, i) => (
                  <li key={i}>{`${m.symbol}: ${m.reasonIt}`}</li>
                ))}
              </ul>
            </Callout>
          )}
        </div>
      )}
    </Card>
  );
}

function RDist({ r }: { r: Report }) {
  const t = rkT.use();
  const th = useChartTheme();
  const d = r.rDistribution;
  const option = useMemo(
    () => ({
      ...baseOption(th),
      grid: { left: 40, right: 16, top: 16, bottom: 28, containLabel: true },
      xAxis: { type: 'category', data: d.buckets.map((b) => b.label), ...axisStyle(th) },
      yAxis: { type: 'value', ...axisStyle(th) },
      series: [{ type: 'bar', barMaxWidth: 32, data: d.buckets.map((b) => ({ value: b.count, itemStyle: { color: Number(b.net) < 0 ? th.negBar : th.posBar } })) }],
      tooltip: { trigger: 'axis' },
    }),
    [d, th],
  );
  return (
    <ChartCard title={t('r.title')} subtitle={t('r.sub')}>
      {d.evaluable === 0 ? (
        <EmptyState title={t('r.none')} />
      ) : (
        <>
          <p className="secondary">{t('r.coverage', { c: formatWhole(d.evaluable), n: formatWhole(d.count), p: d.coveragePct === null ? NONE : formatDecimal(d.coveragePct, { decimals: 1 }) })}</p>
          <StatGrid minWidth={120}>
            <KpiCard small label={t('r.mean')} value={d.mean === null ? NONE : `${formatDecimal(d.mean, { decimals: 2, signed: true })} R`} />
            <KpiCard small label={t('r.median')} value={d.median === null ? NONE : `${formatDecimal(d.median, { decimals: 2, signed: true })} R`} />
            <KpiCard small label={t('r.atLeast1')} value={d.pctAtLeast1r === null ? NONE : formatPercent(d.pctAtLeast1r, { decimals: 1, alreadyPercent: true })} />
          </StatGrid>
          <EChart option={option} height={220} ariaLabel={t('r.title')} />
        </>
      )}
    </ChartCard>
  );
}

function RuinCard({ r, form, setForm, onRun, busy }: { r: Report; form: RuinForm; setForm: (f: RuinForm) => void; onRun: (req: Record<string, unknown>) => void; busy: boolean }) {
  const t = rkT.use();
  const req = ruinRequest(form, r.capitalBase);
  const ru = r.riskOfRuin;
  const field = (k: keyof RuinForm, label: string, hint?: string, disabled?: boolean) => (
    <label className="k-an-field">
      {label}
      <TextInput inputMode="decimal" value={form[k]} disabled={disabled} onChange={(e) => setForm({ ...form, [k]: e.target.value })} />
      {hint && <span className="e-field__hint">{hint}</span>}
    </label>
  );
  return (
    <Card
      title={
        <>
          {t('ror.title')}
          <MetricInfoTip id="risk_of_ruin" extra={t('ror.model.tip')} />
        </>
      }
      subtitle={t('ror.sub')}
    >
      <form
        className="k-an-row k-an-row--hinted"
        data-ruin-form
        onSubmit={(e) => {
          e.preventDefault();
          if (req) onRun(req);
        }}
      >
        <div className="k-an-field">
          {t('ror.model')}
          <SegmentedControl<RuinForm['model']> label={t('ror.model')} value={form.model} onChange={(m) => setForm({ ...form, model: m })} options={(['fixed_amount', 'fixed_fractional'] as const).map((m) => ({ value: m, label: t(`ror.model.${m}`) }))} />
        </div>
        {field('threshold', t('ror.threshold'))}
        {field('risk', t('ror.risk'), t('ror.risk.hint'), form.model !== 'fixed_fractional')}
        {field('horizon', t('ror.horizon'), t('ror.horizon.hint'))}
        {field('paths', t('ror.paths'))}
        {field('seed', t('ror.seed'))}
        <Button type="submit" variant="primary" disabled={!req} loading={busy}>
          {t('ror.run')}
        </Button>
      </form>
      {r.capitalBase === null && <Callout kind="info">{t('ror.needCapital')}</Callout>}
      {r.capitalBase !== null && !req && <p className="e-field__error">{t('ror.invalid')}</p>}
      {r.riskOfRuinError && <Callout kind="warning">{r.riskOfRuinError}</Callout>}
      {ru ? (
        <div className="k-an-2" data-ruin-result>
          <StatGrid minWidth={160}>
            <KpiCard label={t('ror.prob')} value={ru.probability === null ? NONE : formatPercent(ru.probability, { decimals: 2 })} />
            <KpiCard small label={t('ror.level')} value={ru.ruinLevel === null ? NONE : formatMoney(String(Math.round(Number(ru.ruinLevel) * 100) / 100), r.currency)} />
            <KpiCard small label={t('ror.median')} value={ru.medianTradesToRuin === null ? NONE : formatWhole(ru.medianTradesToRuin)} />
            <KpiCard small label={t('ror.riskSource')} value={ru.riskPerTradePct === null ? NONE : formatPercent(ru.riskPerTradePct, { decimals: 3, alreadyPercent: true })} meta={ru.riskSourceIt ?? undefined} />
          </StatGrid>
          <div className="k-an-side">
            <h4 className="k-an-h4">
              {t('ror.assumptions')} <QualityBadge quality={ru.quality} always />
            </h4>
            <ul className="secondary">
              {ru.assumptionsIt.map((a) => (
                <li key={a}>{a}</li>
              ))}
            </ul>
            <p className="secondary" data-ruin-header>
              {t('ror.horizonPaths', { p: formatWhole(ru.paths), h: formatWhole(ru.horizonTrades), n: formatWhole(ru.sampleSize) })}
            </p>
          </div>
        </div>
      ) : (
        r.capitalBase !== null && <p className="secondary">{t('ror.notRun')}</p>
      )}
    </Card>
  );
}

function RiskBody() {
  const t = rkT.use();
  const view = useViewContext();
  const [text, setText] = useState('');
  const [capital, setCapital] = useState<string | null>(null);
  const [ruin, setRuin] = useState<Record<string, unknown> | null>(null);
  const [form, setForm] = useState<RuinForm>(RUIN_DEFAULT);
  const q = useQuery({ queryKey: ['risk_report', view, capital, ruin], queryFn: () => analysis.riskReport<Report>(view, capital, ruin), enabled: isDesktop(), placeholderData: (p) => p });
  const c = useQuery({ queryKey: ['drawdown_curve', view, capital], queryFn: () => analysis.drawdownCurve<Curve>(view, capital), enabled: isDesktop(), placeholderData: (p) => p });
  const r = q.data;
  const parsed = readCapital(text);
  const problem = capitalProblem(text);
  const apply = () => {
    if (parsed) {
      setCapital(parsed);
      setRuin(null);
    }
  };
  const last = c.data?.points[c.data.points.length - 1];
  const maxPct = r?.episodes.reduce<number | null>((m, e) => (e.depthPct === null ? m : Math.max(m ?? 0, Number(e.depthPct))), null) ?? null;
  return (
    <div className="e-page k-an" data-page="risk" data-capital={capital ?? undefined}>
      <PageHeader title={t('title')} subtitle={t('subtitle')} />
      <Card>
        <div className="k-an-row">
          <span>
            {t('cap.label')}: {r ? r.capitalBase === null ? <span className="secondary">{t('cap.unknown')}</span> : <strong data-capital-base>{formatMoney(r.capitalBase, view.currency)}</strong> : '…'}
          </span>
          {r?.capitalBaseNote && <span className="secondary">{r.capitalBaseNote}</span>}
          <form
            className="k-an-row"
            style={{ marginLeft: 'auto' }}
            onSubmit={(e) => {
              e.preventDefault();
              apply();
            }}
          >
            <label className="k-an-field">
              {t('cap.input', { c: view.currency })}
              <TextInput inputMode="decimal" placeholder="10000" value={text} onChange={(e) => setText(e.target.value)} aria-invalid={(text.trim() !== '' && !parsed) || undefined} />
            </label>
            <Button type="submit" disabled={!parsed}>
              {t('cap.apply')}
            </Button>
            {capital !== null && (
              <Button
                variant="ghost"
                onClick={() => {
                  setText('');
                  setCapital(null);
                  setRuin(null);
                }}
              >
                {t('cap.reset')}
              </Button>
            )}
          </form>
        </div>
        {problem && <p className="e-field__error" data-capital-error={problem}>{t(problem === 'ambiguous' ? 'cap.ambiguous' : 'cap.invalid')}</p>}
        <p className="secondary">{t('cap.hint')}</p>
      </Card>
      {!r && q.isError && <ErrorState error={q.error} onRetry={() => void q.refetch()} />}
      {!r && !q.isError && (
        <StatGrid minWidth={160}>
          {[0, 1, 2, 3, 4].map((i) => (
            <Skeleton key={i} height={92} />
          ))}
        </StatGrid>
      )}
      {r && (
        <div className={q.isPlaceholderData ? 'k-an-tab e-stale' : 'k-an-tab'} data-risk-ready>
          <ExcludedNotice x={r} currency={r.currency} />
          <StatGrid minWidth={160}>
            <KpiCard label={t('kpi.maxDd')} metricId="max_drawdown" value={<Amount value={r.durationStats.maxDepth} currency={r.currency} />} meta={maxPct === null ? undefined : formatPercent(maxPct, { decimals: 2, alreadyPercent: true })} />
            <KpiCard label={t('kpi.curDd')} metricId="current_drawdown" value={last ? formatMoney(last.drawdown, r.currency) : <NotAvailable short />} meta={r.durationStats.inDrawdown ? t('kpi.inDd') : t('kpi.notInDd')} />
            <KpiCard label={t('kpi.episodes')} metricId="drawdown_episode" value={formatWhole(r.durationStats.episodes)} meta={t('kpi.episodes.meta', { r: r.durationStats.recovered, n: r.durationStats.episodes })} />
            <KpiCard label={t('kpi.maxDur')} value={r.durationStats.maxDurationMs === null ? NONE : formatDuration(r.durationStats.maxDurationMs)} />
            <KpiCard label={t('kpi.avgRec')} value={r.durationStats.avgRecoveryMs === null ? NONE : formatDuration(r.durationStats.avgRecoveryMs)} />
          </StatGrid>
          {c.data ? <Underwater curve={c.data} tz={view.timezone} ccy={r.currency} /> : c.isError ? <ErrorState error={c.error} /> : <Skeleton height={260} />}
          <Episodes r={r} tz={view.timezone} />
          <div className="k-an-2">
            <Concentration r={r} />
            <ExposureCard x={r.exposure} />
          </div>
          <div className="k-an-2">
            <RDist r={r} />
            <StreakCard s={r.streaks} />
          </div>
          <Card title={t('tail.title')}>
            <StatGrid minWidth={160}>
              <KpiCard small label={t('tail.var')} metricId="var_95" value={metricText(r.tail.var95, r.currency)} quality={r.tail.var95.quality} />
              <KpiCard small label={t('tail.cvar')} metricId="cvar_95" value={metricText(r.tail.cvar95, r.currency)} />
              <KpiCard small label={t('tail.worst5')} metricId="worst_5pct_mean" value={metricText(r.tail.worst5pctMean, r.currency)} />
              <KpiCard small label={t('tail.dvol')} metricId="daily_volatility" value={metricText(r.tail.dailyVolatility, r.currency)} />
              <KpiCard small label={t('tail.avol')} metricId="annualized_volatility" value={metricText(r.tail.annualizedVolatility, r.currency)} />
            </StatGrid>
            <p className="secondary">{t('tail.note')}</p>
          </Card>
          <RuinCard r={r} form={form} setForm={setForm} onRun={setRuin} busy={q.isFetching && ruin !== null} />
          <MonteCarloCard view={view} currency={r.currency} />
        </div>
      )}
    </div>
  );
}

export default function Page() {
  return (
    <PageErrorBoundary fallback={(e) => <Callout kind="critical">{errorMessage(e)}</Callout>}>
      <RiskBody />
    </PageErrorBoundary>
  );
}
