// The journal form: what the editor holds, when it differs from what is
// stored, and the entry it sends.
import type { JournalEntry, ValueCount } from '../explorer/types';

export interface JournalForm {
  notes: string;
  strategy: string;
  setup: string;
  entryReason: string;
  exitReason: string;
  lessons: string;
  rating: number | null;
  tags: string[];
  mistakes: string[];
  emotions: string[];
  sl: string;
  tp: string;
}

export const TEXT_FIELDS = ['notes', 'strategy', 'setup', 'entryReason', 'exitReason', 'lessons'] as const;

export function emptyEntry(key: string): JournalEntry {
  return {
    tradeKey: key,
    notes: null,
    strategy: null,
    setup: null,
    rating: null,
    entryReason: null,
    exitReason: null,
    mistakes: [],
    lessons: null,
    tags: [],
    emotions: [],
    manualSl: null,
    manualTp: null,
    attachments: [],
    createdAt: 0,
    updatedAt: 0,
  };
}

export function formOf(e: JournalEntry): JournalForm {
  return {
    notes: e.notes ?? '',
    strategy: e.strategy ?? '',
    setup: e.setup ?? '',
    entryReason: e.entryReason ?? '',
    exitReason: e.exitReason ?? '',
    lessons: e.lessons ?? '',
    rating: e.rating ?? null,
    tags: [...(e.tags ?? [])],
    mistakes: [...(e.mistakes ?? [])],
    emotions: [...(e.emotions ?? [])],
    sl: e.manualSl ?? '',
    tp: e.manualTp ?? '',
  };
}

export type PriceRead = { valid: true; value: string | null } | { valid: false };

/** Empty, or digits with one optional "." or "," part, above zero; stored with a point. */
export function readPrice(text: string): PriceRead {
  const s = text.trim();
  if (s === '') return { valid: true, value: null };
  if (!/^\d+(?:[.,]\d+)?$/.test(s)) return { valid: false };
  const v = s.replace(',', '.');
  if (!/[1-9]/.test(v)) return { valid: false };
  return { valid: true, value: v };
}

function listKey(list: string[]): string {
  return JSON.stringify(
    list
      .map((x) => x.trim())
      .filter((x) => x !== '')
      .sort(),
  );
}

function priceKey(text: string): string {
  const r = readPrice(text);
  return r.valid ? String(r.value) : `invalid:${text.trim()}`;
}

export function formsEqual(a: JournalForm, b: JournalForm): boolean {
  for (const f of TEXT_FIELDS) if (a[f].trim() !== b[f].trim()) return false;
  if (a.rating !== b.rating) return false;
  if (listKey(a.tags) !== listKey(b.tags) || listKey(a.mistakes) !== listKey(b.mistakes) || listKey(a.emotions) !== listKey(b.emotions)) return false;
  return priceKey(a.sl) === priceKey(b.sl) && priceKey(a.tp) === priceKey(b.tp);
}

export function formValid(f: JournalForm): boolean {
  return readPrice(f.sl).valid && readPrice(f.tp).valid && (f.rating === null || (Number.isInteger(f.rating) && f.rating >= 1 && f.rating <= 5));
}

const cleanList = (l: string[]) => l.map((x) => x.trim()).filter((x) => x !== '');
const orNull = (s: string) => (s.trim() === '' ? null : s.trim());

/** The entry sent for saving: the loaded one (or an empty one) with the form laid over it. */
export function buildEntry(key: string, loaded: JournalEntry | null, f: JournalForm): JournalEntry {
  const base = loaded ?? emptyEntry(key);
  const sl = readPrice(f.sl);
  const tp = readPrice(f.tp);
  return {
    ...base,
    tradeKey: key,
    notes: orNull(f.notes),
    strategy: orNull(f.strategy),
    setup: orNull(f.setup),
    entryReason: orNull(f.entryReason),
    exitReason: orNull(f.exitReason),
    lessons: orNull(f.lessons),
    rating: f.rating,
    tags: cleanList(f.tags),
    mistakes: cleanList(f.mistakes),
    emotions: cleanList(f.emotions),
    manualSl: sl.valid ? sl.value : null,
    manualTp: tp.valid ? tp.value : null,
  };
}

const same = (a: string, b: string) => a.trim().toLocaleLowerCase() === b.trim().toLocaleLowerCase();

export function hasChip(list: string[], v: string): boolean {
  return list.some((x) => same(x, v));
}

/** Adds a chip unless it is empty or already present ignoring case. */
export function addChip(list: string[], text: string): string[] {
  const v = text.trim();
  if (v === '' || hasChip(list, v)) return list;
  return [...list, v];
}

export function toggleChip(list: string[], v: string): string[] {
  return hasChip(list, v) ? list.filter((x) => !same(x, v)) : [...list, v];
}

export function byUse(values: ValueCount[]): ValueCount[] {
  return [...values].sort((a, b) => b.count - a.count || (a.value < b.value ? -1 : a.value > b.value ? 1 : 0));
}

/** The six most used values not yet chosen. */
export function quickValues(values: ValueCount[] | undefined, chosen: string[]): string[] {
  return byUse(values ?? [])
    .map((v) => v.value)
    .filter((v) => v.trim() !== '' && !hasChip(chosen, v))
    .slice(0, 6);
}

export const EMOTIONS = {
  it: ['Calmo', 'Sicuro', 'Concentrato', 'Paziente', 'Impaziente', 'Ansioso', 'FOMO', 'Avido', 'Vendicativo', 'Stanco', 'Distratto'],
  en: ['Calm', 'Confident', 'Focused', 'Patient', 'Impatient', 'Anxious', 'FOMO', 'Greedy', 'Revengeful', 'Tired', 'Distracted'],
};

/** The position of a preset emotion in either language's list, or -1 for the trader's own words. */
function presetEmotion(v: string): number {
  const i = EMOTIONS.it.findIndex((x) => same(x, v));
  return i >= 0 ? i : EMOTIONS.en.findIndex((x) => same(x, v));
}

/** A preset emotion in the page's language, whichever language stored it ("Calm" → "Calmo"); other words as written. */
export function emotionLabel(v: string, lang: 'it' | 'en'): string {
  const i = presetEmotion(v);
  return i >= 0 ? EMOTIONS[lang][i] : v;
}

const sameEmotion = (a: string, b: string) => {
  const i = presetEmotion(a);
  return i >= 0 ? i === presetEmotion(b) : same(a, b);
};

export function hasEmotion(list: string[], v: string): boolean {
  return list.some((x) => sameEmotion(x, v));
}

/** Off: every stored form of the emotion goes; on: it is added in the page's words. */
export function toggleEmotion(list: string[], v: string): string[] {
  return hasEmotion(list, v) ? list.filter((x) => !sameEmotion(x, v)) : [...list, v];
}

/** The emotions to show, one per emotion, in the page's language. */
export function emotionLabels(list: string[], lang: 'it' | 'en'): string[] {
  const out: string[] = [];
  for (const v of list) if (v.trim() !== '' && !hasEmotion(out, v)) out.push(emotionLabel(v, lang));
  return out;
}

/** Use counts with the two languages' words of a preset emotion counted as one. */
export function groupEmotionCounts(values: ValueCount[], lang: 'it' | 'en'): ValueCount[] {
  const out: ValueCount[] = [];
  for (const v of values) {
    const at = out.findIndex((x) => sameEmotion(x.value, v.value));
    if (at >= 0) out[at] = { ...out[at], count: out[at].count + v.count };
    else out.push({ ...v, value: emotionLabel(v.value, lang) });
  }
  return byUse(out);
}

export function emotionOptions(chosen: string[], lang: 'it' | 'en', used: ValueCount[] | undefined): string[] {
  const out: string[] = [];
  for (const v of [...chosen, ...EMOTIONS[lang], ...byUse(used ?? []).map((x) => x.value)]) if (v.trim() !== '' && !hasEmotion(out, v)) out.push(emotionLabel(v, lang));
  return out;
}

/** Only these data URLs become images, and only as object URLs. */
export const IMAGE_DATA_URL = /^data:image\/(png|jpeg|webp|gif);base64,/;

export function dataUrlToBlob(url: string): Blob | null {
  const m = IMAGE_DATA_URL.exec(url);
  if (!m) return null;
  try {
    const bin = atob(url.slice(m[0].length));
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new Blob([bytes], { type: `image/${m[1]}` });
  } catch {
    return null;
  }
}
