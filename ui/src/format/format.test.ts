import { describe, expect, it, beforeEach } from 'vitest';
import cases from '../testdata/decimal-cases.json';
import { add, compare, mul, parseDecimal, round, shareText, sub, sumTexts, toText, roundDecimal } from './decimal';
import {
  escapeHtml,
  formatDay,
  formatDecimal,
  formatDuration,
  formatFileSize,
  formatMoney,
  formatNumber,
  formatPercent,
  formatPrice,
  formatQuantity,
  formatRelative,
  formatShare,
  decimalSign,
  setLocale,
  withOpacity,
} from './index';
import { winRateExBe } from '../winRate';
import { breakdownLabel, accountColor } from '../labels';
import { metricText } from '../metricFormat';

beforeEach(() => setLocale('it'));

describe('roundDecimal against Python decimal (ROUND_HALF_UP)', () => {
  it.each(cases.round.map((c) => [c.text, c.decimals, c.expect] as const))('%s at %i places → %s', (text, d, want) => {
    expect(roundDecimal(text, d)).toBe(want);
  });
});

describe('formatMoney against Python decimal', () => {
  it.each(cases.money.map((c) => [c.text, c.currency, c.lang, c.signed, c.expect] as const))('%s %s %s signed=%s → %s', (text, ccy, lang, signed, want) => {
    setLocale(lang);
    expect(formatMoney(text, ccy, { signed })).toBe(want);
  });
});

describe('exact decimal arithmetic', () => {
  const d = (s: string) => parseDecimal(s)!;
  it.each([
    ['0.1', '0.2', '0.3', '-0.1', '0.02'],
    ['1234567890123456789.123', '0.877', '1234567890123456790.000', '1234567890123456788.246', '1082716039638271604.060871'],
    ['-5', '2.50', '-2.50', '-7.50', '-12.50'],
  ])('%s and %s', (a, b, sum, diff, prod) => {
    expect(toText(add(d(a), d(b)))).toBe(sum);
    expect(toText(sub(d(a), d(b)))).toBe(diff);
    expect(toText(mul(d(a), d(b)))).toBe(prod);
  });
  it('compares across scales and rounds half away from zero', () => {
    expect(compare(d('1.10'), d('1.1'))).toBe(0);
    expect(compare(d('-0.001'), d('0'))).toBe(-1);
    expect(toText(round(d('-2.345'), 2))).toBe('-2.35');
    expect(toText(round(d('2.344'), 2))).toBe('2.34');
  });
  it('sums texts exactly where floats drift and skips empty values', () => {
    expect(sumTexts(['0.1', '0.2', null, '', '0.3'])).toBe('0.6');
    expect(sumTexts([])).toBeNull();
    expect(parseDecimal('abc')).toBeNull();
    expect(parseDecimal('1.2.3')).toBeNull();
  });
});

describe('formatters', () => {
  it.each([
    ['it', '1234567.891', '1.234.567,89'],
    ['en', '1234567.891', '1,234,567.89'],
    ['it', '-0.004', '0,00'],
    ['it', '-0.005', '\u22120,01'],
    ['it', '9.999', '10,00'],
    ['it', '999.995', '1.000,00'],
  ])('decimal %s %s', (lang, text, want) => {
    setLocale(lang);
    expect(formatDecimal(text)).toBe(want);
  });

  it('quantities and prices keep up to 8 decimals, trimmed', () => {
    expect(formatQuantity('1e-7')).toBe('0,0000001');
    expect(formatPrice('0.10000000')).toBe('0,1');
    expect(formatQuantity('2.5', 3)).toBe('2,500');
    expect(formatMoney('1500', 'JPY')).toBe('1.500 ¥');
    expect(formatMoney('0.12345678', 'BTC')).toBe('0,123457 BTC');
    expect(formatMoney('12.5', 'XAU')).toBe('12,50 XAU');
    expect(formatMoney(null, 'EUR')).toBe('—');
  });

  it.each([
    [0.1234, {}, '12,34 %'],
    [12.34, { alreadyPercent: true }, '12,34 %'],
    [-0.00001, {}, '0,00 %'],
    [-0.0001, {}, '\u22120,01 %'],
    [null, {}, '—'],
    [Number.NaN, {}, '—'],
  ] as const)('percent %s', (v, opts, want) => {
    expect(formatPercent(v, opts)).toBe(want);
  });

  it.each([
    [59_499, '59s'],
    [59_500, '1m 0s'],
    [3_600_000, '1h 0m'],
    [90_000_000, '1g 1h'],
    [-1, '—'],
    [null, '—'],
  ])('duration %s ms', (ms, want) => {
    expect(formatDuration(ms)).toBe(want);
  });

  it('numbers carry the minus sign only when not zero, and signed plus on demand', () => {
    expect(formatNumber(-0.001)).toBe('0,00');
    expect(formatNumber(-1.5)).toBe('\u22121,50');
    expect(formatNumber(2, { signed: true, decimals: 0 })).toBe('+2');
    setLocale('en');
    expect(formatNumber(1234.5)).toBe('1,234.50');
  });

  it('reads a day as a calendar date whatever the zone', () => {
    expect(formatDay('2024-03-31', true).toLowerCase()).toContain('domenica');
    expect(formatDay('2024-03-31', true)).toContain('31');
    expect(formatDay('2024-03-31')).toBe('31/03/2024');
  });

  it('relative time uses the locale wording', () => {
    const now = Date.UTC(2026, 0, 1, 12);
    setLocale('en');
    expect(formatRelative(now - 30_000, now)).toBe('this minute');
    expect(formatRelative(now - 2 * 3_600_000, now)).toBe('2 hours ago');
    expect(formatRelative(0, now)).toBe('—');
  });

  it('relative time follows a language switch (the formatter is kept per language)', () => {
    const now = Date.UTC(2026, 0, 1, 12);
    setLocale('en');
    expect(formatRelative(now - 2 * 3_600_000, now)).toBe('2 hours ago');
    setLocale('it');
    expect(formatRelative(now - 2 * 3_600_000, now)).toBe('2 ore fa');
    expect(formatRelative(now - 3 * 86_400_000, now)).toBe('3 giorni fa');
    setLocale('en');
    expect(formatRelative(now - 86_400_000, now)).toBe('yesterday');
  });

  it('decimal sign ignores zeros and the exponent', () => {
    expect(decimalSign('-0.000')).toBe(0);
    expect(decimalSign('-0.01')).toBe(-1);
    expect(decimalSign('')).toBe(0);
    expect(decimalSign('0e5')).toBe(0);
  });

  it('escapes every markup character', () => {
    expect(escapeHtml(`<img src=x onerror="alert('1')">&`)).toBe('&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt;&amp;');
  });

  it.each([
    ['#ff8000', 'rgba(255, 128, 0, 0.5)'],
    ['#f80', 'rgba(255, 136, 0, 0.5)'],
    ['rgb(1, 2, 3)', 'rgba(1, 2, 3, 0.5)'],
    ['var(--x)', 'var(--x)'],
  ])('colour %s with opacity', (c, want) => {
    expect(withOpacity(c, 0.5)).toBe(want);
  });
});

describe('labels, metrics and win rate', () => {
  it.each([
    [0, 0, null],
    [3, 1, 75],
    [-1, 2, null],
    [Number.NaN, 2, null],
  ])('win rate ex breakevens %s/%s', (w, l, want) => {
    expect(winRateExBe(w, l)).toBe(want);
  });

  it('breakdown labels: bilingual tables, empty groups, core labels', () => {
    expect(breakdownLabel('strategy', { key: '__none__', label: 'x' }, 'it')).toBe('Senza strategia');
    expect(breakdownLabel('tag', { key: '__none__', label: 'x' }, 'en')).toBe('No tag');
    expect(breakdownLabel('iso_week', { key: '2026-W38', label: '2026-W38' }, 'it')).toBe('Sett. 38 2026');
    expect(breakdownLabel('quarter', { key: '2026-Q3', label: '2026-Q3' }, 'it')).toBe('T3 2026');
    expect(breakdownLabel('strategy', { key: 's1', label: 'Breakout' }, 'it')).toBe('Breakout');
    expect(breakdownLabel('weekday', { key: '7', label: 'sun' }, 'en')).toBe('Sunday');
    expect(breakdownLabel('market', { key: 'zzz', label: 'Core label' }, 'en')).toBe('Core label');
  });

  it('account colour: own, slot, other', () => {
    expect(accountColor({ color: '#123456', colorSlot: 1 })).toBe('#123456');
    expect(accountColor({ colorSlot: 7 })).toBe('var(--series-8)');
    expect(accountColor({ colorSlot: 9 })).toBe('var(--series-other)');
    expect(accountColor(undefined)).toBe('var(--series-other)');
  });

  it.each([
    [{ id: 'x', value: '1234.5', unit: 'money' }, 'EUR', true, '+1.234,50 €'],
    [{ id: 'x', value: '55.55', unit: 'percent' }, null, false, '55,6 %'],
    [{ id: 'x', value: '1.386', unit: 'ratio' }, null, false, '1,39'],
    [{ id: 'x', value: '12', unit: 'count' }, null, false, '12'],
    [{ id: 'x', value: '5400000', unit: 'duration_ms' }, null, false, '1h 30m'],
    [{ id: 'x', value: '0.5', unit: 'r_multiple' }, null, false, '+0,50 R'],
    [{ id: 'x', value: null, unit: 'money' }, 'EUR', false, '—'],
  ])('metric text %j', (m, ccy, signed, want) => {
    expect(metricText(m, ccy, signed)).toBe(want);
  });
});

describe('shares and sizes', () => {
  it.each([
    // 51.6495…: rounding the two-place 51.65 again would give 51,7
    ['3098.97', '6000', '51,6 %'],
    ['2901.03', '6000', '48,4 %'],
    ['1', '3', '33,3 %'],
    ['-1', '3', '−33,3 %'],
    ['1', '-8', '−12,5 %'],
    ['0.05', '100', '0,1 %'],
    ['0.049', '100', '0,0 %'],
    ['5', '0', '—'],
    [null, '10', '—'],
  ])('share of %s in %s', (part, whole, want) => {
    expect(formatShare(part, whole)).toBe(want);
  });

  it('rounds from the exact quotient, not from a rounded share', () => {
    expect(shareText('3098.97', '6000', 2)).toBe('51.65');
    expect(shareText('3098.97', '6000', 1)).toBe('51.6');
    expect(shareText('2', '3', 4)).toBe('66.6667');
  });

  it.each([
    ['it', 1023, '1023 B'],
    ['it', 495_616, '484,0 KB'],
    ['en', 495_616, '484.0 KB'],
    ['it', 5 * 1_048_576 + 104_858, '5,1 MB'],
    ['en', 3 * 1_073_741_824, '3.00 GB'],
  ] as const)('%s size %d → %s', (lang, bytes, want) => {
    setLocale(lang);
    expect(formatFileSize(bytes)).toBe(want);
  });
});
