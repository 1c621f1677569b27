// The journal of one trade: a form saved explicitly (button or Ctrl+S), never
// automatically; screenshots are added and removed at once.
import { forwardRef, useCallback, useEffect, useId, useImperativeHandle, useRef, useState, type KeyboardEvent } from 'react';
import clsx from 'clsx';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { ImagePlus, Plus, Star, Trash2, X } from 'lucide-react';
import { analysis } from '../../commands/analysis';
import { core, isDesktop } from '../../commands';
import { formatDateTime, NONE } from '../../format';
import { useLangStore } from '../../i18n/lang';
import { registerEditor } from '../../shell/unsaved';
import { Badge, Button, ErrorState, Spinner } from '../../ui/basic';
import { TextArea, TextInput } from '../../ui/form';
import { ConfirmDialog } from '../../ui/overlay';
import { toast } from '../../ui/toast';
import { useViewStore } from '../../view/store';
import { useJournalStats } from '../explorer/FilterBar';
import { priceText } from '../explorer/cells';
import type { JournalAttachment, JournalEntry, TradeDetail, ValueCount } from '../explorer/types';
import { Thumbnails } from './Attachments';
import { conflictRows, storedIsNewer } from './conflict';
import { ConflictDialog } from './Conflict';
import { jT } from './dict';
import { addChip, buildEntry, emotionLabels, emotionOptions, emptyEntry, formOf, formsEqual, formValid, hasChip, hasEmotion, quickValues, readPrice, toggleEmotion, type JournalForm } from './model';

export interface JournalHandle {
  save: () => Promise<boolean>;
  discard: () => void;
}

export function StarRating({ value, onChange }: { value: number | null; onChange: (v: number | null) => void }) {
  const t = jT.use();
  return (
    <span className="x-stars x-stars--edit" role="group" aria-label={t('ed.rating')}>
      {[1, 2, 3, 4, 5].map((n) => (
        <button key={n} type="button" aria-pressed={value !== null && n <= value} aria-label={t('ed.rating.n', { n })} onClick={() => onChange(value === n ? null : n)}>
          <Star size={16} aria-hidden="true" className={value !== null && n <= value ? 'x-star--on' : 'x-star'} />
        </button>
      ))}
      {value !== null && (
        <button type="button" className="e-link" onClick={() => onChange(null)}>
          {t('ed.rating.clear')}
        </button>
      )}
    </span>
  );
}

export function ChipEditor({ values, onChange, placeholder, suggestions, label }: { values: string[]; onChange: (v: string[]) => void; placeholder: string; suggestions?: ValueCount[]; label: string }) {
  const t = jT.use();
  const [text, setText] = useState('');
  const listId = useId();
  const commit = () => {
    const next = addChip(values, text);
    if (next !== values) onChange(next);
    setText('');
  };
  const key = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' || e.key === ',') {
      e.preventDefault();
      commit();
    } else if (e.key === 'Backspace' && text === '' && values.length > 0) onChange(values.slice(0, -1));
  };
  const quick = quickValues(suggestions, values);
  return (
    <div className="x-chipedit">
      <div className="x-chipedit__box">
        {values.map((v) => (
          <span key={v} className="x-chip">
            {v}
            <button type="button" aria-label={`× ${v}`} onClick={() => onChange(values.filter((x) => x !== v))}>
              <X size={10} aria-hidden="true" />
            </button>
          </span>
        ))}
        <input className="x-chipedit__input" aria-label={label} placeholder={placeholder} value={text} list={listId} onChange={(e) => setText(e.target.value.replace(',', ''))} onKeyDown={key} onBlur={commit} />
        <datalist id={listId}>
          {(suggestions ?? [])
            .filter((s) => !hasChip(values, s.value))
            .map((s) => (
              <option key={s.value} value={s.value} />
            ))}
        </datalist>
      </div>
      {quick.length > 0 && (
        <div className="x-quick">
          <span className="secondary">{t('ed.used')}</span>
          {quick.map((q) => (
            <button key={q} type="button" className="e-btn e-btn--sm e-btn--ghost" onClick={() => onChange(addChip(values, q))}>
              <Plus size={11} aria-hidden="true" /> {q}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function Chips({ items }: { items: string[] }) {
  if (items.length === 0) return <>{NONE}</>;
  return (
    <span className="x-chips">
      {items.map((x) => (
        <span key={x} className="x-chip">
          {x}
        </span>
      ))}
    </span>
  );
}

/** A stored entry read-only, for notes whose trade is gone. */
export function JournalEntryView({ entry, showKey = true }: { entry: JournalEntry; showKey?: boolean }) {
  const t = jT.use();
  const lang = useLangStore((s) => s.lang);
  const tz = useViewStore((s) => s.timezone);
  const row = (label: string, v: string | null) => (
    <div className="x-kv">
      <dt>{label}</dt>
      <dd className="x-pre">{v && v.trim() !== '' ? v : NONE}</dd>
    </div>
  );
  return (
    <div className="x-entry">
      <p className="secondary">{t('orphan.updated', { time: formatDateTime(entry.updatedAt, tz) })}</p>
      <dl>
        {showKey && (
          <div className="x-kv">
            <dt>{t('orphan.key')}</dt>
            <dd>
              <code className="selectable">{entry.tradeKey}</code>
            </dd>
          </div>
        )}
        {row(t('ed.strategy'), entry.strategy)}
        {row(t('ed.setup'), entry.setup)}
        <div className="x-kv">
          <dt>{t('ed.rating')}</dt>
          <dd>{entry.rating ? `${'★'.repeat(entry.rating)}${'☆'.repeat(5 - entry.rating)}` : NONE}</dd>
        </div>
        <div className="x-kv">
          <dt>{t('ed.tags')}</dt>
          <dd>
            <Chips items={entry.tags} />
          </dd>
        </div>
        <div className="x-kv">
          <dt>{t('ed.emotions')}</dt>
          <dd>
            <Chips items={emotionLabels(entry.emotions, lang)} />
          </dd>
        </div>
        {row(t('ed.notes'), entry.notes)}
        {row(t('ed.entryReason'), entry.entryReason)}
        {row(t('ed.exitReason'), entry.exitReason)}
        <div className="x-kv">
          <dt>{t('ed.mistakes')}</dt>
          <dd>
            <Chips items={entry.mistakes} />
          </dd>
        </div>
        {row(t('ed.lessons'), entry.lessons)}
        <div className="x-kv">
          <dt>{`${t('ed.manualSl')} / ${t('ed.manualTp')} (${t('ed.manual.badge')})`}</dt>
          <dd className="num">{`${entry.manualSl ?? NONE} / ${entry.manualTp ?? NONE}`}</dd>
        </div>
      </dl>
      <h4>{t('ed.shots')}</h4>
      <Thumbnails items={entry.attachments} />
    </div>
  );
}

const FIELD_LABEL: Record<string, string> = {
  notes: 'ed.notes',
  strategy: 'ed.strategy',
  setup: 'ed.setup',
  entryReason: 'ed.entryReason',
  exitReason: 'ed.exitReason',
  lessons: 'ed.lessons',
  rating: 'ed.rating',
  tags: 'ed.tags',
  mistakes: 'ed.mistakes',
  emotions: 'ed.emotions',
  sl: 'ed.manualSl',
  tp: 'ed.manualTp',
};

interface Props {
  tradeKey: string;
  detail?: TradeDetail | null;
  active: boolean;
  onDirty?: (dirty: boolean) => void;
}

export const JournalEditor = forwardRef<JournalHandle, Props>(function JournalEditor({ tradeKey, detail, active, onDirty }, ref) {
  const t = jT.use();
  const lang = useLangStore((s) => s.lang);
  const tz = useViewStore((s) => s.timezone);
  const qc = useQueryClient();
  const stats = useJournalStats();
  const q = useQuery({ queryKey: ['journal_get', tradeKey], queryFn: () => analysis.journalGet<JournalEntry | null>(tradeKey), enabled: isDesktop() });
  const [baseline, setBaseline] = useState<JournalForm | null>(null);
  const [draft, setDraft] = useState<JournalForm | null>(null);
  const dirty = baseline !== null && draft !== null && !formsEqual(baseline, draft);
  const valid = draft !== null && formValid(draft);
  const loaded = q.isSuccess && !q.isPlaceholderData ? (q.data ?? null) : undefined;
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;
  // The stored version the form started from: a save compares it with the
  // stored one read again, so another page's newer save is never overwritten.
  const known = useRef<number | null>(null);
  const [conflict, setConflict] = useState<JournalEntry | null>(null);

  // A loaded result replaces the form only while there is nothing unsaved.
  useEffect(() => {
    if (loaded === undefined || dirtyRef.current) return;
    const f = formOf(loaded ?? emptyEntry(tradeKey));
    known.current = loaded?.updatedAt ?? null;
    setBaseline(f);
    setDraft(f);
  }, [loaded, tradeKey]);

  useEffect(() => {
    onDirty?.(dirty);
  }, [dirty, onDirty]);
  useEffect(() => () => onDirty?.(false), [onDirty]);

  const save = useMutation({
    mutationFn: (e: JournalEntry) => analysis.journalSave<JournalEntry>(e),
    onSuccess: (saved) => {
      qc.setQueryData(['journal_get', tradeKey], saved);
      known.current = saved.updatedAt;
      setConflict(null);
      setBaseline(formOf(saved));
      toast.success(t('ed.saved'));
      void qc.invalidateQueries({ queryKey: ['trade_detail', tradeKey] });
      void qc.invalidateQueries({ queryKey: ['journal_stats'] });
      void qc.invalidateQueries({ queryKey: ['trades'] });
    },
    onError: (e) => toast.error(e),
  });

  const doSave = useCallback(async (): Promise<boolean> => {
    if (!draft || !formValid(draft)) return false;
    let stored: JournalEntry | null;
    try {
      stored = await analysis.journalGet<JournalEntry | null>(tradeKey);
    } catch (e) {
      toast.error(e);
      return false;
    }
    if (storedIsNewer(known.current, stored)) {
      setConflict(stored);
      return false;
    }
    try {
      await save.mutateAsync(buildEntry(tradeKey, stored ?? loaded ?? null, draft));
      return true;
    } catch {
      return false;
    }
  }, [draft, save, tradeKey, loaded]);
  const keepMine = async () => {
    if (!draft || !conflict) return;
    try {
      await save.mutateAsync(buildEntry(tradeKey, conflict, draft));
    } catch {
      /* the mutation's own toast says why */
    }
  };
  const takeStored = () => {
    if (!conflict) return;
    const f = formOf(conflict);
    qc.setQueryData(['journal_get', tradeKey], conflict);
    known.current = conflict.updatedAt;
    setBaseline(f);
    setDraft(f);
    setConflict(null);
  };
  const discard = useCallback(() => setDraft(baseline), [baseline]);
  useImperativeHandle(ref, () => ({ save: doSave, discard }), [doSave, discard]);

  // Unsaved edits hold the window; Ctrl+S saves only while this tab is shown,
  // and only the top-most editor takes it.
  const saveRef = useRef(doSave);
  saveRef.current = doSave;
  const activeRef = useRef(active);
  activeRef.current = active;
  useEffect(() => {
    if (!active) return;
    return registerEditor(
      () => dirtyRef.current,
      () => {
        if (activeRef.current && dirtyRef.current) void saveRef.current();
      },
    );
  }, [active]);
  useEffect(() => {
    if (active) return;
    return registerEditor(() => dirtyRef.current);
  }, [active]);

  const [confirmDelete, setConfirmDelete] = useState(false);
  const del = useMutation({
    mutationFn: () => analysis.journalDelete(tradeKey),
    onSuccess: () => {
      qc.setQueryData(['journal_get', tradeKey], null);
      known.current = null;
      const f = formOf(emptyEntry(tradeKey));
      setBaseline(f);
      setDraft(f);
      setConfirmDelete(false);
      toast.success(t('ed.deleted'));
      void qc.invalidateQueries({ queryKey: ['trade_detail', tradeKey] });
      void qc.invalidateQueries({ queryKey: ['trades'] });
    },
    onError: (e) => toast.error(e),
  });
  const add = useMutation({
    mutationFn: async () => {
      const path = await core.pickFile<string | null>(t('ed.shots.add'), ['png', 'jpg', 'jpeg', 'webp', 'gif']);
      if (!path) return null;
      return analysis.journalAddAttachment<unknown>(tradeKey, path);
    },
    onSuccess: (r) => {
      if (r === null || r === undefined) return;
      toast.success(t('ed.shots.added'));
      void qc.invalidateQueries({ queryKey: ['journal_get', tradeKey] });
    },
    onError: (e) => toast.error(e),
  });
  const [shotToDelete, setShotToDelete] = useState<JournalAttachment | null>(null);
  const delShot = useMutation({
    mutationFn: (id: number) => analysis.journalDeleteAttachment(id),
    onSuccess: () => {
      setShotToDelete(null);
      void qc.invalidateQueries({ queryKey: ['journal_get', tradeKey] });
    },
    onError: (e) => toast.error(e),
  });
  const [otherEmotion, setOtherEmotion] = useState('');

  if (!draft) return q.isError ? <ErrorState error={q.error} onRetry={() => void q.refetch()} /> : <Spinner />;
  const set = (c: Partial<JournalForm>) => setDraft({ ...draft, ...c });
  const slOk = readPrice(draft.sl).valid;
  const tpOk = readPrice(draft.tp).valid;
  const entry = loaded ?? null;
  const row = detail?.row;
  const p = detail?.instrument?.priceDecimals ?? 8;
  const addOther = () => {
    if (otherEmotion.trim() !== '' && !hasEmotion(draft.emotions, otherEmotion)) set({ emotions: addChip(draft.emotions, otherEmotion) });
    setOtherEmotion('');
  };
  return (
    <div className="x-journal" hidden={!active}>
      <div className="x-journal__grid">
        <div className="x-journal__main">
          <div className="x-row3">
            <label className="e-field">
              <span>{t('ed.strategy')}</span>
              <TextInput value={draft.strategy} list={`strategies-${tradeKey}`} onChange={(e) => set({ strategy: e.target.value })} />
              <datalist id={`strategies-${tradeKey}`}>
                {(stats.data?.strategies ?? []).map((s) => (
                  <option key={s.value} value={s.value} />
                ))}
              </datalist>
            </label>
            <label className="e-field">
              <span>{t('ed.setup')}</span>
              <TextInput value={draft.setup} onChange={(e) => set({ setup: e.target.value })} />
            </label>
            <div className="e-field">
              <span>{t('ed.rating')}</span>
              <StarRating value={draft.rating} onChange={(v) => set({ rating: v })} />
            </div>
          </div>
          <div className="e-field">
            <span>{t('ed.tags')}</span>
            <ChipEditor label={t('ed.tags')} values={draft.tags} onChange={(v) => set({ tags: v })} placeholder={t('ed.tags.ph')} suggestions={stats.data?.tags} />
          </div>
          <div className="e-field">
            <span>{t('ed.emotions')}</span>
            <span className="x-hint">{t('ed.emotions.hint')}</span>
            <div className="x-emotions">
              {emotionOptions(draft.emotions, lang, stats.data?.emotions).map((e) => (
                <button key={e} type="button" className={clsx('x-toggle', hasEmotion(draft.emotions, e) && 'x-toggle--on')} aria-pressed={hasEmotion(draft.emotions, e)} onClick={() => set({ emotions: toggleEmotion(draft.emotions, e) })}>
                  {e}
                </button>
              ))}
              <input
                className="e-input x-emotions__other"
                aria-label={t('ed.emotions.other')}
                placeholder={t('ed.emotions.other')}
                value={otherEmotion}
                onChange={(e) => setOtherEmotion(e.target.value.replace(',', ''))}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ',') {
                    e.preventDefault();
                    addOther();
                  }
                }}
                onBlur={addOther}
              />
            </div>
          </div>
          <label className="e-field">
            <span>{t('ed.notes')}</span>
            <TextArea rows={5} placeholder={t('ed.notes.ph')} value={draft.notes} onChange={(e) => set({ notes: e.target.value })} />
          </label>
          <div className="x-row2">
            <label className="e-field">
              <span>{t('ed.entryReason')}</span>
              <TextArea rows={2} value={draft.entryReason} onChange={(e) => set({ entryReason: e.target.value })} />
            </label>
            <label className="e-field">
              <span>{t('ed.exitReason')}</span>
              <TextArea rows={2} value={draft.exitReason} onChange={(e) => set({ exitReason: e.target.value })} />
            </label>
          </div>
          <div className="e-field">
            <span>{t('ed.mistakes')}</span>
            <ChipEditor label={t('ed.mistakes')} values={draft.mistakes} onChange={(v) => set({ mistakes: v })} placeholder={t('ed.mistakes.ph')} suggestions={stats.data?.mistakes} />
          </div>
          <label className="e-field">
            <span>{t('ed.lessons')}</span>
            <TextArea rows={2} value={draft.lessons} onChange={(e) => set({ lessons: e.target.value })} />
          </label>
        </div>
        <aside className="x-journal__side">
          <div className="x-box">
            <b>
              {t('ed.manual')} <Badge>{t('ed.manual.badge')}</Badge>
            </b>
            <p className="x-hint">{t('ed.manual.note')}</p>
            <label className="e-field">
              <span>{t('ed.manualSl')}</span>
              <TextInput inputMode="decimal" value={draft.sl} invalid={!slOk} onChange={(e) => set({ sl: e.target.value })} />
              {!slOk && <span className="e-field__error">{t('ed.err.price')}</span>}
            </label>
            <label className="e-field">
              <span>{t('ed.manualTp')}</span>
              <TextInput inputMode="decimal" value={draft.tp} invalid={!tpOk} onChange={(e) => set({ tp: e.target.value })} />
              {!tpOk && <span className="e-field__error">{t('ed.err.price')}</span>}
            </label>
            {row && (row.initialSl || row.initialTp) ? (
              <p className="x-hint">{t('ed.manual.broker', { sl: row.initialSl ? priceText(row.initialSl, p) : NONE, tp: row.initialTp ? priceText(row.initialTp, p) : NONE })}</p>
            ) : (
              <p className="x-hint">{t('ed.manual.noBroker')}</p>
            )}
          </div>
          <div className="x-box">
            <b>{t('ed.shots')}</b>
            <Button size="sm" icon={<ImagePlus />} loading={add.isPending} onClick={() => add.mutate()}>
              {t('ed.shots.add')}
            </Button>
            <Thumbnails items={entry?.attachments ?? []} onDelete={setShotToDelete} />
            <p className="x-hint">{t('ed.shots.hint')}</p>
          </div>
          <p className="x-hint">{t('ed.readonly')}</p>
        </aside>
      </div>
      <footer className="x-journal__bar">
        {dirty ? <Badge kind="warning">{t('ed.unsaved')}</Badge> : entry ? <span className="secondary">{t('ed.savedAt', { time: formatDateTime(entry.updatedAt, tz) })}</span> : <span className="secondary">{t('ed.none')}</span>}
        <span className="x-journal__actions">
          {entry && (
            <Button variant="ghost" icon={<Trash2 />} onClick={() => setConfirmDelete(true)}>
              {t('ed.delete')}
            </Button>
          )}
          {dirty && (
            <Button variant="ghost" onClick={discard}>
              {t('guard.discard')}
            </Button>
          )}
          <Button variant="primary" title={t('ed.saveKey')} loading={save.isPending} disabled={!dirty || !valid} onClick={() => void doSave()}>
            {t('ed.save')} <kbd>{t('ed.saveKey')}</kbd>
          </Button>
        </span>
      </footer>
      {conflict && (
        <ConflictDialog
          open
          rows={conflictRows(formOf(conflict), draft, (_, v) => (Array.isArray(v) ? v.join(', ') : v === null || v === undefined ? '' : String(v)))}
          storedAt={conflict.updatedAt}
          timezone={tz}
          label={(f) => t(FIELD_LABEL[f] ?? f)}
          busy={save.isPending}
          onKeepMine={() => void keepMine()}
          onTakeStored={takeStored}
          onCancel={() => setConflict(null)}
        />
      )}
      <ConfirmDialog open={confirmDelete} title={t('ed.delete')} message={t('ed.delete.confirm')} confirmLabel={t('ed.delete')} danger busy={del.isPending} onConfirm={() => del.mutate()} onCancel={() => setConfirmDelete(false)} />
      <ConfirmDialog
        open={shotToDelete !== null}
        title={t('ed.shots.delete')}
        message={t('ed.shots.confirm', { name: shotToDelete?.fileName ?? '' })}
        confirmLabel={t('ed.shots.delete')}
        danger
        busy={delShot.isPending}
        onConfirm={() => shotToDelete && delShot.mutate(shotToDelete.id)}
        onCancel={() => setShotToDelete(null)}
      />
    </div>
  );
});
