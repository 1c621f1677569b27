// Kavro Intelligence: the core's statistical insights with their evidence,
// and the assistant that answers questions from the trader's own data. Every
// number comes from the core; texts that arrive from it (or from a model) are
// shown as text only.
import { Fragment, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useNavigate } from 'react-router';
import clsx from 'clsx';
import { ChevronRight, FlaskConical, Funnel, History, Info, List, MessageSquarePlus, SendHorizontal, Settings2, Trash2, TriangleAlert } from 'lucide-react';
import { intelligence, isDesktop } from '../../commands';
import { PageErrorBoundary } from '../../chart/PageErrorBoundary';
import { formatDate, formatDateTime, formatMoney, formatRelative, formatWhole } from '../../format';
import { useLangStore } from '../../i18n/lang';
import { t as sharedT } from '../../i18n/shared';
import { accountColor } from '../../labels';
import { useAccounts, type Account } from '../../query/shared';
import { Badge, Button, Card, EmptyState, ErrorState, PageHeader, Skeleton, Spinner } from '../../ui/basic';
import { SegmentedControl } from '../../ui/form';
import { ConfirmDialog, Drawer, Popover, Tooltip } from '../../ui/overlay';
import { toast } from '../../ui/toast';
import { InfoTip, MetricInfoTip } from '../../ui/values';
import { decimalSign } from '../../format';
import { useViewContext, useViewStore } from '../../view/store';
import type { FilterFields } from '../../filter/model';
import { inT, type InT } from './dict';
import {
  activeLabelGroups,
  cellKind,
  cellTone,
  compareLabels,
  EXAMPLES,
  hasActive,
  insightCounts,
  listItem,
  modeChip,
  planOpenFilter,
  QUESTION_MAX,
  reliabilityKey,
  rightAligned,
  smallSample,
  tableAsList,
  testLine,
  valueText,
  valueTone,
  type AiStatus,
  type AnswerTable,
  type Insight,
} from './model';
import { useConversation, type Exchange, type Message } from './store';
import './intelligence.css';

const MAX_RELATED = 200;

interface RelatedTrade {
  key: string;
  accountId: string;
  accountName: string;
  symbol: string;
  direction: string;
  openTime: number;
  closeTime: number | null;
  netPnl: string;
  pnlCurrency: string;
}

/** Opens the explorer on a filter applied to the global view. */
function useOpenFilter() {
  const navigate = useNavigate();
  const view = useViewContext();
  return (filter: FilterFields | null | undefined, ownPeriod = false) => {
    const plan = planOpenFilter(filter, { from: view.filter.from, to: view.filter.to }, ownPeriod);
    const st = useViewStore.getState();
    if (plan.scopeIds) st.setScope({ kind: 'accounts', ids: plan.scopeIds });
    if (plan.period.kind === 'all') st.setPeriod('all');
    else if (plan.period.kind === 'custom') st.setPeriod('custom', plan.period.from, plan.period.to);
    st.patchFilter(plan.merge);
    navigate('/explorer');
  };
}

function useOpenTrade() {
  const navigate = useNavigate();
  return (key: string) => navigate(`/explorer/${encodeURIComponent(key)}`);
}

function useWidth(ref: React.RefObject<HTMLElement | null>): number | null {
  const [w, setW] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver((e) => setW(e[0].contentRect.width));
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return w;
}

// Insights ---------------------------------------------------------------------

function AccountChips({ names, byName, t }: { names: string[]; byName: Map<string, Account>; t: InT }) {
  if (names.length === 0) return <span className="secondary">{t('meta.noAccounts')}</span>;
  const shown = names.slice(0, 3);
  const rest = names.slice(3);
  return (
    <span className="k-in-accounts">
      {shown.map((n) => (
        <span key={n} className="k-in-acc">
          <span className="k-in-dot" style={{ background: byName.has(n) ? accountColor(byName.get(n)) : 'var(--series-other, #9aa3b0)' }} aria-hidden="true" />
          {n}
        </span>
      ))}
      {rest.length > 0 && (
        <Tooltip content={rest.join(', ')}>
          <span className="k-in-more" tabIndex={0}>
            +{rest.length}
          </span>
        </Tooltip>
      )}
    </span>
  );
}

function periodText(from: number | null, to: number | null, tz: string): string | null {
  if (from === null && to === null) return null;
  const a = from === null ? '…' : formatDate(from, tz);
  const b = to === null ? '…' : formatDate(to, tz);
  return a === b ? a : `${a} – ${b}`;
}

export function InsightCard({ insight, compact, byName, onRelated }: { insight: Insight; compact?: boolean; byName: Map<string, Account>; onRelated: (keys: string[]) => void }) {
  const t = inT.use();
  const view = useViewContext();
  const openFilter = useOpenFilter();
  const [limitsOpen, setLimitsOpen] = useState(false);
  const e = insight.evidence;
  const [left, right] = compareLabels(insight.kind);
  const rel = reliabilityKey(insight.reliability);
  const isTest = e.evidenceType === 'statistical_test';
  const line = testLine(e, t('ev.ci'));
  const period = periodText(insight.periodFrom, insight.periodTo, view.timezone);
  const tone = valueTone(e.value, e.unit);
  return (
    <article className={clsx('e-card k-in-card', compact && 'k-in-card--compact')} data-insight={insight.kind}>
      <div className="k-in-chips">
        <Tooltip content={t(`${rel}.tip`)} maxWidth={300}>
          <span className={`k-in-chip k-in-rel--${rel.slice(4)}`} tabIndex={0}>
            {t(rel)}
          </span>
        </Tooltip>
        <Tooltip content={t(isTest ? 'ev.test.tip' : 'ev.obs.tip')}>
          <span className="k-in-chip" tabIndex={0}>
            {isTest ? <FlaskConical size={12} aria-hidden="true" /> : <List size={12} aria-hidden="true" />} {t(isTest ? 'ev.test' : 'ev.obs')}
          </span>
        </Tooltip>
      </div>
      <h3 className="k-in-title">{insight.titleIt}</h3>
      <p className="k-in-desc">{insight.descriptionIt}</p>
      <div className="k-in-evidence">
        <div className="k-in-metric">{e.metricIt}</div>
        <div className="k-in-figures">
          <div className="k-in-fig">
            <span className="secondary">{t(left)}</span>
            <b className={clsx('num', tone)}>{valueText(e.value, e.unit)}</b>
            <span className="secondary">{t('ev.n', { n: formatWhole(e.sampleSize) })}</span>
          </div>
          {e.baseline !== null && (
            <>
              <span className="secondary k-in-vs">vs</span>
              <div className="k-in-fig">
                <span className="secondary">{t(right)}</span>
                <b className="num">{valueText(e.baseline, e.unit)}</b>
                {e.baselineSize !== null && <span className="secondary">{t('ev.n', { n: formatWhole(e.baselineSize) })}</span>}
              </div>
            </>
          )}
        </div>
        {line.length > 0 && (
          <div className="k-in-test num">
            {line.map((part, i) => (
              <span key={part}>
                {i > 0 && ' · '}
                <span className="k-in-test__part">{part}</span>
              </span>
            ))}
          </div>
        )}
      </div>
      <div className="k-in-meta">
        <span>
          <span className="secondary">{t('meta.accounts')}: </span>
          <AccountChips names={insight.accounts} byName={byName} t={t} />
        </span>
        {period && (
          <span>
            <span className="secondary">{t('meta.period')}: </span>
            {period}
          </span>
        )}
        <span>{t('meta.sample', { n: formatWhole(insight.sampleSize) })}</span>
      </div>
      {insight.limitationsIt.length > 0 && (
        <div className="k-in-limits">
          <button type="button" className="k-in-toggle" aria-expanded={limitsOpen} onClick={() => setLimitsOpen(!limitsOpen)}>
            {t('limits', { n: insight.limitationsIt.length })}
          </button>
          {limitsOpen && (
            <ul>
              {insight.limitationsIt.map((l, i) => (
                <li key={i}>{l}</li>
              ))}
            </ul>
          )}
        </div>
      )}
      <div className="k-in-foot">
        {hasActive(insight.filter) ? (
          <Tooltip content={t('act.view.tip')}>
            <Button size="sm" onClick={() => openFilter(insight.filter)}>
              {t('act.view')}
            </Button>
          </Tooltip>
        ) : insight.relatedTradeKeys.length > 0 ? (
          <Tooltip content={t('act.related.tip')}>
            <Button size="sm" onClick={() => onRelated(insight.relatedTradeKeys)}>
              {t('act.related', { n: insight.relatedTradeKeys.length })}
            </Button>
          </Tooltip>
        ) : null}
      </div>
    </article>
  );
}

function SmallSampleCard({ insight }: { insight: Insight }) {
  const t = inT.use();
  const period = useViewStore((s) => s.period);
  const setPeriod = useViewStore((s) => s.setPeriod);
  const { n, min, pct } = smallSample(insight);
  return (
    <div className="e-card k-in-small" data-insight="sample_too_small">
      <h3 className="k-in-title">{t('ins.small.title')}</h3>
      <p>{t('ins.small.body', { n: formatWhole(n), min: formatWhole(min) })}</p>
      <div className="k-in-progress" role="progressbar" aria-label={t('ins.small.progress', { n: formatWhole(n), min: formatWhole(min) })} aria-valuenow={Math.round(pct)} aria-valuemin={0} aria-valuemax={100}>
        <span style={{ width: `${pct}%` }} />
      </div>
      <div className="secondary">{t('ins.small.progress', { n: formatWhole(n), min: formatWhole(min) })}</div>
      {period !== 'all' && (
        <Button size="sm" onClick={() => setPeriod('all')}>
          {t('ins.small.widen')}
        </Button>
      )}
    </div>
  );
}

function InsightsSection({ byName, onRelated }: { byName: Map<string, Account>; onRelated: (keys: string[]) => void }) {
  const t = inT.use();
  const view = useViewContext();
  const viewFilter = useViewStore((s) => s.filter);
  const resetFilter = useViewStore((s) => s.resetFilter);
  const q = useQuery({ queryKey: ['insights', view], queryFn: () => intelligence.insights<Insight[]>(view), enabled: isDesktop() });
  const list = q.data;
  const small = list && list.length === 1 && list[0].kind === 'sample_too_small';
  const groups = activeLabelGroups(viewFilter);
  const counts = list && !small ? insightCounts(list) : null;
  let body: ReactNode;
  if (q.isError && !list) body = <Card><ErrorState error={q.error} onRetry={() => void q.refetch()} /></Card>;
  else if (!list) body = <div className="k-in-grid">{[0, 1, 2, 3].map((i) => <div key={i} className="e-card k-in-card"><Skeleton height={120} /></div>)}</div>;
  else if (small) body = <SmallSampleCard insight={list[0]} />;
  else if (list.length === 0) body = <Card><EmptyState title={t('ins.empty.title')} hint={t('ins.empty.hint')} /></Card>;
  else
    body = (
      <div className={clsx('k-in-grid', q.isFetching && 'e-stale')}>
        {list.map((i) => (
          <InsightCard key={i.id} insight={i} byName={byName} onRelated={onRelated} />
        ))}
      </div>
    );
  return (
    <section className="k-in-insights" data-fresh={(list && !q.isFetching) || undefined} aria-label={t('ins.title')}>
      <div className="k-in-head">
        <h2>{t('ins.title')}</h2>
        <InfoTip content={<div style={{ maxWidth: 320 }}>{t('ins.method')}</div>} />
        {counts && counts.n > 0 && (
          <span className="secondary k-in-summary">
            {t('ins.summary', { n: counts.n, tests: counts.tests, obs: counts.obs })} — {t('ins.order')}
          </span>
        )}
      </div>
      {groups.length > 0 && (
        <div className="k-in-banner" role="status">
          <Funnel size={14} aria-hidden="true" />
          <span>{t('ins.filters', { list: groups.map((g) => t(`fg.${g}`)).join(', ') })}</span>
          <Button variant="ghost" size="sm" onClick={resetFilter}>
            {t('ins.filters.reset')}
          </Button>
        </div>
      )}
      {body}
      {list && !small && <p className="secondary k-in-checks">{t('ins.checks')}</p>}
    </section>
  );
}

// Related trades ------------------------------------------------------------------

function RelatedDrawer({ keys, onClose }: { keys: string[] | null; onClose: () => void }) {
  const t = inT.use();
  const view = useViewContext();
  const openTrade = useOpenTrade();
  const accounts = useAccounts();
  const byId = useMemo(() => new Map((accounts.data ?? []).map((a) => [a.id, a])), [accounts.data]);
  const sent = useMemo(() => (keys ?? []).slice(0, MAX_RELATED), [keys]);
  const q = useQuery({
    queryKey: ['intel_related', sent],
    queryFn: () => intelligence.relatedTrades<RelatedTrade[]>(sent),
    enabled: isDesktop() && keys !== null && sent.length > 0,
  });
  const rows = useMemo(() => [...(q.data ?? [])].sort((a, b) => (b.closeTime ?? b.openTime) - (a.closeTime ?? a.openTime)), [q.data]);
  const missing = sent.length - rows.length;
  let body: ReactNode;
  if (q.isError) body = <ErrorState error={q.error} onRetry={() => void q.refetch()} />;
  else if (q.isPending && sent.length > 0) body = <div className="k-in-skel">{Array.from({ length: 8 }, (_, i) => <Skeleton key={i} height={18} />)}</div>;
  else if (rows.length === 0) body = <p className="secondary">{t('drawer.empty')}</p>;
  else
    body = (
      <table className="k-in-table k-in-related">
        <thead>
          <tr>
            <th>{t('drawer.close')}</th>
            <th>{t('drawer.account')}</th>
            <th>{t('drawer.symbol')}</th>
            <th>{t('drawer.direction')}</th>
            <th className="num">{t('drawer.net')}</th>
            <th>
              <span className="e-sr">{t('col.open')}</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <Tooltip key={r.key} content={t('drawer.open')}>
              <tr
                tabIndex={0}
                className="k-in-link"
                data-trade={r.key}
                onClick={() => openTrade(r.key)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') openTrade(r.key);
                }}
              >
                <td>{formatDateTime(r.closeTime ?? r.openTime, view.timezone)}</td>
                <td>
                  <span className="k-in-dot" style={{ background: accountColor(byId.get(r.accountId)) }} aria-hidden="true" /> {r.accountName}
                </td>
                <td>{r.symbol}</td>
                <td>{sharedT(r.direction === 'short' ? 'common.short' : 'common.long')}</td>
                <td className={clsx('num', decimalSign(r.netPnl) > 0 ? 'pos' : decimalSign(r.netPnl) < 0 ? 'neg' : undefined)}>{formatMoney(r.netPnl, r.pnlCurrency, { signed: true })}</td>
                <td>
                  <ChevronRight size={14} aria-hidden="true" />
                </td>
              </tr>
            </Tooltip>
          ))}
        </tbody>
      </table>
    );
  return (
    <Drawer open={keys !== null} onClose={onClose} wide title={t('drawer.title')}>
      <div className="k-in-drawer">
        <p className="secondary">{t('drawer.subtitle', { n: sent.length })}</p>
        {body}
        {!q.isPending && !q.isError && missing > 0 && (
          <p className="k-in-warn" role="status">
            <TriangleAlert size={14} aria-hidden="true" /> {t('drawer.missing', { n: missing })}
          </p>
        )}
        <p className="secondary">{t('drawer.note')}</p>
      </div>
    </Drawer>
  );
}

// Assistant -------------------------------------------------------------------------

function AnswerTableView({ table }: { table: AnswerTable }) {
  const t = inT.use();
  const openFilter = useOpenFilter();
  const openTrade = useOpenTrade();
  const act = (r: AnswerTable['rows'][number]) => (r.tradeKey ? () => openTrade(r.tradeKey!) : r.filter ? () => openFilter(r.filter, true) : null);
  const wrap = (r: AnswerTable['rows'][number], node: ReactNode, i: number) => {
    const go = act(r);
    if (!go) return <Fragment key={i}>{node}</Fragment>;
    return (
      <Tooltip key={i} content={t(r.tradeKey ? 'chat.row.trade' : 'chat.row.filter')}>
        {node as React.ReactElement}
      </Tooltip>
    );
  };
  const rowProps = (r: AnswerTable['rows'][number]) => {
    const go = act(r);
    return go
      ? {
          tabIndex: 0,
          className: 'k-in-link',
          onClick: go,
          onKeyDown: (e: KeyboardEvent) => {
            if (e.key === 'Enter') go();
          },
        }
      : {};
  };
  const cell = (text: string) => <span className={cellTone(text)}>{text}</span>;
  if (tableAsList(table)) {
    return (
      <ul className="k-in-answerlist" data-form="list">
        {table.rows.map((r, i) => {
          const it = listItem(table, r);
          return wrap(
            r,
            <li {...rowProps(r)}>
              <b>{it.head}</b>
              <span>
                {it.lead[0]}: {cell(it.lead[1])}
              </span>
              {it.rest.map(([k, v], j) => (
                <span key={j} className="secondary">
                  {k}: {cell(v)}
                </span>
              ))}
              {act(r) && <ChevronRight size={14} aria-hidden="true" />}
            </li>,
            i,
          );
        })}
      </ul>
    );
  }
  const right = rightAligned(table);
  return (
    <table className="k-in-table" data-form="table">
      <thead>
        <tr>
          {table.columns.map((c, i) => (
            <th key={i} className={right[i] ? 'num' : undefined}>
              {c}
            </th>
          ))}
          <th>
            <span className="e-sr">{t('col.open')}</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {table.rows.map((r, i) =>
          wrap(
            r,
            <tr {...rowProps(r)}>
              {table.columns.map((_, j) => (
                <td key={j} className={clsx(right[j] && 'num', cellKind(r.cells[j] ?? '') === 'money' && cellTone(r.cells[j] ?? ''))}>
                  {r.cells[j] ?? ''}
                </td>
              ))}
              <td>{act(r) && <ChevronRight size={14} aria-hidden="true" />}</td>
            </tr>,
            i,
          ),
        )}
      </tbody>
    </table>
  );
}

function Disclosure({ d }: { d: { endpoint: string; payload: unknown; masked: boolean } }) {
  const t = inT.use();
  const [open, setOpen] = useState(false);
  return (
    <div className="k-in-disclosure">
      <button type="button" className="k-in-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {t('chat.disclosure')}
      </button>
      {open && (
        <div className="k-in-disclosure__body">
          <div>
            <code>{String(d.endpoint)}</code> <Badge kind={d.masked ? 'accent' : 'warning'}>{t(d.masked ? 'chat.disclosure.masked' : 'chat.disclosure.unmasked')}</Badge>
          </div>
          <p className="secondary">{t('chat.disclosure.note')}</p>
          <pre className="k-in-payload" tabIndex={0} aria-label={t('chat.disclosure')}>{JSON.stringify(d.payload, null, 2)}</pre>
        </div>
      )}
    </div>
  );
}

function ExchangeView({ x, byName, onRelated, onAsk }: { x: Exchange; byName: Map<string, Account>; onRelated: (keys: string[]) => void; onAsk: (q: string) => void }) {
  const t = inT.use();
  const lang = useLangStore((s) => s.lang);
  const navigate = useNavigate();
  const openFilter = useOpenFilter();
  let body: ReactNode = null;
  if (x.status === 'pending') {
    body = (
      <div className="k-in-thinking">
        <Spinner size={14} /> {t('chat.thinking')}
      </div>
    );
  } else if (x.status === 'error' && x.error) {
    body = (
      <div className="e-callout e-callout--critical k-in-error" role="alert">
        <b>{t('chat.error')}</b>
        <div>{x.error.message}</div>
        {x.error.remediation && <div className="secondary">{x.error.remediation}</div>}
        {x.error.code === 'config' && (
          <Button variant="ghost" size="sm" onClick={() => navigate('/settings?section=intel')}>
            {t('chat.openSettings')}
          </Button>
        )}
      </div>
    );
  } else if (x.result) {
    const r = x.result;
    const a = r.answer;
    const planner = r.planner;
    body = (
      <>
        {r.notesIt.length > 0 && (
          <div className="e-callout e-callout--warning k-in-notes">
            {r.notesIt.map((n, i) => (
              <div key={i}>{n}</div>
            ))}
          </div>
        )}
        {a && (
          <div className="k-in-answer">
            {a.hypothetical && (
              <div className="e-callout">
                <b>{t('chat.hypo.title')}</b> — {t('chat.hypo.body')}
              </div>
            )}
            <p className="k-in-text">{a.textIt}</p>
            {a.table && a.table.rows.length > 0 && <AnswerTableView table={a.table} />}
            {a.plan?.intent === 'insights' &&
              (a.insights && a.insights.length > 0 ? (
                <div className="k-in-compact">
                  {a.insights.map((i) => (
                    <InsightCard key={i.id} insight={i} compact byName={byName} onRelated={onRelated} />
                  ))}
                </div>
              ) : (
                <p className="secondary">{t('chat.insights.none')}</p>
              ))}
            {(a.notesIt ?? []).map((n, i) => (
              <p key={i} className="k-in-note">
                <Info size={13} aria-hidden="true" /> {n}
              </p>
            ))}
            {a.evidence && (
              <div className="k-in-evrow">
                <span className="secondary">{t('chat.sample', { n: formatWhole(a.evidence.sampleSize) })}</span>
                {a.evidence.metricId && <MetricInfoTip id={a.evidence.metricId} extra={<span className="secondary">{t('chat.metric')}</span>} />}
                {a.hypothetical && a.evidence.tradeKeys.length > 0 && (
                  <Button variant="ghost" size="sm" onClick={() => onRelated(a.evidence!.tradeKeys)}>
                    {t('chat.excluded', { n: a.evidence.tradeKeys.length })}
                  </Button>
                )}
                {a.evidence.sampleSize > 0 && (
                  <Tooltip content={t('chat.open.tip')}>
                    <Button size="sm" onClick={() => openFilter(a.evidence!.filter, true)}>
                      {t('chat.open', { n: formatWhole(a.evidence.sampleSize) })}
                    </Button>
                  </Tooltip>
                )}
              </div>
            )}
            {a.evidence?.methodIt && (
              <p className="secondary k-in-method">
                {t('chat.method')}: {a.evidence.methodIt}
              </p>
            )}
          </div>
        )}
        {r.notUnderstood && (
          <div className="k-in-nu">
            <b>{t('chat.notUnderstood')}</b>
            <p>{r.notUnderstood.messageIt}</p>
            <div className="k-in-examples">
              {(lang === 'en' ? [...EXAMPLES.en] : r.notUnderstood.suggestions ?? []).map((s) => (
                <button key={s} type="button" className="k-in-example" onClick={() => onAsk(s)}>
                  {s}
                </button>
              ))}
            </div>
          </div>
        )}
        <div className="k-in-planner secondary">{t('chat.planner', { name: t(`planner.${planner}`) })}</div>
        {planner !== 'rules' && (r.disclosure ? <Disclosure d={r.disclosure} /> : x.fromHistory ? <p className="secondary k-in-nodisc">{t('chat.disclosure.history')}</p> : null)}
      </>
    );
  }
  return (
    <div className="k-in-exchange" data-exchange={x.id} data-status={x.status}>
      <div className="k-in-question">{x.question}</div>
      {body}
    </div>
  );
}

function ModeChipView() {
  const t = inT.use();
  const q = useQuery({ queryKey: ['ai_status'], queryFn: () => intelligence.status<AiStatus>(), enabled: isDesktop(), staleTime: 60_000 });
  if (!q.data) return null;
  const c = modeChip(q.data);
  return (
    <Tooltip content={t(c.tip, { n: (q.data.models ?? []).length })}>
      <span className={`k-in-chip k-in-mode k-in-mode--${c.tone}`} tabIndex={0} data-mode={c.label}>
        {t('mode.label')}: {t(c.label)}
        {c.suffix && ` · ${t(c.suffix)}`}
      </span>
    </Tooltip>
  );
}

interface ConversationEntry {
  id: number;
  title: string;
  updatedAt: number;
}

function HistoryButton() {
  const t = inT.use();
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [confirm, setConfirm] = useState<ConversationEntry | null>(null);
  const [busy, setBusy] = useState(false);
  const qc = useQueryClient();
  const saved = useConversation((s) => s.savedVersion);
  const current = useConversation((s) => s.conversationId);
  const q = useQuery({ queryKey: ['ai_conversations', saved], queryFn: () => intelligence.conversations<ConversationEntry[]>(), enabled: isDesktop() && open });
  const openOne = (id: number) => {
    setOpen(false);
    useConversation
      .getState()
      .open(id, (n) => intelligence.conversation<Message[]>(n))
      .catch((e: unknown) => toast.error(e, t('chat.loadError')));
  };
  const remove = async () => {
    if (!confirm) return;
    setBusy(true);
    try {
      await intelligence.deleteConversation(confirm.id);
      if (useConversation.getState().conversationId === confirm.id) useConversation.getState().reset();
      toast.success(t('chat.deleted'));
      void qc.invalidateQueries({ queryKey: ['ai_conversations'] });
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
      setConfirm(null);
    }
  };
  return (
    <>
      <Tooltip content={t('chat.history')}>
        <Button ref={anchor} variant="ghost" size="sm" iconOnly icon={<History size={15} />} label={t('chat.history')} onClick={() => setOpen(!open)} />
      </Tooltip>
      <Popover anchor={anchor} open={open} onClose={() => setOpen(false)} align="end" width={340} label={t('chat.history')}>
        <div className="k-in-history">
          <h3>{t('chat.history')}</h3>
          {q.isPending ? (
            <Spinner />
          ) : q.isError ? (
            <p className="secondary">{t('chat.history.error')}</p>
          ) : q.data.length === 0 ? (
            <p className="secondary">{t('chat.history.empty')}</p>
          ) : (
            <ul>
              {q.data.map((c) => (
                <li key={c.id} className={clsx(c.id === current && 'is-open')} data-conversation={c.id}>
                  <button type="button" className="k-in-histitem" onClick={() => openOne(c.id)}>
                    <span>{c.title}</span>
                    <span className="secondary">{formatRelative(c.updatedAt)}</span>
                  </button>
                  <Button
                    variant="ghost"
                    size="sm"
                    iconOnly
                    icon={<Trash2 size={14} />}
                    label={t('chat.delete')}
                    onClick={() => {
                      setOpen(false);
                      setConfirm(c);
                    }}
                  />
                </li>
              ))}
            </ul>
          )}
        </div>
      </Popover>
      <ConfirmDialog
        open={confirm !== null}
        title={t('chat.delete.title')}
        message={t('chat.delete.message', { title: confirm?.title ?? '' })}
        confirmLabel={t('chat.delete')}
        danger
        busy={busy}
        onConfirm={() => void remove()}
        onCancel={() => setConfirm(null)}
      />
    </>
  );
}

function Assistant({ byName, onRelated }: { byName: Map<string, Account>; onRelated: (keys: string[]) => void }) {
  const t = inT.use();
  const lang = useLangStore((s) => s.lang);
  const view = useViewContext();
  const items = useConversation((s) => s.items);
  const loading = useConversation((s) => s.loadingHistory);
  const reset = useConversation((s) => s.reset);
  const [text, setText] = useState('');
  const input = useRef<HTMLTextAreaElement>(null);
  const area = useRef<HTMLDivElement>(null);
  const pending = items.some((x) => x.status === 'pending');
  const viewRef = useRef(view);
  viewRef.current = view;
  const ask = (q: string) => {
    void useConversation.getState().ask(q, (question, conversationId) => intelligence.ask(question, viewRef.current, conversationId));
  };
  const send = () => {
    const q = text.trim();
    if (!q || q.length > QUESTION_MAX || pending) return;
    setText('');
    ask(q);
    input.current?.focus();
  };
  const last = items[items.length - 1];
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    if (!last) el.scrollTop = 0;
    else if (last.status === 'pending') el.scrollTop = el.scrollHeight;
    else {
      const node = el.querySelector<HTMLElement>(`[data-exchange="${last.id}"]`);
      if (node) el.scrollTop = node.offsetTop - el.offsetTop - 12;
    }
  }, [last?.id, last?.status, last]);
  return (
    <section className="e-card k-in-assistant" aria-label={t('chat.title')} data-pending={pending || undefined}>
      <div className="k-in-chathead">
        <h2>{t('chat.title')}</h2>
        <ModeChipView />
        <span className="k-in-spacer" />
        <HistoryButton />
        <Tooltip content={t('chat.new')}>
          <Button variant="ghost" size="sm" iconOnly icon={<MessageSquarePlus size={15} />} label={t('chat.new')} disabled={items.length === 0} onClick={reset} />
        </Tooltip>
      </div>
      <div ref={area} className={clsx('k-in-conversation', loading && 'e-stale')}>
        {items.length === 0 ? (
          <div className="k-in-intro">
            <h3>{t('chat.intro.title')}</h3>
            <p className="secondary">{t('chat.intro.body')}</p>
            <div className="secondary">{t('chat.examples')}</div>
            <div className="k-in-examples">
              {EXAMPLES[lang === 'en' ? 'en' : 'it'].map((s) => (
                <button key={s} type="button" className="k-in-example" onClick={() => ask(s)}>
                  {s}
                </button>
              ))}
            </div>
          </div>
        ) : (
          items.map((x) => <ExchangeView key={x.id} x={x} byName={byName} onRelated={onRelated} onAsk={ask} />)
        )}
      </div>
      <div className="k-in-composer">
        <Tooltip content={t('chat.hint')}>
          <textarea
            className="e-textarea"
            ref={input}
            rows={2}
            maxLength={QUESTION_MAX}
            value={text}
            placeholder={t('chat.placeholder')}
            aria-label={t('chat.placeholder')}
            onChange={(e) => setText(e.target.value.slice(0, QUESTION_MAX))}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                send();
              }
            }}
          />
        </Tooltip>
        <Button variant="primary" iconOnly icon={<SendHorizontal size={16} />} label={t('chat.send')} disabled={!text.trim() || pending} loading={pending} onClick={send} />
      </div>
      <p className="secondary k-in-disclaimer">{t('chat.disclaimer')}</p>
    </section>
  );
}

export default function IntelligencePage() {
  const t = inT.use();
  const navigate = useNavigate();
  const root = useRef<HTMLDivElement>(null);
  const width = useWidth(root);
  const wide = width === null || width >= 1000;
  const [tab, setTab] = useState<'insights' | 'assistant'>('insights');
  const [related, setRelated] = useState<string[] | null>(null);
  const accounts = useAccounts();
  const byName = useMemo(() => new Map((accounts.data ?? []).map((a) => [a.name, a])), [accounts.data]);
  return (
    <div ref={root} className={clsx('e-page k-in', wide ? 'k-in--wide' : 'k-in--narrow')} data-page="intelligence">
      <PageHeader
        title={t('title')}
        subtitle={t('subtitle')}
        actions={
          <>
            {!wide && (
              <SegmentedControl
                value={tab}
                onChange={setTab}
                options={[
                  { value: 'insights', label: t('tab.insights') },
                  { value: 'assistant', label: t('tab.assistant') },
                ]}
              />
            )}
            <Button variant="ghost" size="sm" icon={<Settings2 size={14} />} onClick={() => navigate('/settings?section=intel')}>
              {t('settingsLink')}
            </Button>
          </>
        }
      />
      <PageErrorBoundary>
        <div className="k-in-body">
          {(wide || tab === 'insights') && <InsightsSection byName={byName} onRelated={setRelated} />}
          {(wide || tab === 'assistant') && <Assistant byName={byName} onRelated={setRelated} />}
        </div>
      </PageErrorBoundary>
      <RelatedDrawer keys={related} onClose={() => setRelated(null)} />
    </div>
  );
}
