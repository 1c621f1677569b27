// What a page's text may not hold in its language, for the page checks in
// Chromium (e2e/pages/language.mjs) and in the program's own window
// (shell/testing/page_walk.mjs): an Italian page no machine form, an English
// page no Italian sentence.

/** Every page and tab, as the checks visit them. */
export const LANGUAGE_ROUTES = [
  '/',
  '/portfolio',
  '/accounts',
  '/explorer',
  '/calendar',
  '/analytics?tab=time',
  '/analytics?tab=instruments',
  '/analytics?tab=costs',
  '/analytics?tab=stats',
  '/analytics?tab=breakeven',
  '/risk',
  '/prop',
  '/intelligence',
  '/reports',
  '/settings?section=general',
  '/settings?section=security',
  '/settings?section=backup',
  '/settings?section=demo',
  '/settings?section=about',
];

/**
 * Runs in the page: the text the page shows (its content, tooltips left
 * out), without the fields' own values, names that are not words
 * (translate="no": a licence's identifier) and what declares a language of
 * its own (a report, written in the language chosen for it and checked as
 * the report it is).
 */
export function pageTextInPage() {
  const page = document.querySelector('.k-content .e-page') ?? document.querySelector('[data-page]');
  if (!page) return '';
  const copy = page.cloneNode(true);
  for (const e of copy.querySelectorAll('input, textarea, select, script, style, [translate="no"], [lang]')) e.remove();
  // innerText of a detached node has no layout: read line by line from blocks.
  const host = document.createElement('div');
  host.style.cssText = 'position:absolute;left:-99999px;top:0;width:1400px';
  host.appendChild(copy);
  document.body.appendChild(host);
  const text = host.innerText;
  host.remove();
  return text;
}

/** Playwright: the page's text. */
export async function pageText(page) {
  return page.evaluate(pageTextInPage);
}

// A day in machine form, not inside a word, a file name or a date-time.
const ISO_DAY = /(?<![\w.-])\d{4}-\d{2}-\d{2}(?![\w-])/g;
// A decimal with a point: not a version or an address ("1.2.3"), not part
// of a word or a file name, and not an Italian thousand ("1.234").
const POINT_DECIMAL = /(?<![\w.,/])\d+\.\d+(?![\w.]|,\d)/g;
// A code with underscores ("freedman_diaconis"), not a file name.
const CODE = /(?<![\w./@-])[a-z][a-z0-9]*(?:_[a-z0-9]+)+(?![\w.@/-])/g;

function around(text, i, n) {
  return text.slice(Math.max(0, i - 30), i + n + 30).replace(/\s+/g, ' ').trim();
}

/** On an Italian page: each machine form with its surroundings. */
export function machineForms(text) {
  const out = [];
  for (const m of text.matchAll(ISO_DAY)) out.push(`ISO day "${m[0]}" in "${around(text, m.index, m[0].length)}"`);
  for (const m of text.matchAll(POINT_DECIMAL)) {
    const [int, frac] = m[0].split('.');
    if (int.length <= 3 && frac.length === 3) continue;
    out.push(`point decimal "${m[0]}" in "${around(text, m.index, m[0].length)}"`);
  }
  for (const m of text.matchAll(CODE)) out.push(`code "${m[0]}" in "${around(text, m.index, m[0].length)}"`);
  return out;
}

// Words of Italian sentences that English texts do not use. The texts the
// interface keeps Italian in both languages ("Annulla", "Chiudi",
// "Caricamento", "Riprova") and the Italian-only provider names hold none
// of them.
const ITALIAN_WORDS =
  /(?<![\p{L}'-])(non|di|il|del|dei|nel|alla|con|operazion[ei]|nessun[ao]?|della|delle|degli|dello|sono|giorn[oi]|valuta|disponibil[ei]|calcolabil[ei]|perdit[ae]|regol[ae]|limite|tasso|saldo|rischio|senza|anche|oppure|perché|già|più|è|(?:dell|dall|nell|sull|all|un)'(?=\p{L}))(?![\p{L}'-])/giu;

/** On an English page: each line that reads as an Italian sentence. */
export function italianSentences(text) {
  const out = [];
  for (const line of text.split('\n')) {
    const words = [...line.matchAll(ITALIAN_WORDS)].map((m) => m[0].trim());
    // One such word may be a name; two make a sentence.
    if (new Set(words.map((w) => w.toLowerCase())).size >= 2) out.push(`"${line.trim().slice(0, 160)}"`);
  }
  return out;
}

// Account kinds as the accounts screens and the Overview name them, and as
// the portfolio's own table does, in each language.
export const KIND_LABELS = {
  it: { personal: 'Personale', prop_challenge: 'Prop — challenge', prop_funded: 'Prop — finanziato', demo: 'Demo / paper' },
  en: { personal: 'Personal', prop_challenge: 'Prop — challenge', prop_funded: 'Prop — funded', demo: 'Demo / paper' },
};
export const PORTFOLIO_KINDS = {
  it: { personal: 'Personale', prop_challenge: 'Prop challenge', prop_funded: 'Prop finanziato', demo: 'Demo' },
  en: { personal: 'Personal', prop_challenge: 'Prop challenge', prop_funded: 'Prop funded', demo: 'Demo' },
};
/** The Italian words of the kinds, which an English page must not show. */
export const ITALIAN_KIND = /(?<![\p{L}])(Personale|finanziato)(?![\p{L}])/u;
