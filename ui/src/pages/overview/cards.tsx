import { useMemo, useState, type ReactNode } from 'react';
import { EChart } from '../../chart/EChart';
import { CURVE_POINTS, downsampleMinMax } from '../../chart/downsample';
import { axisStyle, baseOption, type ChartTheme } from '../../chart/theme';
import {
  decimalSign,
  decimalToNumber,
  formatDateTime,
  formatDay,
  formatDecimal,
  formatDuration,
  formatMoney,
  formatNumber,
  formatPercent,
  formatShare,
  formatWhole,
  getLocale,
  isEmptyDecimal,
  NONE,
  withOpacity,
} from '../../format';
import { numberFormat } from '../../format/locale';
import { useLangStore, type Lang } from '../../i18n/lang';
import { accountColor, accountKindLabel } from '../../labels';
import { MetricValue, metricQuality, type Metric } from '../../metricFormat';
import { colouredBarItem, signedBarItem, tooltipCard, zeroLine, categoryChart } from '../../kit';
import { MiniTable } from '../../ui/analysisKit';
import { Badge, Button, Card, EmptyState } from '../../ui/basic';
import { SegmentedControl } from '../../ui/form';
import { Tooltip } from '../../ui/overlay';
import { ChartCard, InfoTip, MetricInfoTip, NotAvailable, QualityBadge, SignedAmount, Amount, Stat } from '../../ui/values';
import { winRateExBe } from '../../winRate';
import type { Account } from '../../query/shared';
import { ovT, WEEKDAYS_SHORT } from './dict';
import { binPolarity, capitalFigureQuality, countedTrades, contributionWhole, dayKeyNoon, drawdownInPercent, heatScale, hourSpan, monthExtremes, monthLabel, shares, showFigureQuality } from './model';
import { useFirstFrame } from './ready';
import type { Dashboard, MetricKey } from './types';

export interface CardProps {
  d: Dashboard;
  theme: ChartTheme;
  stale: boolean;
  timezone: string;
  accounts: Account[] | undefined;
}

const num = (t: string | null | undefined) => decimalToNumber(t);

function useOv() {
  const lang = useLangStore((s) => s.lang);
  return { t: ovT.use(), lang };
}

function summaryNotes(d: Dashboard, t: ReturnType<typeof ovT.use>): string[] {
  const q = d.metrics.quality ?? 'complete';
  const notes = d.metrics.notesIt ?? [];
  if (notes.length > 0 || q === 'complete') return notes;
  return [t(q === 'estimated' ? 'quality.estimated' : q === 'partial' ? 'quality.partial' : 'quality.other')];
}

/** A figure of the results and trading cards, with its own mark only when it differs. */
function Figure({ d, k, label, signed, size = 'md', meta, metricId, tip }: { d: Dashboard; k: MetricKey; label: ReactNode; signed?: boolean; size?: 'sm' | 'md' | 'lg' | 'hero'; meta?: ReactNode; metricId?: string; tip?: ReactNode }) {
  const m = d.metrics[k];
  const mq = metricQuality(m);
  const show = showFigureQuality(mq.quality, d.metrics.quality, !!m && m.value !== null && m.value !== '');
  return (
    <Stat
      label={label}
      metricId={metricId}
      tip={tip}
      size={size}
      value={<MetricValue metric={m} currency={d.currency} polarity={signed} />}
      meta={meta}
      quality={show ? mq.quality : null}
      notes={mq.notes}
    />
  );
}

function CardTitle({ title, d, t }: { title: string; d: Dashboard; t: ReturnType<typeof ovT.use> }) {
  return (
    <>
      {title} <QualityBadge quality={d.metrics.quality} notes={summaryNotes(d, t)} />
    </>
  );
}

export function ResultsCard({ d }: CardProps) {
  const { t } = useOv();
  const count = (k: MetricKey) => d.metrics[k]?.value ?? '0';
  // The net figure counts only the closed trades with a result in the view's
  // currency: it says so, and how many it left out.
  const c = countedTrades(d.metrics);
  const closedNote =
    c && c.excluded > 0 ? (
      <span data-counted-trades={c.counted} data-excluded-trades={c.excluded}>
        {t('res.counted', { n: formatWhole(c.counted), x: formatWhole(c.excluded) })}
      </span>
    ) : (
      t('res.closed', { n: count('closedTrades') })
    );
  return (
    <Card title={<CardTitle title={t('card.results')} d={d} t={t} />}>
      <div className="k-ov-results">
        <Figure d={d} k="netPnl" label={t('res.net')} signed size="hero" metricId="net_pnl" meta={closedNote} />
        <div className="k-ov-cols">
          <Figure d={d} k="grossPnl" label={t('res.gross')} signed metricId="gross_pnl" />
          <Figure d={d} k="totalFees" label={t('res.fees')} metricId="total_fees" tip={t('res.feesTip')} />
          <Figure d={d} k="longPnl" label={t('res.long')} signed meta={t('res.trades', { n: count('longTrades') })} />
          <Figure d={d} k="shortPnl" label={t('res.short')} signed meta={t('res.trades', { n: count('shortTrades') })} />
          <Figure d={d} k="totalCommission" label={t('res.commission')} size="sm" />
          <Figure d={d} k="totalFunding" label={t('res.funding')} size="sm" />
          <Figure d={d} k="totalSwap" label={t('res.swap')} size="sm" />
          <Figure d={d} k="totalOtherFees" label={t('res.other')} size="sm" />
        </div>
      </div>
    </Card>
  );
}

const mv = (m: Metric | undefined) => (m && m.value !== null && m.value !== '' ? Number(m.value) : null);

export function TradingCard({ d }: CardProps) {
  const { t } = useOv();
  const m = d.metrics;
  const wins = mv(m.wins);
  const losses = mv(m.losses);
  const exBe = winRateExBe(wins ?? NaN, losses ?? NaN);
  const lt = mv(m.longTrades) ?? 0;
  const sh = mv(m.shortTrades) ?? 0;
  const lsSum = lt + sh;
  const longShort = lsSum === 0 ? NONE : `${formatWhole((lt / lsSum) * 100)} / ${formatWhole((sh / lsSum) * 100)}`;
  const dur = (x: Metric | undefined) => (mv(x) === null ? NONE : formatDuration(mv(x)));
  const ddPct = m.maxDrawdownPct?.value;
  const sharpeNote = (x: Metric | undefined) => (mv(x) === null ? (x?.noteIt ?? undefined) : t('tr.annual'));
  return (
    <Card title={<CardTitle title={t('card.trading')} d={d} t={t} />}>
      <div className="k-ov-groups">
        <div className="k-ov-group">
          <h3>{t('tr.activity')}</h3>
          <Figure d={d} k="totalTrades" label={t('tr.trades')} metricId="total_trades" meta={
              (m.excludedTrades ?? 0) > 0
                ? t('tr.tradesNoteExcl', { closed: m.closedTrades?.value ?? NONE, x: formatWhole(m.excludedTrades ?? 0), open: m.openTrades?.value ?? NONE })
                : t('tr.tradesNote', { closed: m.closedTrades?.value ?? NONE, open: m.openTrades?.value ?? NONE })
            }
          />
          <Stat
            label={t('tr.wlb')}
            metricId="wins"
            value={
              <>
                <span className="pos">{m.wins?.value ?? NONE}</span> / <span className="neg">{m.losses?.value ?? NONE}</span> / <span className="secondary">{m.breakevens?.value ?? NONE}</span>
              </>
            }
          />
          <Figure
            d={d}
            k="winRate"
            label={t('tr.winRate')}
            metricId="win_rate"
            meta={
              <>
                {t('tr.exBe')} {exBe === null ? NONE : formatPercent(exBe, { decimals: 1, alreadyPercent: true })} <MetricInfoTip id="win_rate_ex_be" />
              </>
            }
          />
          <Stat label={t('tr.longShort')} metricId="long_trades" value={longShort} meta={t('tr.longShortNote', { l: lt, s: sh })} />
          <Figure d={d} k="avgHoldingMs" label={t('tr.avgHold')} metricId="avg_holding_ms" meta={t('tr.avgHoldNote', { w: dur(m.avgHoldingWinMs), l: dur(m.avgHoldingLossMs) })} />
        </div>
        <div className="k-ov-group">
          <h3>{t('tr.perTrade')}</h3>
          <Figure d={d} k="avgWin" label={t('tr.avgWin')} signed metricId="avg_win" />
          <Figure d={d} k="avgLoss" label={t('tr.avgLoss')} signed metricId="avg_loss" />
          <Figure d={d} k="payoffRatio" label={t('tr.payoff')} metricId="payoff_ratio" />
          <Figure d={d} k="expectancy" label={t('tr.expectancy')} signed metricId="expectancy" />
          <Figure d={d} k="avgR" label={t('tr.avgR')} signed metricId="avg_r" meta={mv(m.avgR) !== null ? (m.avgR?.noteIt ?? undefined) : undefined} />
        </div>
        <div className="k-ov-group">
          <h3>{t('tr.efficiency')}</h3>
          <Figure d={d} k="profitFactor" label={t('tr.pf')} metricId="profit_factor" />
          <Figure d={d} k="recoveryFactor" label={t('tr.rf')} metricId="recovery_factor" />
          <Figure d={d} k="bestTrade" label={t('tr.best')} signed metricId="best_trade" />
          <Figure d={d} k="worstTrade" label={t('tr.worst')} signed metricId="worst_trade" />
          <Stat label={t('tr.streaks')} metricId="max_win_streak" value={`${m.maxWinStreak?.value ?? NONE} / ${m.maxLossStreak?.value ?? NONE}`} />
        </div>
        <div className="k-ov-group">
          <h3>{t('tr.risk')}</h3>
          <Figure
            d={d}
            k="maxDrawdown"
            label={t('tr.maxDd')}
            metricId="max_drawdown"
            meta={ddPct !== null && ddPct !== undefined && ddPct !== '' ? formatPercent(Number(ddPct), { decimals: 2, alreadyPercent: true }) : t('tr.maxDdNoPct')}
          />
          <Figure d={d} k="currentDrawdown" label={t('tr.curDd')} metricId="current_drawdown" />
          <Figure d={d} k="sharpe" label={t('tr.sharpe')} metricId="sharpe" meta={sharpeNote(m.sharpe)} />
          <Figure d={d} k="sortino" label={t('tr.sortino')} metricId="sortino" meta={sharpeNote(m.sortino)} />
        </div>
      </div>
    </Card>
  );
}

export function CapitalCard({ d, timezone, accounts }: CardProps) {
  const { t, lang } = useOv();
  const c = d.capital;
  const [open, setOpen] = useState(false);
  const lines = c.lines ?? [];
  const newest = lines.reduce<number | null>((m, l) => (l.asOf !== null && l.asOf !== undefined && (m === null || l.asOf > m) ? l.asOf : m), null);
  const hasPersonal = lines.some((l) => l.kind === 'personal');
  const hasProp = lines.some((l) => l.kind === 'prop_challenge' || l.kind === 'prop_funded');
  const notes = c.notesIt ?? [];
  const personal = lines.filter((l) => l.kind === 'personal');
  const prop = lines.filter((l) => l.kind === 'prop_challenge' || l.kind === 'prop_funded');
  // A figure's mark comes from the lines it is made of, not from the whole
  // capital block (one account without a balance would mark every tile).
  const balanceOf = (ls: typeof lines) => ls.map((l) => ({ quality: l.quality, note: l.note, view: l.balanceView ?? null }));
  const equityOf = (ls: typeof lines) => ls.map((l) => ({ quality: l.quality, note: l.note, view: l.equityView ?? l.balanceView ?? null }));
  const money = (v: string | null | undefined, parts: { quality?: string | null; note?: string | null; view?: string | null }[]) => {
    if (v === null || v === undefined || v === '') return <NotAvailable note={notes[0]} />;
    const q = capitalFigureQuality(v, parts);
    return (
      <>
        <Amount value={v} currency={c.currency} /> <QualityBadge quality={q.quality} notes={q.notes} />
      </>
    );
  };
  const colour = (id: string) => {
    const a = accounts?.find((x) => x.id === id);
    return a ? accountColor(a) : 'var(--series-other)';
  };
  return (
    <Card
      title={t('card.capital')}
      subtitle={newest !== null ? t('cap.updated', { when: formatDateTime(newest, timezone) }) : undefined}
      actions={
        lines.length > 0 ? (
          <Button size="sm" onClick={() => setOpen((o) => !o)} aria-expanded={open}>
            {t('cap.perAccount')}
          </Button>
        ) : undefined
      }
    >
      <div className="k-ov-capital">
        <div className="k-ov-panel">
          <h3>
            {t('cap.owned')} <MetricInfoTip id="owned_capital" extra={t('cap.ownedTip')} />
          </h3>
          {hasPersonal ? (
            <div className="k-ov-pair">
              <Stat label={t('cap.balance')} value={money(c.ownedBalance, balanceOf(personal))} />
              <Stat label={t('cap.equity')} value={money(c.ownedEquity, equityOf(personal))} />
            </div>
          ) : (
            <p className="secondary">{t('cap.noPersonal')}</p>
          )}
        </div>
        <div className="k-ov-panel">
          <h3>
            {t('cap.prop')} <MetricInfoTip id="prop_nominal_capital" extra={t('cap.propTip')} />
          </h3>
          {hasProp ? (
            <>
              <Badge>{t('cap.notional')}</Badge>
              <div className="k-ov-pair">
                <Stat label={t('cap.nominal')} value={money(c.propNominal, [])} />
                <Stat label={t('cap.equity')} value={money(c.propEquity, equityOf(prop))} />
              </div>
            </>
          ) : (
            <p className="secondary">{t('cap.noProp')}</p>
          )}
        </div>
        <div className="k-ov-panel k-ov-panel--flows">
          <h3>{t('cap.flows')}</h3>
          <div className="k-ov-flows">
            <Stat
              label={t('cap.unrealized')}
              tip={t('cap.unrealizedTip')}
              value={c.unrealizedPnl === null || c.unrealizedPnl === undefined || c.unrealizedPnl === '' ? t('cap.none') : <SignedAmount value={c.unrealizedPnl} currency={c.currency} />}
              meta={t('cap.unrealizedNote')}
            />
            <Stat label={t('cap.deposits')} value={<Amount value={c.deposits} currency={c.currency} />} />
            <Stat label={t('cap.withdrawals')} value={<Amount value={c.withdrawals} currency={c.currency} />} />
            {hasProp && <Stat label={t('cap.payouts')} value={<Amount value={c.payouts} currency={c.currency} />} />}
            {hasProp && <Stat label={t('cap.challengeFees')} value={<Amount value={c.challengeFees} currency={c.currency} />} />}
          </div>
        </div>
      </div>
      {open && lines.length > 0 && (
        <MiniTable
          label={t('cap.perAccount')}
          columns={[
            { label: t('cap.col.account') },
            { label: t('cap.col.kind') },
            { label: t('cap.balance'), right: true },
            { label: t('cap.equity'), right: true },
            { label: t('cap.unrealized'), right: true },
            { label: t('cap.col.in', { ccy: c.currency }), right: true },
            { label: t('cap.col.propCap'), right: true },
            { label: '', name: t('cap.col.actions') },
          ]}
          rows={lines.map((l) => [
            <span key="n" className="selectable">
              <span className="k-dot" style={{ background: colour(l.accountId) }} /> {l.name}
            </span>,
            accountKindLabel(l.kind, lang),
            <Amount key="b" value={l.balance} currency={l.currency} />,
            <Amount key="e" value={l.equity} currency={l.currency} />,
            <SignedAmount key="u" value={l.unrealizedPnl} currency={l.currency} />,
            l.balanceView === null || l.balanceView === undefined || l.balanceView === '' ? <NotAvailable key="v" short /> : <Amount key="v" value={l.equityView ?? l.balanceView} currency={c.currency} />,
            l.nominalCapital ? formatMoney(l.nominalCapital, l.currency) : NONE,
            <span key="q">
              <QualityBadge quality={l.quality} notes={l.note ? [l.note] : []} /> <span className="secondary">{formatDateTime(l.asOf, timezone)}</span>
            </span>,
          ])}
        />
      )}
    </Card>
  );
}

function EmptyChart() {
  const { t } = useOv();
  return <EmptyState title={t('chart.empty')} />;
}

function Chart({ id, option, height, label, renderer }: { id: string; option: Record<string, unknown>; height?: number; label: string; renderer?: 'canvas' | 'svg' }) {
  const done = useFirstFrame(id, true);
  return <EChart option={option} height={height} ariaLabel={label} onFirstFrame={done} renderer={renderer} />;
}

const newestFirst = <T,>(rows: T[]) => [...rows].reverse();

export function EquityCard({ d, theme, stale, timezone }: CardProps) {
  const { t, lang } = useOv();
  const pts = useMemo(() => downsampleMinMax(d.cumulative ?? [], CURVE_POINTS, (p) => num(p.value)), [d.cumulative]);
  const option = useMemo(() => {
    const ax = axisStyle(theme);
    return {
      ...baseOption(theme),
      tooltip: {
        ...(baseOption(theme).tooltip as object),
        formatter: (ps: { dataIndex: number }[]) => {
          const p = pts[ps[0]?.dataIndex ?? 0];
          if (!p) return '';
          return tooltipCard(theme, formatDateTime(p.time, timezone), [
            { label: t('col.cum'), value: formatMoney(p.value, d.currency, { signed: true }), tone: tone(p.value) },
            { label: t('col.trade'), value: formatMoney(p.delta, d.currency, { signed: true }), tone: tone(p.delta) },
          ]);
        },
      },
      xAxis: { type: 'time', ...ax, splitLine: { show: false } },
      yAxis: { type: 'value', ...ax, axisLabel: { ...(ax.axisLabel as object), formatter: compact } },
      series: [
        {
          type: 'line',
          showSymbol: false,
          data: pts.map((p) => [p.time, num(p.value)]),
          lineStyle: { width: 2, color: theme.series[0] },
          itemStyle: { color: theme.series[0] },
          areaStyle: { color: withOpacity(theme.series[0], 0.1), origin: 0 },
          markLine: zeroLine(theme),
        },
      ],
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pts, theme, d.currency, timezone, lang]);
  return (
    <ChartCard
      title={t('card.equity')}
      subtitle={d.currency}
      metricId="net_pnl"
      info={t('eq.info')}
      stale={stale}
      table={() => <MiniTable columns={[{ label: t('col.date') }, { label: t('col.trade'), right: true }, { label: t('col.cum'), right: true }]} rows={newestFirst(pts).map((p) => [formatDateTime(p.time, timezone), signedText(p.delta, d.currency), signedText(p.value, d.currency)])} />}
    >
      {pts.length === 0 ? <EmptyChart /> : <Chart id="equity" option={option} label={t('card.equity')} />}
    </ChartCard>
  );
}

function tone(v: string | null | undefined): 'pos' | 'neg' | undefined {
  const s = decimalSign(v);
  return s > 0 ? 'pos' : s < 0 ? 'neg' : undefined;
}

function signedText(v: string | null | undefined, ccy: string) {
  return <SignedAmount value={v} currency={ccy} />;
}

// Axis labels call this for every tick at every redraw: the formatter is kept per language.
const compact = (v: number) => formatNumber(v, { decimals: 0 }) === NONE ? NONE : numberFormat('ov-compact', { notation: 'compact', maximumFractionDigits: 1 }).format(v).replace(/-/g, '\u2212');

export function DrawdownCard({ d, theme, stale, timezone }: CardProps) {
  const { t, lang } = useOv();
  const pct = drawdownInPercent(d.drawdown ?? []);
  const pts = useMemo(() => downsampleMinMax(d.drawdown ?? [], CURVE_POINTS, (p) => -Math.abs(pct ? Number(p.drawdownPct) : num(p.drawdown))), [d.drawdown, pct]);
  const option = useMemo(() => {
    const ax = axisStyle(theme);
    return {
      ...baseOption(theme),
      tooltip: {
        ...(baseOption(theme).tooltip as object),
        formatter: (ps: { dataIndex: number }[]) => {
          const p = pts[ps[0]?.dataIndex ?? 0];
          if (!p) return '';
          const dd = decimalSign(p.drawdown) === 0 ? formatMoney(p.drawdown, d.currency) : formatMoney('-' + p.drawdown.replace(/^-/, ''), d.currency);
          const rows = [{ label: t('card.drawdown'), value: dd }];
          if (p.drawdownPct) rows.push({ label: t('dd.pct'), value: formatPercent(Number(p.drawdownPct), { decimals: 2, alreadyPercent: true }) });
          rows.push({ label: t('dd.peak'), value: formatMoney(p.peak, d.currency) });
          return tooltipCard(theme, formatDateTime(p.time, timezone), rows, pct ? undefined : t('dd.noPct'));
        },
      },
      xAxis: { type: 'time', ...ax, splitLine: { show: false } },
      yAxis: { type: 'value', max: 0, ...ax, axisLabel: { ...(ax.axisLabel as object), formatter: pct ? (v: number) => `${formatWhole(v)} %` : compact } },
      series: [
        {
          type: 'line',
          showSymbol: false,
          data: pts.map((p) => [p.time, -Math.abs(pct ? Number(p.drawdownPct) : num(p.drawdown))]),
          lineStyle: { width: 2, color: theme.neg },
          itemStyle: { color: theme.neg },
          areaStyle: { color: withOpacity(theme.neg, 0.12), origin: 0 },
        },
      ],
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pts, pct, theme, d.currency, timezone, lang]);
  return (
    <ChartCard
      title={t('card.drawdown')}
      subtitle={pct ? '%' : d.currency}
      metricId="max_drawdown"
      info={t('dd.info')}
      stale={stale}
      footer={!pct && pts.length > 0 ? t('dd.noPct') : undefined}
      table={() => (
        <MiniTable
          columns={[{ label: t('col.date') }, { label: t('cap.equity'), right: true }, { label: t('dd.peak'), right: true }, { label: t('card.drawdown'), right: true }, { label: t('dd.pct'), right: true }]}
          rows={newestFirst(pts).map((p) => [formatDateTime(p.time, timezone), formatMoney(p.equity, d.currency), formatMoney(p.peak, d.currency), formatMoney(p.drawdown, d.currency), p.drawdownPct ? formatPercent(Number(p.drawdownPct), { decimals: 2, alreadyPercent: true }) : NONE])}
        />
      )}
    >
      {pts.length === 0 ? <EmptyChart /> : <Chart id="drawdown" option={option} label={t('card.drawdown')} />}
    </ChartCard>
  );
}

function periodTooltip(theme: ChartTheme, title: string, r: Dashboard['daily'][number], ccy: string, t: ReturnType<typeof ovT.use>) {
  return tooltipCard(theme, title, [
    { label: t('col.net'), value: formatMoney(r.net, ccy, { signed: true }), tone: tone(r.net) },
    { label: t('col.gross'), value: formatMoney(r.gross, ccy, { signed: true }), tone: tone(r.gross) },
    { label: t('col.fees'), value: formatMoney(r.fees, ccy) },
    { label: t('col.trades'), value: `${r.trades} (${r.wins}/${r.losses})` },
  ]);
}

function periodTable(rows: Dashboard['daily'], label: (k: string) => string, ccy: string, t: ReturnType<typeof ovT.use>) {
  return (
    <MiniTable
      columns={[{ label: t('col.date') }, { label: t('col.net'), right: true }, { label: t('col.gross'), right: true }, { label: t('col.fees'), right: true }, { label: t('col.trades'), right: true }, { label: t('col.wins'), right: true }, { label: t('col.losses'), right: true }]}
      rows={newestFirst(rows).map((r) => [label(r.key), signedText(r.net, ccy), signedText(r.gross, ccy), formatMoney(r.fees, ccy), r.trades, r.wins, r.losses])}
    />
  );
}

// Past this many days a bar is a pixel or two wide and its rounded corners
// cannot be seen: the bars are drawn as one shape per sign (the chart
// library's large mode) instead of one shape each, which over a whole
// history of thousands of days cost more than the rest of the page.
const MANY_BARS = 1000;

/** The daily bars in large mode: one series per sign, laid over each other, same places and colours. */
function largeSignedBars(rows: Dashboard['daily'], theme: ChartTheme) {
  const bars = (keep: (v: number) => boolean, color: string) => ({
    type: 'bar',
    barMaxWidth: 16,
    barMinWidth: 1,
    barGap: '-100%',
    large: true,
    largeThreshold: MANY_BARS,
    itemStyle: { color },
    // Both series hold every day, so a tooltip's data index is the day's.
    data: rows.map((r) => {
      const v = num(r.net);
      return [dayKeyNoon(r.key), Number.isFinite(v) && keep(v) ? v : null];
    }),
  });
  return [{ ...bars((v) => v >= 0, theme.posBar), markLine: zeroLine(theme) }, bars((v) => v < 0, theme.negBar)];
}

export function DailyCard({ d, theme, stale }: CardProps) {
  const { t, lang } = useOv();
  const rows = d.daily ?? [];
  const option = useMemo(() => {
    const ax = axisStyle(theme);
    const locale = getLocale();
    const dm = new Intl.DateTimeFormat(locale, { timeZone: 'UTC', day: 'numeric', month: 'short' });
    return {
      ...baseOption(theme),
      tooltip: {
        ...(baseOption(theme).tooltip as object),
        formatter: (ps: { dataIndex: number }[]) => {
          const r = rows[ps[0]?.dataIndex ?? 0];
          return r ? periodTooltip(theme, formatDay(r.key), r, d.currency, t) : '';
        },
      },
      xAxis: { type: 'time', ...ax, splitLine: { show: false }, axisLabel: { ...(ax.axisLabel as object), formatter: (v: number) => dm.format(v) } },
      yAxis: { type: 'value', ...ax, axisLabel: { ...(ax.axisLabel as object), formatter: compact } },
      series: rows.length > MANY_BARS ? largeSignedBars(rows, theme) : [
        {
          type: 'bar',
          barMaxWidth: 16,
          barMinWidth: 1,
          data: rows.map((r) => ({ ...signedBarItem(num(r.net), theme), value: [dayKeyNoon(r.key), num(r.net)] })),
          markLine: zeroLine(theme),
        },
      ],
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows, theme, d.currency, lang]);
  return (
    <ChartCard title={t('card.daily')} subtitle={d.currency} info={t('daily.info')} stale={stale} table={() => periodTable(rows, (k) => formatDay(k), d.currency, t)}>
      {rows.length === 0 ? <EmptyChart /> : <Chart id="daily" option={option} label={t('card.daily')} />}
    </ChartCard>
  );
}

export function MonthlyCard({ d, theme, stale }: CardProps) {
  const { t, lang } = useOv();
  const rows = d.monthly ?? [];
  const option = useMemo(() => {
    const locale = getLocale();
    const nets = rows.map((r) => num(r.net));
    const ext = monthExtremes(nets);
    const label = (i: number) => {
      if (!ext || nets[i] === 0) return undefined;
      if (i !== ext.best && i !== ext.worst) return undefined;
      return { show: true, position: nets[i] > 0 ? 'top' : 'bottom', color: theme.text2, formatter: () => formatNumber(nets[i], { decimals: 0, signed: true }) };
    };
    const base = categoryChart({ theme, categories: rows.map((r) => monthLabel(r.key, locale)) });
    return {
      ...base,
      tooltip: {
        ...(baseOption(theme).tooltip as object),
        formatter: (ps: { dataIndex: number }[]) => {
          const r = rows[ps[0]?.dataIndex ?? 0];
          return r ? periodTooltip(theme, monthLabel(r.key, locale), r, d.currency, t) : '';
        },
      },
      yAxis: { ...(base.yAxis as object), boundaryGap: ['14%', '14%'] },
      series: [{ type: 'bar', barMaxWidth: 24, data: rows.map((r, i) => ({ ...signedBarItem(num(r.net), theme), label: label(i) })), markLine: zeroLine(theme) }],
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows, theme, d.currency, lang]);
  return (
    <ChartCard title={t('card.monthly')} subtitle={d.currency} stale={stale} table={() => periodTable(rows, (k) => monthLabel(k, getLocale()), d.currency, t)}>
      {rows.length === 0 ? <EmptyChart /> : <Chart id="monthly" option={option} label={t('card.monthly')} />}
    </ChartCard>
  );
}

export function AccountsCard({ d, theme, stale }: CardProps) {
  const { t, lang } = useOv();
  const rows = d.accounts ?? [];
  const pct1 = (v: string | null | undefined) => (v === null || v === undefined || v === '' ? NONE : formatPercent(Number(v), { decimals: 1, alreadyPercent: true }));
  // The core's share is already rounded to two places: rounding that again
  // can differ from the Portfolio's share of the same net, so the share is
  // taken once from the nets themselves.
  const whole = contributionWhole(rows);
  const contribution = (r: (typeof rows)[number]) => (isEmptyDecimal(r.contributionPct) ? NONE : formatShare(r.stats.net, whole));
  const option = useMemo(() => {
    const base = categoryChart({ theme, categories: rows.map((r) => r.name), horizontal: true });
    const colours = rows.map((r) => resolveColour(accountColor(r), theme));
    return {
      ...base,
      yAxis: { ...(base.yAxis as object), axisLabel: { ...((base.yAxis as { axisLabel: object }).axisLabel ?? {}), width: 150, overflow: 'truncate' } },
      tooltip: {
        ...(baseOption(theme).tooltip as object),
        formatter: (ps: { dataIndex: number }[]) => {
          const r = [...rows].reverse()[ps[0]?.dataIndex ?? 0];
          if (!r) return '';
          return tooltipCard(theme, r.name, [
            { label: t('col.net'), value: formatMoney(r.stats.net, d.currency, { signed: true }), tone: tone(r.stats.net) },
            { label: t('col.trades'), value: String(r.stats.trades) },
            { label: t('acc.winRate'), value: pct1(r.stats.winRate) },
            { label: t('acc.pf'), value: r.stats.profitFactor ? formatDecimal(r.stats.profitFactor) : NONE },
            { label: t('acc.contribution'), value: contribution(r) },
          ]);
        },
      },
      series: [
        {
          type: 'bar',
          barMaxWidth: 18,
          data: [...rows].reverse().map((r, i) => colouredBarItem(num(r.stats.net), colours[rows.length - 1 - i], true)),
          markLine: { ...zeroLine(theme), data: [{ xAxis: 0 }] },
        },
      ],
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows, theme, d.currency, lang]);
  return (
    <ChartCard title={t('card.accounts')} subtitle={d.currency} metricId="account_contribution" stale={stale}>
      {rows.length === 0 ? <EmptyChart /> : <Chart id="accounts" option={option} height={Math.max(120, 48 + 34 * rows.length)} label={t('card.accounts')} />}
      {rows.length > 0 && (
        <MiniTable
          columns={[{ label: t('cap.col.account') }, { label: t('col.trades'), right: true }, { label: t('acc.winRate'), right: true }, { label: t('acc.pf'), right: true }, { label: t('col.net'), right: true }, { label: t('acc.contribution'), right: true }]}
          rows={rows.map((r) => [
            <span key="n" className="selectable k-ov-accname" title={r.name}>
              {r.name}
            </span>,
            r.stats.trades,
            pct1(r.stats.winRate),
            r.stats.profitFactor ? formatDecimal(r.stats.profitFactor, { decimals: 2 }) : NONE,
            signedText(r.stats.net, d.currency),
            contribution(r),
          ])}
        />
      )}
    </ChartCard>
  );
}

function resolveColour(c: string, theme: ChartTheme): string {
  const m = /^var\(--series-(\d|other)\)$/.exec(c);
  if (!m) return c;
  return m[1] === 'other' ? theme.seriesOther : theme.series[Number(m[1]) - 1];
}

export function WinLossCard({ d }: CardProps) {
  const { t } = useOv();
  const w = d.winLoss ?? { wins: 0, losses: 0, breakevens: 0, winTotal: '0', lossTotal: '0', breakevenTotal: '0' };
  const [sw, sb, sl] = shares(w.wins, w.breakevens, w.losses);
  const all = w.wins + w.losses + w.breakevens;
  const seg = (n: number, label: string, colour: string) =>
    n > 0 ? (
      <Tooltip key={label} content={`${label}: ${n}`}>
        <span className="k-ov-seg" role="img" tabIndex={0} aria-label={`${label}: ${n}`} style={{ flexGrow: n, background: colour }} />
      </Tooltip>
    ) : null;
  return (
    <Card title={t('card.winloss')} subtitle={d.currency}>
      {all === 0 ? (
        <EmptyChart />
      ) : (
        <>
          <div className="k-ov-bar">
            {seg(w.wins, t('wl.wins'), 'var(--pos-bar)')}
            {seg(w.breakevens, t('wl.be'), 'var(--neutral-pnl)')}
            {seg(w.losses, t('wl.losses'), 'var(--neg-bar)')}
          </div>
          <MiniTable
            columns={[{ label: t('wl.outcome') }, { label: t('col.trades'), right: true }, { label: t('wl.share'), right: true }, { label: t('wl.total'), right: true }, { label: t('wl.avg'), right: true }]}
            rows={[
              [t('wl.wins'), w.wins, formatPercent(sw, { decimals: 1, alreadyPercent: true }), signedText(w.winTotal, d.currency), <MetricValue key="a" metric={d.metrics.avgWin} currency={d.currency} polarity />],
              [t('wl.be'), w.breakevens, formatPercent(sb, { decimals: 1, alreadyPercent: true }), signedText(w.breakevenTotal, d.currency), NONE],
              [t('wl.losses'), w.losses, formatPercent(sl, { decimals: 1, alreadyPercent: true }), signedText(w.lossTotal, d.currency), <MetricValue key="l" metric={d.metrics.avgLoss} currency={d.currency} polarity />],
            ]}
          />
        </>
      )}
    </Card>
  );
}

export function DistributionCard({ d, theme, stale }: CardProps) {
  const { t, lang } = useOv();
  const bins = d.distribution?.bins ?? [];
  const wide = num(d.distribution?.binWidth) >= 10;
  const option = useMemo(() => {
    const ax = axisStyle(theme);
    const colourOf = (lo: number, hi: number) => ({ neg: theme.negBar, pos: theme.posBar, neutral: theme.neutral })[binPolarity(lo, hi)];
    const data = bins.map((b) => [num(b.lo), num(b.hi), b.count]);
    const dec = wide ? 0 : 2;
    return {
      ...baseOption(theme),
      tooltip: {
        ...(baseOption(theme).tooltip as object),
        trigger: 'item',
        formatter: (p: { dataIndex: number }) => {
          const b = bins[p.dataIndex];
          if (!b) return '';
          return tooltipCard(theme, `${formatDecimal(b.lo, { decimals: dec })} … ${formatDecimal(b.hi, { decimals: dec })} ${d.currency}`, [{ label: t('col.trades'), value: formatWhole(b.count) }]);
        },
      },
      xAxis: { type: 'value', min: data.length ? data[0][0] : 0, max: data.length ? data[data.length - 1][1] : 1, ...ax, splitLine: { show: false }, axisLabel: { ...(ax.axisLabel as object), showMinLabel: false, showMaxLabel: false, formatter: compact } },
      yAxis: { type: 'value', minInterval: 1, ...ax },
      series: [
        {
          type: 'custom',
          data,
          // Each item is [low, high, count]: x spans the bin, the height is the count.
          encode: { x: [0, 1], y: 2 },
          renderItem: (_params: unknown, api: { value: (i: number) => number; coord: (p: number[]) => number[] }) => {
            const lo = api.value(0);
            const hi = api.value(1);
            const a = api.coord([lo, api.value(2)]);
            const z = api.coord([hi, 0]);
            const width = Math.max(1, z[0] - a[0] - 1);
            return {
              type: 'rect',
              shape: { x: a[0], y: a[1], width, height: z[1] - a[1], r: width > 6 ? [3, 3, 0, 0] : 0 },
              style: { fill: colourOf(lo, hi) },
            };
          },
          markLine: { ...zeroLine(theme), data: [{ xAxis: 0 }] },
        },
      ],
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [bins, wide, theme, d.currency, lang]);
  return (
    <ChartCard
      title={t('card.distribution')}
      subtitle={d.currency}
      info={t('dist.info')}
      stale={stale}
      table={() => <MiniTable columns={[{ label: t('dist.range') }, { label: t('col.trades'), right: true }]} rows={bins.map((b) => [`${formatMoney(b.lo, d.currency, { decimals: 2 })} … ${formatMoney(b.hi, d.currency, { decimals: 2 })}`, b.count])} />}
    >
      {bins.length === 0 ? <EmptyChart /> : <Chart id="distribution" option={option} label={t('card.distribution')} renderer="svg" />}
    </ChartCard>
  );
}

const DUR_EN: Record<string, string> = { lt_1m: '< 1 min', '1m_5m': '1–5 min', '5m_15m': '5–15 min', '15m_60m': '15–60 min', '1h_4h': '1–4 h', '4h_24h': '4–24 h', '1d_7d': '1–7 days', gt_7d: '> 7 days' };

export function bucketLabel(b: { key: string; label: string }, lang: Lang): string {
  return lang === 'en' && Object.prototype.hasOwnProperty.call(DUR_EN, b.key) ? DUR_EN[b.key] : b.label;
}

export function DurationCard({ d, theme, stale }: CardProps) {
  const { t, lang } = useOv();
  const rows = d.durations ?? [];
  const wr = (r: { wins: number; count: number }) => (r.count === 0 ? NONE : formatPercent((r.wins / r.count) * 100, { decimals: 1, alreadyPercent: true }));
  const option = useMemo(() => {
    const base = categoryChart({ theme, categories: rows.map((r) => bucketLabel(r, lang)) });
    return {
      ...base,
      tooltip: {
        ...(baseOption(theme).tooltip as object),
        formatter: (ps: { dataIndex: number }[]) => {
          const r = rows[ps[0]?.dataIndex ?? 0];
          if (!r) return '';
          return tooltipCard(theme, bucketLabel(r, lang), [
            { label: t('col.trades'), value: String(r.count) },
            { label: t('acc.winRate'), value: wr(r) },
            { label: t('col.net'), value: formatMoney(r.net, d.currency, { signed: true }), tone: tone(r.net) },
          ]);
        },
      },
      series: [{ type: 'bar', barMaxWidth: 24, data: rows.map((r) => colouredBarItem(r.count, theme.series[0])) }],
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows, theme, d.currency, lang]);
  const any = rows.some((r) => r.count > 0);
  return (
    <ChartCard
      title={t('card.duration')}
      metricId="avg_holding_ms"
      info={t('dur.info')}
      stale={stale}
      table={() => <MiniTable columns={[{ label: t('dur.col') }, { label: t('col.trades'), right: true }, { label: t('acc.winRate'), right: true }, { label: t('col.net'), right: true }]} rows={rows.map((r) => [bucketLabel(r, lang), r.count, wr(r), signedText(r.net, d.currency)])} />}
    >
      {!any ? <EmptyChart /> : <Chart id="duration" option={option} label={t('card.duration')} />}
    </ChartCard>
  );
}

export function HeatmapCard({ d, theme, stale, timezone }: CardProps) {
  const { t, lang } = useOv();
  const [mode, setMode] = useState<'count' | 'net'>('count');
  const cells = d.heatmap ?? [];
  const days = WEEKDAYS_SHORT[lang];
  const option = useMemo(() => {
    const ax = axisStyle(theme);
    const withTrades = cells.filter((c) => c.trades > 0);
    const scale = heatScale(cells.map((c) => ({ trades: c.trades, net: num(c.net) })), mode);
    const hours = Array.from({ length: 24 }, (_, h) => String(h).padStart(2, '0'));
    const faint = withOpacity(theme.text3, 0.06);
    const empty = cells.filter((c) => c.trades === 0).map((c) => ({ value: [c.hour, 7 - c.weekday, 0], itemStyle: { color: faint } }));
    const full = withTrades.map((c) => ({ value: [c.hour, 7 - c.weekday, mode === 'count' ? c.trades : num(c.net)] }));
    const legend = mode === 'count' ? [String(scale.max), '1'] : [formatNumber(scale.max, { decimals: 0, signed: true }), formatNumber(scale.min, { decimals: 0, signed: true })];
    return {
      ...baseOption(theme),
      grid: { left: 8, right: 12, top: 8, bottom: 44, containLabel: true },
      tooltip: {
        ...(baseOption(theme).tooltip as object),
        trigger: 'item',
        formatter: (p: { value: number[] }) => {
          const [h, y] = p.value;
          const c = cells.find((x) => x.hour === h && 7 - x.weekday === y);
          const dayName = days[6 - y];
          return tooltipCard(theme, `${dayName} · ${hourSpan(h)}`, [
            { label: t('col.trades'), value: String(c?.trades ?? 0) },
            { label: t('col.net'), value: c && c.trades > 0 ? formatMoney(c.net, d.currency, { signed: true }) : NONE, tone: c && c.trades > 0 ? tone(c.net) : undefined },
          ]);
        },
      },
      xAxis: { type: 'category', data: hours, ...ax, splitLine: { show: false } },
      yAxis: { type: 'category', data: [...days].reverse(), ...ax, splitLine: { show: false } },
      visualMap: [
        // Cells without trades: one faint colour, kept off the legend.
        { type: 'continuous', show: false, seriesIndex: 0, min: 0, max: 1, inRange: { color: [faint, faint] } },
        {
        type: 'continuous',
        min: scale.min,
        max: scale.max,
        orient: 'horizontal',
        left: 'center',
        bottom: 0,
        itemWidth: 10,
        itemHeight: 120,
        calculable: false,
        text: legend,
        textStyle: { color: theme.text3 },
        seriesIndex: 1,
        inRange: { color: mode === 'count' ? theme.seq.slice(1) : [theme.negBar, theme.surface3, theme.posBar] },
        },
      ],
      series: [
        { type: 'heatmap', data: empty, silent: false, itemStyle: { borderColor: theme.surface, borderWidth: 2 } },
        { type: 'heatmap', data: full, itemStyle: { borderColor: theme.surface, borderWidth: 2 } },
      ],
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cells, mode, theme, d.currency, lang]);
  const any = cells.some((c) => c.trades > 0);
  return (
    <ChartCard
      title={t('card.heatmap')}
      subtitle={timezone}
      info={t('hm.info')}
      stale={stale}
      actions={<SegmentedControl value={mode} onChange={setMode} options={[{ value: 'count', label: t('hm.count') }, { value: 'net', label: t('hm.net') }]} />}
      table={() => (
        <MiniTable
          columns={[{ label: t('hm.day') }, { label: t('hm.hour') }, { label: t('col.trades'), right: true }, { label: t('col.net'), right: true }]}
          rows={cells.filter((c) => c.trades > 0).map((c) => [days[c.weekday - 1] ?? String(c.weekday), `${String(c.hour).padStart(2, '0')}:00`, c.trades, signedText(c.net, d.currency)])}
        />
      )}
    >
      {!any ? <EmptyChart /> : <Chart id="heatmap" option={option} height={250} label={t('card.heatmap')} />}
    </ChartCard>
  );
}

export { InfoTip };
