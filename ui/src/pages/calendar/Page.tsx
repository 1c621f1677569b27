// Trading calendar: the view's realised P&L day by day for a period the page
// chooses itself; all of its place lives in the address.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useSearchParams } from 'react-router';
import clsx from 'clsx';
import { ChevronLeft, ChevronRight, NotebookPen } from 'lucide-react';
import { core, isDesktop } from '../../commands';
import { decimalSign, formatCompact, formatDay, formatMoney, formatPercent, formatWhole, NONE } from '../../format';
import { dateFormat } from '../../format/locale';
import { useLangStore } from '../../i18n/lang';
import { MiniTable } from '../../ui/analysisKit';
import { Button, Callout, Card, ErrorState, PageHeader, Skeleton } from '../../ui/basic';
import { SegmentedControl, TextInput } from '../../ui/form';
import { Drawer, Modal, Tooltip, type CloseInterceptor } from '../../ui/overlay';
import { InfoTip, SignedAmount, Stat, StatGrid } from '../../ui/values';
import { DAY_BASES, useViewContext, useViewStore, type DayBasis } from '../../view/store';
import { dayText } from '../../view/zone';
import { TradeDetailPanel } from '../explorer/shared';
import { DayPanel, type Guard } from './DayPanel';
import { calT, type CalT } from './dict';
import {
  addDays,
  breakevenOnly,
  changeMode,
  colourScale,
  countsText,
  daysBetween,
  emptyJump,
  gridWeeks,
  intensity,
  isDate,
  isFresh,
  isoWeek,
  isoWeekday,
  jumpTo,
  layoutOf,
  monthsOf,
  MODES,
  normaliseRange,
  periodOf,
  placeParams,
  readPlace,
  step,
  weekKey,
  winRateExBe,
  type Mode,
  type Place,
  type Range,
} from './model';
import './calendar.css';

interface Cell {
  date: string;
  weekday: number;
  net: string;
  gross: string;
  fees: string;
  trades: number;
  wins: number;
  losses: number;
  breakevens: number;
  winRate: string | null;
  best: string | null;
  worst: string | null;
  returnPct: string | null;
  quality: string;
  /** Closed trades of the day left out for want of a rate; `trades` counts only the others. */
  excludedTrades: number;
}
interface Rollup {
  key: string;
  start: string;
  end: string;
  net: string;
  fees: string;
  trades: number;
  wins: number;
  losses: number;
  winRate: string | null;
  tradingDays: number;
  greenDays: number;
  redDays: number;
  bestDay: string | null;
  bestDayNet: string | null;
  worstDay: string | null;
  worstDayNet: string | null;
  returnPct: string | null;
  quality: string;
  excludedTrades: number;
}
interface CalendarView {
  currency: string;
  from: string;
  to: string;
  capitalBase: string | null;
  days: Cell[];
  weeks: Rollup[];
  months: Rollup[];
  total: Rollup | null;
  firstDate: string | null;
  lastDate: string | null;
  notedDays: string[];
  missingRates: { from: string; to: string }[];
  excludedTrades: number;
  openTrades: number;
}

// From the zone's own parts: a locale's output order differs between engines
// (WebKitGTK's en-CA writes "12/27/2026").
function todayIn(tz: string): string {
  try {
    return dayText(Date.now(), tz);
  } catch {
    return dayText(Date.now(), 'UTC');
  }
}

const utc = (d: string) => new Date(`${d}T00:00:00Z`);
// Kept per set of options and language: the year labels 365 cells, and a
// formatter costs far more to make than to use.
function fmtDate(d: string, o: Intl.DateTimeFormatOptions): string {
  return dateFormat(`cal:${JSON.stringify(o)}`, { ...o, timeZone: 'UTC' }).format(utc(d));
}

function periodTitle(p: Place, r: Range): string {
  switch (p.mode) {
    case 'day':
      return fmtDate(r.from, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
    case 'month':
      return fmtDate(r.from, { month: 'long', year: 'numeric' });
    case 'year':
      return r.from.slice(0, 4);
    default: {
      const sameYear = r.from.slice(0, 4) === r.to.slice(0, 4);
      const a = fmtDate(r.from, sameYear ? { day: 'numeric', month: 'short' } : { day: 'numeric', month: 'short', year: 'numeric' });
      return `${a} – ${fmtDate(r.to, { day: 'numeric', month: 'short', year: 'numeric' })}`;
    }
  }
}

/** Money below 10,000 in full, larger in the compact notation. */
function compactMoney(v: string, ccy: string): string {
  const n = Number(v);
  if (!Number.isFinite(n)) return NONE;
  if (Math.abs(n) < 10_000) return formatMoney(v, ccy, { signed: true });
  return `${n > 0 ? '+' : ''}${formatCompact(n)} ${ccy}`;
}

function tintClass(c: Cell | undefined, scale: number): string | undefined {
  if (!c || c.trades === 0) return undefined;
  if (breakevenOnly(c)) return 'k-cal-be';
  const i = intensity(c.net, scale);
  if (i === 0) return 'k-cal-zero';
  return i > 0 ? `k-cal-p${i}` : `k-cal-n${-i}`;
}

interface Ctx {
  t: CalT;
  lang: 'it' | 'en';
  range: Range;
  byDate: Map<string, Cell>;
  noted: Set<string>;
  scale: number;
  ccy: string;
  /** The period's own quality: a day of the same quality needs no mark of its own. */
  periodQuality: string | null;
  today: string;
  openDay: string | null;
  openDayFn: (d: string) => void;
}

/** What a day with trades tells on hover, in every layout. */
function dayTip(date: string, cell: Cell, c: Ctx, note: boolean) {
  const { t } = c;
  return (
    <div className="e-tipcard k-cal-tip">
      <b>{fmtDate(date, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' })}</b>
      {cell.trades > 0 && (
        <>
          <div className={decimalSign(cell.net) > 0 ? 'pos' : decimalSign(cell.net) < 0 ? 'neg' : undefined}>{formatMoney(cell.net, c.ccy, { signed: true })}</div>
          {breakevenOnly(cell) && <div>{t('cell.tip.be')}</div>}
          <div>{t('cell.tip.trades', { n: formatWhole(cell.trades), wlb: countsText(cell.wins, cell.losses, cell.breakevens, c.lang) })}</div>
          {cell.winRate !== null && <div>{t('cell.tip.winRate', { v: formatPercent(cell.winRate, { decimals: 1, alreadyPercent: true }) })}</div>}
          <div>{t('cell.tip.fees', { v: formatMoney(cell.fees, c.ccy) })}</div>
        </>
      )}
      {cell.returnPct !== null && <div>{t('cell.tip.return', { v: formatPercent(cell.returnPct, { decimals: 2, alreadyPercent: true, signed: true }) })}</div>}
      {cell.quality !== 'complete' && <div className="warning">{t('cell.tip.quality')}</div>}
      {cell.excludedTrades > 0 && <div className="warning">{t('cell.tip.excluded', { n: formatWhole(cell.excludedTrades), ccy: c.ccy })}</div>}
      {note && <div>{t('cell.tip.note')}</div>}
    </div>
  );
}

/** A day's accessible name after what its cell shows: the long date, the net, then breakeven and note. */
function dayName(date: string, cell: Cell | undefined, c: Ctx, note: boolean): string {
  const { t } = c;
  const traded = !!cell && cell.trades > 0;
  const left = cell?.excludedTrades ?? 0;
  const base = [fmtDate(date, { weekday: 'long', day: 'numeric', month: 'long' }), traded ? formatMoney(cell.net, c.ccy, { signed: true }) : null].filter(Boolean).join(' · ');
  return `${base}${traded && breakevenOnly(cell) ? `, ${t('aria.be')}` : ''}${left > 0 ? `, ${t('cell.excluded', { n: formatWhole(left) })}` : ''}${note ? `, ${t('aria.note')}` : ''}`;
}

/** A mark of its own for a day whose data are not complete, unless the whole period shares that quality. */
const qualityDot = (cell: Cell | undefined, c: Ctx) => !!cell && cell.trades > 0 && cell.quality !== 'complete' && cell.quality !== c.periodQuality;

function DayCell({ date, c }: { date: string; c: Ctx }) {
  const { t } = c;
  const inside = date >= c.range.from && date <= c.range.to;
  const day = Number(date.slice(8));
  const label = day === 1 ? `${day} ${fmtDate(date, { month: 'short' })}` : String(day);
  if (!inside) return <div className="k-cal-cell k-cal-cell--out">{label}</div>;
  const cell = c.byDate.get(date);
  const note = c.noted.has(date);
  const be = cell && breakevenOnly(cell);
  const net = cell && cell.trades > 0 ? compactMoney(cell.net, c.ccy) : null;
  const meta = cell && cell.trades > 0 ? `${t('cell.trades', { n: formatWhole(cell.trades) })} · ${be ? t('cell.be') : formatPercent(cell.winRate, { decimals: 0, alreadyPercent: true })}` : null;
  const left = cell?.excludedTrades ?? 0;
  const leftText = left > 0 ? t('cell.excluded', { n: formatWhole(left) }) : null;
  // The accessible name starts with what the cell shows, then says it in full.
  const visible = [label, net, meta, leftText].filter(Boolean).join(' ');
  const traded = !!cell && cell.trades > 0;
  const dot = qualityDot(cell, c);
  return (
    <Tooltip content={traded || left > 0 ? dayTip(date, cell!, c, note) : undefined} delay={350}>
      <button
        type="button"
        className={clsx('k-cal-cell', tintClass(cell, c.scale), date === c.today && 'k-cal-today', date === c.openDay && 'k-cal-open')}
        data-date={date}
        data-quality={traded ? cell.quality : undefined}
        data-trades={cell?.trades || undefined}
        data-excluded={left || undefined}
        onClick={() => c.openDayFn(date)}
        aria-label={`${visible} · ${dayName(date, cell, c, note)}`}
      >
        <span className="k-cal-cell__top">
          <span>{label}</span>
          <span className="k-cal-cell__marks">
            {dot && <span className="k-cal-qdot" data-quality-dot={cell?.quality} aria-hidden="true" />}
            {note && <NotebookPen size={12} aria-hidden="true" />}
          </span>
        </span>
        {traded && (
          <>
            <span className="k-cal-cell__net num">{net}</span>
            <span className="k-cal-cell__meta">{meta}</span>
          </>
        )}
        {leftText && <span className="k-cal-cell__meta k-cal-excluded">{leftText}</span>}
      </button>
    </Tooltip>
  );
}

function MonthGrid({ c, weeks }: { c: Ctx; weeks: Map<string, Rollup> }) {
  const { t } = c;
  const names = [0, 1, 2, 3, 4, 5, 6].map((i) => fmtDate(addDays('2024-01-01', i), { weekday: 'short' }));
  return (
    <div className="k-cal-grid" role="grid" aria-label={t('title')}>
      <div className="k-cal-grid__row k-cal-grid__head" role="row">
        {names.map((n) => (
          <div key={n} role="columnheader">
            {n}
          </div>
        ))}
        <div role="columnheader">{t('week')}</div>
      </div>
      {gridWeeks(c.range).map((row) => {
        const w = weeks.get(weekKey(row[0]));
        return (
          <div key={row[0]} className="k-cal-grid__row" role="row">
            {row.map((d) => (
              <div key={d} role="gridcell">
                <DayCell date={d} c={c} />
              </div>
            ))}
            <div role="gridcell" className="k-cal-weekcell" data-week={w?.key} data-trades={w?.trades} data-excluded={w?.excludedTrades || undefined}>
              <span>{t('week.short', { n: isoWeek(row[0]).week })}</span>
              {w ? (
                <>
                  <SignedAmount value={w.net} currency={c.ccy} />
                  <span className="k-cal-cell__meta">
                    {t('week.days', { n: w.tradingDays })} · {t('cell.trades', { n: formatWhole(w.trades) })}
                  </span>
                  {w.excludedTrades > 0 && <span className="k-cal-cell__meta k-cal-excluded">{t('cell.excluded', { n: formatWhole(w.excludedTrades) })}</span>}
                </>
              ) : (
                <span>{NONE}</span>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}

function WeekCards({ c }: { c: Ctx }) {
  const days = [0, 1, 2, 3, 4, 5, 6].map((i) => addDays(c.range.from, i));
  return (
    <div className="k-cal-week">
      {days.map((d) => (
        <DayCell key={d} date={d} c={c} />
      ))}
    </div>
  );
}

function MonthsLayout({ c, months, onMonth }: { c: Ctx; months: Map<string, Rollup>; onMonth: (first: string) => void }) {
  const { t } = c;
  return (
    <div className="k-cal-months">
      {monthsOf(c.range).map((m) => {
        const r = months.get(m.slice(0, 7));
        const lead = isoWeekday(m) - 1;
        const len = daysBetween(m, addDays(`${m.slice(0, 7)}-01`, 40).slice(0, 7) + '-01');
        return (
          <div key={m} className="k-cal-mm" data-month={m.slice(0, 7)} data-trades={r?.trades} data-excluded={r?.excludedTrades || undefined}>
            <div className="k-cal-mm__head">
              <button type="button" className="k-cal-link" title={t('month.open')} onClick={() => onMonth(m)}>
                {fmtDate(m, { month: 'long' })} <span className="secondary">{m.slice(0, 4)}</span>
              </button>
              {r ? <SignedAmount value={r.net} currency={c.ccy} /> : <span>{NONE}</span>}
            </div>
            <div className="k-cal-cell__meta">
              {r ? t('month.days', { n: r.tradingDays, g: r.greenDays, r: r.redDays }) : '\u00a0'}
              {r && r.excludedTrades > 0 && <span className="k-cal-excluded"> · {t('cell.excluded', { n: formatWhole(r.excludedTrades) })}</span>}
            </div>
            <div className="k-cal-mm__grid">
              {Array.from({ length: lead }, (_, i) => (
                <span key={`b${i}`} />
              ))}
              {Array.from({ length: len }, (_, i) => {
                const d = addDays(m, i);
                if (d < c.range.from || d > c.range.to) return <span key={d} />;
                const cell = c.byDate.get(d);
                const traded = !!cell && cell.trades > 0;
                const left = cell?.excludedTrades ?? 0;
                const note = c.noted.has(d);
                const sign = !traded ? (left > 0 ? '?' : null) : breakevenOnly(cell) ? '=' : decimalSign(cell.net) > 0 ? '+' : decimalSign(cell.net) < 0 ? '\u2212' : '0';
                return (
                  <Tooltip key={d} content={traded || left > 0 ? dayTip(d, cell!, c, note) : undefined}>
                    <button
                      type="button"
                      data-date={d}
                      data-quality={traded ? cell.quality : undefined}
                      data-trades={cell?.trades || undefined}
                      data-excluded={left || undefined}
                      className={clsx('k-cal-mini', tintClass(cell, c.scale), d === c.today && 'k-cal-today', d === c.openDay && 'k-cal-open')}
                      aria-label={dayName(d, cell, c, note)}
                      onClick={() => c.openDayFn(d)}
                    >
                      {Number(d.slice(8))}
                      {sign && (
                        <span className="k-cal-mini__sign" aria-hidden="true">
                          {sign}
                        </span>
                      )}
                      {(note || qualityDot(cell, c)) && (
                        <span className="k-cal-mini__marks" aria-hidden="true">
                          {qualityDot(cell, c) && <span className="k-cal-qdot" data-quality-dot={cell?.quality} />}
                          {note && <span className="k-cal-mini__note" />}
                        </span>
                      )}
                    </button>
                  </Tooltip>
                );
              })}
            </div>
          </div>
        );
      })}
    </div>
  );
}

function ListView({ c, days, capital }: { c: Ctx; days: Cell[]; capital: boolean }) {
  const { t } = c;
  const dates = new Set(days.filter((d) => d.trades > 0 || d.excludedTrades > 0).map((d) => d.date));
  c.noted.forEach((d) => {
    if (d >= c.range.from && d <= c.range.to) dates.add(d);
  });
  const rows = [...dates].sort();
  if (rows.length === 0) return <p className="k-cal-empty">{t('sum.empty')}</p>;
  const cols = [
    { label: t('col.date') },
    { label: t('col.net'), right: true },
    { label: t('col.gross'), right: true },
    { label: t('col.fees'), right: true },
    { label: t('col.trades'), right: true },
    { label: t('col.excluded'), right: true },
    { label: t('col.wl'), right: true },
    { label: t('col.winRate'), right: true },
    ...(capital ? [{ label: t('col.return'), right: true }] : []),
    { label: t('col.best'), right: true },
    { label: t('col.worst'), right: true },
  ];
  return (
    <MiniTable
      label={t('view.list')}
      maxHeight={640}
      columns={cols}
      rows={rows.map((d) => {
        const x = c.byDate.get(d);
        const head = (
          <button key="d" type="button" className="k-cal-link" onClick={() => c.openDayFn(d)}>
            {fmtDate(d, { weekday: 'short', day: 'numeric', month: 'short' })}
            {c.noted.has(d) && <NotebookPen size={12} aria-label={t('aria.note')} />}
            {x && breakevenOnly(x) && <span className="x-chip">{t('legend.be')}</span>}
          </button>
        );
        const left = x && x.excludedTrades > 0 ? formatWhole(x.excludedTrades) : '';
        if (!x || (x.trades === 0 && !(x.excludedTrades > 0))) return [head, t('list.noTrades'), '', '', '', '', '', '', ...(capital ? [''] : []), '', ''];
        if (x.trades === 0) return [head, t('list.noRate'), '', '', formatWhole(0), left, '', '', ...(capital ? [''] : []), '', ''];
        return [
          head,
          <SignedAmount key="n" value={x.net} currency={c.ccy} />,
          <SignedAmount key="g" value={x.gross} currency={c.ccy} plain />,
          formatMoney(x.fees, c.ccy),
          formatWhole(x.trades),
          left,
          <span key="wl" title={countsText(x.wins, x.losses, x.breakevens, c.lang, true)}>{`${x.wins} / ${x.losses}`}</span>,
          formatPercent(x.winRate, { decimals: 1, alreadyPercent: true }),
          ...(capital ? [formatPercent(x.returnPct, { decimals: 2, alreadyPercent: true, signed: true })] : []),
          <SignedAmount key="b" value={x.best} currency={c.ccy} />,
          <SignedAmount key="w" value={x.worst} currency={c.ccy} />,
        ];
      })}
    />
  );
}

function Summary({ r, c, lastDate, firstDate, onJump }: { r: CalendarView; c: Ctx; lastDate: string | null; firstDate: string | null; onJump: (d: string) => void }) {
  const { t } = c;
  const tot = r.total;
  const pairs = [...new Set((r.missingRates ?? []).map((m) => `${m.from}→${m.to}`))];
  // Trades left out for a missing rate are fixed by the rate, not by the filters.
  const rateFix = r.excludedTrades > 0 && pairs.length > 0 ? <p className="k-cal-ratefix">{t('fx.fix', { pairs: pairs.slice(0, 3).join(', '), ccy: r.currency })}</p> : null;
  if (!tot || tot.trades === 0) {
    const jump = emptyJump(c.range, firstDate, lastDate, r.excludedTrades);
    return (
      <div className="k-cal-sumempty">
        {rateFix ?? <p>{lastDate ? t('sum.empty') : t('empty.none')}</p>}
        {!rateFix && jump && (
          <Button size="sm" data-jump={jump.to} data-date={jump.date} onClick={() => onJump(jump.date)}>
            {t(jump.to === 'first' ? 'empty.jumpFirst' : 'empty.jump', { date: formatDay(jump.date) })}
          </Button>
        )}
      </div>
    );
  }
  // Trades without a rate have no known outcome: they are neither wins nor breakevens.
  const unknown = tot.quality === 'unavailable';
  const be = tot.trades - tot.wins - tot.losses;
  const wr = winRateExBe(tot.wins, tot.losses);
  return (
    <>
    {unknown && rateFix}
    <StatGrid minWidth={140}>
      <Stat label={t('sum.net')} metricId="net_pnl" value={<SignedAmount value={tot.net} currency={r.currency} />} quality={tot.quality} />
      <Stat label={t('sum.return')} metricId="day_return_pct" value={tot.returnPct ? formatPercent(tot.returnPct, { decimals: 2, signed: true, alreadyPercent: true }) : t('sum.na')} meta={tot.returnPct ? t('sum.returnMeta') : t('sum.returnNa')} />
      <Stat label={t('sum.days')} value={formatWhole(tot.tradingDays)} meta={t('sum.daysMeta', { g: tot.greenDays, r: tot.redDays })} />
      <Stat label={t('sum.winRate')} metricId="win_rate" value={formatPercent(tot.winRate, { decimals: 1, alreadyPercent: true })} meta={`${t('wr.exBe')}: ${wr === null ? NONE : formatPercent(wr, { decimals: 1, alreadyPercent: true })}`} />
      <Stat
        label={t('sum.trades')}
        value={formatWhole(tot.trades)}
        meta={[unknown ? t('sum.outcomesNa') : countsText(tot.wins, tot.losses, be, c.lang), tot.excludedTrades > 0 ? t('cell.excluded', { n: formatWhole(tot.excludedTrades) }) : null].filter(Boolean).join(' · ')}
      />
      <Stat label={t('sum.fees')} value={formatMoney(tot.fees, r.currency)} meta={t('sum.feesMeta')} />
      <Stat label={t('sum.best')} value={<SignedAmount value={tot.bestDayNet} currency={r.currency} />} meta={tot.bestDay ? formatDay(tot.bestDay) : undefined} />
      <Stat label={t('sum.worst')} value={<SignedAmount value={tot.worstDayNet} currency={r.currency} />} meta={tot.worstDay ? formatDay(tot.worstDay) : undefined} />
    </StatGrid>
    </>
  );
}

function Legend({ c, open }: { c: Ctx; open: number }) {
  const { t } = c;
  return (
    <div className="k-cal-legend">
      <span>{t('legend.loss')}</span>
      {[4, 3, 2, 1].map((i) => (
        <span key={`n${i}`} className={clsx('k-cal-sw', `k-cal-n${i}`)} />
      ))}
      <span className="k-cal-sw" />
      {[1, 2, 3, 4].map((i) => (
        <span key={`p${i}`} className={clsx('k-cal-sw', `k-cal-p${i}`)} />
      ))}
      <span>{t('legend.gain')}</span>
      <span className="k-cal-sep" />
      <span className="k-cal-sw k-cal-be" />
      <span>{t('legend.be')}</span>
      <span className="k-cal-sep" />
      <NotebookPen size={12} aria-hidden="true" />
      <span>{t('legend.note')}</span>
      {c.scale > 0 && <span className="secondary">{t('legend.scale', { v: formatMoney(String(Math.round(c.scale)), c.ccy, { decimals: 0 }) })}</span>}
      {open > 0 && <span className="secondary"> · {t('open.body', { n: formatWhole(open) })}</span>}
    </div>
  );
}

export default function Page() {
  const t = calT.use();
  const lang = useLangStore((s) => s.lang);
  const view = useViewContext();
  const setDayBasis = useViewStore((s) => s.setDayBasis);
  const [params, setParams] = useSearchParams();
  const today = todayIn(view.timezone);
  const place = readPlace(params, today);
  const range = periodOf(place);
  const layout = layoutOf(place);
  const list = params.get('v') === 'list' && place.mode !== 'day';
  const dayParam = params.get('day');
  const openDay = isDate(dayParam) ? dayParam : null;
  const tab = params.get('tab');
  const openTrade = params.get('trade');

  const qView = useMemo(() => ({ ...view, filter: { ...view.filter, from: null, to: null } }), [view]);
  const q = useQuery({
    queryKey: ['calendar_view', qView, range.from, range.to],
    queryFn: () => core.calendarView<CalendarView>(qView, range.from, range.to),
    enabled: isDesktop(),
    placeholderData: (prev) => prev,
  });
  const r = q.data;
  const fresh = isFresh(r, range);

  // The unsaved-journal guard: a held step waits for the user's choice.
  const guard = useRef<Guard>({ dirty: false, save: null });
  const onGuard = useCallback((g: Guard) => {
    guard.current = g;
  }, []);
  const [held, setHeld] = useState<(() => void) | null>(null);
  // The trade sheet's journal holds the drawer's close while it has unsaved edits.
  const [interceptor, setInterceptor] = useState<CloseInterceptor | null>(null);
  const takeInterceptor = useCallback((i: CloseInterceptor | null) => setInterceptor(() => i), []);
  const [saving, setSaving] = useState(false);
  const guarded = useCallback((fn: () => void) => {
    if (guard.current.dirty) setHeld(() => fn);
    else fn();
  }, []);

  const write = useCallback(
    (fn: (q: URLSearchParams) => URLSearchParams) => {
      setParams((cur) => fn(new URLSearchParams(cur)), { replace: true });
    },
    [setParams],
  );
  const goPlace = (p: Place) => guarded(() => write((cur) => placeParams(p, cur)));
  const openDayFn = (d: string) =>
    guarded(() =>
      write((cur) => {
        cur.set('day', d);
        cur.delete('trade');
        cur.delete('tab');
        return cur;
      }),
    );
  const closeDay = () =>
    guarded(() =>
      write((cur) => {
        cur.delete('day');
        cur.delete('trade');
        cur.delete('tab');
        return cur;
      }),
    );
  const setTab = (v: 'day' | 'journal') =>
    write((cur) => {
      cur.set('tab', v);
      return cur;
    });
  const setTrade = (k: string | null) =>
    write((cur) => {
      if (k === null) cur.delete('trade');
      else cur.set('trade', k);
      return cur;
    });
  // From the drawer the day panel gives way to the trade, so the step is
  // guarded; inline in day mode the editor stays mounted under the drawer.
  const openTradeFn = (k: string) => (place.mode === 'day' ? setTrade(k) : guarded(() => setTrade(k)));
  const closeDrawer = () => (openDay !== null ? closeDay() : setTrade(null));

  // ← and → move the open day or the period.
  const keyRef = useRef<(dir: -1 | 1) => void>(() => {});
  keyRef.current = (dir) => {
    if (openTrade !== null) return;
    if (openDay) openDayFn(addDays(openDay, dir));
    else goPlace(step(place, dir));
  };
  useEffect(() => {
    const h = (e: KeyboardEvent) => {
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      const el = e.target as HTMLElement | null;
      if (el && (el.closest('input, select, textarea, [contenteditable="true"], [data-journal-editor]') || el.closest('.e-modal'))) return;
      if (document.querySelector('.e-modal')) return;
      e.preventDefault();
      keyRef.current(e.key === 'ArrowLeft' ? -1 : 1);
    };
    window.addEventListener('keydown', h);
    return () => window.removeEventListener('keydown', h);
  }, []);

  const days = useMemo(() => (fresh && r ? r.days : []), [fresh, r]);
  const ctx: Ctx = {
    t,
    lang,
    range,
    byDate: new Map(days.map((d) => [d.date, d])),
    noted: new Set(fresh && r ? r.notedDays : []),
    scale: colourScale(days),
    ccy: r?.currency ?? view.currency,
    periodQuality: (fresh && r?.total?.quality) || null,
    today,
    openDay,
    openDayFn,
  };
  const weeks = new Map((fresh && r ? r.weeks : []).map((w) => [w.key, w]));
  const months = new Map((fresh && r ? r.months : []).map((m) => [m.key, m]));
  const pairs = r ? [...new Set(r.missingRates.map((m) => `${m.from}→${m.to}`))] : [];

  return (
    <div className="e-page k-cal" data-page="calendar" data-fresh={fresh || undefined}>
      <PageHeader
        title={t('title')}
        subtitle={t('subtitle', { ccy: view.currency, tz: view.timezone })}
        actions={
          <div className="k-cal-row">
            <span>{t('basis.label')}</span>
            <InfoTip content={t('basis.tip')} label={t('basis.label')} />
            <SegmentedControl<DayBasis>
              label={t('basis.label')}
              value={view.dayBasis}
              onChange={setDayBasis}
              options={(['close_time', 'open_time', 'realization'] as const).filter((b) => DAY_BASES.includes(b)).map((b) => ({ value: b, label: t(`basis.${b}`) }))}
            />
          </div>
        }
      />
      <div className="k-cal-bar">
        <Button size="sm" variant="ghost" iconOnly icon={<ChevronLeft />} label={t('nav.prev')} onClick={() => goPlace(step(place, -1))} />
        <Button
          size="sm"
          onClick={() => {
            if (place.mode === 'custom') goPlace(jumpTo(place, today));
            else goPlace({ ...place, anchor: today });
          }}
        >
          {t('nav.today')}
        </Button>
        <Button size="sm" variant="ghost" iconOnly icon={<ChevronRight />} label={t('nav.next')} onClick={() => goPlace(step(place, 1))} />
        <h2 className="k-cal-title" data-period={`${range.from}/${range.to}`}>
          {periodTitle(place, range)}
        </h2>
        {place.mode === 'week' && <span className="x-chip">{t('week.short', { n: isoWeek(range.from).week })}</span>}
        <div className="k-cal-bar__end">
          {place.mode === 'custom' && (
            <>
              <label className="k-cal-row">
                {t('custom.from')}
                <TextInput type="date" value={range.from} onChange={(e) => isDate(e.target.value) && goPlace({ ...place, ...normaliseRange(e.target.value, range.to) })} />
              </label>
              <label className="k-cal-row">
                {t('custom.to')}
                <TextInput type="date" value={range.to} onChange={(e) => isDate(e.target.value) && goPlace({ ...place, ...normaliseRange(range.from, e.target.value) })} />
              </label>
            </>
          )}
          <SegmentedControl<Mode> label={t('mode.month')} value={place.mode} onChange={(m) => goPlace(changeMode(place, m))} options={MODES.map((m) => ({ value: m, label: t(`mode.${m}`) }))} />
          {place.mode !== 'day' && (
            <SegmentedControl<'grid' | 'list'>
              label={t('view.grid')}
              value={list ? 'list' : 'grid'}
              onChange={(v) =>
                write((cur) => {
                  if (v === 'list') cur.set('v', 'list');
                  else cur.delete('v');
                  return cur;
                })
              }
              options={[
                { value: 'grid', label: t('view.grid') },
                { value: 'list', label: t('view.list') },
              ]}
            />
          )}
        </div>
      </div>
      {!r && q.isError && <ErrorState error={q.error} onRetry={() => void q.refetch()} />}
      {!r && !q.isError && (
        <>
          <Skeleton height={86} />
          <Skeleton height={520} />
        </>
      )}
      {r && (
        <>
          {fresh && r.excludedTrades > 0 && pairs.length > 0 && (
            <div data-excluded-trades={r.excludedTrades}>
              <Callout kind="warning" title={t('fx.title')}>
                {t('fx.body', { n: formatWhole(r.excludedTrades), ccy: r.currency, pairs: pairs.slice(0, 6).join(', ') + (pairs.length > 6 ? '…' : '') })}
              </Callout>
            </div>
          )}
          {place.mode !== 'day' && (
            <Card flush stale={!fresh} className="k-cal-summary">
              {fresh ? <Summary r={r} c={ctx} lastDate={r.lastDate} firstDate={r.firstDate} onJump={(d) => goPlace(jumpTo(place, d))} /> : <Skeleton height={86} />}
            </Card>
          )}
          {place.mode === 'day' ? (
            <Card>
              <DayPanel view={view} day={range.from} today={today} inline tab={tab} setTab={setTab} onGuard={onGuard} onOpenTrade={openTradeFn} />
            </Card>
          ) : (
            <Card flush stale={!fresh} className="k-cal-body">
              {list ? (
                <ListView c={ctx} days={days} capital={r.capitalBase !== null} />
              ) : (
                <>
                  {layout === 'grid' && <MonthGrid c={ctx} weeks={weeks} />}
                  {layout === 'week' && <WeekCards c={ctx} />}
                  {layout === 'months' && <MonthsLayout c={ctx} months={months} onMonth={(m) => goPlace({ mode: 'month', anchor: m, from: null, to: null })} />}
                  <Legend c={ctx} open={r.openTrades} />
                </>
              )}
            </Card>
          )}
        </>
      )}
      {openTrade !== null && (
        <Drawer open wide title={t('trade.title')} onClose={closeDrawer} interceptor={interceptor}>
          <TradeDetailPanel key={openTrade} tradeKey={openTrade} onClose={closeDrawer} onBack={openDay !== null && place.mode !== 'day' ? () => setTrade(null) : undefined} onInterceptor={takeInterceptor} />
        </Drawer>
      )}
      {openTrade === null && openDay !== null && place.mode !== 'day' && (
        <Drawer open wide title={formatDay(openDay, true)} onClose={closeDay}>
          <div className="k-cal-row">
            <Button size="sm" variant="ghost" iconOnly icon={<ChevronLeft />} label={t('day.prev')} onClick={() => openDayFn(addDays(openDay, -1))} />
            <Button size="sm" variant="ghost" iconOnly icon={<ChevronRight />} label={t('day.next')} onClick={() => openDayFn(addDays(openDay, 1))} />
            <Button
              size="sm"
              onClick={() =>
                guarded(() =>
                  write((cur) => {
                    const n = placeParams({ mode: 'day', anchor: openDay, from: null, to: null }, cur);
                    n.delete('day');
                    return n;
                  }),
                )
              }
            >
              {t('day.openDay')}
            </Button>
          </div>
          <DayPanel view={view} day={openDay} today={today} inline={false} tab={tab} setTab={setTab} onGuard={onGuard} onOpenTrade={openTradeFn} />
        </Drawer>
      )}
      <Modal
        open={held !== null}
        onClose={() => !saving && setHeld(null)}
        title={t('guard.title')}
        footer={
          <>
            <Button onClick={() => setHeld(null)} disabled={saving}>
              {t('guard.keep')}
            </Button>
            <Button
              variant="danger"
              disabled={saving}
              onClick={() => {
                const fn = held;
                guard.current = { dirty: false, save: null };
                setHeld(null);
                fn?.();
              }}
            >
              {t('guard.discard')}
            </Button>
            <Button
              variant="primary"
              loading={saving}
              onClick={() => {
                const fn = held;
                const save = guard.current.save;
                if (!save) return;
                setSaving(true);
                void save().then((ok) => {
                  setSaving(false);
                  if (ok) {
                    setHeld(null);
                    fn?.();
                  }
                });
              }}
            >
              {t('guard.save')}
            </Button>
          </>
        }
      >
        <p>{t('guard.body', { date: formatDay(openDay ?? range.from, true) })}</p>
      </Modal>
    </div>
  );
}
