// Numbers and plural forms inside interface texts. A number passed to a text
// ("{n} esecuzioni") is written in the language's format; "{n|conto|conti}"
// picks the form the language's plural rules give for n.
import { numberFormat, pluralRules } from './locale';

const MINUS = '\u2212';

export type TextParams = Record<string, string | number | null | undefined>;

/**
 * A number inside a sentence: grouped only from five digits on, so a year or
 * a four-digit count reads the same in both languages ("2026", "1692"),
 * at most two decimals.
 */
export function formatInline(v: number): string {
  if (!Number.isFinite(v)) return String(v);
  const body = numberFormat('inline', { maximumFractionDigits: 2, useGrouping: 'min2' }).format(Math.abs(v));
  return v < 0 && /[1-9]/.test(body) ? MINUS + body : body;
}

/** The form of `forms` (one, other) that the language uses for n. */
export function plural(n: number, one: string, other: string): string {
  return pluralRules().select(n) === 'one' ? one : other;
}

function asNumber(v: string | number | null | undefined): number | null {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && /^-?\d+(\.\d+)?$/.test(v)) return Number(v);
  return null;
}

export function fillText(text: string, params?: TextParams): string {
  if (!params || !text.includes('{')) return text;
  return text.replace(/\{(\w+)((?:\|[^|{}]*)+)?\}/g, (whole, key: string, forms?: string) => {
    if (!(key in params)) return whole;
    const v = params[key];
    if (forms) {
      const n = asNumber(v);
      const [one, other = one] = forms.slice(1).split('|');
      return n === null ? other : plural(n, one, other);
    }
    return typeof v === 'number' ? formatInline(v) : String(v);
  });
}

// A number as an Italian text writes it: a dot between groups of three digits
// and a decimal comma ("1.234,56", "12,5", "1.000"). Not a digit run with a
// dot and fewer than three digits after it (a date "19.12"), not a list
// ("1,2,3"), not a machine decimal ("0.40000000", "1234.5").
const ITALIAN_NUMBER = /(?<![\d.,])(?:[1-9]\d{0,2}(?:\.\d{3})+(?:,\d+)?|\d+,\d+)(?![\d]|[.,]\d)/g;

/** The text with every Italian number form written the English way ("1.234,56" → "1,234.56"). */
export function englishNumberForms(text: string): string {
  return text.replace(ITALIAN_NUMBER, (m) => m.replace(/[.,]/g, (c) => (c === '.' ? ',' : '.')));
}
