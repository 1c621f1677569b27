import { describe, expect, it } from 'vitest';
import { clashingFields, conflictRows, storedIsNewer } from './conflict';

describe('a newer stored version is found', () => {
  it.each([
    ['nothing stored', 100, null, false],
    ['stored as loaded', 100, { updatedAt: 100 }, false],
    ['stored later by another page', 100, { updatedAt: 101 }, true],
    ['created elsewhere after an empty form', null, { updatedAt: 5 }, true],
    ['older stored (clock moved back)', 100, { updatedAt: 90 }, false],
  ] as const)('%s', (_, known, stored, want) => {
    expect(storedIsNewer(known, stored)).toBe(want);
  });
});

describe('what the person compares', () => {
  const show = (_: unknown, v: unknown) => (Array.isArray(v) ? v.join(', ') : String(v ?? ''));
  it('lists only the differing fields', () => {
    const rows = conflictRows({ notes: 'b', tags: ['x'], rating: 3 }, { notes: 'a', tags: ['x'], rating: 4 }, show);
    expect(rows).toEqual([
      { field: 'notes', stored: 'b', mine: 'a' },
      { field: 'rating', stored: '3', mine: '4' },
    ]);
  });
  it.each([
    ['both changed one field differently', { plan: 'b', review: '' }, { plan: 'c', review: '' }, ['plan']],
    ['both changed it to the same text', { plan: 'b', review: '' }, { plan: 'b', review: '' }, []],
    ['each changed its own field', { plan: 'b', review: '' }, { plan: 'a', review: 'r' }, []],
  ] as const)('clash: %s', (_, mine, stored, want) => {
    expect(clashingFields({ plan: 'a', review: '' }, mine, stored)).toEqual(want);
  });
});
