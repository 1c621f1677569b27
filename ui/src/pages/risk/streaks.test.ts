import { describe, expect, it } from 'vitest';
import { streakRows } from './streaks';

describe('streak rows', () => {
  it('runs from 1 to the longest length, a missing length counting 0', () => {
    expect(streakRows([{ length: 1, count: 4 }, { length: 3, count: 1 }], [{ length: 2, count: 2 }])).toEqual([
      { length: 1, wins: 4, losses: 0 },
      { length: 2, wins: 0, losses: 2 },
      { length: 3, wins: 1, losses: 0 },
    ]);
  });
  it('has no rows without streaks', () => {
    expect(streakRows([], [])).toEqual([]);
  });
});
