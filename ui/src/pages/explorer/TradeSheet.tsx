// The sheet of one trade, shared by the explorer's drawer and the calendar's:
// header with the outcome and breakeven-stop corrections, four tabs, and a
// guard in front of every way out while the journal holds unsaved edits.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import clsx from 'clsx';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { ArrowLeft, ChevronDown, ChevronLeft, ChevronRight, NotebookPen, ShieldCheck } from 'lucide-react';
import { analysis } from '../../commands/analysis';
import { core, isDesktop } from '../../commands';
import type { DetailState } from '../../filter/links';
import { formatDateTime, formatDuration } from '../../format';
import { useLangStore } from '../../i18n/lang';
import { useT } from '../../i18n/shared';
import { providerLabel } from '../../labels';
import { useAccounts } from '../../query/shared';
import { Badge, Button, ErrorState, Spinner } from '../../ui/basic';
import { Modal, Popover, type CloseInterceptor } from '../../ui/overlay';
import { QualityBadge, SignedAmount } from '../../ui/values';
import { toast } from '../../ui/toast';
import { useViewStore } from '../../view/store';
import { JournalEditor, type JournalHandle } from '../journal/JournalEditor';
import { accountColorOf, BeStopMark, Direction, ManualOutcomeMark, Stars } from './cells';
import { exT } from './dict';
import { cutText, firstText, tradePricePrecision, whatIfText } from './model';
import { emotionLabels } from '../journal/model';
import { PriceChart } from './PriceChart';
import { Executions, Facts, Timeline, TradeReport } from './Report';
import { ReplayTab } from './Replay';
import type { TradeDetail, TradeRow, WhatIf } from './types';

type T = ReturnType<typeof exT.use>;
export type TradeSheetState = DetailState;
const DEFAULT_STATE: TradeSheetState = { tab: 'overview', mode: 'normal', b: null };

export interface TradeDetailPanelProps {
  tradeKey: string;
  /** The drawer that holds the sheet closes it (through the unsaved-edits guard). */
  onClose: () => void;
  onBack?: () => void;
  /** Absent: no button; null: a disabled button. */
  onPrev?: (() => void) | null;
  onNext?: (() => void) | null;
  state?: TradeSheetState;
  onStateChange?: (s: Partial<TradeSheetState>) => void;
  position?: string;
  /** Receives the guarded close while the journal holds unsaved edits (null otherwise), for the surrounding drawer. */
  onInterceptor?: (i: CloseInterceptor | null) => void;
}

export function useTradeDetail(key: string) {
  const q = useQuery({ queryKey: ['trade_detail', key], queryFn: () => core.tradeDetail<TradeDetail>(key), enabled: isDesktop() });
  // A result kept on screen for another trade never shows under this key.
  const data = q.data && q.data.row?.key === key ? q.data : undefined;
  return { ...q, data };
}

function OutcomeChip({ row, t }: { row: TradeRow; t: T }) {
  const qc = useQueryClient();
  const ref = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const merge = (r: TradeRow) => {
    qc.setQueryData<TradeDetail>(['trade_detail', row.key], (d) => (d ? { ...d, row: { ...d.row, ...r } } : d));
    void qc.invalidateQueries({ queryKey: ['trades'] });
  };
  const outcome = useMutation({
    mutationFn: (o: string | null) => analysis.tradeSetOutcome<TradeRow>(row.key, o),
    onSuccess: (r, o) => {
      merge(r);
      toast.success(o === null ? t('oc.toastAuto') : t('oc.toastSet', { o: t(`out.${o}`) }));
      setOpen(false);
    },
    onError: (e) => toast.error(e),
  });
  const be = useMutation({
    mutationFn: (v: boolean | null) => analysis.tradeSetBeStop<TradeRow>(row.key, v),
    onSuccess: (r) => {
      merge(r);
      toast.success(t('be.toast'));
      setOpen(false);
      void qc.invalidateQueries({ queryKey: ['be_whatif', row.key] });
    },
    onError: (e) => toast.error(e),
  });
  const busy = outcome.isPending || be.isPending;
  const kind = row.outcome === 'win' ? 'pos' : row.outcome === 'loss' ? 'neg' : row.outcome === 'breakeven' ? 'neutral' : 'plain';
  const item = (label: ReactNode, checked: boolean, run: () => void, dot?: string) => (
    <button type="button" role="menuitemradio" aria-checked={checked} disabled={busy} onClick={run}>
      {dot && <span className={clsx('x-dot', dot)} aria-hidden="true" />}
      {label}
    </button>
  );
  return (
    <>
      <button ref={ref} type="button" className={clsx('x-outcome', `x-outcome--${kind}`, row.outcomeManual && 'x-outcome--manual')} title={t('oc.change')} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {row.outcome ? t(`out.${row.outcome}`) : t('oc.none')}
        {busy ? <Spinner size={11} /> : <ChevronDown size={12} aria-hidden="true" />}
      </button>
      <ManualOutcomeMark row={row} t={t} />
      <BeStopMark row={row} t={t} withText />
      <Popover anchor={ref} open={open} onClose={() => setOpen(false)} width={300} label={t('oc.title')}>
        <div className="e-menu x-ocmenu" role="menu">
          <b>{t('oc.title')}</b>
          {(['win', 'loss', 'breakeven'] as const).map((o) => item(t(`out.${o}`), row.outcomeManual && row.outcome === o, () => outcome.mutate(o), `x-dot--${o}`))}
          <hr />
          {item(`${t('oc.auto')} · ${row.outcomeAuto ? t(`out.${row.outcomeAuto}`) : t('oc.autoNone')}`, !row.outcomeManual, () => outcome.mutate(null))}
          <p className="x-hint">{t('oc.note')}</p>
          <hr />
          <b>{t('be.menu')}</b>
          {item(t('be.yes'), row.beStopManual && row.beStop, () => be.mutate(true))}
          {item(t('be.no'), row.beStopManual && !row.beStop, () => be.mutate(false))}
          {item(`${t('be.auto')} · ${(row.beStopAuto ?? row.beStop) ? t('be.yes') : t('be.no')}`, !row.beStopManual, () => be.mutate(null))}
          <p className="x-hint">{t('be.menuNote')}</p>
        </div>
      </Popover>
    </>
  );
}

function Header({ d, t, tz }: { d: TradeDetail; t: T; tz: string }) {
  const r = d.row;
  const accounts = useAccounts();
  const colour = accountColorOf(accounts.data)(r.accountId);
  return (
    <div className="x-head">
      <div>
        <div className="x-head__title">
          <b className="x-head__symbol">{r.symbol}</b>
          <Direction dir={r.direction} t={t} icon />
          {r.status === 'open' ? (
            <span className="x-openbadge" title={t('oc.openTip')}>
              {t('d.open')}
            </span>
          ) : (
            <OutcomeChip row={r} t={t} />
          )}
          <QualityBadge quality={r.quality} notes={r.qualityNotes} />
        </div>
        <div className="x-head__sub secondary">
          <span className="k-dot" style={{ background: colour }} aria-hidden="true" /> {r.accountName} · {providerLabel(r.provider)} · {formatDateTime(r.openTime, tz)} → {r.closeTime === null ? t('row.open') : formatDateTime(r.closeTime, tz)}
          {r.closeTime !== null && ` · ${formatDuration(r.closeTime - r.openTime)}`}
        </div>
      </div>
      <div className="x-head__pnl">
        <span className="secondary">{r.status === 'open' ? t('sh.netOpen') : t('d.netPnl')}</span>
        <span className="x-head__net">
          <SignedAmount value={r.netPnl} currency={r.pnlCurrency} />
        </span>
      </div>
    </div>
  );
}

function JournalSummary({ d, t, onOpen }: { d: TradeDetail; t: T; onOpen: () => void }) {
  const lang = useLangStore((s) => s.lang);
  const j = d.journal;
  if (!j) return null;
  const text = firstText(j.notes, j.lessons, j.entryReason);
  return (
    <section className="x-jsum">
      <div className="x-row">
        <NotebookPen size={14} aria-hidden="true" />
        {j.strategy && <b>{j.strategy}</b>}
        {j.setup && <span className="secondary">{j.setup}</span>}
        {j.rating ? <Stars rating={j.rating} /> : null}
        {j.tags.slice(0, 5).map((x) => (
          <span key={`t${x}`} className="x-chip">
            {x}
          </span>
        ))}
        {emotionLabels(j.emotions, lang).map((x) => (
          <span key={`e${x}`} className="x-chip">
            {x}
          </span>
        ))}
        {j.mistakes.length > 0 && <Badge kind="warning">{t('j.mistakes', { n: j.mistakes.length })}</Badge>}
      </div>
      {text && <p className="x-pre">{cutText(text, 180)}</p>}
      <Button size="sm" variant="ghost" onClick={onOpen}>
        {t('j.open')}
      </Button>
    </section>
  );
}

function WhatIfSection({ d, p, t }: { d: TradeDetail; p: number; t: T }) {
  const q = useQuery({ queryKey: ['be_whatif', d.row.key], queryFn: () => analysis.breakevenWhatIf<WhatIf>(d.row.key), enabled: isDesktop(), staleTime: 300_000, retry: false });
  const w = q.data;
  const text = w ? whatIfText(w, d.row.closeTime ?? 0, p, t) : null;
  return (
    <section className="x-whatif" aria-live="polite">
      <h3>
        <ShieldCheck size={14} aria-hidden="true" /> {t('be.whatIf')} {w && w.after !== null && <QualityBadge quality={w.quality} notes={w.notesIt} />}
      </h3>
      {q.isPending ? (
        <p>
          <Spinner size={13} /> {t('be.loading')}
        </p>
      ) : q.isError || !w ? (
        <p className="secondary">{t('be.na')}</p>
      ) : text ? (
        <>
          <p>{text}</p>
          {w.hypotheticalGross && (
            <p>
              {t('be.gross')} <SignedAmount value={w.hypotheticalGross} currency={d.row.pnlCurrency} />
            </p>
          )}
          <p className="x-hint">{t('be.estimated')}</p>
        </>
      ) : (
        <p className="secondary">
          {t('be.na')}
          {w.notesIt.length > 0 && ` — ${w.notesIt[0]}`}
        </p>
      )}
    </section>
  );
}

function Overview({ d, t, tz, onJournal }: { d: TradeDetail; t: T; tz: string; onJournal: () => void }) {
  const p = tradePricePrecision(d.instrument, d.row.avgEntry, d.row.avgExit);
  return (
    <div className="x-overview">
      <Facts d={d} t={t} />
      <JournalSummary d={d} t={t} onOpen={onJournal} />
      {d.row.status === 'closed' && d.row.beStop && <WhatIfSection d={d} p={p} t={t} />}
      <section>
        <h3>{t('d.chart')}</h3>
        <PriceChart d={d} precision={p} tz={tz} />
      </section>
      <div className="x-cols2">
        <section>
          <header className="x-sechead">
            <h3>{t('d.report')}</h3>
            <span className="secondary">{t('d.inCcy', { ccy: d.row.pnlCurrency })}</span>
          </header>
          <TradeReport d={d} p={p} t={t} />
        </section>
        <section>
          <h3>{t('d.timeline')}</h3>
          <Timeline d={d} p={p} t={t} tz={tz} />
        </section>
      </div>
    </div>
  );
}

export function TradeDetailPanel(props: TradeDetailPanelProps) {
  const { tradeKey, onBack, onPrev, onNext, position, onInterceptor } = props;
  const t = exT.use();
  const ct = useT();
  useLangStore((s) => s.lang);
  const tz = useViewStore((s) => s.timezone);
  const q = useTradeDetail(tradeKey);
  const [own, setOwn] = useState<TradeSheetState>(DEFAULT_STATE);
  const state = props.state ?? own;
  const setState = useCallback((c: Partial<TradeSheetState>) => (props.onStateChange ? props.onStateChange(c) : setOwn((s) => ({ ...s, ...c }))), [props]);
  const [journalMounted, setJournalMounted] = useState(state.tab === 'journal');
  useEffect(() => {
    if (state.tab === 'journal') setJournalMounted(true);
  }, [state.tab]);
  const journal = useRef<JournalHandle>(null);
  const [dirty, setDirty] = useState(false);
  const [pending, setPending] = useState<(() => void) | null>(null);
  const [saving, setSaving] = useState(false);
  const guard = useCallback(
    (action: () => void) => {
      if (!dirty) action();
      else setPending(() => action);
    },
    [dirty],
  );
  useEffect(() => {
    onInterceptor?.(dirty ? (close: () => void) => guard(close) : null);
  }, [dirty, guard, onInterceptor]);
  useEffect(() => () => onInterceptor?.(null), [onInterceptor]);
  // The header paints first; the tab body follows once that frame is drawn
  // (counted from the trade's arrival: before it there is no header to show).
  const [bodyReady, setBodyReady] = useState(false);
  const hasDetail = q.data !== undefined;
  useEffect(() => {
    if (!hasDetail) return;
    let timer: number | undefined;
    const h = requestAnimationFrame(() => {
      timer = window.setTimeout(() => setBodyReady(true), 0);
    });
    return () => {
      cancelAnimationFrame(h);
      window.clearTimeout(timer);
    };
  }, [hasDetail]);
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    body.current?.scrollTo?.({ top: 0 });
  }, [state.tab]);

  const d = q.data;
  const tabs: { value: TradeSheetState['tab']; label: ReactNode }[] = [
    { value: 'overview', label: t('sh.overview') },
    { value: 'replay', label: t('sh.replay') },
    {
      value: 'journal',
      label: (
        <>
          {t('sh.journal')}
          {dirty ? <span className="x-tabdot x-tabdot--warn" role="img" aria-label={t('ed.unsaved')} title={t('ed.unsaved')} /> : d?.row.hasJournal ? <span className="x-tabdot" title={t('d.journalHas')} aria-hidden="true" /> : null}
        </>
      ),
    },
    { value: 'executions', label: <>{t('sh.executions')}{d && <span className="x-count">{d.row.fillCount}</span>}</> },
  ];
  const navButton = (fn: (() => void) | null | undefined, label: string, icon: ReactNode) =>
    fn === undefined ? null : <Button size="sm" variant="ghost" iconOnly icon={icon} label={label} title={label} disabled={fn === null} onClick={() => fn && guard(fn)} />;
  return (
    <div className="x-sheet">
      <div className="x-sheet__top">
        {onBack && <Button size="sm" variant="ghost" iconOnly icon={<ArrowLeft />} label={ct('common.back')} onClick={() => guard(onBack)} />}
        <div className="x-sheet__head">{d && <Header d={d} t={t} tz={tz} />}</div>
        <div className="x-sheet__nav">
          {position && <span className="secondary num">{position}</span>}
          {navButton(onPrev, t('d.prev'), <ChevronLeft />)}
          {navButton(onNext, t('d.next'), <ChevronRight />)}
        </div>
      </div>
      <div className="e-tabs" role="tablist">
        {tabs.map((x) => (
          <button key={x.value} type="button" role="tab" aria-selected={x.value === state.tab} onClick={() => setState({ tab: x.value })}>
            {x.label}
          </button>
        ))}
      </div>
      <div className="x-sheet__body" ref={body}>
        {q.isError ? (
          <ErrorState error={q.error} onRetry={() => void q.refetch()} />
        ) : (
          <>
            {state.tab !== 'journal' && (!d || !bodyReady) && <Spinner />}
            {d && bodyReady && state.tab === 'overview' && <Overview d={d} t={t} tz={tz} onJournal={() => setState({ tab: 'journal' })} />}
            {d && bodyReady && state.tab === 'replay' && <ReplayTab d={d} mode={state.mode} setMode={(mode) => setState({ mode })} b={state.b === tradeKey ? null : state.b} setB={(b) => setState({ b })} />}
            {d && bodyReady && state.tab === 'executions' && <Executions d={d} p={tradePricePrecision(d.instrument, d.row.avgEntry, d.row.avgExit)} t={t} tz={tz} />}
            {journalMounted && <JournalEditor ref={journal} tradeKey={tradeKey} detail={d} active={state.tab === 'journal'} onDirty={setDirty} />}
          </>
        )}
      </div>
      <Modal
        open={pending !== null}
        onClose={() => setPending(null)}
        title={t('guard.title')}
        footer={
          <>
            <Button
              onClick={() => {
                setPending(null);
                setState({ tab: 'journal' });
              }}
            >
              {t('guard.keep')}
            </Button>
            <Button
              variant="danger"
              onClick={() => {
                const a = pending;
                journal.current?.discard();
                setDirty(false);
                setPending(null);
                a?.();
              }}
            >
              {t('guard.discard')}
            </Button>
            <Button
              variant="primary"
              loading={saving}
              onClick={async () => {
                const a = pending;
                setSaving(true);
                const ok = (await journal.current?.save()) ?? false;
                setSaving(false);
                if (!ok) return;
                setDirty(false);
                setPending(null);
                a?.();
              }}
            >
              {t('guard.save')}
            </Button>
          </>
        }
      >
        <p>{t('guard.body')}</p>
      </Modal>
    </div>
  );
}
