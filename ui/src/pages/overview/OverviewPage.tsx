import { memo, useCallback, useEffect, useMemo, useState, type ComponentType } from 'react';
import { useQuery } from '@tanstack/react-query';
import { ArrowDown, ArrowUp, LayoutGrid } from 'lucide-react';
import { core, isDesktop } from '../../commands';
import { useChartTheme } from '../../chart/theme';
import { PageErrorBoundary } from '../../chart/PageErrorBoundary';
import { errorMessage } from '../../commands/ipc';
import { useAccounts } from '../../query/shared';
import { readLocal, writeLocal } from '../../shell/stores';
import { Button, Callout, EmptyState, ErrorState, PageHeader, Skeleton } from '../../ui/basic';
import { Checkbox } from '../../ui/form';
import { Modal } from '../../ui/overlay';
import { useViewContext, useViewStore } from '../../view/store';
import {
  AccountsCard,
  CapitalCard,
  DailyCard,
  DistributionCard,
  DrawdownCard,
  DurationCard,
  EquityCard,
  HeatmapCard,
  MonthlyCard,
  ResultsCard,
  TradingCard,
  WinLossCard,
  type CardProps,
} from './cards';
import { ovT } from './dict';
import { defaultLayout, LAYOUT_KEY, moveCard, packRows, parseLayout, widthOf, type CardId, type LayoutEntry } from './layout';
import { missingPairs, pairsText } from './model';
import { dashboardQuery } from './query';
import { createReadyTracker, ReadyContext } from './ready';
import type { Dashboard } from './types';
import { formatDate } from '../../format';

const CARDS: Record<CardId, ComponentType<CardProps>> = {
  results: ResultsCard,
  capital: CapitalCard,
  trading: TradingCard,
  equity: EquityCard,
  drawdown: DrawdownCard,
  daily: DailyCard,
  monthly: MonthlyCard,
  accounts: AccountsCard,
  winloss: WinLossCard,
  distribution: DistributionCard,
  duration: DurationCard,
  heatmap: HeatmapCard,
};

function useLayout() {
  const [layout, setLayoutState] = useState<LayoutEntry[]>(() => parseLayout(readLocal(LAYOUT_KEY)));
  const setLayout = useCallback((l: LayoutEntry[]) => {
    setLayoutState(l);
    writeLocal(LAYOUT_KEY, JSON.stringify(l));
  }, []);
  return [layout, setLayout] as const;
}

function Notices({ d }: { d: Dashboard }) {
  const t = ovT.use();
  const pairs = missingPairs(d.missingRates ?? []);
  const excluded = (d.metrics.excludedTrades ?? 0) > 0;
  const notes = [...(d.metrics.notesIt ?? []), ...(d.capital?.notesIt ?? [])];
  return (
    <>
      {pairs.length > 0 && (
        <div data-excluded-trades={excluded ? d.metrics.excludedTrades : undefined} data-missing-rates>
          <Callout kind="warning" title={t('notice.rates')}>
            {excluded
              ? t('notice.ratesExcluded', { n: d.metrics.excludedTrades, ccy: d.currency, pairs: pairsText(pairs, true) })
              : t('notice.ratesSome', { ccy: d.currency, pairs: pairsText(pairs, false) })}
          </Callout>
        </div>
      )}
      {(d.openTrades ?? 0) > 0 && (
        <Callout kind="info" title={t('notice.open')}>
          {t('notice.openText', { n: d.openTrades })}
        </Callout>
      )}
      {notes.length > 0 && pairs.length === 0 && (
        <Callout kind="info" title={t('notice.notes')}>
          <ul>
            {notes.map((n, i) => (
              <li key={i}>{n}</li>
            ))}
          </ul>
        </Callout>
      )}
    </>
  );
}

function CustomiseDialog({ open, onClose, layout, setLayout }: { open: boolean; onClose: () => void; layout: LayoutEntry[]; setLayout: (l: LayoutEntry[]) => void }) {
  const t = ovT.use();
  return (
    <Modal
      open={open}
      onClose={onClose}
      title={t('cust.title')}
      footer={
        <>
          <Button onClick={() => setLayout(defaultLayout())}>{t('cust.reset')}</Button>
          <Button variant="primary" onClick={onClose}>
            {t('cust.done')}
          </Button>
        </>
      }
    >
      <p className="secondary">{t('cust.hint')}</p>
      <ul className="k-ov-cust">
        {layout.map((e, i) => (
          <li key={e.id}>
            <Checkbox checked={e.visible} onChange={(v) => setLayout(layout.map((x, j) => (j === i ? { ...x, visible: v } : x)))} label={t(`card.${e.id}`)} />
            <span className="secondary">{widthOf(e.id) === 'full' ? t('cust.full') : t('cust.half')}</span>
            <Button size="sm" variant="ghost" iconOnly icon={<ArrowUp />} label={t('cust.up')} disabled={i === 0} onClick={() => setLayout(moveCard(layout, i, -1))} />
            <Button size="sm" variant="ghost" iconOnly icon={<ArrowDown />} label={t('cust.down')} disabled={i === layout.length - 1} onClick={() => setLayout(moveCard(layout, i, 1))} />
          </li>
        ))}
      </ul>
    </Modal>
  );
}

const CardSlot = memo(function CardSlot({ id, props }: { id: CardId; props: CardProps }) {
  const t = ovT.use();
  const C = CARDS[id];
  return (
    <PageErrorBoundary
      fallback={(e) => (
        <Callout kind="critical" title={t(`card.${id}`)}>
          {errorMessage(e)}
        </Callout>
      )}
    >
      <C {...props} />
    </PageErrorBoundary>
  );
});

/**
 * The empty period. When the trades are all outside it (a restored history
 * opens on the default period, which may hold none of them), it says so and
 * offers the whole history.
 */
function NoTradesInPeriod() {
  const t = ovT.use();
  const view = useViewContext();
  const period = useViewStore((s) => s.period);
  const setPeriod = useViewStore((s) => s.setPeriod);
  const whole = useMemo(() => ({ ...view, filter: { ...view.filter, from: null, to: null } }), [view]);
  const older = useQuery({
    queryKey: ['overview_outside', whole],
    queryFn: () => core.queryTrades<{ rows: { openTime: number; closeTime: number | null }[]; total: number }>(whole, { sort: 'openTime', desc: true, offset: 0, limit: 1 }),
    enabled: isDesktop() && period !== 'all',
  });
  const last = older.data?.rows[0];
  if (period === 'all' || !older.data || older.data.total === 0 || !last) return <EmptyState title={t('empty.title')} hint={t('empty.hint')} />;
  return (
    <EmptyState
      title={t('empty.title')}
      hint={t('empty.outside', { n: older.data.total, day: formatDate(last.closeTime ?? last.openTime, view.timezone) })}
      action={
        <Button size="sm" onClick={() => setPeriod('all')} data-show-all>
          {t('empty.showAll')}
        </Button>
      }
    />
  );
}

export default function OverviewPage() {
  const t = ovT.use();
  const view = useViewContext();
  const theme = useChartTheme();
  const accounts = useAccounts();
  const [layout, setLayout] = useLayout();
  const [customising, setCustomising] = useState(false);
  const q = useQuery({ ...dashboardQuery(view), enabled: isDesktop() });
  const d = q.data;

  const tracker = useMemo(() => createReadyTracker(() => performance.mark('kavro:overview-ready')), []);
  useEffect(() => {
    tracker.answered(!!d && !q.isPlaceholderData);
  }, [d, q.isPlaceholderData, tracker]);

  const subtitle = t('subtitle', { ccy: view.currency, tz: view.timezone, basis: t(`basis.${view.dayBasis}`) });
  const rows = packRows(layout);
  // One props object per answer and look: the cards skip the page's own re-renders.
  const stale = q.isPlaceholderData;
  const props = useMemo<CardProps | null>(() => (d ? { d, theme, stale, timezone: view.timezone, accounts: accounts.data } : null), [d, theme, stale, view.timezone, accounts.data]);
  const total = d?.metrics?.totalTrades?.value;
  const noTrades = !!d && (total === null || total === undefined || total === '' || Number(total) === 0);

  return (
    <div className="e-page k-ov" data-page="overview" data-stale={q.isPlaceholderData || undefined}>
      <PageHeader
        title="Overview"
        subtitle={subtitle}
        actions={
          <Button size="sm" icon={<LayoutGrid />} onClick={() => setCustomising(true)}>
            {t('customise')}
          </Button>
        }
      />
      {!d && q.isError && <ErrorState error={q.error} onRetry={() => void q.refetch()} />}
      {!d && !q.isError && (
        <div className="k-ov-loading" aria-busy="true">
          <Skeleton height={112} />
          <Skeleton height={112} />
          <Skeleton height={200} />
          <div className="k-ov-row k-ov-row--2">
            <Skeleton height={300} />
            <Skeleton height={300} />
          </div>
        </div>
      )}
      {d && props && (
        <ReadyContext.Provider value={tracker}>
          <Notices d={d} />
          {noTrades && <NoTradesInPeriod />}
          <div className={q.isPlaceholderData ? 'k-ov-cards e-stale' : 'k-ov-cards'}>
            {rows.map((r) => (
              <div key={r.join('+')} className={r.length === 2 ? 'k-ov-row k-ov-row--2' : 'k-ov-row'}>
                {r.map((id) => (
                  <CardSlot key={id} id={id} props={props} />
                ))}
              </div>
            ))}
          </div>
        </ReadyContext.Provider>
      )}
      <CustomiseDialog open={customising} onClose={() => setCustomising(false)} layout={layout} setLayout={setLayout} />
    </div>
  );
}
