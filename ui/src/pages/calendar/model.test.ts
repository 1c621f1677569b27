import { describe, expect, it } from 'vitest';
import {
  changeMode,
  colourScale,
  countsText,
  cutTag,
  emptyJump,
  gridWeeks,
  intensity,
  isDate,
  isoWeek,
  layoutOf,
  mergeStored,
  noteFits,
  periodOf,
  readPlace,
  step,
  type NoteDraft,
  type Place,
} from './model';

const place = (mode: Place['mode'], anchor: string, from: string | null = null, to: string | null = null): Place => ({ mode, anchor, from, to });

describe('calendar periods', () => {
  it.each([
    ['2024-01-03', '2024-01-01', '2024-01-07', 2024, 1],
    ['2021-01-03', '2020-12-28', '2021-01-03', 2020, 53],
    ['2026-12-31', '2026-12-28', '2027-01-03', 2026, 53],
  ])('week of %s runs %s to %s, ISO week %i-%i', (anchor, from, to, year, week) => {
    const r = periodOf(place('week', anchor));
    expect(r).toEqual({ from, to });
    expect(isoWeek(r.from)).toEqual({ year, week });
  });

  it.each<[Place, -1 | 1, { from: string; to: string }]>([
    [place('month', '2024-01-31'), 1, { from: '2024-02-01', to: '2024-02-29' }],
    [place('month', '2024-03-15'), -1, { from: '2024-02-01', to: '2024-02-29' }],
    [place('custom', '2024-01-01', '2024-03-01', '2024-03-10'), 1, { from: '2024-03-11', to: '2024-03-20' }],
    [place('custom', '2024-01-01', '2024-03-10', '2024-03-01'), -1, { from: '2024-02-20', to: '2024-02-29' }],
    [place('year', '2024-06-30'), 1, { from: '2025-01-01', to: '2025-12-31' }],
    [place('day', '2024-02-29'), 1, { from: '2024-03-01', to: '2024-03-01' }],
  ])('steps %j by %i', (p, dir, want) => {
    expect(periodOf(step(p, dir))).toEqual(want);
  });

  it('normalises custom ranges: swapped and cut to 1,098 days', () => {
    expect(periodOf(place('custom', '2024-01-01', '2024-03-10', '2024-03-01'))).toEqual({ from: '2024-03-01', to: '2024-03-10' });
    expect(periodOf(place('custom', '2024-01-01', '2020-01-01', '2024-01-01'))).toEqual({ from: '2020-01-01', to: '2023-01-03' });
    expect(periodOf(place('custom', '2024-03-31'))).toEqual({ from: '2024-03-02', to: '2024-03-31' });
  });

  it.each<[Place, string]>([
    [place('year', '2024-05-05'), 'months'],
    [place('custom', 'x', '2024-01-01', '2024-04-02'), 'months'],
    [place('custom', 'x', '2024-01-01', '2024-04-01'), 'grid'],
    [place('month', '2024-05-05'), 'grid'],
    [place('week', '2024-05-05'), 'week'],
  ])('layout of %j is %s', (p, want) => {
    expect(layoutOf(p)).toBe(want);
  });

  it('reads the address with fallbacks and keeps the place across mode changes', () => {
    expect(readPlace(new URLSearchParams('m=bogus&d=2024-02-30'), '2026-01-05')).toEqual(place('month', '2026-01-05'));
    expect(readPlace(new URLSearchParams('m=custom&from=2024-01-01'), '2026-01-05')).toEqual(place('custom', '2026-01-05'));
    const c = changeMode(place('week', '2024-01-03'), 'custom');
    expect(periodOf(c)).toEqual({ from: '2024-01-01', to: '2024-01-07' });
    expect(changeMode(c, 'month').anchor).toBe('2024-01-01');
    expect(isDate('2023-02-29')).toBe(false);
    expect(isDate('2024-02-29')).toBe(true);
  });

  it('grids whole weeks from the Monday of the start', () => {
    const g = gridWeeks({ from: '2024-02-01', to: '2024-02-29' });
    expect(g.length).toBe(5);
    expect(g[0][0]).toBe('2024-01-29');
    expect(g[4][6]).toBe('2024-03-03');
  });
});

describe('day colours and texts', () => {
  it('scales by the 90th percentile of the visible nets', () => {
    const days = [
      { net: '100', trades: 1, wins: 1, losses: 0 },
      { net: '-50', trades: 1, wins: 0, losses: 1 },
      { net: '1000', trades: 2, wins: 2, losses: 0 },
      { net: '5000', trades: 1, wins: 0, losses: 0, breakevens: 1 },
      { net: '0', trades: 0, wins: 0, losses: 0 },
    ];
    const s = colourScale(days);
    expect(s).toBe(1000);
    expect(['1000', '100', '-50', '0', 'x'].map((n) => intensity(n, s))).toEqual([4, 1, -1, 0, 0]);
    expect(intensity('10', 0)).toBe(0);
    expect(colourScale([])).toBe(0);
  });

  it.each([
    [1, 2, 0, 'it', false, '1\u00a0vincente · 2\u00a0perdenti'],
    [3, 1, 1, 'it', false, '3\u00a0vincenti · 1\u00a0perdente · 1\u00a0pareggio'],
    [12000, 0, 0, 'it', true, '12.000\u00a0vincenti · 0\u00a0perdenti · 0\u00a0pareggi'],
    [1, 1, 2, 'en', false, '1\u00a0win · 1\u00a0loss · 2\u00a0breakevens'],
  ] as const)('counts %i/%i/%i in %s', (w, l, b, lang, always, want) => {
    expect(countsText(w, l, b, lang, always)).toBe(want);
  });
});

describe('day note', () => {
  it('limits the trimmed text to 20,000 UTF-8 bytes and tags to 32 characters', () => {
    expect(noteFits('€'.repeat(7000))).toBe(false);
    expect(noteFits('a'.repeat(20000))).toBe(true);
    expect(noteFits(`  ${'a'.repeat(20000)}\n`)).toBe(true);
    expect(cutTag('x'.repeat(40)).length).toBe(32);
    expect(Array.from(cutTag('😀'.repeat(40))).length).toBe(32);
  });

  it('merges a stored change into the untouched fields only', () => {
    const base: NoteDraft = { plan: 'a', review: 'b', lessons: '', mood: 3, rulesFollowed: null, tags: ['x'] };
    const draft: NoteDraft = { ...base, plan: 'mine' };
    const stored: NoteDraft = { ...base, plan: 'theirs', review: 'new', tags: ['x', 'y'] };
    expect(mergeStored(base, draft, stored)).toEqual({ ...base, plan: 'mine', review: 'new', tags: ['x', 'y'] });
  });
});

describe('empty period jump', () => {
  const first = '2024-03-04';
  const last = '2026-12-27';
  const month = (m: string) => ({ from: `${m}-01`, to: `${m}-${String(new Date(Date.UTC(Number(m.slice(0, 4)), Number(m.slice(5)), 0)).getUTCDate()).padStart(2, '0')}` });
  it.each([
    ['a month between the first and last days goes to the last day, as its label says', month('2025-11'), 0, { to: 'last', date: last }],
    ['a month after the last day goes to the last day', month('2027-02'), 0, { to: 'last', date: last }],
    ['a month before the first day goes to the first day, and says so', month('2023-05'), 0, { to: 'first', date: first }],
    ['the month holding the last day needs no jump', month('2026-12'), 0, null],
    ['a month whose trades all lack a rate offers the rates, not a day', month('2025-11'), 12, null],
    ['a month before the history whose trades lack a rate offers no day either', month('2023-05'), 1, null],
  ] as const)('%s', (_name, range, excluded, want) => {
    expect(emptyJump(range, first, last, excluded)).toEqual(want);
  });
  it('without a last day there is nowhere to go; without a first day a period before the last goes to it', () => {
    expect(emptyJump(month('2025-11'), null, null, 0)).toBeNull();
    expect(emptyJump(month('2020-01'), null, last, 0)).toEqual({ to: 'last', date: last });
  });
});
