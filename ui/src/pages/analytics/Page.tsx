// Advanced analytics: results by time and instrument, costs, statistics and
// the review of exits on a breakeven stop, for the global view.
import { useMemo, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link, useSearchParams } from 'react-router';
import { isDesktop } from '../../commands';
import { analysis } from '../../commands/analysis';
import { EChart } from '../../chart/EChart';
import { PageErrorBoundary } from '../../chart/PageErrorBoundary';
import { axisStyle, baseOption, useChartTheme } from '../../chart/theme';
import { errorMessage } from '../../commands/ipc';
import { formatDateTime, formatDecimal, formatDuration, formatMoney, formatWhole, NONE } from '../../format';
import { MiniTable } from '../../ui/analysisKit';
import { Callout, Card, EmptyState, ErrorState, PageHeader, Skeleton } from '../../ui/basic';
import { SegmentedControl, Tabs } from '../../ui/form';
import { ChartCard, KpiCard, NotAvailable, QualityBadge, SignedAmount, StatGrid } from '../../ui/values';
import { useViewContext, type ViewContext } from '../../view/store';
import { BreakdownChartCard, MeasureSelector, type Measure } from '../explorer/Breakdown';
import type { BreakdownGroup } from '../explorer/types';
import { anT, type AnT } from './dict';
import { afterExitMs, fillShare, INSTRUMENT_DIMENSIONS, readTab, sampleOf, tabParams, TIME_DIMENSIONS, TABS, type Tab } from './model';
import { ExcludedNotice, type Exclusions } from './ExcludedNotice';
import { StatsTab } from './Stats';
import './analytics.css';

type Breakdowns = ({ dimension: string; groups: BreakdownGroup[] } & Exclusions)[];

function useBreakdowns(view: ViewContext, dims: string[]) {
  return useQuery({ queryKey: ['breakdowns', view, dims], queryFn: () => analysis.breakdowns<Breakdowns>(view, dims), enabled: isDesktop(), placeholderData: (p) => p });
}

function BreakdownTab({ view, dims, measure, setMeasure, sampleDim }: { view: ViewContext; dims: string[]; measure: Measure; setMeasure: (m: Measure) => void; sampleDim: string }) {
  const t = anT.use();
  const q = useBreakdowns(view, dims);
  if (q.isError) return <ErrorState error={q.error} onRetry={() => void q.refetch()} />;
  if (!q.data)
    return (
      <div className="k-an-2">
        {[0, 1, 2, 3].map((i) => (
          <Skeleton key={i} height={300} />
        ))}
      </div>
    );
  const n = sampleOf(q.data, sampleDim);
  const groups = (d: string) => q.data.find((x) => x.dimension === d)?.groups ?? [];
  const stale = q.isPlaceholderData;
  const basis = view.dayBasis === 'open_time' ? t('basis.open') : t('basis.close');
  const card = (d: string, extra: { subtitle?: string; info?: string; horizontal?: boolean; height?: number } = {}) => (
    <BreakdownChartCard key={d} dimension={d} groups={groups(d)} measure={measure} currency={view.currency} title={t(`dim.${d}`)} stale={stale} {...extra} />
  );
  return (
    <div className="k-an-tab" data-sample={n}>
      <MeasureSelector value={measure} onChange={setMeasure} extra={<span className="secondary">{t('sample', { n: formatWhole(n) })}</span>} />
      <ExcludedNotice x={q.data[0]} currency={view.currency} />
      {n === 0 ? (
        <EmptyState title={t('empty')} hint={t('emptyHint')} />
      ) : sampleDim === 'year' ? (
        <>
          <div className="k-an-2">
            {card('hour_of_day', { subtitle: t('sub.hour', { tz: view.timezone }), info: t('info.hour') })}
            {card('weekday', { subtitle: t('sub.weekday', { tz: view.timezone }) })}
            {card('session', { subtitle: t('sub.session'), info: t('info.session') })}
            {card('duration_bucket', { subtitle: t('sub.duration') })}
          </div>
          {card('iso_week', { subtitle: t('sub.period', { basis, tz: view.timezone }) })}
          <div className="k-an-3">
            {card('month', { subtitle: t('sub.period', { basis, tz: view.timezone }) })}
            {card('quarter', { subtitle: t('sub.period', { basis, tz: view.timezone }) })}
            {card('year', { subtitle: t('sub.period', { basis, tz: view.timezone }) })}
          </div>
        </>
      ) : (
        <>
          <div className="k-an-main">
            {card('symbol', { horizontal: true })}
            <div className="k-an-side">
              {card('direction', { height: 200 })}
              <Callout kind="info" title={t('tf.title')}>
                {t('tf.body')}
              </Callout>
            </div>
          </div>
          <div className="k-an-2">
            {card('asset_class', { height: 220 })}
            {card('market', { height: 220 })}
          </div>
        </>
      )}
    </div>
  );
}

interface CostRow {
  key: string;
  label: string;
  trades: number;
  gross: string;
  commission: string;
  funding: string;
  swap: string;
  otherFees: string;
  fees: string;
  net: string;
  costDragPct: string | null;
  feesBps: string | null;
  volumeCoveragePct: string | null;
}
interface CostReport {
  currency: string;
  quality: string;
  notesIt: string[];
  total: CostRow;
  byAccount: CostRow[];
  bySymbol: CostRow[];
  byMarket: CostRow[];
  makerTaker: { makerFills: number; takerFills: number; unknownFills: number; unconvertedFills: number; makerFees: string; takerFees: string; unknownFees: string };
  otherCharges: { kind: string; count: number; unconverted: number; amount: string }[];
}

const pct1 = (v: string | null) => (v === null ? null : `${formatDecimal(v, { decimals: 1 })} %`);

function CostComposition({ r, t }: { r: CostReport; t: AnT }) {
  const th = useChartTheme();
  const [by, setBy] = useState<'account' | 'symbol' | 'market'>('account');
  const rows = by === 'account' ? r.byAccount : by === 'symbol' ? r.bySymbol : r.byMarket;
  const top = rows.slice(0, 15);
  const option = useMemo(() => {
    const series = (['commission', 'funding', 'swap', 'otherFees'] as const).map((k, i) => ({
      type: 'bar',
      stack: 'costs',
      name: t(k === 'otherFees' ? 'costs.other' : `costs.${k}`),
      barMaxWidth: 24,
      itemStyle: { color: th.series[i], borderColor: th.surface, borderWidth: 1 },
      data: top.map((x) => Number(x[k])),
    }));
    return {
      ...baseOption(th),
      grid: { left: 8, right: 16, top: 30, bottom: 8, containLabel: true },
      legend: { top: 0, textStyle: { color: th.text2 } },
      yAxis: { type: 'category', inverse: true, data: top.map((x) => x.label), ...axisStyle(th) },
      xAxis: { type: 'value', ...axisStyle(th), axisLine: { show: false } },
      tooltip: { trigger: 'axis', axisPointer: { type: 'shadow' }, valueFormatter: (v: number) => formatMoney(String(v), r.currency) },
      series,
    };
  }, [top, th, t, r.currency]);
  const table = (
    <MiniTable
      label={t('costs.breakdown')}
      columns={[
        { label: t('col.group') },
        { label: t('col.trades'), right: true },
        { label: t('costs.commission'), right: true },
        { label: t('costs.funding'), right: true },
        { label: t('costs.swap'), right: true },
        { label: t('costs.other'), right: true },
        { label: t('costs.total'), right: true },
        { label: t('col.gross'), right: true },
        { label: t('costs.drag'), right: true },
        { label: t('costs.bps'), right: true },
      ]}
      rows={rows.map((x) => [
        x.label,
        formatWhole(x.trades),
        formatMoney(x.commission, r.currency),
        formatMoney(x.funding, r.currency),
        formatMoney(x.swap, r.currency),
        formatMoney(x.otherFees, r.currency),
        formatMoney(x.fees, r.currency),
        <SignedAmount key="g" value={x.gross} currency={r.currency} />,
        pct1(x.costDragPct) ?? <NotAvailable short />,
        x.feesBps === null ? <NotAvailable short /> : `${formatDecimal(x.feesBps, { decimals: 1 })} bp`,
      ])}
    />
  );
  return (
    <ChartCard
      title={t('costs.breakdown')}
      info={t('costs.drag.tip')}
      actions={
        <SegmentedControl
          label={t('costs.breakdown')}
          value={by}
          onChange={setBy}
          options={[
            { value: 'account', label: t('costs.byAccount') },
            { value: 'symbol', label: t('costs.bySymbol') },
            { value: 'market', label: t('costs.byMarket') },
          ]}
        />
      }
      table={table}
    >
      <EChart option={option} height={Math.max(180, 34 * top.length + 60)} ariaLabel={t('costs.breakdown')} />
    </ChartCard>
  );
}

function CostsTab({ view }: { view: ViewContext }) {
  const t = anT.use();
  const q = useQuery({ queryKey: ['cost_report', view], queryFn: () => analysis.costReport<CostReport>(view), enabled: isDesktop() });
  if (q.isError) return <ErrorState error={q.error} onRetry={() => void q.refetch()} />;
  const r = q.data;
  if (!r) return <Skeleton height={400} />;
  const tot = r.total;
  const mt = r.makerTaker;
  const fills = mt.makerFills + mt.takerFills + mt.unknownFills;
  const kinds = ['commission', 'funding', 'swap', 'fee', 'interest', 'rebate', 'tax'];
  return (
    <div className="k-an-tab" data-costs-trades={tot.trades}>
      {r.notesIt.length > 0 && (
        <Callout kind="warning" title={<QualityBadge quality={r.quality} always />}>
          <ul>
            {r.notesIt.map((n) => (
              <li key={n}>{n}</li>
            ))}
          </ul>
        </Callout>
      )}
      <StatGrid minWidth={160}>
        <KpiCard small label={t('costs.commission')} metricId="total_commission" value={formatMoney(tot.commission, r.currency)} />
        <KpiCard small label={t('costs.funding')} metricId="total_funding" value={formatMoney(tot.funding, r.currency)} />
        <KpiCard small label={t('costs.swap')} metricId="total_swap" value={formatMoney(tot.swap, r.currency)} />
        <KpiCard small label={t('costs.other')} metricId="total_other_fees" value={formatMoney(tot.otherFees, r.currency)} />
        <KpiCard small label={t('costs.total')} metricId="total_fees" value={formatMoney(tot.fees, r.currency)} meta={t('sample', { n: formatWhole(tot.trades) })} />
        <KpiCard
          small
          label={t('costs.drag')}
          tooltip={t('costs.drag.tip')}
          value={pct1(tot.costDragPct) ?? <NotAvailable short />}
          meta={tot.costDragPct === null ? t('costs.na.drag') : `${formatMoney(tot.fees, r.currency)} / ${formatMoney(tot.gross, r.currency, { signed: true })}`}
        />
        <KpiCard
          small
          label={t('costs.bps')}
          tooltip={t('costs.bps.tip')}
          value={tot.feesBps === null ? <NotAvailable short /> : `${formatDecimal(tot.feesBps, { decimals: 1 })} bp`}
          meta={tot.volumeCoveragePct === null ? undefined : t('costs.bps.coverage', { p: formatDecimal(tot.volumeCoveragePct, { decimals: 0 }) })}
        />
      </StatGrid>
      <CostComposition r={r} t={t} />
      <div className="k-an-2">
        <Card title={t('costs.makerTaker')} subtitle={t('costs.makerTaker.sub')}>
          <MiniTable
            label={t('costs.makerTaker')}
            columns={[{ label: t('costs.kind') }, { label: t('costs.fills'), right: true }, { label: t('costs.share'), right: true }, { label: t('costs.feesCol'), right: true }]}
            rows={[
              [t('costs.maker'), formatWhole(mt.makerFills), fillShare(mt.makerFills, fills), formatMoney(mt.makerFees, r.currency)],
              [t('costs.taker'), formatWhole(mt.takerFills), fillShare(mt.takerFills, fills), formatMoney(mt.takerFees, r.currency)],
              [t('costs.unknown'), formatWhole(mt.unknownFills), fillShare(mt.unknownFills, fills), formatMoney(mt.unknownFees, r.currency)],
            ]}
          />
          {mt.makerFills + mt.takerFills === 0 && <p className="secondary">{t('costs.mt.none')}</p>}
          {mt.unconvertedFills > 0 && <p className="secondary">{t('costs.unconverted', { n: formatWhole(mt.unconvertedFills) })}</p>}
        </Card>
        <Card title={t('costs.charges')} subtitle={t('costs.charges.sub')}>
          {r.otherCharges.length === 0 ? (
            <p className="secondary">{t('costs.charges.none')}</p>
          ) : (
            <MiniTable
              label={t('costs.charges')}
              columns={[{ label: t('costs.kind') }, { label: t('costs.count'), right: true }, { label: t('costs.amount'), right: true }]}
              rows={r.otherCharges.map((c) => [kinds.includes(c.kind) ? t(`kind.${c.kind}`) : c.kind, `${formatWhole(c.count)}${c.unconverted > 0 ? ` (${c.unconverted} n/c)` : ''}`, formatMoney(c.amount, r.currency)])}
            />
          )}
        </Card>
      </div>
      <div className="k-an-2">
        <Callout kind="info" title={t('costs.spread')}>
          {t('costs.spread.body')}
        </Callout>
        <Callout kind="info" title={t('costs.fx')}>
          {t('costs.fx.body')}
        </Callout>
      </div>
    </div>
  );
}

interface BeReview {
  beStopTrades: number;
  analysed: number;
  targetAfter: number;
  stopAfter: number;
  neither: number;
  ambiguous: number;
  notAnalysable: number;
  netR: string;
  missedR: string;
  avoidedR: string;
  quality: string;
  notesIt: string[];
  items: { key: string; closeTime: number | null; symbol: string; accountName: string; currency: string; whatIf: { after: string | null; reachedAt: number | null; plannedR: string | null; hypotheticalGross: string | null; notesIt: string[] } }[];
}

function BreakevenTab({ view }: { view: ViewContext }) {
  const t = anT.use();
  const q = useQuery({ queryKey: ['breakeven_review', view], queryFn: () => analysis.breakevenReview<BeReview>(view), enabled: isDesktop(), staleTime: 300_000 });
  if (q.isError) return <ErrorState error={q.error} onRetry={() => void q.refetch()} />;
  const r = q.data;
  if (!r)
    return (
      <div className="k-an-tab">
        <p className="secondary">{t('be.loading')}</p>
        <Skeleton height={300} />
      </div>
    );
  if (r.beStopTrades === 0) return <EmptyState title={t('be.empty')} hint={t('be.emptyHint')} />;
  const net = Number(r.netR);
  const r2 = (v: string) => formatDecimal(v, { decimals: 2 });
  return (
    <div className="k-an-tab">
      <Callout kind={net < 0 ? 'warning' : 'info'} title={<QualityBadge quality={r.quality} notes={r.notesIt} always />}>
        {net > 0 ? t('be.summaryPos', { r: r2(String(Math.abs(net))) }) : net < 0 ? t('be.summaryNeg', { r: r2(String(Math.abs(net))) }) : t('be.summaryZero')}
      </Callout>
      <StatGrid minWidth={160}>
        <KpiCard small label={t('be.net')} tooltip={t('be.netTip')} value={<span className={net > 0 ? 'pos' : net < 0 ? 'neg' : undefined}>{`${formatDecimal(r.netR, { decimals: 2, signed: true })} R`}</span>} />
        <KpiCard small label={t('be.count')} value={formatWhole(r.beStopTrades)} meta={t('be.countMeta', { a: r.analysed })} />
        <KpiCard small label={t('be.target')} value={formatWhole(r.targetAfter)} meta={t('be.targetMeta', { r: r2(r.missedR) })} />
        <KpiCard small label={t('be.stop')} value={formatWhole(r.stopAfter)} meta={t('be.stopMeta', { r: r2(r.avoidedR) })} />
        <KpiCard small label={t('be.neither')} value={formatWhole(r.neither)} meta={t('be.neitherMeta', { n: r.ambiguous, x: r.notAnalysable })} />
      </StatGrid>
      <Card title={t('be.table')}>
        <MiniTable
          label={t('be.table')}
          maxHeight={520}
          columns={[{ label: t('be.col.close') }, { label: t('be.col.symbol') }, { label: t('be.col.account') }, { label: t('be.col.after') }, { label: t('be.col.time'), right: true }, { label: t('be.col.r'), right: true }, { label: t('be.col.gross'), right: true }]}
          rows={r.items.map((i) => [
            <Link key="c" className="e-link" to={`/explorer/${encodeURIComponent(i.key)}?tab=overview`} title={t('be.open')}>
              {i.closeTime === null ? NONE : formatDateTime(i.closeTime, view.timezone)}
            </Link>,
            i.symbol,
            <span key="a" className="secondary">
              {i.accountName}
            </span>,
            <span key="w" className={i.whatIf.after === 'target' ? 'neg' : i.whatIf.after === 'stop' ? 'pos' : 'secondary'} title={i.whatIf.after === null ? i.whatIf.notesIt[0] : undefined}>
              {t(`be.after.${i.whatIf.after ?? 'na'}`)}
            </span>,
            formatDuration(afterExitMs(i.closeTime, i.whatIf.reachedAt)),
            i.whatIf.plannedR === null ? NONE : `${formatDecimal(i.whatIf.plannedR, { decimals: 2, signed: true })} R`,
            i.whatIf.hypotheticalGross === null || i.whatIf.hypotheticalGross === undefined ? (
              <span key="g" className="secondary">
                {NONE}
              </span>
            ) : (
              <SignedAmount key="g" value={i.whatIf.hypotheticalGross} currency={i.currency} />
            ),
          ])}
        />
      </Card>
    </div>
  );
}

export default function Page() {
  const t = anT.use();
  const view = useViewContext();
  const [params, setParams] = useSearchParams();
  const tab = readTab(params.get('tab'));
  const [measure, setMeasure] = useState<Measure>('net');
  const setTab = (v: Tab) => setParams((cur) => tabParams(new URLSearchParams(cur), v), { replace: true });
  return (
    <div className="e-page k-an" data-page="analytics" data-tab={tab}>
      <PageHeader title={t('title')} subtitle={t('subtitle')} />
      <Tabs value={tab} onChange={setTab} tabs={TABS.map((v) => ({ value: v, label: t(`tab.${v}`) }))} />
      <PageErrorBoundary key={tab} fallback={(e) => <Callout kind="critical">{errorMessage(e)}</Callout>}>
        {tab === 'time' && <BreakdownTab view={view} dims={TIME_DIMENSIONS} measure={measure} setMeasure={setMeasure} sampleDim="year" />}
        {tab === 'instruments' && <BreakdownTab view={view} dims={INSTRUMENT_DIMENSIONS} measure={measure} setMeasure={setMeasure} sampleDim="direction" />}
        {tab === 'costs' && <CostsTab view={view} />}
        {tab === 'stats' && <StatsTab view={view} />}
        {tab === 'breakeven' && <BreakevenTab view={view} />}
      </PageErrorBoundary>
    </div>
  );
}
