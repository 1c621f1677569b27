import { beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../format';
import { activeLabelGroups, cellKind, cellTone, listItem, modeChip, pText, planOpenFilter, rightAligned, smallSample, tableAsList, testLine, valueText, valueTone, type AnswerTable, type Evidence, type Insight } from './model';
import { contentOf, createConversationStore, rebuild } from './store';

beforeEach(() => setLocale('it'));

describe('openFilter', () => {
  const now = { from: 1000, to: 2000 };
  it.each([
    ['account ids only: scope set, period left alone', { accountIds: ['a1', 'a2'] }, false, { scopeIds: ['a1', 'a2'], period: { kind: 'keep' }, merge: {} }],
    ['same bounds: dates untouched', { from: 1000, to: 2000, symbols: ['EURUSD'] }, false, { scopeIds: null, period: { kind: 'keep' }, merge: { symbols: ['EURUSD'] } }],
    ['missing bounds take the view', { to: 3000 }, false, { scopeIds: null, period: { kind: 'custom', from: 1000, to: 3000 }, merge: { from: null, to: null } }],
    ['own open period is all history', { sessions: ['ny'] }, true, { scopeIds: null, period: { kind: 'all' }, merge: { sessions: ['ny'], from: null, to: null } }],
    ['own period differing', { from: 500, to: 900, direction: 'long' }, true, { scopeIds: null, period: { kind: 'custom', from: 500, to: 900 }, merge: { direction: 'long', from: null, to: null } }],
    ['inactive entries dropped', { symbols: [], text: '  ', direction: null, includeArchived: true, minPnl: '10' }, false, { scopeIds: null, period: { kind: 'keep' }, merge: { minPnl: '10' } }],
  ])('%s', (_, filter, own, want) => {
    expect(planOpenFilter(filter, now, own)).toEqual(want);
  });

  it('labels the active groups in page order without repeats', () => {
    expect(activeLabelGroups({ text: 'x', minPnl: '1', maxPnl: '5', accountIds: ['a'], hourTo: 3, weekdays: [1], from: 5 })).toEqual(['accounts', 'weekdays', 'pnl', 'hours', 'text']);
    expect(activeLabelGroups({ symbols: [], text: ' ', from: 5 })).toEqual([]);
  });
});

describe('answer tables', () => {
  it.each([
    ['+1.234,50 USD', 'money', 'pos'],
    ['−12,00 EUR', 'money', 'neg'],
    ['-0,00 USD', 'money', undefined],
    ['0,00 USDT', 'money', undefined],
    ['12,5%', 'number', undefined],
    ['-3', 'number', undefined],
    ['1.234', 'number', undefined],
    ['EURUSD', 'text', undefined],
    ['12 operazioni', 'text', undefined],
    ['1,00 usd', 'text', undefined],
    ['10 EURUSDX', 'text', undefined],
  ])('%s is %s', (text, kind, tone) => {
    expect(cellKind(text)).toBe(kind);
    expect(cellTone(text)).toBe(tone);
  });

  const four: AnswerTable = {
    columns: ['Conto', 'Operazioni', 'Win rate', 'P&L netto'],
    rows: [{ cells: ['Alpha', '12', '50,0%', '+100,00 USD'], tradeKey: null, filter: null }],
  };
  it('reads more than three columns as a list: first cell, last column, then the middle ones', () => {
    expect(tableAsList(four)).toBe(true);
    expect(listItem(four, four.rows[0])).toEqual({
      head: 'Alpha',
      lead: ['P&L netto', '+100,00 USD'],
      rest: [
        ['Operazioni', '12'],
        ['Win rate', '50,0%'],
      ],
    });
    const three: AnswerTable = { columns: ['Simbolo', 'Nota', 'Netto'], rows: [{ cells: ['EURUSD', 'ok', '−5,00 USD'], tradeKey: null, filter: null }] };
    expect(tableAsList(three)).toBe(false);
    expect(rightAligned(three)).toEqual([false, false, true]);
  });
});

describe('evidence texts', () => {
  it('the test line keeps each label with its value, and leaves out what is absent', () => {
    setLocale('it');
    const e: Evidence = { evidenceType: 'statistical_test', metricIt: 'x', value: 1, baseline: 0, unit: 'quota', test: 'Welch t', pValue: 0.0004, qValue: 0.0009, ciLow: 0.1, ciHigh: 0.25, sampleSize: 40, baselineSize: 60 };
    expect(testLine(e, 'IC 95%')).toEqual(['Welch t', 'p < 0,001', 'q < 0,001', 'IC 95% [10,0 % ; 25,0 %]']);
    expect(testLine({ ...e, test: null, pValue: null, ciLow: null }, 'IC 95%')).toEqual(['q < 0,001']);
  });

  it.each([
    ['it', 0.0004, '< 0,001'],
    ['en', 0.0004, '< 0.001'],
    ['it', 0.001, '0,001'],
    ['it', 0.04567, '0,046'],
  ])('%s p %s → %s', (lang, v, want) => {
    setLocale(lang);
    expect(pText(v)).toBe(want);
  });

  it.each([
    [0.4567, 'quota', '45,7 %', undefined],
    [1.25, 'rapporto', '125,0 %', undefined],
    [-0.1, 'quota', '−10,0 %', undefined],
    [93.6, 'min', '94 min', undefined],
    [42, 'trade', '42', undefined],
    [123.456, 'USD', '+123,46 $', 'pos'],
    [-5, 'EUR', '−5,00 €', 'neg'],
    [0, 'USD', '0,00 $', undefined],
    [12, 'CHF', '+12,00 CHF', 'pos'],
  ])('%s %s → %s', (v, unit, text, tone) => {
    expect(valueText(v, unit)).toBe(text);
    expect(valueTone(v, unit)).toBe(tone);
  });

  it('small-sample figures fall back and clamp', () => {
    const base = { evidence: { value: 12.4, baseline: 30 }, sampleSize: 3 } as unknown as Insight;
    expect(smallSample(base)).toEqual({ n: 12, min: 30, pct: 40 });
    expect(smallSample({ evidence: { value: null, baseline: null }, sampleSize: 45 } as unknown as Insight)).toEqual({ n: 45, min: 30, pct: 100 });
    expect(smallSample({ evidence: { value: 5, baseline: 0 }, sampleSize: 5 } as unknown as Insight).pct).toBe(100);
  });
});

describe('mode chip', () => {
  const s = (mode: string, apiKeyPresent: boolean, localLlmEnabled: boolean, localLlmReachable: boolean | null) => ({ mode, apiKeyPresent, localLlmEnabled, localLlmReachable, models: [] });
  it.each([
    [s('api', true, false, null), 'mode.api', 'mode.api.tip', 'accent', null],
    [s('api', false, true, true), 'mode.api', 'mode.api.noKey.tip', 'warning', 'mode.api.noKey'],
    [s('local', false, true, false), 'mode.localLlm', 'mode.localLlm.down', 'warning', null],
    [s('local', false, true, true), 'mode.localLlm', 'mode.localLlm.ok', 'accent', null],
    [s('local', false, true, null), 'mode.localLlm', 'mode.localLlm.unknown', 'accent', null],
    [s('off', true, false, null), 'mode.local', 'mode.local.tip', 'neutral', null],
  ])('%o', (status, label, tip, tone, suffix) => {
    expect(modeChip(status)).toEqual({ label, tip, tone, suffix });
  });
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

describe('conversation store', () => {
  it('numbers exchanges, adopts the conversation id and ignores a send while pending', async () => {
    const st = createConversationStore();
    const calls: [string, number | null][] = [];
    const first = deferred<unknown>();
    const p1 = st.getState().ask('  Quanto ho guadagnato?  ', (q, c) => {
      calls.push([q, c]);
      return first.promise;
    });
    await st.getState().ask('seconda', (q, c) => {
      calls.push([q, c]);
      return Promise.resolve({});
    });
    expect(st.getState().items.map((x) => [x.id, x.status])).toEqual([['q1', 'pending']]);
    first.resolve({ conversationId: 7, answer: { textIt: 'ok' }, planner: 'weird', notesIt: ['n', 3] });
    await p1;
    await st.getState().ask('terza', (q, c) => {
      calls.push([q, c]);
      return Promise.reject({ code: 'config', message: 'chiave mancante', remediation: 'Apri le impostazioni' });
    });
    const s = st.getState();
    expect(calls).toEqual([
      ['Quanto ho guadagnato?', null],
      ['terza', 7],
    ]);
    expect(s.conversationId).toBe(7);
    expect(s.savedVersion).toBe(1);
    expect(s.items[0].result).toMatchObject({ planner: 'rules', notesIt: ['n'] });
    expect(s.items[1]).toMatchObject({ id: 'q2', status: 'error', error: { code: 'config', message: 'chiave mancante', remediation: 'Apri le impostazioni' } });
  });

  it('an empty question is not asked', async () => {
    const st = createConversationStore();
    await st.getState().ask('   ', () => Promise.reject(new Error('asked')));
    expect(st.getState().items).toEqual([]);
  });

  it('a late answer after a reset keeps the new conversation', async () => {
    const st = createConversationStore();
    const d = deferred<unknown>();
    const p = st.getState().ask('vecchia', () => d.promise);
    st.getState().reset();
    d.resolve({ conversationId: 11, planner: 'rules' });
    await p;
    expect(st.getState().conversationId).toBeNull();
    expect(st.getState().items).toEqual([]);
    await st.getState().ask('nuova', () => Promise.resolve({ conversationId: 12 }));
    expect(st.getState().conversationId).toBe(12);
    expect(st.getState().items.map((x) => x.id)).toEqual(['q2']);
  });

  it('rebuilds history from object, string and broken content', () => {
    const answer = { textIt: 'Hai guadagnato 10 USD' };
    const ex = rebuild([
      { role: 'user', content: { text: 'domanda 1' } },
      { role: 'assistant', content: { answer, planner: 'api_llm', notes: ['nota', 5] } },
      { role: 'user', content: JSON.stringify({ text: 'domanda 2' }) },
      { role: 'assistant', content: JSON.stringify({ notUnderstood: { messageIt: 'non capito', suggestions: [] }, planner: 'local_llm' }) },
      { role: 'user', content: '{broken' },
      { role: 'assistant', content: { answer } },
      { role: 'user', content: ['not', 'an', 'object'] },
      { role: 'user', content: { text: 'domanda 3' } },
      { role: 'assistant', content: null },
      { role: 'assistant', content: { answer } },
    ]);
    expect(ex.map((x) => [x.id, x.question, x.result?.planner, x.fromHistory])).toEqual([
      ['h1', 'domanda 1', 'api_llm', true],
      ['h3', 'domanda 2', 'local_llm', true],
      ['h9', 'domanda 3', 'rules', true],
    ]);
    expect(ex[0].result).toMatchObject({ answer, notesIt: ['nota'], disclosure: null });
    expect(contentOf('"text"')).toBeNull();
  });

  it('open rebuilds and adopts the id; a failed open passes the error on', async () => {
    const st = createConversationStore();
    await st.getState().open(4, () => Promise.resolve([{ role: 'user', content: { text: 'q' } }, { role: 'assistant', content: { answer: { textIt: 'a' } } }]));
    expect(st.getState()).toMatchObject({ conversationId: 4, loadingHistory: false });
    expect(st.getState().items.map((x) => x.id)).toEqual(['h1']);
    await expect(st.getState().open(5, () => Promise.reject(new Error('no')))).rejects.toThrow('no');
    expect(st.getState()).toMatchObject({ conversationId: 4, loadingHistory: false });
  });
});
