import { describe, expect, it } from 'vitest';
import { AppError, invoke, listen, normalizeError } from './ipc';
import { analysis } from './analysis';
import { core, update } from './index';
import { createFakeBridge, installFakeBridge } from '../../dev/fakeBridge';
import { setLang } from '../i18n/lang';

describe('error normalisation', () => {
  it('an object with code and message becomes an AppError; details default to null', () => {
    const e = normalizeError({ code: 'busy', message: 'Occupato' });
    expect(e).toBeInstanceOf(AppError);
    expect(e).toBeInstanceOf(Error);
    expect(e.stack).toBeTruthy();
    expect([e.code, e.message, e.details]).toEqual(['busy', 'Occupato', null]);
    expect('remediation' in e).toBe(false);
  });
  it.each([
    ['a plain text', 'Command x not found', 'unknown', 'Command x not found'],
    ['a number', 42, 'unknown', '42'],
    ['an object without code', { message: 'm' }, 'unknown', '[object Object]'],
  ])('%s becomes unknown', (_n, x, code, message) => {
    const e = normalizeError(x);
    expect([e.code, e.message]).toEqual([code, message]);
  });
  it('an AppError passes through unchanged', () => {
    const a = new AppError('x', 'y', 'z', { k: 1 });
    expect(normalizeError(a)).toBe(a);
  });
});

describe('outside the desktop', () => {
  it('every wrapper fails with not_desktop naming the program, and nothing is sent', async () => {
    await expect(core.dashboard({})).rejects.toMatchObject({ code: 'not_desktop', message: 'Kavro funziona come applicazione desktop: avvia Kavro.' });
    await expect(invoke('app_info')).rejects.toBeInstanceOf(AppError);
    expect(listen('kavro://sync', () => {})).toBeTypeOf('function');
  });
});

describe('wrapper defaults', () => {
  const sent = async (call: () => Promise<unknown>) => {
    const b = installFakeBridge({});
    await call().catch(() => {});
    return b.calls[0];
  };
  it.each([
    ['listAccounts', () => core.listAccounts(), 'list_accounts', { includeArchived: true }],
    ['syncAccount', () => core.syncAccount('a1'), 'sync_account', { accountId: 'a1', full: false }],
    ['bridgeScan', () => core.bridgeScan('mt5'), 'bridge_scan', { platform: 'mt5', folder: null }],
    ['core tradeCandles', () => core.tradeCandles('K'), 'trade_candles', { key: 'K', timeframe: null }],
    ['analysis tradeCandles', () => analysis.tradeCandles('K'), 'trade_candles', { key: 'K' }],
    ['createAccount', () => core.createAccount({ n: 1 }, {}), 'create_account', { draft: { n: 1 }, credentials: {}, startSync: true }],
    ['ctraderOauthStart', () => core.ctraderOauthStart('c', 'r'), 'ctrader_oauth_start', { clientId: 'c', redirectUri: 'r', openBrowser: true }],
    ['bridgeScriptSave', () => core.bridgeScriptSave('mt4', 't'), 'bridge_script_save', { platform: 'mt4', title: 't', expert: false }],
    ['exportReport', () => core.exportReport({}, 'pdf', '/x'), 'export_report', { spec: {}, format: 'pdf', path: '/x', csv: null }],
    ['exportTradesCsv', () => core.exportTradesCsv({}, '/x'), 'export_trades_csv', { view: {}, path: '/x', csv: null }],
    ['an omitted parameter', () => core.auditLog(), 'audit_log', {}],
    ['no arguments', () => update.check(), 'update_check', {}],
  ])('%s', async (_n, call, cmd, args) => {
    expect(await sent(call)).toEqual({ cmd, args });
  });
});

describe('inside the desktop', () => {
  it('returns results unchanged, null included, and normalises rejections', async () => {
    const b = installFakeBridge({ app_info: () => null, boom: () => Promise.reject({ code: 'busy', message: 'm', remediation: 'r', details: [1] }) });
    expect(await invoke('app_info')).toBeNull();
    await expect(invoke('boom')).rejects.toMatchObject({ code: 'busy', remediation: 'r', details: [1] });
    await expect(invoke('nope')).rejects.toMatchObject({ code: 'unknown', message: 'Command nope not found' });
    expect(b.calls.map((c) => c.cmd)).toEqual(['app_info', 'boom', 'nope']);
  });

  it('listen hands the payload to the handler and unlisten uses the returned event id', async () => {
    const b = createFakeBridge({});
    (window as unknown as { __KAVRO_IPC__: unknown }).__KAVRO_IPC__ = b;
    const got: unknown[] = [];
    const off = listen('kavro://sync', (p) => got.push(p));
    await Promise.resolve();
    await Promise.resolve();
    b.emit('kavro://sync', { accountId: 'a', status: 'done' });
    expect(got).toEqual([{ accountId: 'a', status: 'done' }]);
    expect(b.calls[0]).toMatchObject({ cmd: 'plugin:event|listen', args: { event: 'kavro://sync', target: 'any' } });
    off();
    expect(b.calls[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'kavro://sync', eventId: 1 } });
    b.emit('kavro://sync', { accountId: 'a' });
    expect(got).toHaveLength(1);
  });
});

describe('core texts on an English page', () => {
  const answer = () => ({
    noteIt: 'Soglia 1.234,5 $',
    net: '1234.5',
    rows: [{ reasonIt: 'prezzo 0,40 mancante', symbol: 'EUR.USD' }],
    limitsIt: ['campione di 1.500 operazioni'],
  });
  it('numbers inside fields ending in It are in English forms; other fields and the Italian page are untouched', async () => {
    installFakeBridge({ x: () => answer(), boom: () => Promise.reject({ code: 'limit', message: 'Massimo 50.000 percorsi', remediation: 'Usa 2,5 %' }) });
    try {
      expect(await invoke('x')).toEqual(answer());
      setLang('en');
      expect(await invoke('x')).toEqual({ noteIt: 'Soglia 1,234.5 $', net: '1234.5', rows: [{ reasonIt: 'prezzo 0.40 mancante', symbol: 'EUR.USD' }], limitsIt: ['campione di 1,500 operazioni'] });
      await expect(invoke('boom')).rejects.toMatchObject({ message: 'Massimo 50,000 percorsi', remediation: 'Usa 2.5 %' });
    } finally {
      setLang('it');
    }
  });
});
