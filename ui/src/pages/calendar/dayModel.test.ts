import { describe, expect, it } from 'vitest';
import { addTag, defaultDayTab, EMPTY_FORM, formsSame, moodStep, realisedOnDay, saveChoice, tagSuggestions } from './dayModel';

describe('day panel opening tab', () => {
  it.each([
    [null, 0, 0, 'journal'],
    [null, 3, 3, 'day'],
    [null, 0, 1, 'day'],
    ['day', 0, 0, 'day'],
    ['journal', 5, 5, 'journal'],
    ['bogus', 0, 0, 'journal'],
  ])('tab %s with %i cell trades and %i listed opens on %s', (tab, cell, listed, want) => {
    expect(defaultDayTab(tab, cell, listed)).toBe(want);
  });
});

describe('realised on the day', () => {
  // 2024-03-05 23:30 and 2024-03-06 00:30 in Rome are 22:30 and 23:30 UTC on the 5th.
  const late = Date.UTC(2024, 2, 5, 22, 30);
  const afterMidnight = Date.UTC(2024, 2, 5, 23, 30);
  const nextDay = Date.UTC(2024, 2, 6, 10, 0);

  it('sums exactly only the parts dated the day in the zone', () => {
    const c = { tradeId: 1, net: '0.3', realizations: [{ time: late, net: '0.1' }, { time: late + 1, net: '0.2' }, { time: afterMidnight, net: '5' }] };
    expect(realisedOnDay(c, '2024-03-05', 'Europe/Rome')).toBe('0.3');
    expect(realisedOnDay(c, '2024-03-06', 'Europe/Rome')).toBe('5');
    expect(realisedOnDay(c, '2024-03-05', 'UTC')).toBe('5.3');
  });

  it('is unknown when a part of the day lacks its net or the trade lacks its conversion', () => {
    const c = { tradeId: 1, net: null, realizations: [{ time: late, net: '10' }, { time: late + 5, net: null }, { time: nextDay, net: '1' }] };
    expect(realisedOnDay(c, '2024-03-05', 'UTC')).toBeNull();
    expect(realisedOnDay(c, '2024-03-06', 'UTC')).toBe('1');
    expect(realisedOnDay(undefined, '2024-03-05', 'UTC')).toBeNull();
  });
});

describe('day journal form', () => {
  const f = (over: Partial<typeof EMPTY_FORM>) => ({ ...EMPTY_FORM, ...over });

  it('compares normal forms: trimmed texts, tags without blanks or repeats in any order', () => {
    expect(formsSame(f({ plan: '  piano ', tags: ['b', 'a', ' ', 'a'] }), f({ plan: 'piano', tags: ['a', 'b'] }))).toBe(true);
    expect(formsSame(f({ mood: 3 }), f({ mood: null }))).toBe(false);
    expect(formsSame(f({ rulesFollowed: false }), f({}))).toBe(false);
  });

  it.each([
    ['a cleared note without screenshots is deleted', f({ plan: '  ' }), { attachments: [] }, 'delete'],
    ['a cleared note with a screenshot is kept', f({}), { attachments: [{ id: 1 }] }, 'save'],
    ['an empty draft without a stored note does nothing', f({}), null, 'none'],
    ['any other draft is saved', f({ mood: 1 }), null, 'save'],
  ])('%s', (_, draft, stored, want) => {
    expect(saveChoice(draft, stored)).toBe(want);
  });

  it('adds a tag cut to 32 characters, once whatever its letter case', () => {
    const long = addTag([], 'x'.repeat(40));
    expect(long).toEqual(['x'.repeat(32)]);
    const once = addTag(addTag([], 'Overtrading'), 'overTRADING ');
    expect(once).toEqual(['Overtrading']);
    expect(addTag(['a'], '   ')).toEqual(['a']);
  });

  it('suggests used tags by count then text, then the generic ones, without chosen ones, at most 8', () => {
    const used = [
      { value: 'b', count: 2 },
      { value: 'a', count: 2 },
      { value: 'z', count: 9 },
      { value: '', count: 50 },
    ];
    const generic = ['Z', 'g1', 'g2', 'g3', 'g4', 'g5', 'g6', 'g7'];
    expect(tagSuggestions(used, generic, ['A'])).toEqual(['z', 'b', 'g1', 'g2', 'g3', 'g4', 'g5', 'g6']);
  });

  it.each([
    [null, 1, 1],
    [null, -1, 1],
    [3, 1, 4],
    [5, 1, 5],
    [1, -1, 1],
  ] as const)('mood %s moved %i is %i', (from, dir, want) => {
    expect(moodStep(from, dir)).toBe(want);
  });
});
