import { describe, expect, it, vi } from 'vitest';
import { fill, lookup, type Dict } from './lang';

const dict: Dict = {
  it: { 'a.n': '{n} conti', twice: '{name} e ancora {name}', only: 'solo italiano', keep: 'valore {missing}' },
  en: { 'a.n': '{n} accounts', twice: '{name} and again {name}', keep: 'value {missing}' },
};

describe('lookup and fill', () => {
  it.each([
    ['it', 'a.n', { n: 3 }, '3 conti'],
    ['en', 'a.n', { n: 3 }, '3 accounts'],
    ['en', 'only', undefined, 'solo italiano'],
    ['it', 'top.period.zz', undefined, 'top.period.zz'],
    ['it', 'twice', { name: 'X' }, 'X e ancora X'],
    ['en', 'keep', { other: 1 }, 'value {missing}'],
  ] as const)('%s %s', (lang, key, params, want) => {
    expect(lookup(dict, lang, key, params)).toBe(want);
  });

  it('does not escape values', () => {
    expect(fill('<{x}>', { x: '<b>&' })).toBe('<<b>&>');
  });
});

describe('language store', () => {
  it('restoring a stored language sets the number locale but not the document language', async () => {
    vi.resetModules();
    localStorage.setItem('kavro.lang.v1', JSON.stringify({ state: { lang: 'en' }, version: 0 }));
    document.documentElement.lang = 'it';
    const lang = await import('./lang');
    const fmt = await import('../format');
    expect(lang.getLang()).toBe('en');
    expect(fmt.getLocale()).toBe('en-GB');
    expect(document.documentElement.lang).toBe('it');
    expect(fmt.formatDecimal('1234.5')).toBe('1,234.50');
    lang.setLang('it');
    expect(document.documentElement.lang).toBe('it');
    expect(fmt.formatDecimal('1234.5')).toBe('1.234,50');
    expect(JSON.parse(localStorage.getItem('kavro.lang.v1')!)).toEqual({ state: { lang: 'it' }, version: 0 });
    lang.setLang('fr');
    expect(lang.getLang()).toBe('it');
  });

  it('a corrupt stored language falls back to Italian', async () => {
    vi.resetModules();
    localStorage.setItem('kavro.lang.v1', '{"state":{"lang":42},"version":0}');
    const lang = await import('./lang');
    expect(lang.getLang()).toBe('it');
  });

  it('both languages of the shared dictionary have the same keys', async () => {
    const { sharedDict } = await import('./shared');
    expect(Object.keys(sharedDict.en).sort()).toEqual(Object.keys(sharedDict.it).sort());
  });
});
