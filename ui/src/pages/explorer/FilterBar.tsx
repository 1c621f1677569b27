// The explorer's filter bar: text search, filter chips, "more filters" and presets.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import clsx from 'clsx';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Bookmark, ChevronDown, Search, SlidersHorizontal, Trash2, X } from 'lucide-react';
import { analysis } from '../../commands/analysis';
import { core, isDesktop } from '../../commands';
import { activeGroups, clearedGroup, emptyExplorerFields, EXPLORER_FIELDS, filtersEqual, fullFilter, normalize, showDuration, toggle, type DurationUnit, type FilterFields } from '../../filter/model';
import type { Lang } from '../../i18n/lang';
import { useLangStore } from '../../i18n/lang';
import { marketLabel, sessions as sessionLabels } from '../../labels';
import { useFilterOptions } from '../../query/shared';
import { Button } from '../../ui/basic';
import { Checkbox, SelectInput, TextInput } from '../../ui/form';
import { Popover } from '../../ui/overlay';
import { toast } from '../../ui/toast';
import { useViewContext, useViewStore } from '../../view/store';
import { buildDict } from './dict';
import { assetClassLabel } from './cells';
import { durationSummary, multiSummary, rangeSummary, readDurationForm, readRangeForm, weekdaysSummary, yesNo } from './barModel';
import type { JournalStats, ValueCount } from './types';

const barT = buildDict({
  'g.text': ['Testo', 'Text'],
  'g.symbols': ['Simboli', 'Symbols'],
  'g.direction': ['Direzione', 'Direction'],
  'g.outcome': ['Esito', 'Outcome'],
  'g.status': ['Stato', 'Status'],
  'g.markets': ['Mercati', 'Markets'],
  'g.assetClasses': ['Classi di attività', 'Asset classes'],
  'g.duration': ['Durata', 'Duration'],
  'g.pnl': ['P&L netto', 'Net P&L'],
  'g.strategies': ['Strategie', 'Strategies'],
  'g.tags': ['Tag', 'Tags'],
  'g.mistakes': ['Errori', 'Mistakes'],
  'g.note': ['Nota', 'Note'],
  'g.rating': ['Valutazione minima', 'Minimum rating'],
  'g.outcomeManual': ['Esito corretto a mano', 'Outcome corrected by hand'],
  'g.beStop': ['Stop a pareggio', 'Breakeven stop'],
  'g.fees': ['Costi', 'Costs'],
  'g.hours': ['Orario', 'Time of day'],
  'g.weekdays': ['Giorni', 'Weekdays'],
  'g.sessions': ['Sessioni', 'Sessions'],
  'bar.search': ['Cerca simbolo, conto, note, strategia, tag, ticket…', 'Search symbol, account, notes, strategy, tags, ticket…'],
  'bar.reset': ['Rimuovi tutti i filtri', 'Clear all filters'],
  'bar.more': ['Altri filtri', 'More filters'],
  'bar.apply': ['Applica', 'Apply'],
  'bar.clear': ['Rimuovi', 'Clear'],
  'bar.all': ['Tutti', 'All'],
  'bar.any': ['Qualsiasi', 'Any'],
  'bar.min': ['Minimo', 'Minimum'],
  'bar.max': ['Massimo', 'Maximum'],
  'bar.from': ['Dalle', 'From'],
  'bar.to': ['Alle', 'To'],
  'bar.invalid': ['Valore non valido', 'Invalid value'],
  'bar.searchList': ['Filtra elenco…', 'Filter list…'],
  'bar.noOptions': ['Nessun valore disponibile', 'No values available'],
  'bar.ownCcy': ['Importi nella valuta di ciascuna operazione (non convertiti).', "Amounts in each trade's own currency (not converted)."],
  'bar.durationHint': ["Durata dall'apertura alla chiusura; le operazioni aperte non hanno durata.", 'Time from open to close; open trades have no duration.'],
  'bar.hoursHint': [
    "Ora di ingresso nel fuso {tz}; se «dalle» è maggiore di «alle» la finestra attraversa la mezzanotte.",
    'Entry hour in the {tz} timezone; when “from” is greater than “to” the window wraps past midnight.',
  ],
  'bar.weekdaysHint': ['Giorno di ingresso nel fuso {tz}.', 'Entry weekday in the {tz} timezone.'],
  'bar.sessionsHint': [
    'Sessione all\'ora di ingresso, con ora legale: Asia = Tokyo 09:00–18:00, Londra = 08:00–16:30 ora di Londra, New York = 08:00–17:00 ora di New York. La sovrapposizione Londra/New York vale per entrambe.',
    'Session at entry time, DST-aware: Asia = Tokyo 09:00–18:00, London = 08:00–16:30 London time, New York = 08:00–17:00 New York time. The London/New York overlap matches both.',
  ],
  'bar.sec.journal': ['Diario', 'Journal'],
  'bar.sec.time': ['Tempo e costi', 'Time and costs'],
  'bar.mistakesNone': ['Nessun errore annotato nel diario.', 'No mistakes noted in the journal.'],
  'bar.presets': ['Preset', 'Presets'],
  'bar.presets.none': ['Nessun preset salvato', 'No saved presets'],
  'bar.presets.save': ['Salva filtri come preset…', 'Save filters as preset…'],
  'bar.presets.name': ['Nome del preset', 'Preset name'],
  'bar.presets.saved': ['Preset salvato', 'Preset saved'],
  'bar.presets.deleted': ['Preset eliminato', 'Preset deleted'],
  'bar.presets.delete': ['Elimina preset', 'Delete preset'],
  'bar.presets.hint': [
    'Un preset salva solo i filtri di questa barra: conti e periodo restano quelli della barra superiore.',
    'A preset stores only the filters of this bar: accounts and period stay those of the top bar.',
  ],
  'common.save': ['Salva', 'Save'],
  'f.note.yes': ['Con nota', 'With a note'],
  'f.note.no': ['Senza nota', 'Without a note'],
  'f.rating.n': ['≥ {n} ★', '≥ {n} ★'],
  'f.om.yes': ['Solo corretti a mano', 'Corrected by hand only'],
  'f.om.no': ['Solo automatici', 'Automatic only'],
  'f.beStopYes': ['Solo uscite sullo stop a pareggio', 'Only exits on a breakeven stop'],
  'f.beStopNo': ['Escludi le uscite sullo stop a pareggio', 'Exclude exits on a breakeven stop'],
  'unit.m': ['min', 'min'],
  'unit.h': ['ore', 'hours'],
  'unit.d': ['giorni', 'days'],
  'dir.long': ['Long', 'Long'],
  'dir.short': ['Short', 'Short'],
  'out.win': ['Vincente', 'Win'],
  'out.loss': ['Perdente', 'Loss'],
  'out.breakeven': ['Pareggio', 'Breakeven'],
  'st.closed': ['Chiusa', 'Closed'],
  'st.open': ['Aperta', 'Open'],
});
export { barT };

type BT = ReturnType<typeof barT.use>;

export const WEEKDAY_SHORT = { it: ['Lun', 'Mar', 'Mer', 'Gio', 'Ven', 'Sab', 'Dom'], en: ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'] };
const SESSION_CODES = ['asia', 'london', 'new_york', 'london_new_york', 'off_hours'];

interface Preset {
  id: number;
  name: string;
  filter: FilterFields;
  createdAt: number;
}

interface Options {
  symbols?: ValueCount[];
  strategies?: ValueCount[];
  tags?: ValueCount[];
  markets?: string[];
  assetClasses?: string[];
  presets?: Preset[];
}

export function useJournalStats() {
  const view = useViewContext();
  return useQuery({ queryKey: ['journal_stats', view], queryFn: () => analysis.journalStats<JournalStats>(view), enabled: isDesktop(), staleTime: 60_000 });
}

/** The labels a group's summary shows, for the store's current filter. */
function groupSummary(name: string, f: FilterFields, t: BT, lang: Lang): string | null {
  const g = f as Record<string, unknown>;
  const list = (k: string) => (Array.isArray(g[k]) ? (g[k] as (string | number)[]) : []);
  switch (name) {
    case 'symbols':
    case 'strategies':
    case 'tags':
    case 'mistakes':
      return multiSummary(list(name).map(String));
    case 'markets':
      return multiSummary(list('markets').map((m) => marketLabel(String(m), lang)));
    case 'assetClasses':
      return multiSummary(list('assetClasses').map((m) => assetClassLabel(String(m), lang)));
    case 'sessions':
      return multiSummary(list('sessions').map((s) => sessionLabels[String(s)]?.[lang] ?? String(s)));
    case 'direction':
    case 'outcome':
    case 'status': {
      const v = g[name];
      if (typeof v !== 'string') return null;
      const key = name === 'direction' ? `dir.${v}` : name === 'outcome' ? `out.${v}` : `st.${v}`;
      const txt = t(key);
      return txt === key ? v : txt;
    }
    case 'note':
      return yesNo(g.hasJournal) ? t(`f.note.${yesNo(g.hasJournal)}`) : null;
    case 'outcomeManual':
      return yesNo(g.outcomeManual) ? t(`f.om.${yesNo(g.outcomeManual)}`) : null;
    case 'beStop':
      return yesNo(g.beStop) === 'yes' ? t('f.beStopYes') : yesNo(g.beStop) === 'no' ? t('f.beStopNo') : null;
    case 'rating':
      return typeof g.minRating === 'number' ? t('f.rating.n', { n: g.minRating }) : null;
    case 'duration':
      return durationSummary(g.minDurationMs as number | null, g.maxDurationMs as number | null, (u) => t(`unit.${u}`));
    case 'pnl':
      return rangeSummary(g.minPnl as string | null, g.maxPnl as string | null);
    case 'fees':
      return rangeSummary(g.minFees as string | null, g.maxFees as string | null);
    case 'hours': {
      const two = (h: unknown) => String(h).padStart(2, '0');
      const a = typeof g.hourFrom === 'number';
      const b = typeof g.hourTo === 'number';
      return a && b ? `${two(g.hourFrom)}–${two(g.hourTo)}` : a ? `≥ ${two(g.hourFrom)}` : b ? `≤ ${two(g.hourTo)}` : null;
    }
    case 'weekdays':
      return weekdaysSummary(list('weekdays').map(Number), WEEKDAY_SHORT[lang]);
    default:
      return null;
  }
}

function SearchField({ t }: { t: BT }) {
  const stored = useViewStore((s) => s.filter.text ?? null);
  const patch = useViewStore((s) => s.patchFilter);
  const [text, setText] = useState(stored ?? '');
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => setText(stored ?? ''), [stored]);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const store = (v: string) => patch({ text: v.trim() === '' ? null : v.trim() });
  return (
    <label className="x-search">
      <Search size={14} aria-hidden="true" />
      <input
        className="e-input"
        aria-label={t('g.text')}
        placeholder={t('bar.search')}
        value={text}
        onChange={(e) => {
          const v = e.target.value;
          setText(v);
          window.clearTimeout(timer.current);
          timer.current = window.setTimeout(() => store(v), 300);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            window.clearTimeout(timer.current);
            store(text);
          } else if (e.key === 'Escape' && text !== '') {
            e.stopPropagation();
            window.clearTimeout(timer.current);
            setText('');
            patch({ text: null });
          }
        }}
      />
    </label>
  );
}

function Chip({ name, label, summary, width = 260, children }: { name: string; label: string; summary: string | null; width?: number; children: (close: () => void) => ReactNode }) {
  const t = barT.use();
  const patch = useViewStore((s) => s.patchFilter);
  const ref = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const active = summary !== null;
  return (
    <span className={clsx('x-chipbtn', active && 'x-chipbtn--on')} data-group={name}>
      <button ref={ref} type="button" className="x-chipbtn__main" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {label}
        {active ? <b className="x-chipbtn__sum">{summary}</b> : <ChevronDown size={12} aria-hidden="true" />}
      </button>
      {active && (
        <button type="button" className="x-chipbtn__x" aria-label={`${t('bar.clear')} ${label}`} onClick={() => patch(clearedGroup(name))}>
          <X size={11} aria-hidden="true" />
        </button>
      )}
      <Popover anchor={ref} open={open} onClose={() => setOpen(false)} width={width} label={label}>
        {children(() => setOpen(false))}
      </Popover>
    </span>
  );
}

function MultiList({ options, values, onToggle, search, autoFocus = true, empty }: { options: { value: string; label: string; count?: number }[]; values: string[]; onToggle: (v: string) => void; search: boolean; autoFocus?: boolean; empty?: string }) {
  const t = barT.use();
  const [q, setQ] = useState('');
  const shown = q ? options.filter((o) => o.label.toLowerCase().includes(q.toLowerCase())) : options;
  return (
    <div className="x-multi">
      {search && <TextInput autoFocus={autoFocus} placeholder={t('bar.searchList')} aria-label={t('bar.searchList')} value={q} onChange={(e) => setQ(e.target.value)} />}
      <div className="x-multi__list">
        {shown.length === 0 && <p className="secondary">{empty ?? t('bar.noOptions')}</p>}
        {shown.map((o) => (
          <div key={o.value} className="x-multi__row">
            <Checkbox checked={values.includes(o.value)} onChange={() => onToggle(o.value)} label={o.label} />
            {o.count !== undefined && <span className="secondary num">{o.count}</span>}
          </div>
        ))}
      </div>
    </div>
  );
}

function SingleMenu({ options, value, onPick }: { options: { value: string | number; label: string }[]; value: unknown; onPick: (v: string | number | null) => void }) {
  const t = barT.use();
  const all = [{ value: null as string | number | null, label: t('bar.all') }, ...options];
  return (
    <div className="e-menu" role="menu">
      {all.map((o) => (
        <button key={String(o.value)} type="button" role="menuitemradio" aria-checked={o.value === null ? value === null || value === undefined : value === o.value} onClick={() => onPick(o.value)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

function RangeForm({ minKey, maxKey, close }: { minKey: 'minPnl' | 'minFees'; maxKey: 'maxPnl' | 'maxFees'; close?: () => void }) {
  const t = barT.use();
  const f = useViewStore((s) => s.filter);
  const patch = useViewStore((s) => s.patchFilter);
  const [a, setA] = useState(f[minKey] ?? '');
  const [b, setB] = useState(f[maxKey] ?? '');
  const r = readRangeForm(a, b);
  const apply = () => {
    if (!r.valid) return;
    patch({ [minKey]: r.min, [maxKey]: r.max });
    close?.();
  };
  return (
    <form
      className="x-form"
      onSubmit={(e) => {
        e.preventDefault();
        apply();
      }}
    >
      <div className="x-form__row">
        <label className="e-field">
          <span>{t('bar.min')}</span>
          <TextInput inputMode="decimal" value={a} invalid={!r.valid} onChange={(e) => setA(e.target.value)} />
        </label>
        <label className="e-field">
          <span>{t('bar.max')}</span>
          <TextInput inputMode="decimal" value={b} invalid={!r.valid} onChange={(e) => setB(e.target.value)} />
        </label>
      </div>
      <p className={clsx('x-hint', !r.valid && 'neg')}>{r.valid ? t('bar.ownCcy') : t('bar.invalid')}</p>
      <div className="x-form__foot">
        <Button size="sm" variant="ghost" onClick={() => patch({ [minKey]: null, [maxKey]: null })}>
          {t('bar.clear')}
        </Button>
        <Button size="sm" variant="primary" type="submit" disabled={!r.valid}>
          {t('bar.apply')}
        </Button>
      </div>
    </form>
  );
}

function DurationForm({ close }: { close: () => void }) {
  const t = barT.use();
  const f = useViewStore((s) => s.filter);
  const patch = useViewStore((s) => s.patchFilter);
  const a0 = showDuration(f.minDurationMs);
  const b0 = showDuration(f.maxDurationMs);
  const [a, setA] = useState(a0.text);
  const [au, setAu] = useState<DurationUnit>(a0.unit);
  const [b, setB] = useState(b0.text);
  const [bu, setBu] = useState<DurationUnit>(b0.unit);
  const r = readDurationForm(a, au, b, bu);
  const units = (['m', 'h', 'd'] as const).map((u) => ({ value: u, label: t(`unit.${u}`) }));
  return (
    <form
      className="x-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!r.valid) return;
        patch({ minDurationMs: r.min, maxDurationMs: r.max });
        close();
      }}
    >
      {[
        [t('bar.min'), a, setA, au, setAu],
        [t('bar.max'), b, setB, bu, setBu],
      ].map(([label, v, setV, u, setU], i) => (
        <div className="x-form__row" key={i}>
          <label className="e-field">
            <span>{label as string}</span>
            <TextInput inputMode="decimal" value={v as string} invalid={!r.valid} onChange={(e) => (setV as (s: string) => void)(e.target.value)} />
          </label>
          <SelectInput aria-label={`${label as string} (${t('unit.m')}/${t('unit.h')}/${t('unit.d')})`} value={u as string} onChange={(x) => (setU as (s: DurationUnit) => void)(x as DurationUnit)} options={units} />
        </div>
      ))}
      <p className={clsx('x-hint', !r.valid && 'neg')}>{r.valid ? t('bar.durationHint') : t('bar.invalid')}</p>
      <div className="x-form__foot">
        <Button size="sm" variant="ghost" onClick={() => patch({ minDurationMs: null, maxDurationMs: null })}>
          {t('bar.clear')}
        </Button>
        <Button size="sm" variant="primary" type="submit" disabled={!r.valid}>
          {t('bar.apply')}
        </Button>
      </div>
    </form>
  );
}

function HoursForm({ close }: { close?: () => void }) {
  const t = barT.use();
  const tz = useViewStore((s) => s.timezone);
  const f = useViewStore((s) => s.filter);
  const patch = useViewStore((s) => s.patchFilter);
  const [a, setA] = useState(f.hourFrom === null || f.hourFrom === undefined ? '' : String(f.hourFrom));
  const [b, setB] = useState(f.hourTo === null || f.hourTo === undefined ? '' : String(f.hourTo));
  const opts = [{ value: '', label: t('bar.any') }, ...Array.from({ length: 24 }, (_, h) => ({ value: String(h), label: `${String(h).padStart(2, '0')}:00` }))];
  return (
    <div className="x-form">
      <div className="x-form__row">
        <label className="e-field">
          <span>{t('bar.from')}</span>
          <SelectInput value={a} onChange={setA} options={opts} />
        </label>
        <label className="e-field">
          <span>{t('bar.to')}</span>
          <SelectInput value={b} onChange={setB} options={opts} />
        </label>
      </div>
      <p className="x-hint">{t('bar.hoursHint', { tz })}</p>
      <div className="x-form__foot">
        <Button size="sm" variant="ghost" onClick={() => patch({ hourFrom: null, hourTo: null })}>
          {t('bar.clear')}
        </Button>
        <Button
          size="sm"
          variant="primary"
          onClick={() => {
            patch({ hourFrom: a === '' ? null : Number(a), hourTo: b === '' ? null : Number(b) });
            close?.();
          }}
        >
          {t('bar.apply')}
        </Button>
      </div>
    </div>
  );
}

function Weekdays() {
  const t = barT.use();
  const lang = useLangStore((s) => s.lang);
  const tz = useViewStore((s) => s.timezone);
  const days = useViewStore((s) => s.filter.weekdays ?? []);
  const patch = useViewStore((s) => s.patchFilter);
  return (
    <div className="x-form">
      <div className="e-seg" role="group" aria-label={t('g.weekdays')}>
        {WEEKDAY_SHORT[lang].map((d, i) => (
          <button key={d} type="button" aria-pressed={days.includes(i + 1)} onClick={() => patch({ weekdays: toggle(days, i + 1).sort((x, y) => x - y) })}>
            {d}
          </button>
        ))}
      </div>
      <p className="x-hint">{t('bar.weekdaysHint', { tz })}</p>
    </div>
  );
}

function YesNo({ value, onChange, yes, no, label }: { value: unknown; onChange: (v: boolean | null) => void; yes: string; no: string; label: string }) {
  const cur = yesNo(value);
  return (
    <div className="e-seg" role="radiogroup" aria-label={label}>
      {(['yes', 'no'] as const).map((k) => (
        <button key={k} type="button" role="radio" aria-checked={cur === k} onClick={() => onChange(cur === k ? null : k === 'yes')}>
          {k === 'yes' ? yes : no}
        </button>
      ))}
    </div>
  );
}

function Section({ name, label, active, children }: { name: string; label: string; active: boolean; children: ReactNode }) {
  const t = barT.use();
  const patch = useViewStore((s) => s.patchFilter);
  return (
    <section className="x-more__sec">
      <header>
        <b>{label}</b>
        {active && (
          <button type="button" className="e-link" onClick={() => patch(clearedGroup(name))}>
            {t('bar.clear')}
          </button>
        )}
      </header>
      {children}
    </section>
  );
}

const MORE_GROUPS = ['strategies', 'tags', 'mistakes', 'note', 'rating', 'outcomeManual', 'beStop', 'fees', 'hours', 'weekdays', 'sessions'];

function Presets({ opts, t }: { opts: Options | undefined; t: BT }) {
  const qc = useQueryClient();
  const ref = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const filter = useViewStore((s) => s.filter);
  const setFilter = useViewStore((s) => s.patchFilter);
  const presets = opts?.presets ?? [];
  const current = presets.find((p) => filtersEqual(p.filter, filter));
  const anyActive = activeGroups(filter).length > 0;
  const save = useMutation({
    mutationFn: () => core.savePreset(name.trim(), fullFilter(filter)),
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['filter_options'] });
      toast.success(t('bar.presets.saved'));
      setName('');
    },
    onError: (e) => toast.error(e),
  });
  const del = useMutation({
    mutationFn: (id: number) => core.deletePreset(id),
    onSuccess: () => {
      void qc.invalidateQueries({ queryKey: ['filter_options'] });
      toast.info(t('bar.presets.deleted'));
    },
    onError: (e) => toast.error(e),
  });
  const apply = (p: Preset) => {
    const own = normalize(p.filter) as Record<string, unknown>;
    const next = emptyExplorerFields() as Record<string, unknown>;
    for (const k of EXPLORER_FIELDS) if (own[k] !== null && own[k] !== undefined) next[k] = own[k];
    setFilter(next as FilterFields);
    setOpen(false);
  };
  return (
    <>
      <button ref={ref} type="button" className={clsx('e-btn e-btn--sm', current && 'x-chipbtn--on')} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Bookmark size={13} aria-hidden="true" />
        {current ? current.name : t('bar.presets')}
      </button>
      <Popover anchor={ref} open={open} onClose={() => setOpen(false)} width={300} align="end" label={t('bar.presets')}>
        <div className="x-presets">
          {presets.length === 0 && <p className="secondary">{t('bar.presets.none')}</p>}
          {presets.map((p) => (
            <div key={p.id} className="x-presets__row">
              {/* A toggle, not a menu item: the list sits in a dialog next to its delete buttons and the save form. */}
              <button type="button" aria-pressed={current?.id === p.id} className="x-presets__name" onClick={() => apply(p)}>
                {p.name}
              </button>
              <Button size="sm" variant="ghost" iconOnly icon={<Trash2 />} label={t('bar.presets.delete')} title={t('bar.presets.delete')} onClick={() => del.mutate(p.id)} />
            </div>
          ))}
          <form
            className="x-presets__save"
            onSubmit={(e) => {
              e.preventDefault();
              if (anyActive && name.trim() !== '') save.mutate();
            }}
          >
            <label className="e-field">
              <span>{t('bar.presets.save')}</span>
              <TextInput placeholder={t('bar.presets.name')} aria-label={t('bar.presets.name')} value={name} disabled={!anyActive} onChange={(e) => setName(e.target.value)} />
            </label>
            <Button size="sm" variant="primary" type="submit" loading={save.isPending} disabled={!anyActive || name.trim() === ''}>
              {t('common.save')}
            </Button>
          </form>
          <p className="x-hint">{t('bar.presets.hint')}</p>
        </div>
      </Popover>
    </>
  );
}

export function FilterBar() {
  const t = barT.use();
  const lang = useLangStore((s) => s.lang);
  const filter = useViewStore((s) => s.filter);
  const patch = useViewStore((s) => s.patchFilter);
  const options = useFilterOptions();
  const opts = options.data as Options | undefined;
  const stats = useJournalStats();
  const active = new Set(activeGroups(filter));
  const moreRef = useRef<HTMLButtonElement>(null);
  const [moreOpen, setMoreOpen] = useState(false);
  const list = (k: keyof FilterFields) => ((filter[k] as string[] | undefined) ?? []).map(String);
  const mistakes = useMemo(() => {
    const base = [...(stats.data?.mistakes ?? [])];
    for (const m of list('mistakes')) if (!base.some((x) => x.value === m)) base.push({ value: m, count: 0 });
    return base;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stats.data, filter.mistakes]);
  const sum = (name: string) => groupSummary(name, filter, t, lang);
  const multi = (key: 'symbols' | 'strategies' | 'tags' | 'markets' | 'assetClasses' | 'sessions' | 'mistakes', opts2: { value: string; label: string; count?: number }[], search: boolean, autoFocus = true, empty?: string) => (
    <MultiList options={opts2} values={list(key)} search={search} autoFocus={autoFocus} empty={empty} onToggle={(v) => patch({ [key]: toggle(list(key), v) })} />
  );
  const vc = (xs: ValueCount[] | undefined) => (xs ?? []).map((x) => ({ value: x.value, label: x.value, count: x.count }));
  const strategyList = (autoFocus: boolean) => multi('strategies', vc(opts?.strategies), (opts?.strategies?.length ?? 0) > 8, autoFocus);
  const tagList = (autoFocus: boolean) => multi('tags', vc(opts?.tags), (opts?.tags?.length ?? 0) > 8, autoFocus);
  const mistakeList = (autoFocus: boolean) => multi('mistakes', vc(mistakes), false, autoFocus, stats.data && mistakes.length === 0 ? t('bar.mistakesNone') : undefined);
  const sessionList = () => multi('sessions', SESSION_CODES.map((s) => ({ value: s, label: sessionLabels[s]?.[lang] ?? s })), false);
  const single = (key: 'direction' | 'outcome' | 'status', values: string[], prefix: string) => (close: () => void) => (
    <SingleMenu
      value={filter[key] ?? null}
      options={values.map((v) => ({ value: v, label: t(`${prefix}.${v}`) }))}
      onPick={(v) => {
        patch({ [key]: v });
        close();
      }}
    />
  );
  const moreCount = MORE_GROUPS.filter((g) => active.has(g)).length;
  return (
    <div className="x-bar" role="search">
      <SearchField t={t} />
      <Chip name="symbols" label={t('g.symbols')} summary={sum('symbols')} width={280}>
        {() => multi('symbols', vc(opts?.symbols), true)}
      </Chip>
      <Chip name="direction" label={t('g.direction')} summary={sum('direction')} width={200}>
        {single('direction', ['long', 'short'], 'dir')}
      </Chip>
      <Chip name="outcome" label={t('g.outcome')} summary={sum('outcome')} width={200}>
        {single('outcome', ['win', 'loss', 'breakeven'], 'out')}
      </Chip>
      <Chip name="status" label={t('g.status')} summary={sum('status')} width={200}>
        {single('status', ['closed', 'open'], 'st')}
      </Chip>
      <Chip name="markets" label={t('g.markets')} summary={sum('markets')}>
        {() => multi('markets', (opts?.markets ?? []).map((m) => ({ value: m, label: marketLabel(m, lang) })), false)}
      </Chip>
      <Chip name="assetClasses" label={t('g.assetClasses')} summary={sum('assetClasses')}>
        {() => multi('assetClasses', (opts?.assetClasses ?? []).map((m) => ({ value: m, label: assetClassLabel(m, lang) })), false)}
      </Chip>
      <Chip name="duration" label={t('g.duration')} summary={sum('duration')} width={300}>
        {(close) => <DurationForm close={close} />}
      </Chip>
      <Chip name="pnl" label={t('g.pnl')} summary={sum('pnl')} width={280}>
        {(close) => <RangeForm minKey="minPnl" maxKey="maxPnl" close={close} />}
      </Chip>
      {active.has('strategies') && (
        <Chip name="strategies" label={t('g.strategies')} summary={sum('strategies')} width={280}>
          {() => strategyList(true)}
        </Chip>
      )}
      {active.has('tags') && (
        <Chip name="tags" label={t('g.tags')} summary={sum('tags')} width={280}>
          {() => tagList(true)}
        </Chip>
      )}
      {active.has('note') && (
        <Chip name="note" label={t('g.note')} summary={sum('note')} width={200}>
          {() => <YesNo label={t('g.note')} value={filter.hasJournal} onChange={(v) => patch({ hasJournal: v })} yes={t('f.note.yes')} no={t('f.note.no')} />}
        </Chip>
      )}
      {active.has('rating') && (
        <Chip name="rating" label={t('g.rating')} summary={sum('rating')} width={200}>
          {(close) => (
            <SingleMenu
              value={filter.minRating ?? null}
              options={[5, 4, 3, 2, 1].map((n) => ({ value: n, label: t('f.rating.n', { n }) }))}
              onPick={(v) => {
                patch({ minRating: v as number | null });
                close();
              }}
            />
          )}
        </Chip>
      )}
      {active.has('mistakes') && (
        <Chip name="mistakes" label={t('g.mistakes')} summary={sum('mistakes')} width={280}>
          {() => mistakeList(true)}
        </Chip>
      )}
      {active.has('outcomeManual') && (
        <Chip name="outcomeManual" label={t('g.outcomeManual')} summary={sum('outcomeManual')}>
          {() => <YesNo label={t('g.outcomeManual')} value={filter.outcomeManual} onChange={(v) => patch({ outcomeManual: v })} yes={t('f.om.yes')} no={t('f.om.no')} />}
        </Chip>
      )}
      {active.has('beStop') && (
        <Chip name="beStop" label={t('g.beStop')} summary={sum('beStop')}>
          {() => <YesNo label={t('g.beStop')} value={filter.beStop} onChange={(v) => patch({ beStop: v })} yes={t('f.beStopYes')} no={t('f.beStopNo')} />}
        </Chip>
      )}
      {active.has('fees') && (
        <Chip name="fees" label={t('g.fees')} summary={sum('fees')}>
          {(close) => <RangeForm minKey="minFees" maxKey="maxFees" close={close} />}
        </Chip>
      )}
      {active.has('hours') && (
        <Chip name="hours" label={t('g.hours')} summary={sum('hours')} width={280}>
          {(close) => <HoursForm close={close} />}
        </Chip>
      )}
      {active.has('weekdays') && (
        <Chip name="weekdays" label={t('g.weekdays')} summary={sum('weekdays')} width={300}>
          {() => <Weekdays />}
        </Chip>
      )}
      {active.has('sessions') && (
        <Chip name="sessions" label={t('g.sessions')} summary={sum('sessions')} width={300}>
          {() => (
            <>
              {sessionList()}
              <p className="x-hint">{t('bar.sessionsHint')}</p>
            </>
          )}
        </Chip>
      )}
      <button ref={moreRef} type="button" className={clsx('e-btn e-btn--sm', moreCount > 0 && 'x-chipbtn--on')} aria-expanded={moreOpen} onClick={() => setMoreOpen((o) => !o)}>
        <SlidersHorizontal size={13} aria-hidden="true" />
        {t('bar.more')}
        {moreCount > 0 && <b className="x-count">{moreCount}</b>}
      </button>
      <Popover anchor={moreRef} open={moreOpen} onClose={() => setMoreOpen(false)} width={660} label={t('bar.more')}>
        <div className="x-more">
          <div>
            <h3>{t('bar.sec.journal')}</h3>
            <Section name="strategies" label={t('g.strategies')} active={active.has('strategies')}>
              {strategyList(false)}
            </Section>
            <Section name="tags" label={t('g.tags')} active={active.has('tags')}>
              {tagList(false)}
            </Section>
            <Section name="mistakes" label={t('g.mistakes')} active={active.has('mistakes')}>
              {mistakeList(false)}
            </Section>
            <Section name="note" label={t('g.note')} active={active.has('note')}>
              <YesNo label={t('g.note')} value={filter.hasJournal} onChange={(v) => patch({ hasJournal: v })} yes={t('f.note.yes')} no={t('f.note.no')} />
            </Section>
            <Section name="rating" label={t('g.rating')} active={active.has('rating')}>
              <div className="e-seg" role="radiogroup" aria-label={t('g.rating')}>
                {[1, 2, 3, 4, 5].map((n) => (
                  <button key={n} type="button" role="radio" aria-checked={filter.minRating === n} onClick={() => patch({ minRating: filter.minRating === n ? null : n })}>
                    {t('f.rating.n', { n })}
                  </button>
                ))}
              </div>
            </Section>
            <Section name="outcomeManual" label={t('g.outcomeManual')} active={active.has('outcomeManual')}>
              <YesNo label={t('g.outcomeManual')} value={filter.outcomeManual} onChange={(v) => patch({ outcomeManual: v })} yes={t('f.om.yes')} no={t('f.om.no')} />
            </Section>
            <Section name="beStop" label={t('g.beStop')} active={active.has('beStop')}>
              <YesNo label={t('g.beStop')} value={filter.beStop} onChange={(v) => patch({ beStop: v })} yes={t('f.beStopYes')} no={t('f.beStopNo')} />
            </Section>
          </div>
          <div>
            <h3>{t('bar.sec.time')}</h3>
            <Section name="fees" label={t('g.fees')} active={active.has('fees')}>
              <RangeForm key={`${filter.minFees}|${filter.maxFees}`} minKey="minFees" maxKey="maxFees" />
            </Section>
            <Section name="hours" label={t('g.hours')} active={active.has('hours')}>
              <HoursForm key={`${filter.hourFrom}|${filter.hourTo}`} />
            </Section>
            <Section name="weekdays" label={t('g.weekdays')} active={active.has('weekdays')}>
              <Weekdays />
            </Section>
            <Section name="sessions" label={t('g.sessions')} active={active.has('sessions')}>
              {sessionList()}
              <p className="x-hint">{t('bar.sessionsHint')}</p>
            </Section>
          </div>
        </div>
      </Popover>
      <span className="x-bar__end">
        <Presets opts={opts} t={t} />
        {active.size > 0 && (
          <Button size="sm" variant="ghost" icon={<X />} onClick={() => patch(emptyExplorerFields())}>
            {t('bar.reset')}
          </Button>
        )}
      </span>
    </div>
  );
}

/** The labels of the active explorer groups, as the empty table names them. */
export function activeGroupLabels(filter: FilterFields, t: BT): string[] {
  return activeGroups(filter).map((g) => t(`g.${g}`));
}
