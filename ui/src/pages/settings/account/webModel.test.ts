import { describe, expect, it } from 'vitest';
import { CLOSED, deleteConfirmed, groupOk, progressView, secondsText, sizeText, spaceMeter, wizardReducer, type KeyResult, type Wizard, type WizardEvent } from './webModel';

const status = (publisher: boolean) => ({ publisher }) as KeyResult['status'];
const key: KeyResult = { recoveryKey: 'ABCD-0112-EFGH', group: 2, joined: false, status: status(true) };
const report = { changed: true, uploaded: 3, totalBlobs: 3, totalBytes: 2048, phoneEdits: null };

const steps: Record<string, Wizard> = {
  closed: CLOSED,
  password: { step: 'password', mode: 'activate', stepUp: false },
  key: { step: 'key', mode: 'activate', recoveryKey: 'ABCD-0112-EFGH', group: 2, needPassword: false },
  publishing: { step: 'publishing', mode: 'activate' },
  done: { step: 'done', mode: 'activate', report: null, publishError: null },
  joined: { step: 'joined', reader: false },
};
const events: Record<string, WizardEvent> = {
  open: { type: 'open', mode: 'recovery' },
  stepUp: { type: 'stepUp' },
  started: { type: 'started', result: key },
  passwordAgain: { type: 'passwordAgain' },
  confirmed: { type: 'confirmed' },
  published: { type: 'published', report },
  publishFailed: { type: 'publishFailed', message: 'quota' },
  close: { type: 'close' },
};
// What each event does in each step; a missing entry leaves the step unchanged.
const moves: Record<string, Record<string, Wizard>> = {
  closed: { open: { step: 'password', mode: 'recovery', stepUp: false } },
  password: {
    stepUp: { step: 'password', mode: 'activate', stepUp: true },
    started: { step: 'key', mode: 'activate', recoveryKey: 'ABCD-0112-EFGH', group: 2, needPassword: false },
    close: CLOSED,
  },
  key: {
    passwordAgain: { step: 'key', mode: 'activate', recoveryKey: 'ABCD-0112-EFGH', group: 2, needPassword: true },
    confirmed: { step: 'publishing', mode: 'activate' },
    close: CLOSED,
  },
  publishing: {
    published: { step: 'done', mode: 'activate', report, publishError: null },
    publishFailed: { step: 'done', mode: 'activate', report: null, publishError: 'quota' },
  },
  done: { close: CLOSED },
  joined: { close: CLOSED },
};

describe('web access wizard', () => {
  const cases = Object.keys(steps).flatMap((s) => Object.keys(events).map((e) => [s, e] as const));
  it.each(cases)('%s + %s', (s, e) => {
    expect(wizardReducer(steps[s], events[e])).toEqual(moves[s][e] ?? steps[s]);
  });

  it.each([
    ['joined with a key', { ...key, joined: true, status: status(false) }, { step: 'joined', reader: true }],
    ['no key to show', { ...key, recoveryKey: null, status: status(true) }, { step: 'joined', reader: false }],
  ] as const)('started: %s', (_, result, want) => {
    expect(wizardReducer(steps.password, { type: 'started', result: result as KeyResult })).toEqual(want);
  });

  it('confirming a new recovery key ends without publishing', () => {
    const k: Wizard = { step: 'key', mode: 'recovery', recoveryKey: 'x', group: 1, needPassword: false };
    expect(wizardReducer(k, { type: 'confirmed' })).toEqual({ step: 'done', mode: 'recovery', report: null, publishError: null });
  });
});

describe('web access texts', () => {
  it.each([
    ['o1-l2', true],
    ['0112', true],
    [' AB\u2013CD ', true],
    ['ab\u2212c', false],
    ['abcde', false],
    ['', false],
  ])('group %s → %s', (g, ok) => {
    expect(groupOk(g)).toBe(ok);
  });

  it.each([
    [1023, 'it', '1023 B'],
    [1536, 'it', '2 KB'],
    [1024 * 1500, 'it', '1,5 MB'],
    [1024 * 1024 * 12.6, 'en', '13 MB'],
    [1024 * 1000, 'en', '1,000 KB'],
  ] as const)('%i bytes in %s → %s', (n, lang, want) => {
    expect(sizeText(n, lang)).toBe(want);
  });

  it.each([
    [1234, 'it', '1,2'],
    [12345, 'en', '12'],
  ] as const)('%i ms → %s s', (ms, lang, want) => {
    expect(secondsText(ms, lang)).toBe(want);
  });

  it.each([
    [null, null],
    [{ used: 10, quota: 0 }, null],
    [{ used: 0, quota: 100 }, { pct: 1, warn: false }],
    [{ used: 80, quota: 100 }, { pct: 80, warn: true }],
    [{ used: 150, quota: 100 }, { pct: 100, warn: true }],
  ])('meter %o', (u, want) => {
    expect(spaceMeter(u)).toEqual(want);
  });

  it.each([
    [null, { key: 'progPrepare', done: 0, total: 0, pct: null }],
    [{ phase: 'commit', done: 1, total: 2 }, { key: 'progCommit', done: 1, total: 2, pct: 50 }],
    [{ phase: 'upload', done: 0, total: 0 }, { key: 'progPrepare', done: 0, total: 0, pct: null }],
    [{ phase: 'upload', done: 2, total: 3 }, { key: 'progUpload', done: 2, total: 3, pct: 67 }],
  ])('progress %o', (p, want) => {
    expect(progressView(p)).toEqual(want);
  });

  it.each([
    ['ELIMINA', true],
    ['  ELIMINA ', true],
    ['elimina', false],
    ['DELETE', false],
  ])('delete word %s → %s', (w, ok) => {
    expect(deleteConfirmed(w)).toBe(ok);
  });
});
