// Pure rules of the day panel and its journal: the opening tab, the part of a
// trade realised on the day, the journal form's normal form and save choice,
// and the tag suggestions.
import { add, parseDecimal, toText, type Dec } from '../../format/decimal';
import { dayText } from '../../view/zone';
import { cutTag, type NoteDraft } from './model';

export type DayTab = 'day' | 'journal';

/** The address's tab wins; else the journal when the day has no trades at all. */
export function defaultDayTab(explicit: string | null, cellTrades: number, listed: number): DayTab {
  if (explicit === 'day' || explicit === 'journal') return explicit;
  return cellTrades === 0 && listed === 0 ? 'journal' : 'day';
}

export interface Realisation {
  time: number;
  net: string | null;
}
export interface Converted {
  tradeId: number;
  net: string | null;
  realizations: Realisation[];
}

/**
 * The exact sum of a trade's converted realisations dated `day` in `tz`;
 * null when the trade has no conversion or any of those realisations has no
 * net (a part left out would read as a smaller result, not as unknown).
 */
export function realisedOnDay(c: Converted | undefined, day: string, tz: string): string | null {
  if (!c) return null;
  let acc: Dec | null = null;
  for (const r of c.realizations ?? []) {
    if (dayText(r.time, tz) !== day) continue;
    const d = r.net === null ? null : parseDecimal(r.net);
    if (!d) return null;
    acc = acc ? add(acc, d) : d;
  }
  return acc ? toText(acc) : '0';
}

/** Texts trimmed, tags trimmed, without empties or repeats, sorted. */
export function normalForm(f: NoteDraft): NoteDraft {
  const tags = [...new Set(f.tags.map((t) => t.trim()).filter((t) => t !== ''))].sort();
  return { plan: f.plan.trim(), review: f.review.trim(), lessons: f.lessons.trim(), mood: f.mood, rulesFollowed: f.rulesFollowed, tags };
}

export const EMPTY_FORM: NoteDraft = { plan: '', review: '', lessons: '', mood: null, rulesFollowed: null, tags: [] };

export function formsSame(a: NoteDraft, b: NoteDraft): boolean {
  return JSON.stringify(normalForm(a)) === JSON.stringify(normalForm(b));
}

export function formEmpty(f: NoteDraft): boolean {
  return formsSame(f, EMPTY_FORM);
}

/**
 * What saving does: an emptied note without screenshots is deleted, one with
 * screenshots is kept with empty texts, nothing happens without a stored note.
 */
export function saveChoice(draft: NoteDraft, stored: { attachments: unknown[] } | null): 'save' | 'delete' | 'none' {
  if (!formEmpty(draft)) return 'save';
  if (!stored) return 'none';
  return stored.attachments.length > 0 ? 'save' : 'delete';
}

/** Adds a typed tag cut to its limit, unless empty or present in any letter case. */
export function addTag(tags: string[], text: string): string[] {
  const v = cutTag(text);
  if (v === '' || tags.some((t) => t.toLowerCase() === v.toLowerCase())) return tags;
  return [...tags, v];
}

/** Used tags by count (ties by text), then the generic ones; no chosen tags, no repeats, at most 8. */
export function tagSuggestions(used: { value: string; count: number }[] | undefined, generic: string[], chosen: string[]): string[] {
  const taken = new Set(chosen.map((c) => c.toLowerCase()));
  const sorted = [...(used ?? [])].sort((a, b) => b.count - a.count || (a.value < b.value ? -1 : a.value > b.value ? 1 : 0)).map((u) => u.value);
  const out: string[] = [];
  for (const v of [...sorted, ...generic]) {
    const k = v.trim().toLowerCase();
    if (k === '' || taken.has(k)) continue;
    taken.add(k);
    out.push(v.trim());
    if (out.length === 8) break;
  }
  return out;
}

/** The mood after an arrow key, clamped to 1…5; none chosen starts at 1. */
export function moodStep(mood: number | null, dir: -1 | 1): number {
  if (mood === null) return 1;
  return Math.min(5, Math.max(1, mood + dir));
}
