import { describe, expect, it } from 'vitest';
import { setLocale } from '../../format';
import { byDepth, capitalProblem, hhiLevel, readCapital, RUIN_DEFAULT, ruinRequest } from './model';

describe('risk inputs', () => {
  it.each([
    ['it', '10.000,5', '10000.5', null],
    ['it', '20.000', '20000', null],
    ['it', '10000,5', '10000.5', null],
    ['it', '20.5', null, 'ambiguous'],
    ['en', '20,000.50', '20000.50', null],
    ['en', '20,5', null, 'ambiguous'],
    ['it', ' 2500 ', '2500', null],
    ['it', '0', null, 'invalid'],
    ['it', '0,0', null, 'invalid'],
    ['it', '-5', null, 'invalid'],
    ['it', '', null, null],
    ['en', '1e4', null, 'invalid'],
  ] as const)('%s capital %j reads %j (%s)', (lang, text, want, problem) => {
    setLocale(lang);
    expect(readCapital(text)).toBe(want);
    expect(capitalProblem(text)).toBe(problem);
    setLocale('it');
  });

  it.each([
    [1499, 'low'],
    [1500, 'mid'],
    [2500, 'mid'],
    [2501, 'high'],
    [0, 'low'],
  ] as const)('HHI %i is %s', (v, want) => {
    expect(hhiLevel(v)).toBe(want);
  });

  it.each([
    [{ paths: '99' }, false],
    [{ paths: '100' }, true],
    [{ paths: '50000' }, true],
    [{ paths: '50001' }, false],
    [{ threshold: '0' }, false],
    [{ threshold: '100' }, true],
    [{ threshold: '100,5' }, false],
    [{ horizon: '0' }, false],
    [{ horizon: '250' }, true],
    [{ model: 'fixed_fractional' as const, risk: '1,5' }, true],
    [{ model: 'fixed_fractional' as const, risk: '0' }, false],
  ])('ruin form %j valid: %s', (patch, ok) => {
    expect(ruinRequest({ ...RUIN_DEFAULT, ...patch }, '10000') !== null).toBe(ok);
  });

  it('needs a capital and sends the numbers', () => {
    expect(ruinRequest(RUIN_DEFAULT, null)).toBeNull();
    expect(ruinRequest({ ...RUIN_DEFAULT, model: 'fixed_fractional', risk: '1,5', horizon: '100' }, '10000')).toEqual({
      capital: '10000',
      ruinThresholdPct: 50,
      model: 'fixed_fractional',
      riskPerTradePct: 1.5,
      horizonTrades: 100,
      paths: 5000,
      seed: 42,
    });
  });

  it('orders episodes deepest first', () => {
    expect(byDepth([{ depth: '5', startTime: 1 }, { depth: '50', startTime: 2 }, { depth: '5', startTime: 0 }]).map((e) => e.startTime)).toEqual([2, 0, 1]);
  });
});
