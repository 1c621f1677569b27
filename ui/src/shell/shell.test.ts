import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../../dev/fakeBridge';
import { lookup } from '../i18n/lang';
import { sharedDict } from '../i18n/shared';
import type { Account } from '../query/shared';
import { useViewStore } from '../view/store';
import { applySettings } from './hooks';
import { isActive } from './nav';
import { capitalize, checkForUpdate, installUpdate, progressPercent, useUpdateStore } from './stores';
import { LISTED_ACCOUNTS } from './testdata/accounts';
import { scopeLabel, syncSummary } from './TopBar';
import { pillVisible } from './UpdatePill';

beforeEach(() => {
  useUpdateStore.setState({ status: 'idle', currentVersion: null, available: null, progress: null, error: null, checkedAt: null });
  delete document.documentElement.dataset.pnl;
  document.documentElement.dataset.theme = 'dark';
});

describe('sync control', () => {
  // Items as list_accounts answers them: two demo accounts, a statement
  // account, a key account whose first sync failed and an MT5 bridge account.
  const [demoCrypto, demoProp, statements, keyAccount, bridge] = LISTED_ACCOUNTS;
  const only = (...list: Account[]) => list;
  it.each([
    ['demo and statement accounts', only(demoCrypto, demoProp, statements), false],
    ['a key account', only(demoCrypto, statements, keyAccount), true],
    ['an MT5 bridge account', only(statements, bridge), true],
    ['an OAuth account', only(statements, { ...keyAccount, provider: 'ctrader', connection: 'oauth' }), true],
    ['a statement-service account', only(statements, { ...keyAccount, provider: 'interactive_brokers', connection: 'report_token' }), true],
    ['a manual account', only({ ...statements, connection: 'manual' }), false],
    ['only archived key and bridge accounts', only(demoCrypto, { ...keyAccount, archived: true }, { ...bridge, archived: true }), false],
  ])('syncable with %s: %s', (_, list, want) => {
    expect(syncSummary(list, {}).syncable).toBe(want);
  });
  it('running, failed and the last sync', () => {
    const s = syncSummary(LISTED_ACCOUNTS, {});
    expect([s.running, s.failed.map((a) => a.name), s.last]).toEqual([false, ['Binance chiave'], keyAccount.lastSyncAt]);
    // A run seen on the sync events counts before the list says so.
    expect(syncSummary(LISTED_ACCOUNTS, { [bridge.id]: { status: 'running' } }).running).toBe(true);
    expect(syncSummary([{ ...bridge, syncRunning: true }], {}).running).toBe(true);
    // An archived account's failure is not shown.
    expect(syncSummary([{ ...keyAccount, archived: true }], {}).failed).toEqual([]);
    expect(syncSummary([statements], {}).last).toBe(0);
  });
});

describe('scope button text', () => {
  const t = (k: string, p?: Record<string, string | number | null | undefined>) => lookup(sharedDict, 'it', k, p);
  const accounts = [{ ...LISTED_ACCOUNTS[3], id: 'a', name: 'Binance principale' }];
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
  it.each([
    [['personal', 'prop_funded'], 'it', 'Tipo: Personale, Prop — finanziato'],
    [['personal', 'prop_funded', 'prop_challenge', 'demo'], 'en', 'Type: Personal, Prop — funded, Prop — challenge, Demo / paper'],
    [['margin_kind_of_tomorrow'], 'en', 'Type: margin_kind_of_tomorrow'],
  ] as const)('account kinds %j in %s', (kinds, lang, want) => {
    const tl = (k: string, p?: Record<string, string | number | null | undefined>) => lookup(sharedDict, lang, k, p);
    expect(scopeLabel({ kind: 'accountKind', kinds: [...kinds] }, accounts, [], tl, lang)).toBe(want);
  });
  it.each([
    [['stocks', 'options', 'perpetual'], 'it', 'Mercato: Azioni, Opzioni, Perpetual'],
    [['stocks', 'options', 'bonds', 'other', 'perpetual'], 'en', 'Market: Stocks, Options, Bonds, Other, Perpetual'],
  ] as const)('markets %j in %s', (markets, lang, want) => {
    const tl = (k: string, p?: Record<string, string | number | null | undefined>) => lookup(sharedDict, lang, k, p);
    expect(scopeLabel({ kind: 'market', markets: [...markets] }, accounts, [], tl, lang)).toBe(want);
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
