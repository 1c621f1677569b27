import { afterEach, describe, expect, it } from 'vitest';
import { setLocale } from './locale';
import { englishNumberForms } from './text';
import { fillText, formatAxisNumber, formatDecimal, formatFixed, formatNumber, formatPeriodKey, localizeChart } from './index';

afterEach(() => setLocale('it'));

describe('texts with numbers and plural forms', () => {
  it.each([
    ['it', '{n} esecuzioni', { n: 1692 }, '1692 esecuzioni'],
    ['it', '{n} esecuzioni', { n: 25000 }, '25.000 esecuzioni'],
    ['en', '{n} executions', { n: 25000 }, '25,000 executions'],
    ['it', '{n} {n|conto personale|conti personali}', { n: 1 }, '1 conto personale'],
    ['it', '{n} {n|conto personale|conti personali}', { n: 3 }, '3 conti personali'],
    ['en', '{n} {n|version|versions}', { n: 1 }, '1 version'],
    ['en', '{n} {n|version|versions}', { n: 0 }, '0 versions'],
    ['it', 'Kavro {version} · {missing}', { version: '1.5.0' }, 'Kavro 1.5.0 · {missing}'],
    ['it', 'anno {y}', { y: 2026 }, 'anno 2026'],
    ['it', 'saldo {v}', { v: -1234.5 }, 'saldo \u22121234,5'],
  ] as const)('%s %s %o', (lang, text, params, want) => {
    setLocale(lang);
    expect(fillText(text, params)).toBe(want);
  });
});

describe('chart numbers follow the language', () => {
  it.each([
    ['it', 18000, '18.000'],
    ['en', 18000, '18,000'],
    ['it', 0.04, '0,04'],
    ['it', -2500, '\u22122.500'],
    ['it', -250000, '\u2212250.000'],
    ['it', 2310.123, '2.310,12'],
    ['en', 0, '0'],
  ] as const)('%s %d', (lang, v, want) => {
    setLocale(lang);
    expect(formatAxisNumber(v)).toBe(want);
  });

  it('price scales keep their decimals in the language', () => {
    expect(formatFixed(2310, 2)).toBe('2.310,00');
    expect(formatFixed(12345.5, 2)).toBe('12.345,50');
    setLocale('en');
    expect(formatFixed(12345.5, 2)).toBe('12,345.50');
  });

  it('gives value and time axes and plain tooltips a formatter, and leaves the own ones alone', () => {
    const own = (v: number) => `x${v}`;
    const o = localizeChart({
      xAxis: [{ type: 'time' }, { type: 'category', data: ['a'] }],
      yAxis: [{}, { type: 'value', axisLabel: { formatter: own, color: 'red' } }],
      tooltip: { trigger: 'axis' },
    });
    const [time, cat] = o.xAxis as { axisLabel?: { formatter?: unknown } }[];
    const [val, kept] = o.yAxis as { axisLabel: { formatter: (v: number) => string; color?: string } }[];
    expect(typeof time.axisLabel?.formatter).toBe('function');
    expect(cat.axisLabel).toBeUndefined();
    expect(val.axisLabel.formatter(18000)).toBe('18.000');
    expect(kept.axisLabel.formatter).toBe(own);
    expect((o.tooltip as unknown as { valueFormatter: (v: unknown) => string }).valueFormatter(0.5)).toBe('0,5');
    const withOwn = localizeChart({ tooltip: { formatter: own } });
    expect((withOwn.tooltip as { valueFormatter?: unknown }).valueFormatter).toBeUndefined();
  });
});

describe('ordinary numbers group as decimal texts do', () => {
  it.each([
    ['it', 2279.39, '2279.39'],
    ['en', 2279.39, '2279.39'],
    ['it', -5607, '-5607'],
  ] as const)('%s %d', (lang, v, text) => {
    setLocale(lang);
    expect(formatNumber(v, { decimals: 2 })).toBe(formatDecimal(text, { decimals: 2 }));
  });
});

describe('period keys', () => {
  it.each([
    ['it', '2026-W38', 'Sett. 38 2026'],
    ['en', '2026-W38', 'Wk 38 2026'],
    ['it', '2026-Q3', 'T3 2026'],
    ['en', '2026-Q3', 'Q3 2026'],
    ['it', '2026-12-17', '17/12/2026'],
    ['en', '2026-12-17', '17/12/2026'],
    ['it', '2026', '2026'],
    ['it', 'freedman_diaconis', 'freedman_diaconis'],
  ] as const)('%s %s', (lang, key, want) => {
    setLocale(lang);
    expect(formatPeriodKey(key)).toBe(want);
  });
  it('months are named by the language', () => {
    expect(formatPeriodKey('2026-12')).toMatch(/dic/);
    setLocale('en');
    expect(formatPeriodKey('2026-12')).toMatch(/Dec/);
  });
});

describe('Italian number forms in core texts, written the English way', () => {
  it.each([
    ['grouped with decimals', 'Perdita massima 1.234,56 $ su 10.000 $', 'Perdita massima 1,234.56 $ su 10,000 $'],
    ['a decimal comma', 'probabilità 12,5 % · −0,40', 'probabilità 12.5 % · −0.40'],
    ['millions', '1.000.000 operazioni', '1,000,000 operazioni'],
    ['end of sentence', 'soglia 2.500.', 'soglia 2,500.'],
    ['a date with dots stays', 'dal 19.12 al 20.12.2026', 'dal 19.12 al 20.12.2026'],
    ['a list stays', 'giorni 1,2,3', 'giorni 1,2,3'],
    ['machine decimals stay', 'qty 0.40000000 e 1234.5', 'qty 0.40000000 e 1234.5'],
    ['a version stays', 'Kavro 1.5.0', 'Kavro 1.5.0'],
    ['a plain year and a time stay', 'anno 2026 alle 09:00', 'anno 2026 alle 09:00'],
  ])('%s', (_n, text, want) => {
    expect(englishNumberForms(text)).toBe(want);
  });
});
