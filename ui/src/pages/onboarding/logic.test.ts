import { describe, expect, it } from 'vitest';
import { initialStep, phaseStep, railLabelKey, railMark } from './logic';

const marks = (current: number, mode: 'add' | 'import', entered: boolean) => Array.from({ length: 10 }, (_, i) => railMark(i + 1, current, mode, entered));

describe('onboarding rail', () => {
  it('skip for now marks 5 to 9 skipped', () => {
    expect(marks(10, 'add', false)).toEqual(['done', 'done', 'done', 'done', 'skipped', 'skipped', 'skipped', 'skipped', 'skipped', 'current']);
  });

  it('entering the flow and leaving back to 4 then skipping marks them done', () => {
    expect(marks(10, 'add', true)).toEqual(['done', 'done', 'done', 'done', 'done', 'done', 'done', 'done', 'done', 'current']);
  });

  it('the import path skips step 5 and relabels 6 to 8', () => {
    expect(marks(7, 'import', true)).toEqual(['done', 'done', 'done', 'done', 'skipped', 'done', 'current', 'todo', 'todo', 'todo']);
    expect([6, 7, 8, 9].map((s) => railLabelKey(s, 'import'))).toEqual(['rail.import.6', 'rail.import.7', 'rail.import.8', 'rail.9']);
    expect(railLabelKey(6, 'add')).toBe('rail.6');
  });

  it.each([
    ['7', 1],
    ['10', 10],
    ['3', 3],
    [null, 1],
    ['x', 1],
  ])('step parameter %s starts at %d', (p, s) => {
    expect(initialStep(p)).toBe(s);
  });

  it('flow phases map to rail steps', () => {
    expect((['provider', 'details', 'importFile', 'verify', 'importOptions', 'sync', 'importPreview', 'completeness'] as const).map(phaseStep)).toEqual([5, 6, 6, 7, 7, 8, 8, 9]);
  });
});
