import { describe, expect, it } from 'vitest';
import { applyTemplate, chipOf, todayCheck, formOf, limitText, observedMin, ruleSetOf, TEMPLATES, validate, verdictPill, type RuleForm } from './model';

const base = (): RuleForm => ({ ...formOf(null, { nominalCapital: '100000', baseCurrency: 'USD' }, '2026-01-05', () => ''), firmName: 'Firm' });

describe('rule set form', () => {
  it.each<[Partial<RuleForm>, string, string | undefined]>([
    [{ resetTime: '24:00' }, 'resetTime', 'ed.err.time'],
    [{ resetTime: '9:30' }, 'resetTime', 'ed.err.time'],
    [{ resetTime: '09:30' }, 'resetTime', undefined],
    [{ targetAmount: '5000', targetPct: '5' }, 'target', 'ed.err.limit'],
    [{ targetPct: '100,5' }, 'target', 'ed.err.limit'],
    [{ dailyAmount: '0' }, 'daily', 'ed.err.limit'],
    [{ maxAmount: '10000,5' }, 'max', undefined],
    [{ firmName: '  ' }, 'firmName', 'ed.err.firm'],
    [{ nominalCapital: '10.000,5' }, 'nominalCapital', 'ed.err.nominal'],
    [{ nominalCapital: '0' }, 'nominalCapital', 'ed.err.nominal'],
    [{ minDays: '4.5' }, 'minDays', 'ed.err.int'],
    [{ split: '80' }, 'split', undefined],
  ])('%j → %s %s', (patch, field, want) => {
    expect(validate({ ...base(), ...patch })[field as keyof ReturnType<typeof validate>]).toBe(want);
  });

  it('fills from a template keeping firm and capital and clearing amounts', () => {
    const f = applyTemplate({ ...base(), program: 'P', targetAmount: '5000', consistency: '30', maxPos: '2' }, '1stepTrailing');
    expect(f).toMatchObject({ firmName: 'Firm', program: 'P', nominalCapital: '100000', targetAmount: '', consistency: '', maxPos: '', targetPct: '10', dailyPct: '4', maxPct: '6', maxType: 'trailing_end_of_day', lock: true, minDays: '' });
    expect(Object.keys(TEMPLATES)).toEqual(['2step1', '2step2', '1stepTrailing', 'funded']);
    expect(validate(applyTemplate(base(), 'funded'))).toEqual({});
  });

  it('converts the form to a rule set with points, one limit form and trimmed texts', () => {
    const r = ruleSetOf({ ...applyTemplate(base(), '2step1'), nominalCapital: '10000,5', currency: ' eur ', custom: 'a\n\n b ', maxPct: '', maxAmount: '1000' }, 'acc', 123);
    expect(r).toMatchObject({ id: 0, version: 0, accountId: 'acc', validFrom: 123, nominalCapital: '10000.5', currency: 'EUR', profitTarget: { amount: null, percent: '10' }, maxLossLimit: { amount: '1000', percent: null }, minTradingDays: 4, profitSplitPct: '80', customRules: ['a', 'b'], program: null });
  });
});

describe('labels', () => {
  it.each([
    [{ id: 'prop_max_loss', configured: false, ok: null }, 'checks.off'],
    [{ id: 'prop_max_loss', configured: true, ok: null }, 'checks.na'],
    [{ id: 'prop_profit_target', configured: true, ok: false }, 'checks.notYet'],
    [{ id: 'prop_trading_days', configured: true, ok: true }, 'checks.reached'],
    [{ id: 'prop_daily_loss', configured: true, ok: false }, 'checks.ko'],
    [{ id: 'prop_daily_loss', configured: true, ok: true }, 'checks.ok'],
  ])('%j chip %s', (c, key) => {
    expect(chipOf(c).key).toBe(key);
  });
  it('marks estimated verdicts and tones by status', () => {
    expect(verdictPill('target_reached', 'estimated')).toEqual({ tone: 'good', key: 'status.target_reached', estimated: true });
    expect(verdictPill('failed', 'verified').tone).toBe('critical');
    expect(verdictPill('at_risk', 'unknown').tone).toBe('warning');
  });
  it('shows history amounts in the rule set currency, not the view currency', () => {
    const money = (v: string, c: string) => `${v} ${c}`;
    expect(limitText({ amount: '5000', percent: null }, 'USD', money, (p) => `${p} %`)).toBe('5000 USD');
    expect(limitText({ amount: null, percent: '5' }, 'USD', money, (p) => `${p} %`)).toBe('5 %');
    expect(limitText(null, 'USD', money, (p) => p)).toBe('—');
  });
});

describe('daily loss table', () => {
  it.each([
    // A loss day: the balance fell below the start-of-day equity snapshot.
    [{ minBalance: '111863.19', minEquity: '112506.91' }, '111863.19'],
    [{ minBalance: '100000', minEquity: '99500.5' }, '99500.5'],
    [{ minBalance: '100000', minEquity: null }, '100000'],
    [{ minBalance: null, minEquity: '98000' }, '98000'],
    [{ minBalance: null, minEquity: null }, null],
  ])('the observed minimum of %j is %j', (day, want) => {
    expect(observedMin(day)).toBe(want);
  });
});

describe('the daily-loss card states today', () => {
  const rule = { id: 'prop_daily_loss', configured: true, ok: false };
  it.each([
    ['an earlier breach, today within the limit', { breached: false }, true, 'checks.ok'],
    ['today breached', { breached: true }, false, 'checks.ko'],
    ['today not known', { breached: null }, null, 'checks.na'],
    ['no day yet', undefined, null, 'checks.na'],
  ] as const)('%s', (_name, today, ok, chip) => {
    const c = todayCheck(rule, today);
    expect(c.ok).toBe(ok);
    expect(chipOf(c).key).toBe(chip);
  });
  it('leaves a rule that is not configured as it is', () => {
    expect(todayCheck({ id: 'prop_daily_loss', configured: false, ok: null }, { breached: true })).toEqual({ id: 'prop_daily_loss', configured: false, ok: null });
  });
});
