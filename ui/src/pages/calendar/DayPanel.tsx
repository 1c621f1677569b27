// One day: its figures, breakdowns and intraday curve, and its journal.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { core, isDesktop } from '../../commands';
import { analysis } from '../../commands/analysis';
import { EChart } from '../../chart/EChart';
import { axisStyle, baseOption, useChartTheme } from '../../chart/theme';
import { formatDay, formatMoney, formatPercent, formatTime, formatWhole } from '../../format';
import { useLangStore } from '../../i18n/lang';
import { registerEditor } from '../../shell/unsaved';
import { MiniTable } from '../../ui/analysisKit';
import { Button, EmptyState, ErrorState, Skeleton } from '../../ui/basic';
import { SegmentedControl, Tabs, TextArea, TextInput } from '../../ui/form';
import { toast } from '../../ui/toast';
import { SignedAmount, Stat, StatGrid } from '../../ui/values';
import type { ViewContext } from '../../view/store';
import { calT, type CalT } from './dict';
import { countsText, cutTag, mergeStored, noteFits, type NoteDraft } from './model';

interface Group {
  key: string;
  label: string;
  trades: number;
  wins: number;
  losses: number;
  net: string;
  fees: string;
}
export interface CalendarDay {
  date: string;
  currency: string;
  cell: { net: string; trades: number; wins: number; losses: number; breakevens: number; winRate: string | null; best: string | null; worst: string | null; fees: string; gross: string; quality: string };
  detail: {
    net: string;
    gross: string;
    fees: string;
    trades: number;
    long: Group;
    short: Group;
    byAccount: Group[];
    bySymbol: Group[];
    intraday: { time: number; value: string; delta: string; tradeId: number }[];
    tradeIds: number[];
  } | null;
}
interface StoredNote {
  day: string;
  plan: string | null;
  review: string | null;
  lessons: string | null;
  mood: number | null;
  rulesFollowed: boolean | null;
  tags: string[];
  attachments: unknown[];
  createdAt: number;
  updatedAt: number;
}

export interface Guard {
  dirty: boolean;
  save: (() => Promise<boolean>) | null;
}

function GroupTable({ rows, ccy, t, label }: { rows: Group[]; ccy: string; t: CalT; label: string }) {
  const lang = useLangStore((s) => s.lang);
  return (
    <MiniTable
      label={label}
      columns={[{ label: t('dp.group') }, { label: t('col.trades'), right: true }, { label: t('col.wl'), right: true }, { label: t('col.net'), right: true }, { label: t('col.fees'), right: true }]}
      rows={rows.map((g) => [g.label, formatWhole(g.trades), <span key="wl" title={countsText(g.wins, g.losses, g.trades - g.wins - g.losses, lang)}>{`${g.wins} / ${g.losses}`}</span>, <SignedAmount key="n" value={g.net} currency={ccy} />, formatMoney(g.fees, ccy)])}
    />
  );
}

function DayFigures({ d, tz }: { d: CalendarDay; tz: string }) {
  const t = calT.use();
  const lang = useLangStore((s) => s.lang);
  const theme = useChartTheme();
  const det = d.detail;
  const option = useMemo(() => {
    if (!det || det.intraday.length === 0) return null;
    return {
      ...baseOption(theme),
      grid: { left: 56, right: 16, top: 16, bottom: 28 },
      xAxis: { type: 'time', ...axisStyle(theme), axisLabel: { color: theme.text2, formatter: (v: number) => formatTime(v, tz) } },
      yAxis: { type: 'value', ...axisStyle(theme) },
      series: [{ type: 'line', step: 'end', showSymbol: true, data: det.intraday.map((p) => [p.time, Number(p.value)]), lineStyle: { color: theme.series[0] }, itemStyle: { color: theme.series[0] } }],
      tooltip: { trigger: 'axis', valueFormatter: (v: number) => formatMoney(String(v), d.currency, { signed: true }) },
    };
  }, [det, theme, tz, d.currency]);
  if (!det || d.cell.trades === 0) return <EmptyState title={t('dp.noTrades')} />;
  const c = d.cell;
  return (
    <div className="k-cal-day">
      <StatGrid minWidth={140}>
        <Stat label={t('sum.net')} metricId="net_pnl" value={<SignedAmount value={det.net} currency={d.currency} />} quality={c.quality} size="lg" />
        <Stat label={t('col.gross')} value={<SignedAmount value={det.gross} currency={d.currency} plain />} />
        <Stat label={t('col.fees')} value={formatMoney(det.fees, d.currency)} />
        <Stat label={t('col.trades')} value={formatWhole(c.trades)} meta={countsText(c.wins, c.losses, c.breakevens, lang)} />
        <Stat label={t('col.winRate')} metricId="win_rate" value={formatPercent(c.winRate, { decimals: 1, alreadyPercent: true })} />
        <Stat label={t('col.best')} value={<SignedAmount value={c.best} currency={d.currency} />} />
        <Stat label={t('col.worst')} value={<SignedAmount value={c.worst} currency={d.currency} />} />
        <Stat label={t('dp.long')} value={<SignedAmount value={det.long.net} currency={d.currency} />} meta={formatWhole(det.long.trades)} />
        <Stat label={t('dp.short')} value={<SignedAmount value={det.short.net} currency={d.currency} />} meta={formatWhole(det.short.trades)} />
      </StatGrid>
      {option && (
        <section aria-label={t('dp.intraday')}>
          <h3 className="k-cal-h3">{t('dp.intraday')}</h3>
          <EChart option={option} height={200} ariaLabel={t('dp.intraday')} />
        </section>
      )}
      <div className="k-cal-2">
        <section>
          <h3 className="k-cal-h3">{t('dp.bySymbol')}</h3>
          <GroupTable rows={det.bySymbol} ccy={d.currency} t={t} label={t('dp.bySymbol')} />
        </section>
        <section>
          <h3 className="k-cal-h3">{t('dp.byAccount')}</h3>
          <GroupTable rows={det.byAccount} ccy={d.currency} t={t} label={t('dp.byAccount')} />
        </section>
      </div>
    </div>
  );
}

const EMPTY: NoteDraft = { plan: '', review: '', lessons: '', mood: null, rulesFollowed: null, tags: [] };

function draftOf(n: StoredNote | null | undefined): NoteDraft {
  if (!n) return EMPTY;
  return { plan: n.plan ?? '', review: n.review ?? '', lessons: n.lessons ?? '', mood: n.mood ?? null, rulesFollowed: n.rulesFollowed ?? null, tags: n.tags ?? [] };
}
const same = (a: NoteDraft, b: NoteDraft) => JSON.stringify(a) === JSON.stringify(b);

export function DayJournal({ day, onGuard }: { day: string; onGuard: (g: Guard) => void }) {
  const t = calT.use();
  const qc = useQueryClient();
  const q = useQuery({ queryKey: ['day_note_get', day], queryFn: () => analysis.dayNoteGet<StoredNote | null>(day), enabled: isDesktop() });
  const [base, setBase] = useState<NoteDraft | null>(null);
  const [draft, setDraft] = useState<NoteDraft>(EMPTY);
  const [tag, setTag] = useState('');
  const [busy, setBusy] = useState(false);
  const storedRef = useRef<StoredNote | null>(null);

  // A stored change arriving while editing merges into the untouched fields.
  useEffect(() => {
    if (!q.data && q.data !== null) return;
    const stored = draftOf(q.data);
    storedRef.current = q.data ?? null;
    if (base === null) {
      setBase(stored);
      setDraft(stored);
    } else if (!same(base, stored)) {
      setDraft((d) => mergeStored(base, d, stored));
      setBase(stored);
    }
    // base changes only here
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [q.data]);

  const dirty = base !== null && !same(base, draft);
  const text = [draft.plan, draft.review, draft.lessons];
  const tooLong = text.some((s) => !noteFits(s));

  const save = async (): Promise<boolean> => {
    if (tooLong) return false;
    setBusy(true);
    try {
      const now = Date.now();
      const prev = storedRef.current;
      const opt = (s: string) => (s.trim() === '' ? null : s.trim());
      await analysis.dayNoteSave({
        day,
        plan: opt(draft.plan),
        review: opt(draft.review),
        lessons: opt(draft.lessons),
        mood: draft.mood,
        rulesFollowed: draft.rulesFollowed,
        tags: draft.tags,
        attachments: prev?.attachments ?? [],
        createdAt: prev?.createdAt ?? now,
        updatedAt: now,
      });
      const trimmed = { ...draft, plan: draft.plan.trim(), review: draft.review.trim(), lessons: draft.lessons.trim() };
      setBase(trimmed);
      setDraft(trimmed);
      toast.success(t('j.saved'));
      void qc.invalidateQueries({ queryKey: ['day_note_get', day] });
      void qc.invalidateQueries({ queryKey: ['calendar_view'] });
      return true;
    } catch (e) {
      toast.error(e);
      return false;
    } finally {
      setBusy(false);
    }
  };
  const saveRef = useRef(save);
  saveRef.current = save;
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;

  useEffect(() => {
    onGuard({ dirty, save: dirty ? () => saveRef.current() : null });
  }, [dirty, onGuard]);
  useEffect(() => () => onGuard({ dirty: false, save: null }), [onGuard]);
  useEffect(
    () =>
      registerEditor(
        () => dirtyRef.current,
        () => {
          if (dirtyRef.current) void saveRef.current();
        },
      ),
    [],
  );

  if (q.isError) return <ErrorState error={q.error} onRetry={() => void q.refetch()} />;
  if (base === null) return <Skeleton height={240} />;
  const field = (k: 'plan' | 'review' | 'lessons') => (
    <label className="k-cal-field">
      <span>{t(`j.${k}`)}</span>
      <TextArea rows={4} value={draft[k]} onChange={(e) => setDraft({ ...draft, [k]: e.target.value })} aria-invalid={!noteFits(draft[k]) || undefined} />
      {!noteFits(draft[k]) && <span className="e-field__error">{t('j.tooLong')}</span>}
    </label>
  );
  return (
    <div className="k-cal-journal" data-journal-editor>
      {field('plan')}
      {field('review')}
      {field('lessons')}
      <div className="k-cal-row">
        <span>{t('j.mood')}</span>
        <SegmentedControl<string>
          label={t('j.mood')}
          value={draft.mood === null ? '' : String(draft.mood)}
          onChange={(v) => setDraft({ ...draft, mood: v === '' ? null : Number(v) })}
          options={[{ value: '', label: '—' }, ...[1, 2, 3, 4, 5].map((n) => ({ value: String(n), label: String(n) }))]}
        />
      </div>
      <div className="k-cal-row">
        <span>{t('j.rules')}</span>
        <SegmentedControl<string>
          label={t('j.rules')}
          value={draft.rulesFollowed === null ? '' : draft.rulesFollowed ? 'y' : 'n'}
          onChange={(v) => setDraft({ ...draft, rulesFollowed: v === '' ? null : v === 'y' })}
          options={[
            { value: '', label: t('j.unset') },
            { value: 'y', label: t('j.yes') },
            { value: 'n', label: t('j.no') },
          ]}
        />
      </div>
      <div className="k-cal-row">
        <span>{t('j.tags')}</span>
        {draft.tags.map((g) => (
          <span key={g} className="x-chip">
            {g}
            <button type="button" aria-label={`× ${g}`} onClick={() => setDraft({ ...draft, tags: draft.tags.filter((x) => x !== g) })}>
              ×
            </button>
          </span>
        ))}
        <TextInput
          aria-label={t('j.tagAdd')}
          placeholder={t('j.tagAdd')}
          value={tag}
          onChange={(e) => setTag(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              const v = cutTag(tag);
              if (v && !draft.tags.includes(v)) setDraft({ ...draft, tags: [...draft.tags, v] });
              setTag('');
            }
          }}
        />
      </div>
      <div className="k-cal-row">
        <Button variant="primary" loading={busy} disabled={!dirty || tooLong} onClick={() => void save()}>
          {t('j.save')}
        </Button>
        {dirty && <span className="secondary">{t('j.unsaved')}</span>}
      </div>
    </div>
  );
}

export function DayPanel({ view, day, tab, setTab, onGuard }: { view: ViewContext; day: string; tab: 'day' | 'journal'; setTab: (t: 'day' | 'journal') => void; onGuard: (g: Guard) => void }) {
  const t = calT.use();
  const v = useMemo(() => ({ ...view, filter: { ...view.filter, from: null, to: null } }), [view]);
  const q = useQuery({ queryKey: ['calendar_day', v, day], queryFn: () => core.calendarDay<CalendarDay>(v, day), enabled: isDesktop() });
  return (
    <div className="k-cal-panel" data-day-panel={day}>
      <h3 className="k-cal-daytitle">{formatDay(day, true)}</h3>
      <Tabs
        value={tab}
        onChange={setTab}
        tabs={[
          { value: 'day', label: t('tab.day') },
          { value: 'journal', label: t('tab.journal') },
        ]}
      />
      {tab === 'day' && (q.isError ? <ErrorState error={q.error} onRetry={() => void q.refetch()} /> : q.data && q.data.date === day ? <DayFigures d={q.data} tz={view.timezone} /> : <Skeleton height={300} />)}
      {tab === 'journal' && <DayJournal key={day} day={day} onGuard={onGuard} />}
    </div>
  );
}
