export function normalizeSearch(s: string): string {
  return s.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().trim();
}

/** 0 equal, 1 prefix, 2 a word's prefix, 3 contains; null when excluded. */
export function rank(candidate: string, q: string): number | null {
  const c = normalizeSearch(candidate);
  if (!q) return null;
  if (c === q) return 0;
  if (c.startsWith(q)) return 1;
  if (c.split(/[\s/\-_.()]+/).some((w) => w && w.startsWith(q))) return 2;
  if (c.includes(q)) return 3;
  return null;
}

export interface SearchItem<T> {
  text: string;
  value: T;
}

export function topMatches<T>(items: SearchItem<T>[], q: string, limit: number, locale: string): SearchItem<T>[] {
  const scored: { r: number; it: SearchItem<T> }[] = [];
  for (const it of items) {
    const r = rank(it.text, q);
    if (r !== null) scored.push({ r, it });
  }
  scored.sort((a, b) => a.r - b.r || a.it.text.localeCompare(b.it.text, locale));
  return scored.slice(0, limit).map((s) => s.it);
}

export interface SearchResults<P, A, S> {
  pages: SearchItem<P>[];
  accounts: SearchItem<A>[];
  symbols: SearchItem<S>[];
  query: string;
}

export function searchAll<P, A, S>(query: string, pages: SearchItem<P>[], accounts: SearchItem<A>[], symbols: SearchItem<S>[], locale: string): SearchResults<P, A, S> | null {
  const q = normalizeSearch(query);
  if (!q) return null;
  return {
    pages: topMatches(pages, q, 4, locale),
    accounts: topMatches(accounts, q, 5, locale),
    symbols: topMatches(symbols, q, 6, locale),
    query: query.trim(),
  };
}
