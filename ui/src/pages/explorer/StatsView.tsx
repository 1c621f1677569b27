// The journal view of the explorer: results by strategy and tag, the journal
// values in use and the notes whose trade no longer exists.
import { useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Trash2 } from 'lucide-react';
import { analysis } from '../../commands/analysis';
import { isDesktop } from '../../commands';
import { formatDateTime, formatWhole } from '../../format';
import { Badge, Button, Card, EmptyState, ErrorState, Skeleton } from '../../ui/basic';
import { ConfirmDialog, Modal, Tooltip } from '../../ui/overlay';
import { toast } from '../../ui/toast';
import { useViewContext, useViewStore } from '../../view/store';
import { JournalEntryView } from '../journal/JournalEditor';
import { BreakdownChartCard, MeasureSelector, type Measure } from './Breakdown';
import { Stars } from './cells';
import { exT } from './dict';
import { useJournalStats } from './FilterBar';
import { cutText, firstText } from './model';
import { groupEmotionCounts } from '../journal/model';
import { ExcludedNotice } from '../analytics/ExcludedNotice';
import { useLangStore } from '../../i18n/lang';
import type { JournalEntry, JournalListItem, ValueCount } from './types';

export function StatsView({ onFiltered }: { onFiltered: () => void }) {
  const t = exT.use();
  const lang = useLangStore((s) => s.lang);
  const qc = useQueryClient();
  const view = useViewContext();
  const tz = useViewStore((s) => s.timezone);
  const patch = useViewStore((s) => s.patchFilter);
  const stats = useJournalStats();
  const list = useQuery({ queryKey: ['journal_list'], queryFn: () => analysis.journalList<JournalListItem[]>(), enabled: isDesktop() });
  const [measure, setMeasure] = useState<Measure>('expectancy');
  const [viewing, setViewing] = useState<JournalEntry | null>(null);
  const [deleting, setDeleting] = useState<JournalEntry | null>(null);
  const del = useMutation({
    mutationFn: (key: string) => analysis.journalDelete(key),
    onSuccess: () => {
      setDeleting(null);
      setViewing(null);
      toast.success(t('ed.deleted'));
      void qc.invalidateQueries({ queryKey: ['journal_list'] });
    },
    onError: (e) => toast.error(e),
  });
  const filterBy = (key: 'strategies' | 'tags' | 'mistakes', v: string) => {
    patch({ [key]: [v] });
    onFiltered();
  };
  const orphans = (list.data ?? []).filter((x) => x.orphan);
  const linked = (list.data ?? []).filter((x) => !x.orphan).length;
  const chips = (label: string, items: ValueCount[], key?: 'strategies' | 'tags' | 'mistakes') => (
    <div className="x-used">
      <b>{label}</b>
      {items.length === 0 ? (
        <span className="secondary">{t('st.none')}</span>
      ) : (
        <span className="x-chips">
          {items.map((v) =>
            key ? (
              <button key={v.value} type="button" className="x-chip x-chip--btn" onClick={() => filterBy(key, v.value)}>
                {v.value} · {formatWhole(v.count)}
              </button>
            ) : (
              <span key={v.value} className="x-chip">
                {v.value} · {formatWhole(v.count)}
              </span>
            ),
          )}
        </span>
      )}
    </div>
  );
  const s = stats.data;
  const sample = (s?.byStrategy.groups ?? []).reduce((n, g) => n + g.trades, 0);
  return (
    <div className="x-stats">
      {stats.isError ? (
        <ErrorState error={stats.error} onRetry={() => void stats.refetch()} />
      ) : !s ? (
        <Skeleton height={300} />
      ) : (
        <>
          <ExcludedNotice x={s} currency={view.currency} />
          {/* Every closed trade with a result sits in one strategy group (or the no-strategy one). */}
          <p className="secondary" data-stats-sample={sample}>
            {t('st.sample', { n: formatWhole(sample), ccy: view.currency })}
          </p>
          <MeasureSelector value={measure} onChange={setMeasure} />
          {s.strategies.length === 0 && s.tags.length === 0 ? (
            <EmptyState title={t('st.empty')} />
          ) : (
            <div className="x-cols2">
              <BreakdownChartCard dimension="strategy" groups={s.byStrategy.groups} measure={measure} currency={view.currency} title={t('st.byStrategy')} subtitle={t('st.sub')} horizontal stale={stats.isPlaceholderData} />
              <BreakdownChartCard dimension="tag" groups={s.byTag.groups} measure={measure} currency={view.currency} title={t('st.byTag')} subtitle={t('st.sub')} horizontal stale={stats.isPlaceholderData} />
            </div>
          )}
          <Card
            title={t('st.used')}
            subtitle={t('st.used.sub')}
            actions={
              linked > 0 ? (
                <Button
                  size="sm"
                  onClick={() => {
                    patch({ hasJournal: true });
                    onFiltered();
                  }}
                >
                  {t('st.withNotes.n', { n: formatWhole(linked) })}
                </Button>
              ) : undefined
            }
          >
            {chips(t('st.strategies'), s.strategies, 'strategies')}
            {chips(t('st.tags'), s.tags, 'tags')}
            {chips(t('st.mistakes'), s.mistakes, 'mistakes')}
            {chips(t('st.emotions'), groupEmotionCounts(s.emotions, lang))}
          </Card>
        </>
      )}
      <Card title={t('orphan.title', { n: formatWhole(orphans.length) })} subtitle={t('orphan.sub')}>
        {list.isError ? (
          <ErrorState error={list.error} onRetry={() => void list.refetch()} />
        ) : list.isPending ? (
          <Skeleton height={60} />
        ) : orphans.length === 0 ? (
          <p className="secondary">{t('orphan.none')}</p>
        ) : (
          <ul className="x-orphans">
            {orphans.map(({ entry: e }) => (
              <li key={e.tradeKey}>
                <span className="num secondary">{formatDateTime(e.updatedAt, tz)}</span>
                <Tooltip content={t('orphan.tip')}>
                  <span tabIndex={0}>
                    <Badge kind="warning">{t('orphan')}</Badge>
                  </span>
                </Tooltip>
                {e.strategy && <b>{e.strategy}</b>}
                {e.rating ? <Stars rating={e.rating} /> : null}
                {e.tags.slice(0, 4).map((x) => (
                  <span key={x} className="x-chip">
                    {x}
                  </span>
                ))}
                <span className="x-orphans__text">{cutText(firstText(e.notes, e.lessons, e.entryReason, e.exitReason), 160) || t('orphan.empty')}</span>
                <Button size="sm" onClick={() => setViewing(e)}>
                  {t('orphan.open')}
                </Button>
                <Button size="sm" variant="ghost" iconOnly icon={<Trash2 />} label={t('orphan.delete')} title={t('orphan.delete')} onClick={() => setDeleting(e)} />
              </li>
            ))}
          </ul>
        )}
      </Card>
      <Modal
        open={viewing !== null}
        wide
        onClose={() => setViewing(null)}
        title={t('orphan.view')}
        footer={
          <Button variant="danger" onClick={() => setDeleting(viewing)}>
            {t('ed.delete')}
          </Button>
        }
      >
        {viewing && <JournalEntryView entry={viewing} />}
      </Modal>
      <ConfirmDialog open={deleting !== null} title={t('ed.delete')} message={t('ed.delete.confirm')} confirmLabel={t('ed.delete')} danger busy={del.isPending} onConfirm={() => deleting && del.mutate(deleting.tradeKey)} onCancel={() => setDeleting(null)} />
    </div>
  );
}
