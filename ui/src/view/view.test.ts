import { describe, expect, it, vi } from 'vitest';
import cases from '../testdata/period-cases.json';
import { customRange, periodBounds, type Period } from './period';
import { startOfDay } from './zone';
import { defaultView, deriveViewContext, restoreView } from './store';

describe('period bounds on clock-change days (zoneinfo)', () => {
  const rows = cases.flatMap((c) => Object.entries(c.expect).map(([p, [from, to]]) => [c.zone, c.local, p as Period, c.now, from, to] as const));
  it.each(rows)('%s %s %s', (zone, _local, period, now, from, to) => {
    expect(periodBounds(period, zone, now)).toEqual({ from, to });
  });

  it('all has no bounds; custom keeps its stored bounds', () => {
    expect(periodBounds('all', 'UTC', 0)).toEqual({ from: null, to: null });
    expect(periodBounds('custom', 'UTC', 0, 5, 9)).toEqual({ from: 5, to: 9 });
  });

  it('Rome, 31 March 2024 at 15:00: today starts 23:00 UTC the day before', () => {
    const now = Date.UTC(2024, 2, 31, 13);
    expect(periodBounds('today', 'Europe/Rome', now)).toEqual({ from: Date.UTC(2024, 2, 30, 23), to: Date.UTC(2024, 2, 31, 22) });
  });

  it('a day whose midnight falls in a clock gap starts at its first instant', () => {
    // Santiago moved clocks forward at 00:00 on 8 September 2024.
    const start = startOfDay(Date.UTC(2024, 8, 8, 15), 'America/Santiago');
    expect(new Date(start).toISOString()).toBe('2024-09-08T04:00:00.000Z');
  });
});

describe('custom range', () => {
  it('New York, 1 to 31 March: local midnights, end the day after', () => {
    expect(customRange('2024-03-01', '2024-03-31', 'America/New_York')).toEqual({ from: Date.UTC(2024, 2, 1, 5), to: Date.UTC(2024, 3, 1, 4) });
  });
  it('an end before the start does nothing', () => {
    expect(customRange('2024-03-10', '2024-03-01', 'UTC')).toBeNull();
    expect(customRange('', '2024-03-01', 'UTC')).toBeNull();
  });
});

describe('view context', () => {
  const base = { ...defaultView(), timezone: 'UTC', period: '7d' as Period };
  it('carries every filter key with the defaults and the scope applied', () => {
    const v = deriveViewContext({ ...base, scope: { kind: 'group', groupId: 'g1' } }, Date.UTC(2024, 0, 10, 12));
    expect(Object.keys(v.filter)).toHaveLength(33);
    expect(v.filter.groupIds).toEqual(['g1']);
    expect(v.filter.includeArchived).toBe(true);
    expect(v.filter.includeDemo).toBe(false);
    expect(v.filter.from).toBe(Date.UTC(2024, 0, 4));
    expect(v.filter.timeBasis).toBe('close_time');
  });
  it("a filter's own from wins over the period; open day basis sets the time basis", () => {
    const v = deriveViewContext({ ...base, dayBasis: 'open_time', filter: { from: 42 } }, Date.UTC(2024, 0, 10));
    expect(v.filter.from).toBe(42);
    expect(v.filter.timeBasis).toBe('open_time');
  });
});

describe('restoring a stored view', () => {
  const d = defaultView();
  it.each([
    ['wrong scope kind', { scope: { kind: 'nope' } }, { scope: d.scope }],
    ['scope ids not strings', { scope: { kind: 'accounts', ids: [1, 2] } }, { scope: d.scope }],
    ['unknown period', { period: '2w' }, { period: '90d' }],
    ['custom without bounds', { period: 'custom', customFrom: null, customTo: 5 }, { period: '90d', customFrom: null, customTo: null }],
    ['zone Intl rejects', { timezone: 'Mars/Olympus' }, { timezone: d.timezone }],
    ['currency not offered', { currency: 'XXX' }, { currency: 'USD' }],
    ['unknown day basis', { dayBasis: 'noon' }, { dayBasis: 'close_time' }],
    ['good fields kept', { currency: 'EUR', timezone: 'Asia/Tokyo', dayBasis: 'realization', period: 'ytd' }, { currency: 'EUR', timezone: 'Asia/Tokyo', dayBasis: 'realization', period: 'ytd' }],
  ])('%s', (_name, stored, want) => {
    expect(restoreView(stored)).toMatchObject(want);
  });

  it('drops unknown filter keys and wrongly typed values, keeps the rest', () => {
    const v = restoreView({ filter: { symbols: ['BTC', 3], direction: 'long', minPnl: 'abc', maxPnl: '12.5', weekdays: [1, 9], bogus: 1, hourFrom: 5, hasJournal: 'yes' } });
    expect(v.filter).toEqual({ direction: 'long', maxPnl: '12.5', hourFrom: 5 });
  });

  it('a corrupt store restores to defaults and view commands still get a full filter', async () => {
    vi.resetModules();
    localStorage.setItem('kavro.view.v1', JSON.stringify({ state: { scope: 'all', period: 7, filter: { symbols: 'BTC' }, currency: null }, version: 0 }));
    const { useViewStore, deriveViewContext: derive } = await import('./store');
    const s = useViewStore.getState();
    expect(s.scope).toEqual({ kind: 'all' });
    expect(s.period).toBe('90d');
    expect(s.filter).toEqual({});
    expect(derive(s).filter.symbols).toEqual([]);
  });

  it('unparsable text gives the defaults', async () => {
    vi.resetModules();
    localStorage.setItem('kavro.view.v1', '{not json');
    const { useViewStore } = await import('./store');
    expect(useViewStore.getState().currency).toBe('USD');
  });
});
