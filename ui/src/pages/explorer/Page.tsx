// The trade explorer: every trade of the view in a virtual table, the filter
// bar, the selection summary, the journal statistics view and the trade sheet
// of the route's key in a side drawer.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useInfiniteQuery, useQuery } from '@tanstack/react-query';
import { useLocation, useNavigate, useParams, useSearchParams } from 'react-router';
import { ArrowDown, ArrowUp, Columns3, GripVertical } from 'lucide-react';
import clsx from 'clsx';
import { core, isDesktop } from '../../commands';
import { PageErrorBoundary } from '../../chart/PageErrorBoundary';
import { activeGroups, emptyExplorerFields } from '../../filter/model';
import { decodeKey, listAddress, readDetailState, tradeAddress, viewAddress, writeDetailState, type DetailState } from '../../filter/links';
import { formatPercent, formatDecimal, formatWhole } from '../../format';
import { useLangStore } from '../../i18n/lang';
import { metricText, type Metric } from '../../metricFormat';
import { useAccounts } from '../../query/shared';
import { readLocal, writeLocal } from '../../shell/stores';
import { DataTable } from '../../ui/DataTable';
import { Badge, Button, Card, EmptyState, ErrorState, PageHeader } from '../../ui/basic';
import { Checkbox, SegmentedControl } from '../../ui/form';
import { Drawer, Popover, Tooltip, type CloseInterceptor } from '../../ui/overlay';
import { countedTrades } from '../overview/model';
import { NotAvailable, SignedAmount } from '../../ui/values';
import { useViewContext, useViewStore } from '../../view/store';
import { accountColorOf, tableColumns } from './cells';
import { exT } from './dict';
import { activeGroupLabels, barT, FilterBar } from './FilterBar';
import { COLUMNS_STORAGE, defaultColumns, moveColumn, nextOffset, neighbours, PAGE_SIZE, parseSort, reconcileColumns, SORT_STORAGE, toggleColumn, wantsNextPage, type ColumnPrefs, type SortKey, type SortPref } from './model';
import { StatsView } from './StatsView';
import { TradeDetailPanel } from './TradeSheet';
import type { TradePageResult, TradeRow } from './types';
import './explorer.css';

type T = ReturnType<typeof exT.use>;

// The table's scroll offset outlives the route change that opens a trade.
let lastScroll = 0;

export function useTradePages(sort: SortPref, enabled: boolean) {
  const view = useViewContext();
  return useInfiniteQuery({
    queryKey: ['trades', view, sort],
    queryFn: ({ pageParam }) => core.queryTrades<TradePageResult>(view, { sort: sort.key, desc: sort.desc, offset: pageParam, limit: PAGE_SIZE }),
    initialPageParam: 0,
    getNextPageParam: (_last, pages) => nextOffset(pages),
    enabled: isDesktop() && enabled,
    // Pages arrive whole: comparing every loaded row again at each page would
    // cost time in proportion to the rows loaded, and loaded rows keep their identity.
    structuralSharing: false,
    // Opening a trade changes the route; the loaded pages stay as they are,
    // unless the data changed meanwhile (a demo toggle, an import, a sync, a
    // restore on another page invalidates them): then they are read again.
    refetchOnMount: (q) => q.state.isInvalidated,
  });
}

interface DashboardSummary {
  currency: string;
  openTrades?: number;
  metrics?: { [k: string]: Metric | unknown };
}

export function SelectionSummary() {
  const t = exT.use();
  const view = useViewContext();
  const q = useQuery({ queryKey: ['dashboard', view], queryFn: () => core.dashboard<DashboardSummary>(view), enabled: isDesktop() });
  if (!q.data) return null;
  const d = q.data;
  const ms = (d.metrics ?? {}) as Record<string, Metric | undefined>;
  const m = (id: string) => ms[id];
  const v = (id: string) => m(id)?.value ?? null;
  const openTrades = typeof d.openTrades === 'number' ? d.openTrades : Number(v('openTrades') ?? 0);
  // Closed count and win rate are those of the trades with a result in the
  // view's currency; the ones left out for want of a rate are told beside them.
  const counted = countedTrades((d.metrics ?? {}) as Parameters<typeof countedTrades>[0]);
  const excluded = counted?.excluded ?? 0;
  const na = (id: string) => <NotAvailable note={m(id)?.noteIt} />;
  const title = t('sum.title', { ccy: d.currency });
  return (
    <section className={clsx('x-summary', q.isPlaceholderData && 'e-stale')} aria-label={title}>
      <b>{title}</b>
      <span>
        {t('sum.net')} <SignedAmount value={v('netPnl')} currency={d.currency} />
      </span>
      <span>
        {t('sum.closed')} <b className="num" data-counted-trades={counted?.counted}>{formatWhole(counted ? counted.counted : Number(v('closedTrades') ?? 0))}</b>
      </span>
      {excluded > 0 && (
        <Tooltip content={t('sum.excludedTip', { n: formatWhole(excluded), ccy: d.currency })}>
          <span tabIndex={0} data-excluded-trades={excluded}>
            <Badge kind="warning">{t('sum.excluded', { n: formatWhole(excluded) })}</Badge>
          </span>
        </Tooltip>
      )}
      <span>
        {t('sum.winRate')} {v('winRate') === null ? na('winRate') : <b className="num">{formatPercent(Number(v('winRate')), { decimals: 1, alreadyPercent: true })}</b>}
      </span>
      <span>
        {t('sum.pf')} {v('profitFactor') === null ? na('profitFactor') : <b className="num">{formatDecimal(v('profitFactor'), { decimals: 2 })}</b>}
      </span>
      <span>
        {t('sum.fees')} <b className="num">{metricText(m('totalFees') ?? null, d.currency)}</b>
      </span>
      {openTrades > 0 && (
        <span>
          {t('sum.open')} <b className="num">{formatWhole(openTrades)}</b>
        </span>
      )}
    </section>
  );
}

function ColumnMenu({ prefs, setPrefs, t }: { prefs: ColumnPrefs; setPrefs: (p: ColumnPrefs) => void; t: T }) {
  const ref = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [drag, setDrag] = useState<string | null>(null);
  return (
    <>
      <Button ref={ref} size="sm" icon={<Columns3 />} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {t('columns')}
      </Button>
      <Popover anchor={ref} open={open} onClose={() => setOpen(false)} width={320} align="end" label={t('columns.title')}>
        <div className="x-cols">
          <b>{t('columns.title')}</b>
          <p className="x-hint">{t('columns.hint')}</p>
          <ul className="x-cols__list">
            {prefs.order.map((id, i) => (
              <li
                key={id}
                draggable
                className={clsx(drag === id && 'x-cols__drag')}
                onDragStart={(e) => {
                  setDrag(id);
                  e.dataTransfer.effectAllowed = 'move';
                }}
                onDragEnter={() => {
                  if (drag && drag !== id) setPrefs(moveColumn(prefs, drag, i));
                }}
                onDragOver={(e) => e.preventDefault()}
                onDragEnd={() => setDrag(null)}
              >
                <GripVertical size={13} aria-hidden="true" className="secondary" />
                <Checkbox checked={!prefs.hidden.includes(id)} onChange={(v) => setPrefs(toggleColumn(prefs, id, v))} label={t(`col.${id}`)} />
                <span className="x-cols__move">
                  <button type="button" className="e-btn e-btn--sm e-btn--ghost" aria-label={`${t('columns.up')}: ${t(`col.${id}`)}`} disabled={i === 0} onClick={() => setPrefs(moveColumn(prefs, id, i - 1))}>
                    ↑
                  </button>
                  <button type="button" className="e-btn e-btn--sm e-btn--ghost" aria-label={`${t('columns.down')}: ${t(`col.${id}`)}`} disabled={i === prefs.order.length - 1} onClick={() => setPrefs(moveColumn(prefs, id, i + 1))}>
                    ↓
                  </button>
                </span>
              </li>
            ))}
          </ul>
          <Button size="sm" onClick={() => setPrefs(defaultColumns())}>
            {t('columns.reset')}
          </Button>
        </div>
      </Popover>
    </>
  );
}

function useStored<T>(key: string, read: (text: string | null) => T): [T, (v: T) => void] {
  const [v, setV] = useState<T>(() => read(readLocal(key)));
  const set = useCallback(
    (x: T) => {
      setV(x);
      writeLocal(key, JSON.stringify(x));
    },
    [key],
  );
  return [v, set];
}

function TradesView({ openKey, t, q, sort, setSort, prefs }: { openKey: string | null; t: T; q: ReturnType<typeof useTradePages>; sort: SortPref; setSort: (s: SortPref) => void; prefs: ColumnPrefs }) {
  const bt = barT.use();
  const lang = useLangStore((s) => s.lang);
  const tz = useViewStore((s) => s.timezone);
  const filter = useViewStore((s) => s.filter);
  const patch = useViewStore((s) => s.patchFilter);
  const accounts = useAccounts();
  const nav = useNavigate();
  const [params, setParams] = useSearchParams();
  const rows = useMemo(() => (q.data?.pages ?? []).flatMap((p) => p.rows), [q.data]);
  const total = q.data?.pages[0]?.total;
  const colorOf = useMemo(() => accountColorOf(accounts.data), [accounts.data]);
  const columns = useMemo(() => tableColumns(prefs.order, prefs.hidden, { t, lang, tz, colorOf }), [prefs, t, lang, tz, colorOf]);
  const { fetchNextPage, hasNextPage, isFetchingNextPage } = q;
  const more = useCallback(() => {
    if (hasNextPage && !isFetchingNextPage) void fetchNextPage();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage]);
  const index = openKey === null ? -1 : rows.findIndex((r) => r.key === openKey);
  useEffect(() => {
    if (openKey !== null && wantsNextPage(index, rows.length)) more();
  }, [openKey, index, rows.length, more]);

  // The table keeps its scroll position while a trade's sheet is open.
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current?.querySelector<HTMLElement>('.e-dt');
    if (!el) return;
    if (lastScroll > 0 && rows.length > 0 && el.scrollTop === 0) el.scrollTop = lastScroll;
    // Read once when the table goes away: a read at every scroll event would force a layout per event.
    return () => {
      lastScroll = el.scrollTop;
    };
  }, [rows.length > 0]); // eslint-disable-line react-hooks/exhaustive-deps

  const open = (r: TradeRow) => nav(tradeAddress(r.key, params));
  const close = () => nav(listAddress(params));
  const nb = neighbours(index, rows.length);
  const state = readDetailState(params);
  const setState = (c: Partial<DetailState>) => setParams(writeDetailState(params, c), { replace: true });
  const [interceptor, setInterceptor] = useState<CloseInterceptor | null>(null);
  // A function given to a state setter would be taken as an updater.
  const takeInterceptor = useCallback((i: CloseInterceptor | null) => setInterceptor(() => i), []);
  const groups = activeGroups(filter);
  const sortCol = columnOfSort(sort.key);
  const empty =
    groups.length === 0 ? (
      <EmptyState title={t('empty')} hint={t('emptyHint')} />
    ) : (
      <EmptyState
        title={t('emptyFiltered')}
        hint={t('emptyFilteredHint', { f: activeGroupLabels(filter, bt).join(', ') })}
        action={
          <Button variant="primary" size="sm" onClick={() => patch(emptyExplorerFields())}>
            {t('bar.reset')}
          </Button>
        }
      />
    );
  const stale = q.isPlaceholderData;
  const width = typeof window === 'undefined' ? 1180 : Math.min(1180, Math.round(window.innerWidth * 0.94));
  return (
    <>
      <SelectionSummary />
      <Card flush stale={stale} className="x-tablecard">
        <div ref={box}>
          {q.isError && rows.length === 0 ? (
            <ErrorState error={q.error} onRetry={() => void q.refetch()} />
          ) : (
            <DataTable<TradeRow>
              label={t('title')}
              columns={columns}
              rows={rows}
              rowKey={(r) => r.key}
              total={total}
              rowHeight={32}
              height="calc(100vh - 330px)"
              sort={sort}
              onSort={(s) => setSort({ key: s.key as SortKey, desc: s.desc })}
              onRowClick={open}
              onEndReached={more}
              selectedKey={openKey}
              loading={q.isPending}
              empty={empty}
            />
          )}
        </div>
        <footer className="x-foot">
          {total !== undefined && <span>{t('foot.shown', { shown: formatWhole(rows.length), total: formatWhole(total) })}</span>}
          {sortCol && (
            <span className="x-foot__sort">
              {t('foot.sort', { col: t(`col.${sortCol}`) })} {sort.desc ? <ArrowDown size={12} aria-hidden="true" /> : <ArrowUp size={12} aria-hidden="true" />}
            </span>
          )}
          {q.isFetchingNextPage && <span>…</span>}
        </footer>
      </Card>
      {openKey !== null && (
        <Drawer open wide title={t('d.title')} onClose={close} interceptor={interceptor}>
          <div style={{ width: width - 48, maxWidth: '100%' }} className="x-drawerbody">
            <TradeDetailPanel
              key={openKey}
              tradeKey={openKey}
              onClose={close}
              onPrev={index < 0 ? undefined : nb.prev === null ? null : () => open(rows[nb.prev!])}
              onNext={index < 0 ? undefined : nb.next === null ? null : () => open(rows[nb.next!])}
              state={state}
              onStateChange={setState}
              position={index >= 0 && total !== undefined ? t('sh.position', { i: formatWhole(index + 1), n: formatWhole(total) }) : undefined}
              onInterceptor={takeInterceptor}
            />
          </div>
        </Drawer>
      )}
    </>
  );
}

function columnOfSort(key: SortKey): string | undefined {
  const map: Record<string, string> = { openTime: 'open', closeTime: 'close', account: 'account', provider: 'platform', assetClass: 'assetClass', symbol: 'symbol', market: 'market', direction: 'direction', netPnl: 'net', grossPnl: 'gross', fees: 'fees', rMultiple: 'r', returnPct: 'returnPct', outcome: 'outcome', strategy: 'strategy', volume: 'volume', leverage: 'leverage', duration: 'duration', status: 'status', quality: 'quality' };
  return map[key];
}

function ExplorerPage() {
  const t = exT.use();
  const { key } = useParams();
  const [params] = useSearchParams();
  const nav = useNavigate();
  useLocation();
  const openKey = key ? decodeKey(key) : null;
  const stats = openKey === null && params.get('view') === 'stats';
  const [prefs, setPrefs] = useStored<ColumnPrefs>(COLUMNS_STORAGE, reconcileColumns);
  const [sort, setSort] = useStored<SortPref>(SORT_STORAGE, parseSort);
  const q = useTradePages(sort, !stats);
  const total = q.data?.pages[0]?.total;
  const subtitle = stats ? t('subtitleStats') : total === undefined ? t('subtitleLoading') : t('subtitle', { n: formatWhole(total) });
  return (
    <div className="e-page x-page">
      <PageHeader
        title={t('title')}
        subtitle={subtitle}
        actions={
          <>
            <SegmentedControl
              label={t('view.label')}
              value={stats ? 'stats' : 'list'}
              onChange={(v) => nav(viewAddress(v))}
              options={[
                { value: 'list', label: t('view.trades') },
                { value: 'stats', label: t('view.stats') },
              ]}
            />
            {!stats && <ColumnMenu prefs={prefs} setPrefs={setPrefs} t={t} />}
          </>
        }
      />
      <FilterBar />
      {stats ? <StatsView onFiltered={() => nav(viewAddress('list'))} /> : <TradesView openKey={openKey} t={t} q={q} sort={sort} setSort={setSort} prefs={prefs} />}
    </div>
  );
}

export default function Page() {
  return (
    <PageErrorBoundary>
      <ExplorerPage />
    </PageErrorBoundary>
  );
}
