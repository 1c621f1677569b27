import { describe, expect, it } from 'vitest';
import { normalizeSearch, rank, searchAll } from './search';

describe('global search ranking', () => {
  it.each([
    ['EUR/USD', 'eur/usd', 0],
    ['EUR/USD', 'eur', 1],
    ['EUR/USD', 'usd', 2],
    ['XAUEUR', 'eur', 3],
    ['Trade Replay', 'rep', 2],
    ['Città (demo)', 'demo', 2],
    ['BTCUSDT', 'eth', null],
  ])('%s for %s → %s', (c, qq, want) => {
    expect(rank(c, normalizeSearch(qq))).toBe(want);
  });

  it('normalises accents and case', () => {
    expect(normalizeSearch('  Perché ÈCCO ')).toBe('perche ecco');
  });

  it('caps each group, orders by rank then text, and always offers the trade search', () => {
    const sym = ['XAUEUR', 'EUR/USD', 'EURGBP', 'EUR/CHF', 'AEUR', 'BEUR', 'CEUR', 'DEUR'].map((text) => ({ text, value: text }));
    const r = searchAll(' eur ', [], [], sym, 'it-IT')!;
    expect(r.symbols.map((s) => s.text)).toEqual(['EUR/CHF', 'EUR/USD', 'EURGBP', 'AEUR', 'BEUR', 'CEUR']);
    expect(r.query).toBe('eur');
    const pages = Array.from({ length: 8 }, (_, i) => ({ text: `Page ${i}`, value: i }));
    expect(searchAll('page', pages, [], [], 'it-IT')!.pages).toHaveLength(4);
    expect(searchAll('   ', pages, [], [], 'it-IT')).toBeNull();
  });
});
