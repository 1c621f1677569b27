import { afterEach, describe, expect, it } from 'vitest';
import { readAmountText, readPositiveAmount } from './amount';
import { setLocale } from './locale';

afterEach(() => setLocale('it'));

describe('amounts typed in the interface language', () => {
  it.each([
    // Italian: "." groups thousands, "," marks decimals.
    ['it', '20.000', { ok: true, value: '20000' }],
    ['it', '20.000,50', { ok: true, value: '20000.50' }],
    ['it', '1.234.567', { ok: true, value: '1234567' }],
    ['it', '20000,5', { ok: true, value: '20000.5' }],
    ['it', ' 10 000,50 ', { ok: true, value: '10000.50' }],
    ['it', '20.5', { ok: false, reason: 'ambiguous' }],
    ['it', '20,000.50', { ok: false, reason: 'ambiguous' }],
    ['it', '1234.567', { ok: false, reason: 'ambiguous' }],  // English would read 1234.567
    ['it', '12.34.5', { ok: false, reason: 'invalid' }],
    ['it', '20.00.0', { ok: false, reason: 'invalid' }],
    ['it', '1,2,3', { ok: false, reason: 'invalid' }],
    // English: "," groups thousands, "." marks decimals.
    ['en', '20,000.50', { ok: true, value: '20000.50' }],
    ['en', '20,000', { ok: true, value: '20000' }],
    ['en', '20.000', { ok: true, value: '20.000' }],
    ['en', '20,5', { ok: false, reason: 'ambiguous' }],
    ['en', '20.000,50', { ok: false, reason: 'ambiguous' }],
    // Either language.
    ['it', '', { ok: false, reason: 'empty' }],
    ['en', '-5', { ok: false, reason: 'invalid' }],
    ['it', '1e4', { ok: false, reason: 'invalid' }],
    ['en', '10000', { ok: true, value: '10000' }],
  ] as const)('%s %j reads %j', (lang, text, want) => {
    setLocale(lang);
    expect(readAmountText(text)).toEqual(want);
  });

  it('a positive amount has a non-zero digit', () => {
    expect(readPositiveAmount('0,00')).toBeNull();
    expect(readPositiveAmount('0,01')).toBe('0.01');
  });
});
