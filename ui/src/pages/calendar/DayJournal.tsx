// The day's journal: plan, review, lessons, mood, rules, tags and screenshots.
// Saved only on request; a stored change arriving meanwhile merges into the
// fields the user has not touched.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import clsx from 'clsx';
import { Angry, Frown, ImageOff, Laugh, Meh, Plus, Save, Smile, Trash2, X } from 'lucide-react';
import { core, isDesktop } from '../../commands';
import { analysis } from '../../commands/analysis';
import { formatDateTime, formatDay, formatWhole } from '../../format';
import { useLangStore } from '../../i18n/lang';
import { useFilterOptions } from '../../query/shared';
import { registerEditor } from '../../shell/unsaved';
import { Button, Spinner } from '../../ui/basic';
import { Field, SegmentedControl, TextArea } from '../../ui/form';
import { ConfirmDialog, Modal } from '../../ui/overlay';
import { toast } from '../../ui/toast';
import { SignedAmount } from '../../ui/values';
import { useViewStore } from '../../view/store';
import { useObjectUrl } from '../journal/Attachments';
import { clashingFields, conflictRows, storedIsNewer } from '../journal/conflict';
import { ConflictDialog } from '../journal/Conflict';
import { dayT, type DayT } from './dayDict';
import { addTag, EMPTY_FORM, formsSame, moodStep, saveChoice, tagSuggestions } from './dayModel';
import { countsText, mergeStored, noteFits, type NoteDraft } from './model';

export interface DayAttachment {
  id: number;
  fileName: string;
  mime: string;
  size: number;
  createdAt: number;
}
export interface DayNote {
  day: string;
  plan: string | null;
  review: string | null;
  lessons: string | null;
  mood: number | null;
  rulesFollowed: boolean | null;
  tags: string[];
  attachments: DayAttachment[];
  createdAt: number;
  updatedAt: number;
}
export interface Guard {
  dirty: boolean;
  save: (() => Promise<boolean>) | null;
}
export interface DayCellLite {
  net: string;
  trades: number;
  wins: number;
  losses: number;
  breakevens: number;
}

export function formOf(n: DayNote | null | undefined): NoteDraft {
  if (!n) return EMPTY_FORM;
  return { plan: n.plan ?? '', review: n.review ?? '', lessons: n.lessons ?? '', mood: n.mood ?? null, rulesFollowed: n.rulesFollowed ?? null, tags: n.tags ?? [] };
}

const FIELDS: (keyof NoteDraft)[] = ['plan', 'review', 'lessons', 'mood', 'rulesFollowed', 'tags'];
const invalidateCalendar = (qc: ReturnType<typeof useQueryClient>) => {
  void qc.invalidateQueries({ queryKey: ['calendar_view'] });
  void qc.invalidateQueries({ queryKey: ['calendar_day'] });
};

const CONFLICT_LABEL: Record<string, string> = { plan: 'j.plan', review: 'j.review', lessons: 'j.lessons', mood: 'j.mood', rulesFollowed: 'j.rules', tags: 'j.tags' };

const MOOD_ICONS = [Angry, Frown, Meh, Smile, Laugh];

function MoodScale({ value, onChange, t }: { value: number | null; onChange: (v: number | null) => void; t: DayT }) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const key = (e: KeyboardEvent<HTMLButtonElement>) => {
    const dir = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
    if (!dir) return;
    // The calendar moves its day on the arrows; here they move the mood.
    e.preventDefault();
    e.stopPropagation();
    const next = moodStep(value, dir);
    onChange(next);
    refs.current[next - 1]?.focus();
  };
  return (
    <div className="k-day-mood" role="radiogroup" aria-label={t('j.mood')}>
      {[1, 2, 3, 4, 5].map((n) => {
        const Icon = MOOD_ICONS[n - 1];
        const checked = value === n;
        const label = t(`j.mood.${n}` as 'j.mood.1');
        return (
          <button
            key={n}
            ref={(el) => {
              refs.current[n - 1] = el;
            }}
            type="button"
            role="radio"
            aria-checked={checked}
            aria-label={`${n} · ${label}`}
            tabIndex={checked || (value === null && n === 1) ? 0 : -1}
            className={clsx('k-day-mood__b', checked && 'is-on')}
            onClick={() => onChange(checked ? null : n)}
            onKeyDown={key}
          >
            <Icon size={18} aria-hidden="true" />
            <span>{label}</span>
          </button>
        );
      })}
    </div>
  );
}

function TagEditor({ tags, onChange, suggestions, t }: { tags: string[]; onChange: (v: string[]) => void; suggestions: string[]; t: DayT }) {
  const [text, setText] = useState('');
  const input = useRef<HTMLInputElement>(null);
  const listId = useId();
  const commit = () => {
    const next = addTag(tags, text);
    if (next !== tags) onChange(next);
    setText('');
  };
  return (
    <div className="k-day-tags">
      <div className="x-chipedit__box" onClick={(e) => e.target === e.currentTarget && input.current?.focus()}>
        {tags.map((g) => (
          <span key={g} className="x-chip">
            {g}
            <button type="button" aria-label={t('j.tags.remove', { tag: g })} title={t('j.tags.remove', { tag: g })} onClick={() => onChange(tags.filter((x) => x !== g))}>
              <X size={10} aria-hidden="true" />
            </button>
          </span>
        ))}
        <input
          ref={input}
          className="x-chipedit__input"
          aria-label={t('j.tags')}
          placeholder={tags.length === 0 ? t('j.tags.ph') : undefined}
          maxLength={32}
          value={text}
          list={listId}
          onChange={(e) => setText(e.target.value.replace(',', ''))}
          onKeyDown={(e) => {
            if (e.key === 'Enter' || e.key === ',') {
              e.preventDefault();
              commit();
            } else if (e.key === 'Backspace' && text === '' && tags.length > 0) onChange(tags.slice(0, -1));
          }}
          onBlur={commit}
        />
        <datalist id={listId}>
          {suggestions.map((s) => (
            <option key={s} value={s} />
          ))}
        </datalist>
      </div>
      {suggestions.length > 0 && (
        <div className="x-quick">
          <span className="secondary">{t('j.tags.suggested')}</span>
          {suggestions.slice(0, 6).map((s) => (
            <button key={s} type="button" className="e-btn e-btn--sm e-btn--ghost" aria-label={t('j.tags.add', { tag: s })} onClick={() => onChange(addTag(tags, s))}>
              <Plus size={11} aria-hidden="true" /> {s}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function Shot({ a, t }: { a: DayAttachment; t: DayT }) {
  const qc = useQueryClient();
  const q = useQuery({ queryKey: ['day_note_attachment', a.id], queryFn: () => analysis.dayNoteAttachment<string>(a.id), enabled: isDesktop(), staleTime: Infinity });
  const url = useObjectUrl(q.data);
  const [big, setBig] = useState(false);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    setBusy(true);
    try {
      await analysis.dayNoteDeleteAttachment(a.id);
      setAsking(false);
      invalidateCalendar(qc);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <figure className="x-thumb" data-shot={a.id}>
      <button type="button" className="x-thumb__img" onClick={() => url && setBig(true)} aria-label={t('j.shots.open', { name: a.fileName })} title={a.fileName} disabled={!url}>
        {url === undefined ? q.isError ? <ImageOff aria-hidden="true" /> : <Spinner /> : url === null ? <ImageOff aria-hidden="true" /> : <img src={url} alt={a.fileName} />}
      </button>
      <figcaption>
        <span className="x-ellipsis" title={a.fileName}>
          {a.fileName}
        </span>
        <Button size="sm" variant="ghost" iconOnly icon={<Trash2 />} label={t('j.shots.delete')} title={t('j.shots.delete')} onClick={() => setAsking(true)} />
      </figcaption>
      <Modal open={big} onClose={() => setBig(false)} wide title={a.fileName}>
        {url && (
          <figure className="k-day-shotbig">
            <img className="x-shot" src={url} alt={a.fileName} />
            <figcaption>{a.fileName}</figcaption>
          </figure>
        )}
      </Modal>
      <ConfirmDialog open={asking} title={t('j.shots.delete')} message={t('j.shots.confirm', { name: a.fileName })} confirmLabel={t('j.shots.delete')} danger busy={busy} onConfirm={() => void remove()} onCancel={() => !busy && setAsking(false)} />
    </figure>
  );
}

export function DayJournal({ day, note, cell, currency, today, inline, onGuard, onDirty }: { day: string; note: DayNote | null; cell: DayCellLite; currency: string; today: string; inline: boolean; onGuard: (g: Guard) => void; onDirty: (d: boolean) => void }) {
  const t = dayT.use();
  const lang = useLangStore((s) => s.lang);
  const tz = useViewStore((s) => s.timezone);
  const qc = useQueryClient();
  const options = useFilterOptions();
  const [base, setBase] = useState<NoteDraft>(() => formOf(note));
  const [draft, setDraft] = useState<NoteDraft>(() => formOf(note));
  const [saving, setSaving] = useState(false);
  const [asking, setAsking] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [adding, setAdding] = useState(false);
  const seen = useRef<NoteDraft>(formOf(note));
  const storedRef = useRef<DayNote | null>(note);
  storedRef.current = note;
  // The stored version the draft is based on; a save reads the note again and
  // asks before overwriting a newer one.
  const known = useRef<number | null>(note?.updatedAt ?? null);
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const [conflict, setConflict] = useState<DayNote | null>(null);

  // A stored change merges into the untouched fields, then becomes the
  // baseline. A field changed on both sides keeps the user's text, and the
  // next save asks which one to keep.
  useEffect(() => {
    const stored = formOf(note);
    if (formsSame(stored, seen.current)) return;
    seen.current = stored;
    if (clashingFields(base, draftRef.current, stored).length === 0) known.current = note?.updatedAt ?? null;
    setDraft((d) => mergeStored(base, d, stored));
    setBase(stored);
    // base is read at the moment the stored note changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [note]);

  const dirty = FIELDS.some((k) => !formsSame({ ...EMPTY_FORM, [k]: base[k] }, { ...EMPTY_FORM, [k]: draft[k] }));
  const tooLong = [draft.plan, draft.review, draft.lessons].some((s) => !noteFits(s));

  const reset = (f: NoteDraft, updatedAt: number | null = null) => {
    known.current = updatedAt;
    seen.current = f;
    setBase(f);
    setDraft(f);
  };

  const save = async (overwrite = false): Promise<boolean> => {
    if (!dirty) return true;
    if (tooLong) {
      toast.error(new Error(t('j.tooLong')));
      return false;
    }
    let stored: DayNote | null;
    try {
      stored = overwrite && conflict ? conflict : await analysis.dayNoteGet<DayNote | null>(day);
    } catch (e) {
      toast.error(e);
      return false;
    }
    if (!overwrite && storedIsNewer(known.current, stored)) {
      setConflict(stored);
      return false;
    }
    setConflict(null);
    const choice = saveChoice(draft, stored);
    if (choice === 'none') {
      reset(EMPTY_FORM);
      return true;
    }
    setSaving(true);
    try {
      if (choice === 'delete') {
        await analysis.dayNoteDelete(day);
        reset(EMPTY_FORM);
        toast.success(t('j.deleted'));
      } else {
        const opt = (s: string) => (s.trim() === '' ? null : s.trim());
        const tags = [...new Set(draft.tags.map((x) => x.trim()).filter((x) => x !== ''))].sort();
        const saved = await analysis.dayNoteSave<DayNote>({
          day,
          plan: opt(draft.plan),
          review: opt(draft.review),
          lessons: opt(draft.lessons),
          mood: draft.mood,
          rulesFollowed: draft.rulesFollowed,
          tags,
          attachments: stored?.attachments ?? [],
          createdAt: stored?.createdAt ?? 0,
          updatedAt: stored?.updatedAt ?? 0,
        });
        reset(formOf(saved), saved.updatedAt);
        toast.success(t('j.saved'));
      }
      invalidateCalendar(qc);
      return true;
    } catch (e) {
      toast.error(e);
      return false;
    } finally {
      setSaving(false);
    }
  };
  const saveRef = useRef(save);
  saveRef.current = save;
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;

  useEffect(() => {
    onGuard({ dirty, save: () => saveRef.current() });
    onDirty(dirty);
  }, [dirty, onGuard, onDirty]);
  useEffect(
    () => () => {
      onGuard({ dirty: false, save: null });
      onDirty(false);
    },
    [onGuard, onDirty],
  );
  // Joins the frame's unsaved-edits registry: asked before unload, and Ctrl+S
  // reaches the top-most editor only.
  useEffect(
    () =>
      registerEditor(
        () => dirtyRef.current,
        () => void saveRef.current(),
      ),
    [],
  );

  const removeNote = async () => {
    setDeleting(true);
    try {
      await analysis.dayNoteDelete(day);
      reset(EMPTY_FORM);
      setAsking(false);
      toast.success(t('j.deleted'));
      invalidateCalendar(qc);
    } catch (e) {
      toast.error(e);
    } finally {
      setDeleting(false);
    }
  };

  const addShot = async () => {
    setAdding(true);
    try {
      const path = await core.pickFile<string | null>(t('j.shots.pick'), ['png', 'jpg', 'jpeg', 'webp', 'gif']);
      if (!path) return;
      const r = await analysis.dayNoteAddAttachment<unknown>(day, path);
      if (r !== null && r !== undefined) {
        toast.success(t('j.shots.added'));
        invalidateCalendar(qc);
      }
    } catch (e) {
      toast.error(e);
    } finally {
      setAdding(false);
    }
  };

  const generic = t('j.tags.generic').split('|');
  const suggestions = tagSuggestions((options.data as { tags?: { value: string; count: number }[] } | undefined)?.tags, generic, draft.tags);
  const field = (k: 'plan' | 'review' | 'lessons', rows: number) => {
    const bad = !noteFits(draft[k]);
    return (
      <Field label={t(`j.${k}`)} error={bad ? t('j.tooLong') : undefined}>
        <TextArea rows={rows} placeholder={t(`j.${k}.ph`)} value={draft[k]} onChange={(e) => setDraft({ ...draft, [k]: e.target.value })} aria-invalid={bad || undefined} />
      </Field>
    );
  };
  const hasTrades = cell.trades > 0;
  const shots = note?.attachments ?? [];
  return (
    <div className={clsx('k-day-journal', inline && 'k-day-journal--inline')} data-journal-editor data-dirty={dirty || undefined}>
      <div className="k-day-jhead">
        <h3 className="k-cal-h3">{t('j.title')}</h3>
        <span className="k-day-ctx">
          {hasTrades ? (
            <>
              {t('j.ctx.day')} <SignedAmount value={cell.net} currency={currency} />
              <span className="secondary">
                {' · '}
                {t('cell.trades', { n: formatWhole(cell.trades) })}
                {' · '}
                {countsText(cell.wins, cell.losses, cell.breakevens, lang)}
              </span>
            </>
          ) : (
            <span className="secondary">{day > today ? t('j.ctx.future') : t('j.ctx.none')}</span>
          )}
        </span>
        <span className="secondary k-day-updated">{note ? t('j.updated', { t: formatDateTime(note.updatedAt, tz) }) : t('j.new')}</span>
      </div>
      <div className="k-day-jbody">
        <div className="k-day-jmain">
          {field('plan', 5)}
          {field('review', 5)}
          {field('lessons', 3)}
        </div>
        <div className="k-day-jside">
          <div className="k-day-jrow">
            <span className="k-day-jlabel">{t('j.mood')}</span>
            {draft.mood === null ? (
              <span className="secondary">{t('j.mood.none')}</span>
            ) : (
              <button type="button" className="e-link" onClick={() => setDraft({ ...draft, mood: null })}>
                {t('j.mood.clear')}
              </button>
            )}
          </div>
          <MoodScale value={draft.mood} onChange={(mood) => setDraft({ ...draft, mood })} t={t} />
          <span className="k-day-jlabel">{t('j.rules')}</span>
          <SegmentedControl<string>
            label={t('j.rules')}
            value={draft.rulesFollowed === null ? 'none' : draft.rulesFollowed ? 'yes' : 'no'}
            onChange={(v) => setDraft({ ...draft, rulesFollowed: v === 'none' ? null : v === 'yes' })}
            options={[
              { value: 'yes', label: t('j.rules.yes') },
              { value: 'no', label: t('j.rules.no') },
              { value: 'none', label: t('j.rules.none') },
            ]}
          />
          <span className="k-day-jlabel">{t('j.tags')}</span>
          <TagEditor tags={draft.tags} onChange={(tags) => setDraft({ ...draft, tags })} suggestions={suggestions} t={t} />
          <div className="k-day-jrow">
            <span className="k-day-jlabel">{t('j.shots')}</span>
            <Button size="sm" icon={<Plus />} loading={adding} onClick={() => void addShot()}>
              {t('j.shots.add')}
            </Button>
          </div>
          {shots.length === 0 ? (
            <p className="secondary">{t('j.shots.none')}</p>
          ) : (
            <div className="x-thumbs">
              {shots.map((a) => (
                <Shot key={a.id} a={a} t={t} />
              ))}
            </div>
          )}
          <p className="secondary k-day-hint">{t('j.shots.hint')}</p>
        </div>
      </div>
      <p className="secondary k-day-hint">{t('j.private')}</p>
      <div className="k-day-jfoot">
        {note && (
          <Button variant="ghost" icon={<Trash2 />} onClick={() => setAsking(true)}>
            {t('j.delete')}
          </Button>
        )}
        <span className="k-day-spacer" />
        {dirty && (
          <>
            <span className="k-day-unsaved">
              <span className="x-tabdot x-tabdot--warn" aria-hidden="true" /> {t('j.unsaved')}
            </span>
            <Button disabled={saving} onClick={() => setDraft(base)}>
              {t('j.revert')}
            </Button>
          </>
        )}
        <Button variant="primary" icon={<Save />} title={t('j.saveHint')} loading={saving} disabled={!dirty || tooLong} onClick={() => void save()}>
          {t('j.save')}
        </Button>
      </div>
      {conflict && (
        <ConflictDialog
          open
          rows={conflictRows(formOf(conflict), draft, (k, v) => (k === 'rulesFollowed' ? (v === null ? '' : t(v ? 'j.rules.yes' : 'j.rules.no')) : Array.isArray(v) ? v.join(', ') : v === null || v === undefined ? '' : String(v)))}
          storedAt={conflict.updatedAt}
          timezone={tz}
          label={(f) => t(CONFLICT_LABEL[f] ?? f)}
          busy={saving}
          onKeepMine={() => void save(true)}
          onTakeStored={() => {
            reset(formOf(conflict), conflict.updatedAt);
            setConflict(null);
          }}
          onCancel={() => setConflict(null)}
        />
      )}
      <ConfirmDialog open={asking} title={t('j.delete.title')} message={t('j.delete.body', { date: formatDay(day, true) })} confirmLabel={t('j.delete')} danger busy={deleting} onConfirm={() => void removeNote()} onCancel={() => !deleting && setAsking(false)} />
    </div>
  );
}
