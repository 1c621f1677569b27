// The number and date locale follows the language: it-IT or en-GB.
let locale = 'it-IT';
let seps: { group: string; decimal: string } | null = null;
const listeners = new Set<() => void>();

export function setLocale(lang: string): void {
  const next = lang === 'en' ? 'en-GB' : 'it-IT';
  if (next === locale) return;
  locale = next;
  seps = null;
  cache.clear();
  listeners.forEach((l) => l());
}

export function getLocale(): string {
  return locale;
}

export function onLocaleChange(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function separators(): { group: string; decimal: string } {
  if (seps) return seps;
  let group = '';
  let decimal = '';
  try {
    for (const p of new Intl.NumberFormat(locale).formatToParts(12345.6)) {
      if (p.type === 'group') group = p.value;
      if (p.type === 'decimal') decimal = p.value;
    }
  } catch {
    /* fall through to the defaults */
  }
  seps = { group: group || '.', decimal: decimal || ',' };
  return seps;
}

const cache = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat | Intl.RelativeTimeFormat | Intl.PluralRules>();

export function numberFormat(key: string, opts: Intl.NumberFormatOptions): Intl.NumberFormat {
  const k = 'n' + key;
  let f = cache.get(k) as Intl.NumberFormat | undefined;
  if (!f) {
    f = new Intl.NumberFormat(locale, opts);
    cache.set(k, f);
  }
  return f;
}

export function dateFormat(key: string, opts: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const k = 'd' + key;
  let f = cache.get(k) as Intl.DateTimeFormat | undefined;
  if (!f) {
    f = new Intl.DateTimeFormat(locale, opts);
    cache.set(k, f);
  }
  return f;
}

// Building a formatter costs far more than using one: a list of 200 rows
// showing "2 ore fa" built one per row.
export function relativeFormat(): Intl.RelativeTimeFormat {
  let f = cache.get('r') as Intl.RelativeTimeFormat | undefined;
  if (!f) {
    f = new Intl.RelativeTimeFormat(locale, { numeric: 'auto' });
    cache.set('r', f);
  }
  return f;
}

export function pluralRules(): Intl.PluralRules {
  let f = cache.get('p') as Intl.PluralRules | undefined;
  if (!f) {
    f = new Intl.PluralRules(locale);
    cache.set('p', f);
  }
  return f;
}
