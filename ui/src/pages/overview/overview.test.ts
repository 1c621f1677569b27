import { describe, expect, it } from 'vitest';
import { lookup } from '../../i18n/lang';
import { ovDict } from './dict';
import { defaultLayout, moveCard, normalizeLayout, packRows, parseLayout, CATALOGUE } from './layout';
import { binPolarity, capitalFigureQuality, contributionWhole, countedTrades, drawdownInPercent, heatScale, missingPairs, monthExtremes, pairsText, shares, showFigureQuality, hourSpan } from './model';

describe('overview layout', () => {
  it('repairs a stored layout: drops non-cards and duplicates, appends the missing cards', () => {
    const l = normalizeLayout([{ id: 'heatmap' }, { id: 'nope' }, { id: 'heatmap', visible: false }, 'x', null, [1]]);
    expect(l[0]).toEqual({ id: 'heatmap', visible: true });
    expect(l.map((e) => e.id)).toEqual(['heatmap', ...CATALOGUE.map((c) => c.id).filter((id) => id !== 'heatmap')]);
    expect(l.every((e) => e.visible)).toBe(true);
  });

  it.each([
    [null, 12],
    ['{not json', 12],
    ['{"a":1}', 12],
    ['[{"id":"results","visible":false}]', 12],
  ])('parses %s', (text, n) => {
    const l = parseLayout(text);
    expect(l).toHaveLength(n);
  });

  it('a visible flag other than exactly false stays visible', () => {
    expect(normalizeLayout([{ id: 'daily', visible: 0 }])[0].visible).toBe(true);
    expect(normalizeLayout([{ id: 'daily', visible: false }])[0].visible).toBe(false);
  });

  it('row packing: a full card closes a pending half', () => {
    const hidden = defaultLayout().map((e) => ({ ...e, visible: false }));
    const pick = (ids: string[]) => [...ids.map((id) => ({ id, visible: true })), ...hidden.filter((e) => !ids.includes(e.id))] as ReturnType<typeof defaultLayout>;
    expect(packRows(pick(['equity', 'results', 'drawdown']))).toEqual([['equity'], ['results'], ['drawdown']]);
    expect(packRows(pick(['equity', 'drawdown', 'daily']))).toEqual([['equity', 'drawdown'], ['daily']]);
    expect(packRows(hidden)).toEqual([]);
    expect(packRows(defaultLayout())).toHaveLength(8);
  });

  it('moving at the ends changes nothing', () => {
    const l = defaultLayout();
    expect(moveCard(l, 0, -1)).toBe(l);
    expect(moveCard(l, 11, 1)).toBe(l);
    expect(moveCard(l, 1, -1).slice(0, 2).map((e) => e.id)).toEqual(['capital', 'results']);
  });
});

describe('overview rules', () => {
  const thirteen = Array.from({ length: 13 }, (_, i) => ({ from: `C${i}`, to: 'EUR' }));
  it('missing-rate pairs: distinct, first six, ellipsis only with excluded trades', () => {
    const pairs = missingPairs([...thirteen, { from: 'C0', to: 'EUR' }]);
    expect(pairs).toHaveLength(13);
    expect(pairsText(pairs, true)).toBe('C0→EUR, C1→EUR, C2→EUR, C3→EUR, C4→EUR, C5→EUR…');
    expect(pairsText(pairs, false)).toBe('C0→EUR, C1→EUR, C2→EUR, C3→EUR, C4→EUR, C5→EUR');
    expect(pairsText(pairs.slice(0, 6), true)).not.toContain('…');
  });

  it('a figure shows its own quality only when present and different from the summary', () => {
    expect(showFigureQuality('estimated', 'complete', true)).toBe(true);
    expect(showFigureQuality('complete', 'complete', true)).toBe(false);
    expect(showFigureQuality('estimated', 'complete', false)).toBe(false);
  });

  it('drawdown in percent only when every point has a percentage', () => {
    expect(drawdownInPercent([{ drawdownPct: '1' }, { drawdownPct: '2' }])).toBe(true);
    expect(drawdownInPercent([{ drawdownPct: '1' }, { drawdownPct: null }])).toBe(false);
    expect(drawdownInPercent([])).toBe(false);
  });

  it.each([
    [-5, 5, 'neutral'],
    [0, 5, 'pos'],
    [-5, 0, 'neg'],
    [0, 0, 'neutral'],
  ])('bin %s..%s is %s', (lo, hi, want) => {
    expect(binPolarity(lo, hi)).toBe(want);
  });

  it('heatmap scales: count from 1, net symmetric with a floor of 1e-9', () => {
    expect(heatScale([{ trades: 0, net: 0 }], 'count')).toEqual({ min: 1, max: 1 });
    expect(heatScale([{ trades: 4, net: -30 }, { trades: 2, net: 10 }], 'count')).toEqual({ min: 1, max: 4 });
    expect(heatScale([{ trades: 1, net: 0 }], 'net')).toEqual({ min: -1e-9, max: 1e-9 });
    expect(heatScale([{ trades: 1, net: -30 }, { trades: 1, net: 10 }], 'net')).toEqual({ min: -30, max: 30 });
  });

  it('monthly extremes: none for one month, first occurrence on ties', () => {
    expect(monthExtremes([5])).toBeNull();
    expect(monthExtremes([3, 3])).toEqual({ best: 0, worst: 0 });
    expect(monthExtremes([1, -4, 9, -4])).toEqual({ best: 2, worst: 1 });
  });

  it('shares and hour spans', () => {
    expect(shares(0, 0, 0)).toEqual([0, 0, 0]);
    expect(shares(1, 1, 2)).toEqual([25, 25, 50]);
    expect(hourSpan(23)).toBe('23:00–00:00');
  });
});

describe('capital figures and contributions', () => {
  const line = (quality: string, view: string | null, note: string | null = null) => ({ quality, view, note });
  it.each([
    ['a shown total of complete lines has no mark', '100', [line('complete', '60'), line('complete', '40')], 'complete', []],
    ['the worst line marks it, with that line\'s note', '100', [line('complete', '60'), line('estimated', '40', 'stima')], 'estimated', ['stima']],
    ['a line left out makes it partial, never not available', '100', [line('complete', '100'), line('unavailable', null, 'Saldo non fornito')], 'partial', ['Saldo non fornito']],
    ['a line not converted makes it partial', '100', [line('complete', '100'), line('complete', null)], 'partial', []],
    ['a figure not shown has no mark', null, [line('unavailable', null)], null, []],
  ] as const)('%s', (_name, value, lines, quality, notes) => {
    expect(capitalFigureQuality(value, [...lines])).toEqual({ quality, notes: [...notes] });
  });

  it('takes the whole from the rows that have a share', () => {
    const rows = [
      { stats: { net: '3098.97' }, contributionPct: '51.65' },
      { stats: { net: '2901.03' }, contributionPct: '48.35' },
      { stats: { net: '0' }, contributionPct: null },
    ];
    expect(contributionWhole(rows)).toBe('6000.00');
    expect(contributionWhole([{ stats: { net: '5' }, contributionPct: null }])).toBeNull();
  });
});

describe('trades behind the figures', () => {
  const m = (closed: string | null, excluded: number | undefined, sample?: number) => ({
    excludedTrades: excluded,
    closedTrades: { value: closed },
    netPnl: sample === undefined ? { value: '1' } : { value: '1', sampleSize: sample },
  });
  it.each([
    ['the net figure’s own sample wins', m('716', 74, 642), { counted: 642, excluded: 74 }],
    ['without a sample: closed less those left out', m('716', 74), { counted: 642, excluded: 74 }],
    ['nothing left out', m('12', 0, 12), { counted: 12, excluded: 0 }],
    ['every trade left out', m('5', 5, 0), { counted: 0, excluded: 5 }],
    ['no closed count and no sample', m(null, 3), null],
  ] as const)('%s', (_n, metrics, want) => {
    expect(countedTrades(metrics)).toEqual(want);
  });
  it.each([
    ['it', 1, 1, '1 operazione chiusa nel calcolo · 1 esclusa: manca il tasso di cambio'],
    ['it', 642, 74, '642 operazioni chiuse nel calcolo · 74 escluse: manca il tasso di cambio'],
    ['en', 1, 1, '1 closed trade counted · 1 excluded: exchange rate missing'],
    ['en', 642, 74, '642 closed trades counted · 74 excluded: exchange rate missing'],
  ] as const)('%s: %i counted, %i left out', (lang, n, x, want) => {
    expect(lookup(ovDict, lang, 'res.counted', { n: String(n), x: String(x) })).toBe(want);
  });
  it.each([
    ['it', 1, '1 operazione chiusa è esclusa dalle statistiche perché manca il tasso storico per convertirla in GBP: USD→GBP.'],
    ['en', 1, '1 closed trade is excluded from the statistics because the historical rate to convert it to GBP is missing: USD→GBP.'],
    ['en', 74, '74 closed trades are excluded from the statistics because the historical rate to convert them to GBP is missing: USD→GBP.'],
  ] as const)('%s: the notice for %i', (lang, n, want) => {
    expect(lookup(ovDict, lang, 'notice.ratesExcluded', { n, ccy: 'GBP', pairs: 'USD→GBP' })).toBe(want);
  });
});
