// Amounts typed by the user, read with the interface language's separators:
// Italian "20.000,50", English "20,000.50". Spaces group digits in both.
// An entry that only makes sense with the other language's separators
// ("20.5" in Italian, "20,5" in English) is refused as ambiguous, never
// guessed.
import { separators } from './locale';

export type AmountReading = { ok: true; value: string } | { ok: false; reason: 'empty' | 'invalid' | 'ambiguous' };

interface Seps {
  group: string;
  decimal: string;
}

function esc(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The plain decimal text ("20000.50") of a non-negative amount, or null.
function readWith(text: string, seps: Seps): string | null {
  const parts = text.split(seps.decimal);
  if (parts.length > 2) return null;
  const [whole, frac] = parts;
  if (frac !== undefined && !/^\d+$/.test(frac)) return null;
  const g = esc(seps.group);
  if (!new RegExp(`^(\\d+|\\d{1,3}(${g}\\d{3})+)$`).test(whole)) return null;
  const digits = whole.split(seps.group).join('');
  return frac === undefined ? digits : `${digits}.${frac}`;
}

/** Reads a non-negative amount typed in the current language. */
export function readAmountText(text: string, seps: Seps = separators()): AmountReading {
  const t = text.replace(/[\s\u00a0\u202f]+/g, '');
  if (t === '') return { ok: false, reason: 'empty' };
  const value = readWith(t, seps);
  if (value !== null) return { ok: true, value };
  const other = { group: seps.decimal, decimal: seps.group };
  return { ok: false, reason: readWith(t, other) !== null ? 'ambiguous' : 'invalid' };
}

/** A positive amount as plain decimal text, or null. */
export function readPositiveAmount(text: string, seps: Seps = separators()): string | null {
  const r = readAmountText(text, seps);
  return r.ok && /[1-9]/.test(r.value) ? r.value : null;
}
