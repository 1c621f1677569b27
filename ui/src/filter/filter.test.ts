import { describe, expect, it } from 'vitest';
import { activeGroups, clearedGroup, emptyExplorerFields, filtersEqual, fullFilter, hoursLabel, isSet, normalize, readDecimal, readDuration, showDuration, toggle } from './model';
import { decodeKey, journalAddress, listAddress, readDetailState, replayAddress, tradeAddress, writeDetailState } from './links';
import { stripVisible } from '../shell/FilterStrip';

const q = (s: string) => new URLSearchParams(s);

describe('filter model', () => {
  it.each([
    [null, false],
    [undefined, false],
    [[], false],
    [['a'], true],
    ['  ', false],
    [' x ', true],
    [0, true],
    [false, true],
  ])('isSet(%j) = %s', (v, want) => {
    expect(isSet(v)).toBe(want);
  });

  it('blank text and empty symbols leave no active group; the strip stays hidden', () => {
    const f = { text: '   ', symbols: [] };
    expect(activeGroups(f)).toEqual([]);
    expect(stripVisible('/calendar', activeGroups(f))).toBe(false);
  });

  it('active groups follow the table order and the strip hides under its own pages', () => {
    const g = activeGroups({ hourTo: 6, outcome: 'win', symbols: ['X'] });
    expect(g).toEqual(['symbols', 'outcome', 'hours']);
    expect(stripVisible('/calendar', g)).toBe(true);
    expect(stripVisible('/explorer/T1', g)).toBe(false);
    expect(stripVisible('/accounts', g)).toBe(false);
    expect(stripVisible('/settingsx', g)).toBe(true);
  });

  it('filters equal regardless of order and surrounding blanks', () => {
    expect(filtersEqual({ symbols: ['B', 'A'], text: ' x ' }, { symbols: ['A', 'B'], text: 'x' })).toBe(true);
    expect(filtersEqual({ symbols: ['A'] }, { symbols: ['A', 'B'] })).toBe(false);
    expect(filtersEqual({ accountIds: ['z'] }, {})).toBe(true);
  });

  it('normalise drops non-explorer fields; the full filter adds every default', () => {
    expect(normalize({ accountIds: ['a'], minRating: 3 } as never)).toEqual({ ...emptyExplorerFields(), minRating: 3 });
    const full = fullFilter({ tags: ['t'] });
    expect(full.tags).toEqual(['t']);
    expect(full.includeArchived).toBe(true);
    expect(clearedGroup('pnl')).toEqual({ minPnl: null, maxPnl: null });
    expect(toggle(['a', 'b'], 'a')).toEqual(['b']);
    expect(toggle(['a'], 'b')).toEqual(['a', 'b']);
  });

  it.each([
    ['−0,50', { kind: 'ok', value: '-0.5' }],
    ['+007.10', { kind: 'ok', value: '7.1' }],
    ['-0', { kind: 'ok', value: '0' }],
    ['1 000,5', { kind: 'ok', value: '1000.5' }],
    ['1.2.3', { kind: 'invalid' }],
    ['abc', { kind: 'invalid' }],
    ['', { kind: 'none' }],
    ['   ', { kind: 'none' }],
  ])('readDecimal(%j)', (text, want) => {
    expect(readDecimal(text)).toEqual(want);
  });

  it('durations read and show in the largest exact unit', () => {
    expect(readDuration('1.5', 'h')).toEqual({ kind: 'ok', value: 5_400_000 });
    expect(readDuration('-2', 'm')).toEqual({ kind: 'invalid' });
    expect(readDuration('', 'd')).toEqual({ kind: 'none' });
    expect(showDuration(172_800_000)).toEqual({ text: '2', unit: 'd' });
    expect(showDuration(5_400_000)).toEqual({ text: '90', unit: 'm' });
    expect(showDuration(90_000)).toEqual({ text: '1.5', unit: 'm' });
    expect(showDuration(null)).toEqual({ text: '', unit: 'm' });
  });

  it.each([
    [22, 6, '22–06'],
    [9, null, '≥ 09'],
    [null, 5, '≤ 05'],
    [null, null, ''],
  ])('hours label %s–%s', (a, b, want) => {
    expect(hoursLabel(a, b)).toBe(want);
  });
});

describe('explorer links', () => {
  it.each([
    ['ABC%2F1', 'mode=step&b=X', '/explorer/ABC%2F1?tab=replay&mode=step&b=X'],
    [undefined, 'mode=bogus', '/explorer'],
    ['K1', 'mode=bogus', '/explorer/K1?tab=replay'],
    ['bad%E0%A4%A', '', '/explorer/bad%25E0%25A4%25A?tab=replay'],
  ])('replay %s ?%s', (key, params, want) => {
    expect(replayAddress(key, q(params))).toBe(want);
  });

  it('journal, trade and list addresses', () => {
    expect(journalAddress(q('trade=T1'))).toBe('/explorer/T1?tab=journal');
    expect(journalAddress(q(''))).toBe('/explorer?view=stats');
    expect(tradeAddress('T1', q('view=stats&b=T1'))).toBe('/explorer/T1');
    expect(tradeAddress('a/b', q('tab=journal&b=T2'))).toBe('/explorer/a%2Fb?tab=journal&b=T2');
    expect(listAddress(q('tab=replay&mode=step&b=X&view=stats'))).toBe('/explorer?view=stats');
  });

  it('detail state reads defaults and writes only what differs from them', () => {
    expect(readDetailState(q('tab=nope&mode=step'))).toEqual({ tab: 'overview', mode: 'step', b: null });
    expect(writeDetailState(q('x=1&tab=replay'), { tab: 'overview', mode: 'normal', b: '' }).toString()).toBe('x=1');
    expect(writeDetailState(q(''), { tab: 'journal', b: 'K' }).toString()).toBe('tab=journal&b=K');
    expect(decodeKey('%E0%A4%A')).toBe('%E0%A4%A');
  });
});
