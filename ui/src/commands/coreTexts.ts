// The core writes its own texts (the fields ending in "It", error messages)
// in Italian only, with dates and some numbers in machine form
// ("Giorno migliore 2024-04-12: 2077.88"). A page shows them in its own
// language and number form, as the reports do: an English page gets the
// English the core keeps beside each text (the same table the reports use),
// and both languages get their own date and number forms.
import coreEnglish from 'virtual:core-english';
import { formatDay, formatDecimal } from '../format';
import { englishNumberForms } from '../format/text';
import type { Lang } from '../i18n/lang';

// The core's own texts: the fields ending in "It", and the few that carry
// a core sentence under another name (a capital line's quality note, the
// capital base's note, the exchange rates' source, a connector's name and
// history, an insight's test, an answer's table heads and cells, the demo's prop
// rules). Only texts the table holds change: a trader's own stay as written.
const CORE_TEXT = /It$|^(?:note|connectorName|capitalBaseNote|attribution|displayName|historyDepth|syncFrequency|limitations|setupSteps|test|columns|cells|program|customRules|notes)$/;

const exact = new Map<string, string>(coreEnglish.exact);
const templates = coreEnglish.templates.map(([it, en]) => ({ pieces: it.split('{}'), en }));

// The values of `text` where the template has "{}", each the shortest that
// lets the rest match; null when the text is not of that template.
function matchTemplate(text: string, pieces: string[]): string[] | null {
  const first = pieces[0];
  const last = pieces[pieces.length - 1];
  if (pieces.length < 2 || text.length < first.length + last.length || !text.startsWith(first) || !text.endsWith(last)) return null;
  const end = text.length - last.length;
  const values: string[] = [];
  let pos = first.length;
  for (let i = 1; i + 1 < pieces.length; i++) {
    const found = text.indexOf(pieces[i], pos);
    if (found < 0 || found + pieces[i].length > end) return null;
    values.push(text.slice(pos, found));
    pos = found + pieces[i].length;
  }
  values.push(text.slice(pos, end));
  return values;
}

/**
 * The English of one core text; a text with values keeps them (a rule name
 * or a list of them among the values has its English too). A text the core
 * has no English for (a trader's own, a provider's) comes back unchanged.
 */
export function englishCoreText(text: string): string {
  const hit = exact.get(text);
  if (hit !== undefined) return hit;
  for (const t of templates) {
    const values = matchTemplate(text, t.pieces);
    if (!values) continue;
    let k = 0;
    return singularAfterOne(t.en.replace(/\{\}/g, () => englishValue(values[k++] ?? '')));
  }
  return text;
}

// A template writes its nouns in the plural: after a count of 1 (not part
// of a larger number) they go in the singular, "1 trades" -> "1 trade".
const PLURAL_AFTER_ONE = /(?<![\d.,])1 (closed trade|trade|fill|position|insight|day)s\b/g;
const STRATEGIES_AFTER_ONE = /(?<![\d.,])1 strategies\b/g;
function singularAfterOne(s: string): string {
  return s.replace(PLURAL_AFTER_ONE, '1 $1').replace(STRATEGIES_AFTER_ONE, '1 strategy');
}

// A value inside a template: whole when the table has it (a label with
// commas of its own), else each part of a list.
function englishValue(value: string): string {
  if (value === '') return value;
  const whole = englishCoreText(value);
  if (whole !== value) return whole;
  return value.split(', ').map(englishCoreText).join(', ');
}

// A day in machine form, not part of a date-time ("2024-04-12T10:00").
const ISO_DAY = /(?<![\d-])\d{4}-\d{2}-\d{2}(?![\d-]|T\d)/g;
// A decimal in machine form ("2077.88", "484.0"). Not a version or an
// address ("1.2.3"), not a word's part, and not three decimals after at
// most three digits: that is an Italian thousand ("1.234"), left as it is.
const RAW_DECIMAL = /(?<![\w.,\u2212-])(-?)(\d+)\.(\d+)(?![\w]|[.,]\d)/g;

function localDecimal(whole: string, sign: string, int: string, frac: string): string {
  if (int.length <= 3 && frac.length === 3) return whole;
  return formatDecimal(`${sign}${int}.${frac}`, { decimals: frac.length });
}

/** A core text in the page's language, with its dates and numbers in the page's form. */
export function localCoreText(text: string, lang: Lang): string {
  let s = text;
  if (lang === 'en') s = englishNumberForms(englishCoreText(s));
  s = s.replace(RAW_DECIMAL, localDecimal);
  return s.replace(ISO_DAY, (d) => formatDay(d));
}

function rewrite(v: unknown, lang: Lang): unknown {
  if (typeof v === 'string') return localCoreText(v, lang);
  if (Array.isArray(v)) return v.map((x) => rewrite(x, lang));
  return v;
}

/** Rewrites, in place, a freshly parsed core answer's core texts in the page's language and forms; other fields stay. */
export function withLocalCoreTexts<T>(v: T, lang: Lang): T {
  if (v === null || typeof v !== 'object') return v;
  if (Array.isArray(v)) {
    for (const x of v) if (x !== null && typeof x === 'object') withLocalCoreTexts(x, lang);
    return v;
  }
  const o = v as Record<string, unknown>;
  for (const k of Object.keys(o)) {
    const x = o[k];
    if (CORE_TEXT.test(k)) o[k] = rewrite(x, lang);
    else if (k === 'credentialFields' && Array.isArray(x)) {
      // A linking dialog's field labels; the keys stay.
      for (const f of x) if (f && typeof f === 'object' && typeof f.label === 'string') f.label = localCoreText(f.label, lang);
    }
    else if (x !== null && typeof x === 'object') withLocalCoreTexts(x, lang);
  }
  return v;
}
