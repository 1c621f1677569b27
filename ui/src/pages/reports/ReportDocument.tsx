// The report as a printable A4 document: cover, the requested sections and
// the methodology appendix. The same component is the reports page's preview
// and what the print window lays out.
import { Fragment, memo, useMemo, type ReactNode } from 'react';
import clsx from 'clsx';
import { decimalSign, formatDecimal, formatDuration, formatMoney, formatWhole } from '../../format';
import type { Lang } from '../../i18n/lang';
import { curveSvg, drawdownSvg, feesByMonthSvg, horizontalBarsSvg, periodBarsSvg, printColour, svgDataUrl } from './charts';
import { docT, type DocKey, type DocT } from './dict';
import { PERIOD_CHART_MAX, worseThan } from './model';
import './report.css';

type Dec = string | null;

interface Stats {
  quality: string;
  trades: number;
  winRate: Dec;
  gross: Dec;
  fees: Dec;
  net: Dec;
  profitFactor: Dec;
  expectancy: Dec;
}

interface Check {
  labelIt: string;
  noteIt: string | null;
  configured: boolean;
  ok: boolean | null;
  certainty: string;
  limit: Dec;
  value: Dec;
}

export interface ReportData {
  meta: {
    title: string;
    kind?: string;
    lang: string;
    sections: string[];
    generatedAt: number;
    appName: string;
    appVersion: string;
    periodLabel: string;
    dataFrom: number | null;
    timezone: string;
    dayBasis: string;
    currency: string;
    filters: string[];
    notes: string[];
    demo: boolean;
    quality: string;
    missingRates: string[];
    accounts: { id: string; name: string; color: string | null; colorSlot: number | null; provider: string; baseCurrency: string; maskedRef: string | null }[];
  };
  summary?: { metrics: { id: string; value: Dec; unit: string; quality: string; sampleSize: number; noteIt: string | null }[]; notes: string[] } | null;
  capital?: {
    ownedBalance: Dec;
    ownedEquity: Dec;
    unrealizedPnl: Dec;
    propNominal: Dec;
    propEquity: Dec;
    deposits: Dec;
    withdrawals: Dec;
    payouts: Dec;
    challengeFees: Dec;
    lines: { name: string; quality: string; currency: string; balance: Dec; equity: Dec; balanceView: Dec; nominalCapital: Dec; asOf: number | null }[];
    notes: string[];
  } | null;
  curve?: { cumulative: { time: number; value: string }[]; drawdown: { time: number; drawdown: string }[]; capitalBase: Dec } | null;
  periods?: { rows: PeriodRow[]; months: PeriodRow[] } | null;
  accounts?: { name: string; color: string | null; colorSlot: number | null; stats: Stats; contributionPct: Dec }[] | null;
  breakdowns?: { dimension: string; groups: ({ key: string; label: string } & Stats)[] }[] | null;
  fees?: {
    totals: { commission: Dec; funding: Dec; swap: Dec; other: Dec; total: Dec; pctOfGross: Dec; gross: Dec; net: Dec; trades?: number; quality?: string };
    byMonth: { label: string; commission: Dec; funding: Dec; swap: Dec; other: Dec }[];
    byAccount: FeeRow[];
    bySymbol: FeeRow[];
    notes: string[];
  } | null;
  drawdowns?: {
    stats: { maxDepth: Dec; maxDurationMs: number | null; episodes: number; recovered: number; avgRecoveryMs: number | null; inDrawdown: boolean };
    episodes: { startTime: number; troughTime: number; recoveryTime: number | null; depth: string; depthPct: Dec; durationMs: number; trades: number }[];
    capitalBase: Dec;
    capitalBaseNote: string | null;
  } | null;
  prop?: {
    accountName: string;
    firmName: string | null;
    program: string | null;
    rulesVersion: number | null;
    evaluation: {
      verdict: { status: string; certainty: string; summaryIt: string; missingIt: string[] };
      currency: string;
      nominalCapital: Dec;
      balance: Dec;
      profit: Dec;
      profitTargetProgressPct: Dec;
      maxLossDistance: Dec;
      tradingDaysCompleted: number;
      netCash: Dec;
      profitTarget: Check;
      dailyLoss: Check;
      maxLoss: Check;
      tradingDays: Check;
      consistency: Check;
      positionSize: Check;
      notesIt: string[];
    } | null;
  }[] | null;
  trades?: {
    rows: { id: string | number; quality: string; account: string; symbol: string; direction: string; openTime: number; closeTime: number | null; qty: Dec; avgEntry: Dec; avgExit: Dec; net: Dec; pnlCurrency: string; status: string; netView: Dec; rMultiple: Dec }[];
    total: number;
  } | null;
  methodology?: { criteria: string[]; metrics: { id: string; nameIt: string; nameEn: string; formula: string; descriptionIt: string; limitsIt: string }[] } | null;
}

interface PeriodRow {
  key: string;
  quality: string;
  trades: number;
  wins: number;
  losses: number;
  gross: Dec;
  fees: Dec;
  net: Dec;
}

interface FeeRow {
  key: string;
  label: string;
  trades: number;
  commission: Dec;
  funding: Dec;
  swap: Dec;
  other: Dec;
  total: Dec;
  pctOfGross: Dec;
  quality?: string;
}

interface Ctx {
  t: DocT;
  lang: Lang;
  ccy: string;
  tz: string;
  quality: string;
}

// Formatting ------------------------------------------------------------------

function Na({ c }: { c: Ctx }) {
  return <span className="rp-na">{c.t('na')}</span>;
}

function Money({ v, c, ccy, signed }: { v: Dec | undefined; c: Ctx; ccy?: string; signed?: boolean }) {
  if (v === null || v === undefined || v === '') return <Na c={c} />;
  const s = decimalSign(v);
  return <span className={clsx('rp-num', signed && s > 0 && 'rp-pos', signed && s < 0 && 'rp-neg')}>{formatMoney(v, ccy ?? c.ccy, { signed })}</span>;
}

function pct(v: Dec | undefined, decimals: number): string | null {
  if (v === null || v === undefined || v === '') return null;
  return `${formatDecimal(v, { decimals })} %`;
}

export function reportDuration(ms: number | null | undefined, lang: Lang): string {
  const text = formatDuration(ms);
  return lang === 'en' ? text.replace(/(\d)g\b/g, '$1d') : text;
}

// One formatter per language and zone: a long trade list asks thousands of times.
// Its plain text is read when it carries the five fields in the order the parts
// give them (checked once per formatter), else the parts themselves.
const shortFormats = new Map<string, { f: Intl.DateTimeFormat; plain: boolean }>();
const SHORT_TEXT = /^(\d{2})\/(\d{2})\/(\d{2}),? (\d{2}):(\d{2})$/;

function shortParts(f: Intl.DateTimeFormat, ms: number): string {
  const parts = f.formatToParts(ms);
  const get = (k: string) => parts.find((p) => p.type === k)?.value ?? '';
  return `${get('day')}/${get('month')}/${get('year')} ${get('hour')}:${get('minute')}`;
}

function shortPlain(f: Intl.DateTimeFormat, ms: number): string | null {
  const m = SHORT_TEXT.exec(f.format(ms));
  return m ? `${m[1]}/${m[2]}/${m[3]} ${m[4]}:${m[5]}` : null;
}

export function shortDateTime(ms: number | null | undefined, lang: Lang, tz: string): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return '';
  const key = `${lang}|${tz}`;
  let entry = shortFormats.get(key);
  if (!entry) {
    const f = new Intl.DateTimeFormat(lang === 'en' ? 'en-GB' : 'it-IT', { timeZone: tz, day: '2-digit', month: '2-digit', year: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
    const probe = Date.UTC(2031, 10, 23, 17, 45);
    entry = { f, plain: shortPlain(f, probe) === shortParts(f, probe) };
    shortFormats.set(key, entry);
  }
  return (entry.plain ? shortPlain(entry.f, ms) : null) ?? shortParts(entry.f, ms);
}

function trimmed(v: Dec, decimals: number): string {
  return v === null || v === '' ? '' : formatDecimal(v, { decimals, trim: true });
}

function QualityMark({ q, c }: { q: string | null | undefined; c: Ctx }) {
  if (!worseThan(q, c.quality)) return null;
  return <span className={clsx('rp-qmark', q === 'unavailable' && 'rp-qmark--bad')}>{c.t(`q_${q}` as DocKey)}</span>;
}

// A fee figure says that it is partial whatever the report's own quality: a
// sum over the trades that kept their rate is not the whole. An unknown one
// reads n.d. by itself.
function FeeMark({ q, c }: { q: string | null | undefined; c: Ctx }) {
  if (!q || q === 'complete' || q === 'unavailable') return null;
  return <span className="rp-qmark">{c.t(`q_${q}` as DocKey)}</span>;
}

function metricText(m: { id: string; value: Dec; unit: string }, c: Ctx): ReactNode {
  if (m.value === null || m.value === '') return <Na c={c} />;
  switch (m.unit) {
    case 'money':
      return <Money v={m.value} c={c} signed={!(m.id.startsWith('total_') || m.id.includes('drawdown'))} />;
    case 'percent':
      return `${formatDecimal(m.value, { decimals: 2 })} %`;
    case 'count':
      return formatWhole(Number(m.value));
    case 'duration_ms':
      return reportDuration(Number(m.value), c.lang);
    case 'r_multiple':
      return `${formatDecimal(m.value, { decimals: 2, signed: true })} R`;
    default:
      return formatDecimal(m.value, { decimals: 2 });
  }
}

// Building blocks -----------------------------------------------------------------

function Chart({ svg, label, width, height }: { svg: string; label: string; width: number; height?: number }) {
  return <img className="rp-chart" src={svgDataUrl(svg)} alt={label} width={width} height={height} />;
}

function Section({ title, children, newPage, id }: { title: string; children: ReactNode; newPage?: boolean; id: string }) {
  return (
    <section className={clsx('rp-section', newPage && 'rp-newpage')} data-section={id}>
      <h2>{title}</h2>
      {children}
    </section>
  );
}

function Notes({ list }: { list: string[] | undefined | null }) {
  if (!list || list.length === 0) return null;
  return (
    <ul className="rp-notes">
      {list.map((n, i) => (
        <li key={i}>{n}</li>
      ))}
    </ul>
  );
}

function GroupTable({ rows, first, c, contribution }: { rows: { name: ReactNode; stats: Stats; contributionPct?: Dec }[]; first: string; c: Ctx; contribution?: boolean }) {
  return (
    <table className="rp-table">
      <thead>
        <tr>
          <th>{first}</th>
          <th className="rp-r">{c.t('trades')}</th>
          <th className="rp-r">{c.t('winRate')}</th>
          <th className="rp-r">{c.t('gross')}</th>
          <th className="rp-r">{c.t('fees')}</th>
          <th className="rp-r">{c.t('net')}</th>
          <th className="rp-r">{c.t('pf')}</th>
          <th className="rp-r">{c.t('expectancy')}</th>
          {contribution && <th className="rp-r">{c.t('contribution')}</th>}
        </tr>
      </thead>
      <tbody>
        {rows.map((r, i) => (
          <tr key={i}>
            <td className="rp-wrap">{r.name}</td>
            <td className="rp-r">{formatWhole(r.stats.trades)}</td>
            <td className="rp-r">{pct(r.stats.winRate, 1) ?? <Na c={c} />}</td>
            <td className="rp-r"><Money v={r.stats.gross} c={c} signed /></td>
            <td className="rp-r"><Money v={r.stats.fees} c={c} /></td>
            <td className="rp-r"><Money v={r.stats.net} c={c} signed /></td>
            <td className="rp-r">{r.stats.profitFactor === null || r.stats.profitFactor === '' ? '—' : formatDecimal(r.stats.profitFactor, { decimals: 2 })}</td>
            <td className="rp-r"><Money v={r.stats.expectancy} c={c} signed /></td>
            {contribution && <td className="rp-r">{pct(r.contributionPct ?? null, 1) ?? <Na c={c} />}</td>}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// Sections --------------------------------------------------------------------------

function Cover({ d, c }: { d: ReportData; c: Ctx }) {
  const m = d.meta;
  return (
    <header className="rp-cover">
      <div className="rp-brand">
        <span className="rp-mark">Kavro</span> <span className="rp-tagline">{c.t('tagline')}</span>
      </div>
      <h1>{m.title}</h1>
      <div className="rp-period">{m.periodLabel}</div>
      {m.demo && <div className="rp-demo">{c.t('demo')}</div>}
      <dl className="rp-defs">
        <dt>{c.t('currency')}</dt>
        <dd>{m.currency}</dd>
        <dt>{c.t('timezone')}</dt>
        <dd>{m.timezone}</dd>
        <dt>{c.t('dayBasis')}</dt>
        <dd>{c.t(`basis_${m.dayBasis}` as DocKey)}</dd>
        <dt>{c.t('generated')}</dt>
        <dd>
          {shortDateTime(m.generatedAt, c.lang, m.timezone)} · {m.appName} {m.appVersion}
        </dd>
        <dt>{c.t('quality')}</dt>
        <dd>
          {c.t(`q_${m.quality}` as DocKey)}
          {m.missingRates.length > 0 && ` · ${c.t('missingRates')}: ${m.missingRates.length}`}
        </dd>
        <dt>{c.t('accounts')}</dt>
        <dd>
          {m.accounts.length === 0
            ? c.t('noAccounts')
            : m.accounts.map((a) => (
                <div key={a.id}>
                  <span className="rp-dot" style={{ background: printColour(a) }} /> {a.name}
                  <span className="rp-muted">
                    {' · '}
                    {a.provider} · {a.baseCurrency}
                    {a.maskedRef && ` · ID ${a.maskedRef}`}
                  </span>
                </div>
              ))}
        </dd>
        {m.filters.length > 0 && (
          <>
            <dt>{c.t('filters')}</dt>
            <dd>{m.filters.join(' · ')}</dd>
          </>
        )}
      </dl>
      {m.notes.length > 0 && (
        <div className="rp-box rp-qnotes">
          <b>{c.t('qualityNotes')}</b>
          <Notes list={m.notes} />
        </div>
      )}
      <p className="rp-muted rp-small">{c.t('naLegend')}</p>
    </header>
  );
}

const KPIS: [string, DocKey][] = [
  ['net_pnl', 'kpiNet'],
  ['gross_pnl', 'kpiGross'],
  ['total_fees', 'kpiFees'],
  ['closed_trades', 'kpiTrades'],
  ['win_rate', 'kpiWinRate'],
  ['profit_factor', 'kpiPf'],
  ['expectancy', 'kpiExpectancy'],
  ['max_drawdown', 'kpiMaxDd'],
];

/**
 * Why the figures without a value have none. One exclusion leaves dozens of
 * figures without a value: its reason is written once, with the number of
 * figures it empties, and not at all when the summary's notes already say it.
 */
export function summaryMissingNotes(s: NonNullable<ReportData['summary']>, names: Map<string, string>, c: Pick<Ctx, 't'>): string[] {
  const said = new Set(s.notes ?? []);
  const byNote = new Map<string, string[]>();
  for (const m of s.metrics) {
    if ((m.value !== null && m.value !== '') || !m.noteIt || said.has(m.noteIt)) continue;
    const list = byNote.get(m.noteIt) ?? [];
    list.push(names.get(m.id) ?? m.id);
    byNote.set(m.noteIt, list);
  }
  return [...byNote].map(([note, figures]) => (figures.length === 1 ? `${figures[0]}: ${note}` : `${note} (${c.t('figuresCount', { n: formatWhole(figures.length) })})`));
}

function Summary({ d, c }: { d: ReportData; c: Ctx }) {
  const s = d.summary!;
  const names = new Map((d.methodology?.metrics ?? []).map((m) => [m.id, c.lang === 'en' ? m.nameEn || m.nameIt : m.nameIt || m.nameEn]));
  const byId = new Map(s.metrics.map((m) => [m.id, m]));
  const kpiIds = new Set(KPIS.map(([id]) => id));
  const others = s.metrics.filter((m) => !kpiIds.has(m.id));
  const half = Math.ceil(others.length / 2);
  const side = (list: typeof others) => (
    <table className="rp-table rp-kv">
      <tbody>
        {list.map((m) => (
          <tr key={m.id}>
            <td>
              {names.get(m.id) ?? m.id} {m.value !== null && m.value !== '' && <QualityMark q={m.quality} c={c} />}
            </td>
            <td className="rp-r">{metricText(m, c)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
  const missingNotes = summaryMissingNotes(s, names, c);
  return (
    <Section title={c.t('summaryTitle')} id="summary">
      <div className="rp-kpis">
        {KPIS.map(([id, label]) => {
          const m = byId.get(id);
          return (
            <div key={id} className="rp-kpi">
              <div className="rp-kpi__label">{c.t(label)}</div>
              <div className="rp-kpi__value">{m ? metricText(m, c) : <Na c={c} />}</div>
              <div className="rp-kpi__meta rp-muted">{m && m.value !== null && m.value !== '' && worseThan(m.quality, c.quality) ? <QualityMark q={m.quality} c={c} /> : m ? `${c.t('sample')} ${formatWhole(m.sampleSize)}` : null}</div>
            </div>
          );
        })}
      </div>
      {d.meta.quality !== 'complete' && (
        <p className="rp-small" data-quality-sentence>
          {c.t('quality')}: <b>{c.t(`q_${d.meta.quality}` as DocKey)}</b> {c.t('qualitySentence')}
        </p>
      )}
      {others.length > 0 && (
        <div className="rp-two">
          {side(others.slice(0, half))}
          {side(others.slice(half))}
        </div>
      )}
      <Notes list={[...(s.notes ?? []), ...missingNotes]} />
    </Section>
  );
}

function Capital({ d, c }: { d: ReportData; c: Ctx }) {
  const k = d.capital!;
  return (
    <Section title={c.t('capitalTitle')} id="capital">
      <div className="rp-boxes">
        <div className="rp-box">
          <b>{c.t('capitalOwned')}</b>
          <div>{c.t('balance')}: <Money v={k.ownedBalance} c={c} /></div>
          <div>{c.t('capitalOwnedEquity')}: <Money v={k.ownedEquity} c={c} /></div>
          <div>
            {c.t('unrealized')} <span className="rp-muted">({c.t('unrealizedNote')})</span>: <Money v={k.unrealizedPnl} c={c} signed />
          </div>
        </div>
        <div className="rp-box">
          <b>{c.t('capitalProp')}</b> <span className="rp-muted">— {c.t('capitalPropNote')}</span>
          <div>{c.t('nominal')}: <Money v={k.propNominal} c={c} /></div>
          <div>{c.t('propEquity')}: <Money v={k.propEquity} c={c} /></div>
        </div>
        <div className="rp-box">
          <b>{d.meta.periodLabel}</b>
          <div>{c.t('deposits')}: <Money v={k.deposits} c={c} /></div>
          <div>{c.t('withdrawals')}: <Money v={k.withdrawals} c={c} /></div>
          <div>{c.t('payouts')}: <Money v={k.payouts} c={c} /></div>
          <div>{c.t('challengeFees')}: <Money v={k.challengeFees} c={c} /></div>
        </div>
      </div>
      <table className="rp-table">
        <thead>
          <tr>
            <th>{c.t('account')}</th>
            <th>{c.t('currency')}</th>
            <th className="rp-r">{c.t('balance')}</th>
            <th className="rp-r">{c.t('equity')}</th>
            <th className="rp-r">{c.t('balance')} ({d.meta.currency})</th>
            <th className="rp-r">{c.t('nominal')}</th>
            <th>{c.t('asOf')}</th>
          </tr>
        </thead>
        <tbody>
          {k.lines.map((l, i) => (
            <tr key={i}>
              <td className="rp-wrap">{l.name} <QualityMark q={l.quality} c={c} /></td>
              <td>{l.currency}</td>
              <td className="rp-r">{l.balance === null ? <Na c={c} /> : formatDecimal(l.balance, { decimals: 2 })}</td>
              <td className="rp-r">{l.equity === null ? <Na c={c} /> : formatDecimal(l.equity, { decimals: 2 })}</td>
              <td className="rp-r"><Money v={l.balanceView} c={c} /></td>
              <td className="rp-r">{l.nominalCapital === null ? '' : formatDecimal(l.nominalCapital, { decimals: 2 })}</td>
              <td>{l.asOf === null ? c.t('na') : shortDateTime(l.asOf, c.lang, c.tz)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <Notes list={k.notes} />
    </Section>
  );
}

function Curve({ d, c }: { d: ReportData; c: Ctx }) {
  const k = d.curve!;
  const svgs = useMemo(
    () => (k.cumulative.length === 0 ? null : { curve: curveSvg(k.cumulative, c.lang, c.tz), dd: drawdownSvg(k.drawdown, c.lang, c.tz) }),
    [k, c.lang, c.tz],
  );
  const last = k.cumulative[k.cumulative.length - 1];
  return (
    <Section title={c.t('curveTitle')} id="equity_curve">
      {!svgs ? (
        <p className="rp-muted">{c.t('noTrades')}</p>
      ) : (
        <>
          <div className="rp-charthead">
            <span>{c.t('curveTitle')} ({d.meta.currency})</span>
            <Money v={last.value} c={c} signed />
          </div>
          <Chart svg={svgs.curve} label={c.t('curveTitle')} width={688} height={200} />
          <div className="rp-charthead">
            <span>{c.t('ddTitle')} ({d.meta.currency})</span>
          </div>
          <Chart svg={svgs.dd} label={c.t('ddTitle')} width={688} height={110} />
          {k.capitalBase !== null && (
            <p className="rp-small">
              {c.t('capitalBase')}: <Money v={k.capitalBase} c={c} />
            </p>
          )}
        </>
      )}
    </Section>
  );
}

function PeriodTable({ rows, c }: { rows: PeriodRow[]; c: Ctx }) {
  return (
    <table className="rp-table">
      <thead>
        <tr>
          <th>{c.t('periodCol')}</th>
          <th className="rp-r">{c.t('trades')}</th>
          <th className="rp-r">{c.t('wins')}</th>
          <th className="rp-r">{c.t('losses')}</th>
          <th className="rp-r">{c.t('gross')}</th>
          <th className="rp-r">{c.t('fees')}</th>
          <th className="rp-r">{c.t('net')}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((r) => (
          <tr key={r.key}>
            <td>{r.key} <QualityMark q={r.quality} c={c} /></td>
            <td className="rp-r">{formatWhole(r.trades)}</td>
            <td className="rp-r">{formatWhole(r.wins)}</td>
            <td className="rp-r">{formatWhole(r.losses)}</td>
            <td className="rp-r"><Money v={r.gross} c={c} signed /></td>
            <td className="rp-r"><Money v={r.fees} c={c} /></td>
            <td className="rp-r"><Money v={r.net} c={c} signed /></td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function Periods({ d, c }: { d: ReportData; c: Ctx }) {
  const p = d.periods!;
  const chart = p.rows.length >= 1 && p.rows.length <= PERIOD_CHART_MAX;
  const svg = useMemo(() => (chart ? periodBarsSvg(p.rows, c.lang) : null), [chart, p.rows, c.lang]);
  return (
    <Section title={c.t('periodsTitle')} id="periods">
      {p.rows.length === 0 ? (
        <p className="rp-muted">{c.t('noTrades')}</p>
      ) : (
        <>
          {svg && (
            <>
              <div className="rp-charthead">
                <span>{c.t('periodChart')} ({d.meta.currency})</span>
              </div>
              <Chart svg={svg} label={c.t('periodChart')} width={688} height={170} />
            </>
          )}
          <PeriodTable rows={p.rows} c={c} />
          {p.months.length > 0 && (
            <>
              <h3>{c.lang === 'en' ? 'Months' : 'Mesi'}</h3>
              <PeriodTable rows={p.months} c={c} />
            </>
          )}
        </>
      )}
    </Section>
  );
}

function Accounts({ d, c }: { d: ReportData; c: Ctx }) {
  const list = d.accounts!;
  const svg = useMemo(() => (list.length >= 2 ? horizontalBarsSvg(list.map((a) => ({ label: a.name, net: a.stats.net ?? '0', colour: printColour(a) })), 24, c.lang) : null), [list, c.lang]);
  return (
    <Section title={c.t('accounts')} id="accounts">
      {svg && <Chart svg={svg} label={c.t('accounts')} width={688} />}
      <GroupTable
        rows={list.map((a) => ({ name: <>{a.name} <QualityMark q={a.stats.quality} c={c} /></>, stats: a.stats, contributionPct: a.contributionPct }))}
        first={c.t('account')}
        c={c}
        contribution
      />
      <p className="rp-small rp-muted">
        {c.t('pf')}: — = {c.t('pfNone')}.
      </p>
    </Section>
  );
}

function Breakdown({ b, c }: { b: NonNullable<ReportData['breakdowns']>[number]; c: Ctx }) {
  const title = b.dimension === 'symbol' ? c.t('bySymbol') : b.dimension === 'strategy' ? c.t('byStrategy') : b.dimension === 'tag' ? c.t('byTag') : b.dimension;
  const top = useMemo(() => [...b.groups].sort((x, y) => Math.abs(Number(y.net ?? 0)) - Math.abs(Number(x.net ?? 0))).slice(0, 15), [b.groups]);
  const svg = useMemo(() => (b.groups.length >= 2 ? horizontalBarsSvg(top.map((g) => ({ label: g.label, net: g.net ?? '0' })), 22, c.lang) : null), [b.groups.length, top, c.lang]);
  return (
    <Section title={title} id={`breakdown-${b.dimension}`}>
      {b.groups.length === 0 ? (
        <p className="rp-muted">{c.t('noTrades')}</p>
      ) : (
        <>
          {svg && <Chart svg={svg} label={title} width={688} />}
          <GroupTable rows={b.groups.map((g) => ({ name: <>{g.label} <QualityMark q={g.quality} c={c} /></>, stats: g }))} first={b.dimension === 'symbol' ? c.t('symbol') : c.t('group')} c={c} />
        </>
      )}
    </Section>
  );
}

function FeeTable({ rows, title, first, c, totals }: { rows: FeeRow[]; title: string; first: string; c: Ctx; totals: NonNullable<ReportData['fees']>['totals'] }) {
  return (
    <>
      <h3>{title}</h3>
      <table className="rp-table">
        <thead>
          <tr>
            <th>
              <span className="e-sr">{first}</span>
            </th>
            <th className="rp-r">{c.t('trades')}</th>
            <th className="rp-r">{c.t('commission')}</th>
            <th className="rp-r">{c.t('funding')}</th>
            <th className="rp-r">{c.t('swap')}</th>
            <th className="rp-r">{c.t('other')}</th>
            <th className="rp-r">{c.t('total')}</th>
            <th className="rp-r">{c.t('feesPct')}</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={r.key}>
              <td className="rp-wrap">
                {r.label} <FeeMark q={r.quality} c={c} />
              </td>
              <td className="rp-r">{formatWhole(r.trades)}</td>
              <td className="rp-r"><Money v={r.commission} c={c} /></td>
              <td className="rp-r"><Money v={r.funding} c={c} /></td>
              <td className="rp-r"><Money v={r.swap} c={c} /></td>
              <td className="rp-r"><Money v={r.other} c={c} /></td>
              <td className="rp-r"><b><Money v={r.total} c={c} /></b></td>
              <td className="rp-r">{pct(r.pctOfGross, 1) ?? <Na c={c} />}</td>
            </tr>
          ))}
        </tbody>
        <tfoot>
          <tr>
            <td>
              {c.t('total')} <FeeMark q={totals.quality} c={c} />
            </td>
            <td className="rp-r">{formatWhole(rows.reduce((a, r) => a + r.trades, 0))}</td>
            <td className="rp-r"><Money v={totals.commission} c={c} /></td>
            <td className="rp-r"><Money v={totals.funding} c={c} /></td>
            <td className="rp-r"><Money v={totals.swap} c={c} /></td>
            <td className="rp-r"><Money v={totals.other} c={c} /></td>
            <td className="rp-r"><b><Money v={totals.total} c={c} /></b></td>
            <td className="rp-r">{pct(totals.pctOfGross, 1) ?? <Na c={c} />}</td>
          </tr>
        </tfoot>
      </table>
    </>
  );
}

function Fees({ d, c }: { d: ReportData; c: Ctx }) {
  const f = d.fees!;
  const { t, lang } = c;
  // A month whose every trade lacks its rate has no bar: its costs are unknown.
  const months = useMemo(() => f.byMonth.flatMap((m) => (m.commission === null || m.funding === null || m.swap === null || m.other === null ? [] : [{ label: m.label, commission: m.commission, funding: m.funding, swap: m.swap, other: m.other }])), [f.byMonth]);
  const svg = useMemo(() => (months.length > 0 ? feesByMonthSvg(months, [t('commission'), t('funding'), t('swap'), t('other')], lang) : null), [months, lang, t]);
  const partial = f.totals.quality !== undefined && f.totals.quality !== 'complete' && f.totals.quality !== 'unavailable';
  return (
    <Section title={c.t('feesTitle')} id="fees">
      <div className="rp-kpis rp-kpis--4">
        {(['commission', 'funding', 'swap', 'other'] as const).map((k) => (
          <div key={k} className="rp-kpi">
            <div className="rp-kpi__label">{c.t(k)}</div>
            <div className="rp-kpi__value"><Money v={f.totals[k]} c={c} /></div>
            <div className="rp-kpi__meta rp-muted">{f.totals[k] !== null && <FeeMark q={f.totals.quality} c={c} />}</div>
          </div>
        ))}
      </div>
      <p className="rp-small">
        {c.t('total')}: <b><Money v={f.totals.total} c={c} /></b> · {c.t('feesPct')}: {pct(f.totals.pctOfGross, 1) ?? c.t('na')} · {c.t('gross')}: <Money v={f.totals.gross} c={c} signed /> · {c.t('net')}: <Money v={f.totals.net} c={c} signed />
        {partial && (
          <>
            {' '}
            <FeeMark q={f.totals.quality} c={c} />
          </>
        )}
      </p>
      {partial && <p className="rp-small" data-fees-partial>{c.t('feesPartial')}</p>}
      {svg && (
        <>
          <div className="rp-charthead">
            <span>{c.t('feesByMonth')} ({d.meta.currency})</span>
          </div>
          <Chart svg={svg} label={c.t('feesByMonth')} width={688} height={190} />
        </>
      )}
      <FeeTable rows={f.byAccount} title={c.t('feesByAccount')} first={c.t('account')} c={c} totals={f.totals} />
      <FeeTable rows={f.bySymbol} title={c.t('feesBySymbol')} first={c.t('symbol')} c={c} totals={f.totals} />
      <Notes list={f.notes} />
    </Section>
  );
}

function Drawdowns({ d, c }: { d: ReportData; c: Ctx }) {
  const k = d.drawdowns!;
  const worst = [...k.episodes].sort((a, b) => Math.abs(Number(b.depth)) - Math.abs(Number(a.depth))).slice(0, 12);
  return (
    <Section title={c.t('drawdownsTitle')} id="drawdowns">
      <div className="rp-kpis rp-kpis--4">
        <div className="rp-kpi">
          <div className="rp-kpi__label">{c.t('maxDepth')}</div>
          <div className="rp-kpi__value"><Money v={k.stats.maxDepth} c={c} /></div>
        </div>
        <div className="rp-kpi">
          <div className="rp-kpi__label">{c.t('maxDuration')}</div>
          <div className="rp-kpi__value">{k.stats.maxDurationMs === null ? <Na c={c} /> : reportDuration(k.stats.maxDurationMs, c.lang)}</div>
        </div>
        <div className="rp-kpi">
          <div className="rp-kpi__label">{c.t('episodes')} / {c.t('recovered')}</div>
          <div className="rp-kpi__value">{formatWhole(k.stats.episodes)} / {formatWhole(k.stats.recovered)}</div>
        </div>
        <div className="rp-kpi">
          <div className="rp-kpi__label">{c.t('avgRecovery')}</div>
          <div className="rp-kpi__value">{k.stats.avgRecoveryMs === null ? <Na c={c} /> : reportDuration(k.stats.avgRecoveryMs, c.lang)}</div>
          <div className="rp-kpi__meta rp-muted">{c.t('inDrawdown')}: {c.t(k.stats.inDrawdown ? 'yes' : 'no')}</div>
        </div>
      </div>
      {worst.length > 0 && (
        <>
          <h3>{c.t('worstEpisodes')}</h3>
          <table className="rp-table">
            <thead>
              <tr>
                <th>{c.t('peak')}</th>
                <th>{c.t('trough')}</th>
                <th>{c.t('recovery')}</th>
                <th className="rp-r">{c.t('depth')}</th>
                <th className="rp-r">%</th>
                <th className="rp-r">{c.t('duration')}</th>
                <th className="rp-r">{c.t('trades')}</th>
              </tr>
            </thead>
            <tbody>
              {worst.map((e, i) => (
                <tr key={i}>
                  <td>{shortDateTime(e.startTime, c.lang, c.tz)}</td>
                  <td>{shortDateTime(e.troughTime, c.lang, c.tz)}</td>
                  <td>{e.recoveryTime === null ? <span className="rp-muted">{c.t('notRecovered')}</span> : shortDateTime(e.recoveryTime, c.lang, c.tz)}</td>
                  <td className="rp-r rp-neg">{formatMoney(e.depth, c.ccy)}</td>
                  <td className="rp-r">{pct(e.depthPct, 2) ?? c.t('na')}</td>
                  <td className="rp-r">{reportDuration(e.durationMs, c.lang)}</td>
                  <td className="rp-r">{formatWhole(e.trades)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
      <p className="rp-small">
        {c.t('capitalBase')}: <Money v={k.capitalBase} c={c} />
        {k.capitalBaseNote && ` — ${k.capitalBaseNote}`}
      </p>
    </Section>
  );
}

function checkValue(v: Dec): string {
  return v === null || v === '' ? '' : formatDecimal(v, { decimals: 2, trim: true });
}

function Prop({ d, c }: { d: ReportData; c: Ctx }) {
  const list = d.prop!;
  const certainty = (x: string) => c.t(x === 'verified' ? 'c_verified' : x === 'estimated' ? 'c_estimated' : 'c_unknown');
  return (
    <Section title={c.t('propTitle')} id="prop">
      {list.length === 0 && <p className="rp-muted">{c.t('noProp')}</p>}
      {list.map((p, i) => {
        const e = p.evaluation;
        const checks = e ? [e.profitTarget, e.dailyLoss, e.maxLoss, e.tradingDays, e.consistency, e.positionSize] : [];
        return (
          <div key={i} className="rp-box rp-propbox">
            <div>
              <b>{p.accountName}</b>{' '}
              <span className="rp-muted">
                {p.firmName || '—'}
                {p.program && ` · ${p.program}`}
                {p.rulesVersion !== null && ` · ${c.t('rulesVersion')}${p.rulesVersion}`}
              </span>
            </div>
            {!e ? (
              <p className="rp-muted">{c.t('noRules')}</p>
            ) : (
              <>
                <div>
                  <span className={clsx('rp-chip', e.verdict.status === 'failed' && 'rp-chip--bad')}>{c.t(`v_${['passed', 'failed', 'target_reached', 'at_risk', 'in_progress'].includes(e.verdict.status) ? e.verdict.status : 'unknown'}` as DocKey)}</span>{' '}
                  <span className="rp-muted">
                    {c.t('certainty')}: {certainty(e.verdict.certainty)}
                  </span>
                </div>
                <p>{e.verdict.summaryIt}</p>
                <dl className="rp-defs rp-defs--4">
                  <dt>{c.t('nominal')}</dt>
                  <dd><Money v={e.nominalCapital} c={c} ccy={e.currency} /></dd>
                  <dt>{c.t('balance')}</dt>
                  <dd><Money v={e.balance} c={c} ccy={e.currency} /></dd>
                  <dt>{c.t('profit')}</dt>
                  <dd><Money v={e.profit} c={c} ccy={e.currency} signed /></dd>
                  <dt>{c.t('target')}</dt>
                  <dd>{pct(e.profitTargetProgressPct, 1) ?? c.t('na')}</dd>
                  <dt>{c.t('maxLossDistance')}</dt>
                  <dd><Money v={e.maxLossDistance} c={c} ccy={e.currency} /></dd>
                  <dt>{c.t('tradingDays')}</dt>
                  <dd>{formatWhole(e.tradingDaysCompleted)}</dd>
                  <dt>{c.t('netCash')}</dt>
                  <dd><Money v={e.netCash} c={c} ccy={e.currency} signed /></dd>
                </dl>
                <table className="rp-table">
                  <thead>
                    <tr>
                      <th>{c.t('rule')}</th>
                      <th className="rp-r">{c.t('limit')}</th>
                      <th className="rp-r">{c.t('value')}</th>
                      <th>{c.t('outcome')}</th>
                      <th>{c.t('certainty')}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {checks.map((k, j) => (
                      <tr key={j}>
                        <td>
                          {k.labelIt}
                          {k.configured && k.noteIt && <div className="rp-muted rp-small">{k.noteIt}</div>}
                        </td>
                        <td className="rp-r">{checkValue(k.limit)}</td>
                        <td className="rp-r">{checkValue(k.value)}</td>
                        <td>
                          {!k.configured ? (
                            <span className="rp-muted">{c.t('notConfigured')}</span>
                          ) : k.ok === true ? (
                            <span className="rp-pos">✓ {c.t('respected')}</span>
                          ) : k.ok === false ? (
                            <span className="rp-neg">✗ {c.t('violated')}</span>
                          ) : (
                            <span className="rp-muted">{c.t('undetermined')}</span>
                          )}
                        </td>
                        <td>{k.configured ? certainty(k.certainty) : ''}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
                <Notes list={[...e.verdict.missingIt, ...e.notesIt]} />
              </>
            )}
          </div>
        );
      })}
      <p className="rp-small rp-muted">{c.t('propFoot')}</p>
    </Section>
  );
}

type TradeRowData = NonNullable<ReportData['trades']>['rows'][number];

const signClass = (sign: number, base: string) => (sign > 0 ? `${base} rp-pos` : sign < 0 ? `${base} rp-neg` : base);

// A long list draws thousands of these: plain elements with one text each, the
// colour of a signed amount on its cell rather than on a span inside it.
function tradeRow(r: TradeRowData, c: Ctx) {
  const open = r.status === 'open' || r.closeTime === null;
  const netSign = r.net === null ? 0 : decimalSign(r.net);
  const viewSign = open || r.netView === null || r.netView === undefined || r.netView === '' ? 0 : decimalSign(r.netView);
  return (
    <tr key={String(r.id)}>
      <td>
        {r.id}
        {worseThan(r.quality, c.quality) && <sup>*</sup>}
      </td>
      <td>
        <div className="rp-cut" title={r.account}>
          {r.account}
        </div>
      </td>
      <td>
        <div className="rp-cut rp-cut--symbol" title={r.symbol}>
          {r.symbol}
        </div>
      </td>
      <td>{c.t(r.direction === 'short' ? 'short' : 'long')}</td>
      <td>{shortDateTime(r.openTime, c.lang, c.tz)}</td>
      <td>{r.closeTime === null ? <span className="rp-muted">{c.t('openTrade')}</span> : shortDateTime(r.closeTime, c.lang, c.tz)}</td>
      <td className="rp-r">{trimmed(r.qty, 8)}</td>
      <td className="rp-r">{trimmed(r.avgEntry, 5)}</td>
      <td className="rp-r">{trimmed(r.avgExit, 5)}</td>
      {r.net === null ? (
        <td className="rp-r">
          <Na c={c} />
        </td>
      ) : open ? (
        // What an open trade realised so far is no part of the report's net.
        <td className="rp-r rp-muted">
          {`(${formatDecimal(r.net, { decimals: 2, signed: true })} `}
          {r.pnlCurrency})
        </td>
      ) : (
        <td className={signClass(netSign, 'rp-r')}>
          {`${formatDecimal(r.net, { decimals: 2, signed: true })} `}
          <span className="rp-muted">{r.pnlCurrency}</span>
        </td>
      )}
      {open ? (
        <td className="rp-r">
          <span className="rp-muted">{c.t('openTrade')}</span>
        </td>
      ) : r.netView === null || r.netView === undefined || r.netView === '' ? (
        <td className="rp-r">
          <Na c={c} />
        </td>
      ) : (
        <td className={signClass(viewSign, 'rp-r')}>{formatMoney(r.netView, c.ccy, { signed: true })}</td>
      )}
      <td className="rp-r">{r.rMultiple === null ? '' : formatDecimal(r.rMultiple, { decimals: 2, signed: true })}</td>
    </tr>
  );
}

function Trades({ d, c }: { d: ReportData; c: Ctx }) {
  const k = d.trades!;
  const marked = k.rows.some((r) => worseThan(r.quality, c.quality));
  const openShown = k.rows.some((r) => (r.status === 'open' || r.closeTime === null) && r.net !== null);
  return (
    // The list flows on from what comes before it: a forced page left the
    // end of the previous block alone on a page of its own.
    <Section title={c.t('tradesTitle')} id="trades">
      {k.rows.length === 0 ? (
        <p className="rp-muted">{c.t('noTrades')}</p>
      ) : (
        <>
          <table className="rp-table rp-dense">
            <thead>
              <tr>
                <th>{c.t('id')}</th>
                <th>{c.t('account')}</th>
                <th>{c.t('symbol')}</th>
                <th>{c.t('dir')}</th>
                <th>{c.t('open')}</th>
                <th>{c.t('close')}</th>
                <th className="rp-r">{c.t('qty')}</th>
                <th className="rp-r">{c.t('entry')}</th>
                <th className="rp-r">{c.t('exit')}</th>
                <th className="rp-r">{c.t('netTrade')}</th>
                <th className="rp-r">{c.t('netView')} ({d.meta.currency})</th>
                <th className="rp-r">{c.t('r')}</th>
              </tr>
            </thead>
            <tbody>{k.rows.map((r) => tradeRow(r, c))}</tbody>
          </table>
          {marked && <p className="rp-small">* {c.t('markedNote')}</p>}
          {openShown && <p className="rp-small">{c.t('openNetNote')}</p>}
          <p className="rp-small rp-muted">{c.t('pricesNote')}</p>
          {k.total > k.rows.length && <p className="rp-small">{c.t('tradesLimited', { n: formatWhole(k.rows.length), total: formatWhole(k.total) })}</p>}
        </>
      )}
    </Section>
  );
}

function Appendix({ d, c }: { d: ReportData; c: Ctx }) {
  const m = d.methodology;
  return (
    <section className="rp-section rp-newpage" data-section="methodology">
      <h2>{c.t('methodology')}</h2>
      <h3>{c.t('criteria')}</h3>
      <ol className="rp-criteria">
        {(m?.criteria ?? []).map((x, i) => (
          <li key={i}>{x}</li>
        ))}
      </ol>
      <h3>{c.t('formulas')}</h3>
      <table className="rp-table rp-formulas">
        <thead>
          <tr>
            <th style={{ width: '22%' }}>{c.t('metric')}</th>
            <th style={{ width: '30%' }}>{c.t('formula')}</th>
            <th>
              {c.t('description')} · {c.t('limits')}
            </th>
          </tr>
        </thead>
        <tbody>
          {(m?.metrics ?? []).map((x) => (
            <tr key={x.id}>
              <td>
                <b>{c.lang === 'en' ? x.nameEn || x.nameIt : x.nameIt}</b>
                <div className="rp-mono rp-muted">{x.id}</div>
              </td>
              <td className="rp-mono">{x.formula}</td>
              <td>
                {x.descriptionIt}
                {x.limitsIt && <div className="rp-muted">{x.limitsIt}</div>}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <p className="rp-small rp-muted">{c.t('readOnly')}</p>
    </section>
  );
}

// Memoised: the page around it re-renders on resizes and form edits, a long trade list should not.
export const ReportDocument = memo(function ReportDocument({ data }: { data: ReportData }) {
  const lang: Lang = data.meta.lang === 'en' ? 'en' : 'it';
  const c: Ctx = useMemo(() => ({ t: docT(lang), lang, ccy: data.meta.currency, tz: data.meta.timezone, quality: data.meta.quality }), [lang, data.meta.currency, data.meta.timezone, data.meta.quality]);
  const has = (s: string) => data.meta.sections.includes(s);
  return (
    <article className="rp-doc" lang={lang}>
      <Cover d={data} c={c} />
      {has('summary') && data.summary && <Summary d={data} c={c} />}
      {has('capital') && data.capital && <Capital d={data} c={c} />}
      {has('equity_curve') && data.curve && <Curve d={data} c={c} />}
      {has('periods') && data.periods && <Periods d={data} c={c} />}
      {has('accounts') && data.accounts && <Accounts d={data} c={c} />}
      {(data.breakdowns ?? []).map((b) => (
        <Fragment key={b.dimension}>
          <Breakdown b={b} c={c} />
        </Fragment>
      ))}
      {has('fees') && data.fees && <Fees d={data} c={c} />}
      {has('drawdowns') && data.drawdowns && <Drawdowns d={data} c={c} />}
      {has('prop') && data.prop && <Prop d={data} c={c} />}
      {has('trades') && data.trades && <Trades d={data} c={c} />}
      <Appendix d={data} c={c} />
    </article>
  );
});

