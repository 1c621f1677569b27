import { describe, expect, it } from 'vitest';
import {
  CATALOGUE,
  cutText,
  defaultColumns,
  exactSum,
  feesOf,
  feeText,
  leverageText,
  moveColumn,
  neighbours,
  nextOffset,
  notional,
  parseSort,
  reconcile,
  reconcileColumns,
  roleCommission,
  rowPricePrecision,
  shortDateTime,
  slippage,
  timeline,
  tradePricePrecision,
  wantsNextPage,
} from './model';
import { durationSummary, multiSummary, rangeSummary, readDurationForm, readRangeForm, weekdaysSummary } from './barModel';
import type { Fill, LevelEvent, OrderRow } from './types';
import { nextSort } from '../../ui/DataTable';

const fill = (id: number, role: 'entry' | 'exit', time: number, price: string, qty = '1', fee: string | null = null, feeAsset: string | null = null, side: 'buy' | 'sell' = 'buy'): Fill => ({
  leg: { executionId: id, role, qty, price, time, fee, feeAsset },
  execution: { id, externalId: `x${id}`, side, qty, price, realizedPnl: null, pnlAsset: null, source: 'api', quality: 'complete', time },
});

describe('sort preference', () => {
  it.each([
    ['{"key":"netPnl","desc":false}', { key: 'netPnl', desc: false }],
    ['{"key":"entryPrice","desc":true}', { key: 'closeTime', desc: true }],
    ['{"key":"symbol","desc":"yes"}', { key: 'closeTime', desc: true }],
    ['not json', { key: 'closeTime', desc: true }],
    ['null', { key: 'closeTime', desc: true }],
  ])('%s', (text, want) => expect(parseSort(text)).toEqual(want));

  it('a header click starts descending and flips the active column', () => {
    expect(nextSort({ key: 'netPnl', desc: true }, 'netPnl')).toEqual({ key: 'netPnl', desc: false });
    expect(nextSort({ key: 'netPnl', desc: false }, 'symbol')).toEqual({ key: 'symbol', desc: true });
  });
});

describe('column preferences', () => {
  const def = defaultColumns();
  it('defaults: catalogue order, the "no" columns hidden', () => {
    expect(def.order).toHaveLength(35);
    expect(def.hidden).toContain('open');
    expect(def.hidden).not.toContain('close');
    expect(reconcileColumns('{bad')).toEqual(def);
  });

  it('a column added since storing goes after its catalogue predecessor with its default visibility', () => {
    const stored = def.order.filter((id) => id !== 'r' && id !== 'returnPct');
    const got = reconcileColumns(JSON.stringify({ order: ['zzz', ...stored, 'symbol'], hidden: [] }));
    expect(got.order.indexOf('r')).toBe(got.order.indexOf('funding') + 1);
    expect(got.order.indexOf('returnPct')).toBe(got.order.indexOf('r') + 1);
    expect(got.order).not.toContain('zzz');
    expect(got.order.filter((x) => x === 'symbol')).toHaveLength(1);
    expect(got.hidden).toEqual(['returnPct']);
  });

  it('a stored hidden that is not a list gives every column its default visibility', () => {
    const got = reconcileColumns(JSON.stringify({ order: [...def.order].reverse(), hidden: 'open' }));
    expect(got.order[0]).toBe('quality');
    expect(new Set(got.hidden)).toEqual(new Set(def.hidden));
  });

  it('a column missing with no predecessor goes first; moving keeps hidden in order', () => {
    const got = reconcileColumns(JSON.stringify({ order: def.order.slice(1), hidden: ['close'] }));
    expect(got.order[0]).toBe('open');
    expect(got.hidden).toEqual(['open', 'close']);
    const moved = moveColumn(got, 'close', 0);
    expect(moved.order.slice(0, 2)).toEqual(['close', 'open']);
    expect(moved.hidden).toEqual(['close', 'open']);
  });

  it('20 sortable columns', () => expect(CATALOGUE.filter((x) => x.sortKey).length).toBe(20));
});

describe('paging', () => {
  const page = (n: number, total: number) => ({ rows: new Array(n).fill(0), total });
  it.each([
    [[], 0],
    [[page(200, 450)], 200],
    [[page(200, 450), page(200, 450)], 400],
    [[page(200, 450), page(200, 450), page(50, 450)], undefined],
    [[page(200, 900), page(0, 900)], undefined],
  ])('pages %# → %s', (pages, want) => expect(nextOffset(pages)).toBe(want));

  it('neighbours and the page wanted near the end', () => {
    expect(neighbours(0, 3)).toEqual({ prev: null, next: 1 });
    expect(neighbours(2, 3)).toEqual({ prev: 1, next: null });
    expect(neighbours(-1, 3)).toEqual({ prev: null, next: null });
    expect(wantsNextPage(198, 200)).toBe(true);
    expect(wantsNextPage(196, 200)).toBe(false);
    expect(wantsNextPage(-1, 200)).toBe(false);
  });
});

describe('precisions', () => {
  it.each([
    ['65000.5', '65010.25', 4],
    ['1.1234567', '1.123456789', 8],
    ['100', null, 4],
    ['100.00', '101.10', 4],
  ])('row %s / %s → %d', (a, b, want) => expect(rowPricePrecision(a, b)).toBe(want));

  it.each([
    [{ priceDecimals: 3, tickSize: '0.0500' }, '1', '2', 3],
    [{ priceDecimals: null, tickSize: '0.0500' }, '1', '2', 2],
    [{ priceDecimals: null, tickSize: null }, '1.123', '1.12345', 5],
    [{ priceDecimals: null, tickSize: null }, '100', null, 2],
    [{ priceDecimals: null, tickSize: null }, '0.1234567891', null, 8],
  ])('trade %o → %d', (ins, a, b, want) => expect(tradePricePrecision(ins, a, b)).toBe(want));
});

describe('exact figures', () => {
  it('fees add as exact decimals', () => {
    expect(feesOf({ commission: '-1.5', funding: '0.25', swap: '0', otherFees: '0' })).toBe('-1.25');
    expect(feesOf({ commission: '0.1', funding: '0.2', swap: '0', otherFees: '0' })).toBe('0.3');
    expect(feesOf({ commission: 'abc', funding: '0.2', swap: '0', otherFees: '0' })).toBeNull();
    expect(exactSum([])).toBe('0');
  });

  it.each([
    ['12.50', '12.5', 'match'],
    ['12.49', '12.5', 'mismatch'],
    ['12.5', null, 'mismatch'],
    [null, '12.5', 'noReported'],
  ])('reconciliation %s vs %s', (a, b, want) => expect(reconcile(a, b).kind).toBe(want));

  it('commissions by role: mixed assets, a missing asset counts as its own', () => {
    const fills = [fill(1, 'entry', 1, '1', '1', '0.1', 'USDT'), fill(2, 'entry', 2, '1', '1', '0.001', 'BNB'), fill(3, 'exit', 3, '1', '1', '0.2', 'USDT'), fill(4, 'exit', 4, '1', '1', '0.05', 'USDT')];
    expect(roleCommission(fills, 'entry', 'USDT')).toEqual({ kind: 'mixed' });
    expect(roleCommission(fills, 'exit', 'USDT')).toEqual({ kind: 'sum', value: '0.25', asset: 'USDT' });
    expect(roleCommission([fill(1, 'entry', 1, '1', '1', '0.1', null), fill(2, 'entry', 1, '1', '1', '0.1', 'USD')], 'entry', 'USD')).toEqual({ kind: 'mixed' });
    expect(roleCommission([fill(1, 'entry', 1, '1', '1', '0.1', null)], 'entry', 'EUR')).toEqual({ kind: 'sum', value: '0.1', asset: 'EUR' });
    expect(roleCommission([fill(1, 'exit', 1, '1')], 'exit', 'EUR')).toEqual({ kind: 'none' });
  });

  it('notional is an exact product; inverse contracts are not computed', () => {
    expect(notional({ entryQty: '0.5', avgEntry: '60000.1', contractSize: '1' }, { inverse: false })).toEqual({ kind: 'value', value: '30000.05' });
    expect(notional({ entryQty: '0.5', avgEntry: 'x', contractSize: '1' }, { inverse: false })).toEqual({ kind: 'value', value: null });
    expect(notional({ entryQty: '1', avgEntry: '1', contractSize: '1' }, { inverse: true }).kind).toBe('inverse');
    // A statement without specifications: its stand-in size of 1 gives no notional.
    const standIn = { inverse: false, description: 'Specifiche non presenti nel report (dimensione contratto sconosciuta)' };
    expect(notional({ entryQty: '0.4', avgEntry: '1.0825', contractSize: '1' }, standIn)).toEqual({ kind: 'value', value: null });
    const fromReport = { inverse: false, description: 'Dimensione del contratto ricavata dal P&L del report' };
    expect(notional({ entryQty: '0.4', avgEntry: '1.0825', contractSize: '100000' }, fromReport)).toEqual({ kind: 'value', value: '43300' });
  });

  it('slippage only for stop-type orders with both prices', () => {
    const o = (orderType: string, stopPrice: string | null, avgPrice: string | null): OrderRow => ({ externalId: orderType, stream: 's', side: 'sell', orderType, status: 'filled', qty: '1', price: null, avgPrice, stopPrice, sl: null, tp: null, createdAt: 0 });
    expect(slippage([o('market', '1', '2'), o('limit', '1', '2'), o('stop_market', '100.5', '100.25'), o('stop', null, '1')])).toEqual([{ id: 'stop_market', requested: '100.5', filled: '100.25', diff: '-0.25' }]);
  });

  it.each([
    ['10', '10×'],
    ['2.345', '2,35×'],
    ['1.50', '1,5×'],
    ['12500', '12.500×'],
    [null, null],
  ])('leverage %s', (v, want) => expect(leverageText(v)).toBe(want));

  it.each([
    ['0.00000012345', '0'],
    ['0.1234567', '0,123457'],
    ['1.500', '1,5'],
    ['-5.08', '\u22125,08'],
  ])('fee text %s', (v, want) => expect(feeText(v)).toBe(want));
});

describe('text cutting', () => {
  it.each([
    ['  a   b  ', 10, 'a b'],
    ['abcdefghij', 10, 'abcdefghij'],
    ['aaaa bbbbbbbbbbbb', 10, 'aaaa bbbbb…'],
    ['aaaaaaa bbbbbbbb', 10, 'aaaaaaa…'],
  ])('%j at %d', (s, n, want) => expect(cutText(s, n)).toBe(want));
});

describe('short date-time', () => {
  it('no comma, two-digit year, 24-hour clock in the view zone', () => {
    const t = Date.UTC(2026, 2, 5, 21, 7);
    expect(shortDateTime(t, 'Europe/Rome', 'it')).toBe('05/03/26 22:07');
    expect(shortDateTime(t, 'UTC', 'en')).toBe('05/03/26 21:07');
  });
});

describe('timeline', () => {
  const lvl = (time: number, kind: LevelEvent['kind'], price: string | null, source: LevelEvent['source'] = 'broker'): LevelEvent => ({ time, kind, price, source });
  it('stops 10, 10, 11, removed give set, moved, removed', () => {
    const items = timeline({ row: { status: 'closed' }, fills: [], costs: [], levelEvents: [lvl(1, 'stop_loss', '10'), lvl(2, 'stop_loss', '10.0'), lvl(3, 'stop_loss', '11'), lvl(4, 'stop_loss', null), lvl(5, 'stop_loss', '9')] });
    expect(items.map((i) => i.label)).toEqual(['tl.slSet', 'tl.slMoved', 'tl.slRemoved', 'tl.slSet']);
    expect(items[1].level).toMatchObject({ previous: '10', price: '11' });
  });

  it('fills get open, add, partial, close; equal times ordered by kind', () => {
    const fills = [fill(3, 'exit', 50, '12'), fill(1, 'entry', 10, '10'), fill(2, 'entry', 20, '11'), fill(4, 'exit', 60, '13')];
    const costs = [{ id: 1, externalId: 'c', kind: 'funding', asset: 'USDT', amount: '-0.1', time: 10, source: 'api' }];
    const items = timeline({ row: { status: 'closed' }, fills, costs, levelEvents: [lvl(10, 'take_profit', '20')] });
    expect(items.map((i) => i.label)).toEqual(['tl.open', 'tl.tpSet', 'led.funding', 'tl.add', 'tl.partial', 'tl.close']);
    const open = timeline({ row: { status: 'open' }, fills, costs: [], levelEvents: [] });
    expect(open.filter((i) => i.kind === 'close')).toHaveLength(0);
  });
});

describe('filter bar', () => {
  it('summaries', () => {
    expect(multiSummary(['BTCUSDT', 'ETHUSDT'])).toBe('BTCUSDT +1');
    expect(multiSummary(['A'])).toBe('A');
    expect(rangeSummary('50.1', null)).toBe('≥ 50.1');
    expect(rangeSummary('-10.125', '20')).toBe('-10.13 … 20');
    expect(weekdaysSummary([5, 1], ['Lun', 'Mar', 'Mer', 'Gio', 'Ven', 'Sab', 'Dom'])).toBe('Lun Ven');
    const u = (x: string) => ({ m: 'min', h: 'ore', d: 'giorni' })[x] ?? x;
    expect(durationSummary(5_400_000, null, u)).toBe('≥ 90 min');
    expect(durationSummary(null, 172_800_000, u)).toBe('≤ 2 giorni');
  });

  it.each([
    ['+0050,10', '', { valid: true, min: '50.1', max: null }],
    ['-0', '', { valid: true, min: '0', max: null }],
    ['1.2.3', '', { valid: false }],
    ['10', '5', { valid: false }],
    [' ', '−5', { valid: true, min: null, max: '-5' }],
  ])('range %j / %j', (a, b, want) => expect(readRangeForm(a, b)).toEqual(want));

  it('duration form in milliseconds', () => {
    expect(readDurationForm('1.5', 'h', '', 'm')).toEqual({ valid: true, min: 5_400_000, max: null });
    expect(readDurationForm('2', 'd', '1', 'd')).toEqual({ valid: false });
    expect(readDurationForm('-1', 'm', '', 'm')).toEqual({ valid: false });
  });
});
