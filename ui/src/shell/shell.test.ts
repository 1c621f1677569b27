import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../../dev/fakeBridge';
import { lookup } from '../i18n/lang';
import { sharedDict } from '../i18n/shared';
import type { Account } from '../query/shared';
import { useViewStore } from '../view/store';
import { applySettings } from './hooks';
import { isActive } from './nav';
import { capitalize, checkForUpdate, installUpdate, progressPercent, useUpdateStore } from './stores';
import { scopeLabel, syncSummary } from './TopBar';
import { pillVisible } from './UpdatePill';

const acc = (o: Partial<Account>): Account => ({ id: 'x', name: 'X', provider: 'binance', kind: 'personal', ...o });

beforeEach(() => {
  useUpdateStore.setState({ status: 'idle', currentVersion: null, available: null, progress: null, error: null, checkedAt: null });
  delete document.documentElement.dataset.pnl;
  document.documentElement.dataset.theme = 'dark';
});

describe('sync control', () => {
  it('running, failed, last sync and syncable', () => {
    const list = [
      acc({ id: 'a', method: 'api_key', lastSyncAt: 5 }),
      acc({ id: 'b', method: 'file_import', status: 'error', lastSyncAt: 9 }),
      acc({ id: 'c', method: 'oauth', status: 'error', archived: true }),
    ];
    const s = syncSummary(list, { a: { status: 'running' } });
    expect([s.running, s.failed.map((a) => a.id), s.last, s.syncable]).toEqual([true, ['b'], 9, true]);
  });
  it('with every account archived nothing is syncable', () => {
    const s = syncSummary([acc({ method: 'api_key', archived: true }), acc({ method: 'local_bridge', archived: true })], {});
    expect(s.syncable).toBe(false);
    expect(s.last).toBe(0);
  });
});

describe('scope button text', () => {
  const t = (k: string, p?: Record<string, string | number | null | undefined>) => lookup(sharedDict, 'it', k, p);
  const accounts = [acc({ id: 'a', name: 'Binance principale' })];
  it.each([
    [{ kind: 'all' }, 'Tutti i conti'],
    [{ kind: 'accounts', ids: ['a'] }, 'Binance principale'],
    [{ kind: 'accounts', ids: ['gone'] }, '1 conto'],
    [{ kind: 'accounts', ids: ['a', 'b'] }, '2 conti'],
    [{ kind: 'group', groupId: 'g0' }, 'Gruppo: ?'],
    [{ kind: 'provider', providers: ['binance', 'metatrader5'] }, 'Provider: Binance, MetaTrader 5'],
    [{ kind: 'market', markets: ['perpetual'] }, 'Mercato: Perpetual'],
    [{ kind: 'accountKind', kinds: ['prop_funded'] }, 'Tipo: Prop — finanziato'],
  ] as const)('%j', (scope, want) => {
    expect(scopeLabel(scope as never, accounts, [], t, 'it')).toBe(want);
  });
});

describe('update checks', () => {
  it('a silent failure restores the previous status; an asked one shows the capitalised message', async () => {
    installFakeBridge({ update_check: () => Promise.reject({ code: 'network', message: 'feed non raggiungibile' }) });
    useUpdateStore.setState({ status: 'upToDate' });
    await checkForUpdate(true);
    expect(useUpdateStore.getState().status).toBe('upToDate');
    await checkForUpdate(false);
    expect(useUpdateStore.getState()).toMatchObject({ status: 'error', error: 'Feed non raggiungibile' });
  });
  it('success takes the offered version; install sends it and a failure clears the progress', async () => {
    const b = installFakeBridge({
      update_check: () => ({ currentVersion: '1.4.0', available: { version: '1.5.0', date: '2026-12-01', notes: '' } }),
      update_install: () => Promise.reject('connessione con Kavro interrotta'),
    });
    await checkForUpdate(false);
    expect(useUpdateStore.getState()).toMatchObject({ status: 'available', currentVersion: '1.4.0' });
    useUpdateStore.setState({ progress: { downloaded: 5, total: 10 } });
    await installUpdate();
    expect(b.calls.at(-1)).toEqual({ cmd: 'update_install', args: { version: '1.5.0' } });
    expect(useUpdateStore.getState()).toMatchObject({ status: 'error', error: 'Connessione con Kavro interrotta', progress: null });
  });
  it.each([true, false])('a build without an update service is no error (silent %s)', async (silent) => {
    installFakeBridge({ update_check: () => Promise.reject({ code: 'update', message: 'aggiornamento non riuscito: servizio aggiornamenti non configurato' }) });
    useUpdateStore.setState({ status: 'idle', error: null });
    await checkForUpdate(silent);
    expect(useUpdateStore.getState()).toMatchObject({ status: 'unconfigured', error: null });
  });
  it('no second check while one runs', async () => {
    const b = installFakeBridge({ update_check: () => ({ available: null }) });
    useUpdateStore.setState({ status: 'checking' });
    await checkForUpdate(false);
    expect(b.calls).toHaveLength(0);
  });
  it.each([
    [null, null],
    [{ downloaded: 5 }, null],
    [{ downloaded: 5, total: 0 }, null],
    [{ downloaded: 1, total: 3 }, 33],
    [{ downloaded: 30, total: 10 }, 100],
  ])('progress %j → %s', (p, want) => {
    expect(progressPercent(p)).toBe(want);
  });
  it('capitalises with Italian rules and the pill rules hold', () => {
    expect(capitalize('è scaduto')).toBe('È scaduto');
    expect(pillVisible('/settings', 'available', '1.5.0', null)).toBe(false);
    expect(pillVisible('/', 'available', '1.5.0', '1.5.0')).toBe(false);
    expect(pillVisible('/', 'available', '1.6.0', '1.5.0')).toBe(true);
    expect(pillVisible('/', 'upToDate', '1.6.0', null)).toBe(false);
  });
});

describe('settings application', () => {
  it('system theme, accessible colours, language and the first-run view', () => {
    useViewStore.setState({ currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' });
    applySettings({ theme: 'system', accessiblePnlColors: true, language: 'en', referenceCurrency: 'EUR', timezone: 'Asia/Tokyo', dayBasis: 'open_time' }, () => true);
    const root = document.documentElement;
    expect([root.dataset.theme, root.dataset.pnl, root.lang]).toEqual(['light', 'accessible', 'en']);
    expect(useViewStore.getState()).toMatchObject({ currency: 'EUR', timezone: 'Asia/Tokyo', dayBasis: 'open_time' });
    expect(localStorage.getItem('kavro.view.initialized')).toBe('1');
    // Later settings leave the view alone.
    applySettings({ theme: 'dark', accessiblePnlColors: false, language: 'it', referenceCurrency: 'GBP', timezone: 'UTC' }, () => true);
    expect([root.dataset.theme, root.dataset.pnl, root.lang]).toEqual(['dark', undefined, 'it']);
    expect(useViewStore.getState().currency).toBe('EUR');
  });
  it('sidebar entries are active on their path or below; / only exactly', () => {
    expect(isActive('/', '/')).toBe(true);
    expect(isActive('/', '/explorer')).toBe(false);
    expect(isActive('/explorer', '/explorer/T1')).toBe(true);
    expect(isActive('/explorer', '/explorerx')).toBe(false);
  });
});
