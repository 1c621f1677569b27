// One calendar day: its figures, costs, breakdowns, intraday curve and trades
// ("Giornata"), and its journal ("Diario"), inline in day mode or in the drawer.
import { useCallback, useMemo, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import clsx from 'clsx';
import { ArrowDownRight, ArrowUpRight } from 'lucide-react';
import { core, isDesktop } from '../../commands';
import { EChart } from '../../chart/EChart';
import { axisStyle, baseOption, useChartTheme } from '../../chart/theme';
import { escapeHtml, formatCompact, formatDateTime, formatDuration, formatMoney, formatPercent, formatTime, formatWhole, NONE } from '../../format';
import { useLangStore } from '../../i18n/lang';
import { accountColor } from '../../labels';
import { MetricValue, type Metric } from '../../metricFormat';
import { useAccounts } from '../../query/shared';
import { MiniTable } from '../../ui/analysisKit';
import { ErrorState, Spinner } from '../../ui/basic';
import { Tabs } from '../../ui/form';
import { Amount, InfoTip, NotAvailable, QualityBadge, SignedAmount, Stat, StatGrid } from '../../ui/values';
import type { ViewContext } from '../../view/store';
import '../explorer/explorer.css';
import './day.css';
import { DayJournal, type DayNote, type Guard } from './DayJournal';
import { dayT, type DayT } from './dayDict';
import { defaultDayTab, realisedOnDay, type Converted, type DayTab } from './dayModel';
import { countsText, winRateExBe } from './model';

export type { Guard } from './DayJournal';

interface Slice {
  key: string;
  label: string;
  trades: number;
  wins: number;
  losses: number;
  fees: string | null;
  net: string;
}
interface DayTrade {
  id: number;
  key: string;
  symbol: string;
  direction: string;
  accountId: string;
  accountName?: string | null;
  openTime: number | null;
  closeTime: number | null;
  netPnl: string | null;
  pnlCurrency: string | null;
  quality: string;
  qualityNotes?: string[] | null;
}
export interface CalendarDay {
  date: string;
  currency: string;
  timezone: string;
  dayBasis: string;
  cell: { net: string; gross: string; fees: string; returnPct: string | null; trades: number; wins: number; losses: number; breakevens: number; winRate: string | null; quality: string; excludedTrades?: number };
  detail: {
    intraday: { time: number; value: string; delta: string }[];
    commission: string | null;
    funding: string | null;
    swap: string | null;
    otherFees: string | null;
    fees: string | null;
    long: Slice;
    short: Slice;
    byAccount: Slice[];
    bySymbol: Slice[];
  };
  metrics: Record<string, Metric | undefined>;
  trades: DayTrade[];
  converted: Converted[];
  note: DayNote | null;
}

function Dot({ colour }: { colour: string }) {
  return <span className="k-day-dot" style={{ background: colour }} aria-hidden="true" />;
}

/** A slice's costs read "—" when the day's own costs are not all known: a sum of the known part would read as the whole. */
function SliceTable({ rows, first, ccy, t, label, dots, costsUnknown }: { rows: { label: ReactNode; s: Slice }[]; first: string; ccy: string; t: DayT; label: string; dots?: boolean; costsUnknown: boolean }) {
  return (
    <MiniTable
      label={label}
      columns={[{ label: first }, { label: t('col.trades'), right: true }, { label: t('col.wl'), right: true }, { label: t('col.fees'), right: true }, { label: t('col.net'), right: true }]}
      rows={rows.map(({ label: l, s }) => [<span key="l" className={clsx(dots && 'k-day-named')}>{l}</span>, formatWhole(s.trades), `${formatWhole(s.wins)} / ${formatWhole(s.losses)}`, costsUnknown || s.fees === null ? <NotAvailable key="f" short /> : <Amount key="f" value={s.fees} currency={ccy} />, s.trades === 0 ? NONE : <SignedAmount key="n" value={s.net} currency={ccy} />])}
    />
  );
}

function IntradayChart({ d, t }: { d: CalendarDay; t: DayT }) {
  const theme = useChartTheme();
  const pts = d.detail.intraday;
  const option = useMemo(() => {
    const colour = theme.series[0];
    const data: [number, number][] = [[pts[0].time - 1, 0], ...pts.map((p): [number, number] => [p.time, Number(p.value)])];
    const money = (v: string) => {
      const n = Number(v);
      const cls = n > 0 ? theme.pos : n < 0 ? theme.neg : theme.text2;
      return `<span style="color:${cls}">${escapeHtml(formatMoney(v, d.currency, { signed: true }))}</span>`;
    };
    return {
      ...baseOption(theme),
      grid: { left: 8, right: 16, top: 14, bottom: 6, containLabel: true },
      xAxis: { type: 'time', ...axisStyle(theme), splitLine: { show: false }, axisLabel: { color: theme.text3, formatter: (v: number) => formatTime(v, d.timezone) } },
      yAxis: { type: 'value', ...axisStyle(theme), axisLine: { show: false }, axisLabel: { color: theme.text3, formatter: (v: number) => formatCompact(v) } },
      tooltip: {
        trigger: 'axis',
        formatter: (ps: { dataIndex: number }[]) => {
          const i = Math.max(0, (ps[0]?.dataIndex ?? 1) - 1);
          const p = pts[i];
          if (!p) return '';
          const key = `<span style="display:inline-block;width:8px;height:8px;border-radius:50%;background:${colour};margin-right:4px"></span>`;
          return [escapeHtml(formatDateTime(p.time, d.timezone, true)), `${key}${escapeHtml(t('d.cumulative'))}: ${money(p.value)}`, `${escapeHtml(t('d.event'))}: ${money(p.delta)}`].join('<br/>');
        },
      },
      series: [
        {
          type: 'line',
          step: 'end',
          data,
          showSymbol: pts.length <= 40,
          symbolSize: 6,
          lineStyle: { width: 2, color: colour },
          itemStyle: { color: colour, borderColor: theme.surface, borderWidth: 2 },
          areaStyle: { color: colour, opacity: 0.1, origin: 0 },
          emphasis: { disabled: true },
          markLine: { silent: true, symbol: 'none', label: { show: false }, lineStyle: { color: theme.axis, type: 'solid' }, data: [{ yAxis: 0 }] },
        },
      ],
    };
  }, [pts, theme, d.currency, d.timezone, t]);
  return <EChart option={option} height={210} ariaLabel={t('d.intraday')} />;
}

function TradeList({ d, t, onOpenTrade }: { d: CalendarDay; t: DayT; onOpenTrade: (key: string) => void }) {
  const accounts = useAccounts();
  const byId = useMemo(() => new Map((accounts.data ?? []).map((a) => [a.id, a])), [accounts.data]);
  const conv = useMemo(() => new Map(d.converted.map((c) => [c.tradeId, c])), [d.converted]);
  const openBasis = d.dayBasis === 'open_time';
  const realised = d.dayBasis === 'realization';
  if (d.trades.length === 0) return <p className="secondary">{t('d.noTrades')}</p>;
  const key = (e: KeyboardEvent, k: string) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onOpenTrade(k);
    }
  };
  return (
    <div className="e-minitable k-day-trades">
      <table aria-label={t('d.list')}>
        <thead>
          <tr>
            <th scope="col">{openBasis ? t('t.timeOpen') : t('t.time')}</th>
            <th scope="col">{t('t.symbol')}</th>
            <th scope="col">{t('t.direction')}</th>
            <th scope="col">{t('t.account')}</th>
            <th scope="col" className="e-right">
              {t('t.duration')}
            </th>
            <th scope="col" className="e-right">
              {t('t.net')}
            </th>
            <th scope="col" className="e-right">
              {t('t.netView', { ccy: d.currency })}
            </th>
            {realised && (
              <th scope="col" className="e-right" title={t('t.dayNetTip')}>
                {t('t.dayNet', { ccy: d.currency })}
              </th>
            )}
            <th scope="col">{t('t.quality')}</th>
          </tr>
        </thead>
        <tbody>
          {d.trades.map((tr) => {
            const at = openBasis ? tr.openTime : tr.closeTime;
            const c = conv.get(tr.id);
            const acc = byId.get(tr.accountId);
            const onDay = realised ? realisedOnDay(c, d.date, d.timezone) : null;
            return (
              <tr key={tr.key} tabIndex={0} title={t('t.openTrade')} data-trade-key={tr.key} className="k-day-trade" onClick={() => onOpenTrade(tr.key)} onKeyDown={(e) => key(e, tr.key)}>
                <td className="num" title={at === null ? undefined : formatDateTime(at, d.timezone, true)}>
                  {at === null ? NONE : formatTime(at, d.timezone)}
                </td>
                <td>{tr.symbol}</td>
                <td>
                  {tr.direction === 'short' ? <ArrowDownRight size={14} aria-hidden="true" /> : <ArrowUpRight size={14} aria-hidden="true" />} {tr.direction === 'short' ? t('d.short') : t('d.long')}
                </td>
                <td className="k-day-named">
                  <Dot colour={accountColor(acc)} />
                  {acc?.name ?? tr.accountName ?? NONE}
                </td>
                <td className="e-right num">{tr.openTime !== null && tr.closeTime !== null ? formatDuration(tr.closeTime - tr.openTime) : <NotAvailable short />}</td>
                <td className="e-right num">
                  <SignedAmount value={tr.netPnl} currency={tr.pnlCurrency} />
                </td>
                <td className="e-right num">{c && c.net !== null ? <SignedAmount value={c.net} currency={d.currency} /> : <NotAvailable short />}</td>
                {realised && <td className="e-right num">{onDay === null ? <NotAvailable short /> : <SignedAmount value={onDay} currency={d.currency} />}</td>}
                <td>
                  {/* A trade without a rate has no result in the view's currency, whatever its own quality. */}
                  {!c || c.net === null ? (
                    <span data-unconverted>
                      <QualityBadge quality="unavailable" notes={[t('t.noRate', { ccy: d.currency }), ...(tr.qualityNotes ?? [])]} />
                    </span>
                  ) : tr.quality === 'complete' ? (
                    <span className="secondary">✓</span>
                  ) : (
                    <QualityBadge quality={tr.quality} notes={tr.qualityNotes ?? []} />
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function DayFigures({ d, t, stale, onOpenTrade }: { d: CalendarDay; t: DayT; stale: boolean; onOpenTrade: (key: string) => void }) {
  const lang = useLangStore((s) => s.lang);
  const accounts = useAccounts();
  const byId = useMemo(() => new Map((accounts.data ?? []).map((a) => [a.id, a])), [accounts.data]);
  const c = d.cell;
  const det = d.detail;
  // A day whose trades all lack a rate still lists them.
  const left = c.excludedTrades ?? 0;
  const empty = c.trades === 0 && left === 0 && det.intraday.length === 0;
  const exBe = winRateExBe(c.wins, c.losses);
  const m = d.metrics ?? {};
  const costNa = [det.commission, det.funding, det.swap, det.otherFees, det.fees].some((x) => x === null || x === undefined);
  const cost = (label: string, v: string | null) => (
    <li key={label}>
      <span>{label}</span>
      {v === null ? <NotAvailable short /> : <Amount value={v} currency={d.currency} />}
    </li>
  );
  const stat = (label: string, id: string, key: string, polarity: boolean) => <Stat key={key} label={label} metricId={id} value={<MetricValue metric={m[key]} currency={d.currency} polarity={polarity} />} />;
  return (
    <div className={clsx('k-day-figures', stale && 'is-stale')} data-day-figures={d.date}>
      <section className="k-day-hero" aria-label={t('d.net')}>
        <span className="k-day-jlabel">{t('d.net')}</span>
        {empty ? (
          <p className="secondary">{t('d.empty')}</p>
        ) : (
          <>
            <div className="k-day-big">
              <SignedAmount value={c.net} currency={d.currency} />
            </div>
            <StatGrid minWidth={130}>
              <Stat label={t('d.return')} value={c.returnPct === null ? <NotAvailable short /> : <span className={Number(c.returnPct) > 0 ? 'pos' : Number(c.returnPct) < 0 ? 'neg' : undefined}>{formatPercent(Number(c.returnPct), { decimals: 2, alreadyPercent: true, signed: true })}</span>} />
              <Stat label={t('d.trades')} value={formatWhole(c.trades)} meta={countsText(c.wins, c.losses, c.breakevens, lang)} />
              {left > 0 && <Stat label={t('d.excluded')} value={<span data-day-excluded={left}>{formatWhole(left)}</span>} meta={t('d.excludedMeta')} quality="unavailable" />}
              <Stat label={t('d.winRate')} metricId="win_rate" value={c.winRate === null ? <NotAvailable short /> : formatPercent(Number(c.winRate), { decimals: 1, alreadyPercent: true })} meta={`${t('wr.exBe')} ${exBe === null ? NONE : formatPercent(exBe, { decimals: 1, alreadyPercent: true })}`} />
              <Stat label={t('d.gross')} value={<SignedAmount value={c.gross} currency={d.currency} />} />
              <Stat label={t('d.fees')} value={costNa ? <NotAvailable short /> : <Amount value={c.fees} currency={d.currency} />} />
            </StatGrid>
          </>
        )}
      </section>
      {!empty && (
        <>
          <div className="k-cal-2">
            <section>
              <h3 className="k-cal-h3">
                {t('d.intraday')} <InfoTip content={t('d.intradayInfo', { tz: d.timezone })} />
              </h3>
              {det.intraday.length > 0 ? <IntradayChart d={d} t={t} /> : <p className="secondary">{t('d.empty')}</p>}
            </section>
            <section>
              <h3 className="k-cal-h3">{t('d.costs')}</h3>
              <ul className="k-day-costs">
                {cost(t('d.commission'), det.commission)}
                {cost(t('d.funding'), det.funding)}
                {cost(t('d.swap'), det.swap)}
                {cost(t('d.other'), det.otherFees)}
                <li className="k-day-total">
                  <span>{t('d.totalFees')}</span>
                  {costNa ? <NotAvailable short /> : <Amount value={det.fees} currency={d.currency} />}
                </li>
              </ul>
              {costNa && <p className="secondary k-day-hint">{t('d.costNa')}</p>}
              <h4 className="k-day-sub">{t('d.longShort')}</h4>
              <SliceTable
                label={t('d.longShort')}
                first={t('d.side')}
                ccy={d.currency}
                t={t}
                costsUnknown={costNa}
                rows={[
                  { label: t('d.long'), s: det.long },
                  { label: t('d.short'), s: det.short },
                ]}
              />
            </section>
          </div>
          <div className="k-cal-2">
            <section>
              <h3 className="k-cal-h3">{t('d.byAccount')}</h3>
              <SliceTable
                label={t('d.byAccount')}
                first={t('t.account')}
                ccy={d.currency}
                t={t}
                costsUnknown={costNa}
                dots
                rows={det.byAccount.map((s) => ({
                  label: (
                    <>
                      <Dot colour={accountColor(byId.get(s.key))} />
                      {s.label}
                    </>
                  ),
                  s,
                }))}
              />
            </section>
            <section>
              <h3 className="k-cal-h3">{t('d.bySymbol')}</h3>
              <SliceTable label={t('d.bySymbol')} first={t('t.symbol')} ccy={d.currency} t={t} costsUnknown={costNa} rows={det.bySymbol.map((s) => ({ label: s.label, s }))} />
            </section>
          </div>
          <section>
            <h3 className="k-cal-h3">
              {t('d.stats')} <InfoTip content={t('d.statsNote', { ccy: d.currency })} />
            </h3>
            <StatGrid minWidth={150}>
              {stat(t('st.avgWin'), 'avg_win', 'avgWin', true)}
              {stat(t('st.avgLoss'), 'avg_loss', 'avgLoss', true)}
              {stat(t('st.profitFactor'), 'profit_factor', 'profitFactor', false)}
              {stat(t('st.payoff'), 'payoff_ratio', 'payoffRatio', false)}
              {stat(t('st.expectancy'), 'expectancy', 'expectancy', true)}
              {stat(t('st.best'), 'best_trade', 'bestTrade', true)}
              {stat(t('st.worst'), 'worst_trade', 'worstTrade', true)}
              {stat(t('st.holding'), 'avg_holding_ms', 'avgHoldingMs', false)}
            </StatGrid>
          </section>
        </>
      )}
      <section data-day-trades={d.trades.length}>
        <h3 className="k-cal-h3">
          {t('d.list')} · {formatWhole(d.trades.length)}
        </h3>
        <TradeList d={d} t={t} onOpenTrade={onOpenTrade} />
      </section>
    </div>
  );
}

export interface DayPanelProps {
  view: ViewContext;
  day: string;
  today: string;
  inline: boolean;
  /** The address's tab, when it names one. */
  tab: string | null;
  setTab: (t: DayTab) => void;
  onGuard: (g: Guard) => void;
  onOpenTrade: (key: string) => void;
}

export function DayPanel({ view, day, today, inline, tab, setTab, onGuard, onOpenTrade }: DayPanelProps) {
  const t = dayT.use();
  const v = useMemo(() => ({ ...view, filter: { ...view.filter, from: null, to: null } }), [view]);
  const q = useQuery({ queryKey: ['calendar_day', v, day], queryFn: () => core.calendarDay<CalendarDay>(v, day), enabled: isDesktop(), placeholderData: (prev) => prev });
  const [dirty, setDirty] = useState(false);
  const onDirty = useCallback((x: boolean) => setDirty(x), []);
  const d = q.data && q.data.date === day ? q.data : undefined;
  const shown = d ?? q.data;
  if (!shown) {
    return <div className="k-cal-panel">{q.isError ? <ErrorState error={q.error} onRetry={() => void q.refetch()} /> : <Spinner />}</div>;
  }
  // Until this day's answer is in, an unset tab shows the figures being replaced.
  const active = d ? defaultDayTab(tab, d.cell.trades, d.trades.length) : tab === 'journal' ? 'journal' : 'day';
  return (
    <div className="k-cal-panel" data-day-panel={day} data-day-tab={d ? active : undefined}>
      {!inline && d && (
        <div className="k-day-drawerhead">
          <QualityBadge quality={d.cell.quality} />
          <span className="secondary">
            {t('basis.label')}: {t(`basis.${d.dayBasis}` as 'basis.close_time')} · {d.timezone} · {d.currency}
          </span>
        </div>
      )}
      <Tabs
        value={active}
        onChange={setTab}
        tabs={[
          { value: 'day', label: t('tab.day') },
          {
            value: 'journal',
            label: (
              <>
                {t('tab.journal')}
                {dirty ? <span className="x-tabdot x-tabdot--warn" role="img" aria-label={t('tab.unsaved')} title={t('tab.unsaved')} /> : d?.note ? <span className="x-tabdot" role="img" aria-label={t('tab.hasNote')} title={t('tab.hasNote')} /> : null}
              </>
            ),
          },
        ]}
      />
      {active === 'day' && <DayFigures d={shown} t={t} stale={!d || q.isPlaceholderData} onOpenTrade={onOpenTrade} />}
      {d && (
        <div hidden={active !== 'journal'}>
          <DayJournal key={day} day={day} note={d.note} cell={d.cell} currency={d.currency} today={today} inline={inline} onGuard={onGuard} onDirty={onDirty} />
        </div>
      )}
    </div>
  );
}
