import { describe, expect, it } from 'vitest';
import {
  accountCounts,
  accountStatusBadge,
  canSync,
  checkCredentials,
  checkDraft,
  commitTarget,
  confirmationNeeded,
  credentialsToSend,
  ctraderReady,
  currencyForDescriptor,
  defaultAccountName,
  emptyMapping,
  filterAccounts,
  groupNameValid,
  groupProviders,
  guessMapping,
  importable,
  linkAllDraft,
  linkable,
  mappingForCore,
  maskReference,
  mayLeaveVerify,
  missingFields,
  normalizeHeader,
  offsetText,
  optionsReady,
  paramsAfterKind,
  parseTags,
  readAmount,
  readReturn,
  settingRowsValid,
  settingsFromRows,
  sharedColumns,
  shownChoice,
  sizeText,
  stepList,
  typeSettingValue,
  warningGroups,
  zoneChoices,
  type Descriptor,
  type Mapping,
} from './logic';

const pick = (m: Mapping) => Object.fromEntries(Object.entries(m).filter(([k, v]) => v !== null && !['buyValues', 'sellValues', 'feesNegative'].includes(k)));

describe('guessMapping', () => {
  it.each([
    [['Date', 'Time', 'Symbol', 'Side', 'Qty', 'Price'], { time: 'Date', timeOfDay: 'Time', symbol: 'Symbol', side: 'Side', qty: 'Qty', price: 'Price' }],
    [['Open Time', 'Close Time', 'Close Price', 'Price'], { time: 'Open Time', closeTime: 'Close Time', closePrice: 'Close Price', price: 'Price' }],
    [['Symbol', 'Commission (USDT)'], { symbol: 'Symbol', fee: 'Commission (USDT)' }],
    [['Symbol', 'Trade Fee Asset'], { symbol: 'Symbol', fee: 'Trade Fee Asset' }],
    [['Data', 'Ora', 'Simbolo', 'Tipo', 'Volume', 'Prezzo', 'Commissioni'], { time: 'Data', timeOfDay: 'Ora', symbol: 'Simbolo', side: 'Tipo', qty: 'Volume', price: 'Prezzo', fee: 'Commissioni' }],
    // Short synonyms only match exactly: "slot" is no stop loss, "idea" no id.
    [['slot', 'idea', 'SL', 'ID'], { sl: 'SL', externalId: 'ID' }],
    // Whole-word pass for the short multi-word ones.
    [['Net P L', 'Quantità eseguita'], { realizedPnl: 'Net P L', qty: 'Quantità eseguita' }],
    [['Fee Asset', 'Fee'], { feeAsset: 'Fee Asset', fee: 'Fee' }],
  ])('%j', (headers, expected) => {
    expect(pick(guessMapping(headers))).toEqual(expected);
  });

  it('keeps the header text as given and leaves the lists empty', () => {
    const m = guessMapping(['  Prezzo  ']);
    expect(m.price).toBe('  Prezzo  ');
    expect(m.buyValues).toEqual([]);
    expect(m.feesNegative).toBe(false);
  });

  it('normalises accents and punctuation', () => {
    expect(normalizeHeader(' Quantità (lotti)/Ø ')).toBe('quantita lotti');
  });
});

describe('mapping checks', () => {
  it('missing and shared columns follow the round-trip switch', () => {
    const m = guessMapping(['Date', 'Symbol', 'Side', 'Qty', 'Price']);
    expect(missingFields(m, false)).toEqual([]);
    expect(missingFields(m, true)).toEqual(['closeTime', 'closePrice']);
    const dup = { ...m, closePrice: 'Price' };
    expect(sharedColumns(dup)).toEqual(['Price']);
    const ready = (mapping: Mapping, roundTrips: boolean) => optionsReady({ importerId: 'generic-table', timezone: 'UTC', generic: true, tableLoaded: true, mapping, roundTrips });
    expect(ready(m, false)).toBe(true);
    expect(ready(dup, true)).toBe(false);
    expect(optionsReady({ importerId: 'mt5-report', timezone: '', generic: false, tableLoaded: false, mapping: emptyMapping(), roundTrips: false })).toBe(false);
    expect(optionsReady({ importerId: 'generic-table', timezone: 'UTC', generic: true, tableLoaded: false, mapping: m, roundTrips: false })).toBe(false);
  });

  it('the mapping sent drops the close columns without round trips and splits the value lists', () => {
    const m = { ...guessMapping(['Date', 'Close Time']), price: 'x' };
    const sent = mappingForCore(m, ' Acquisto, ,buy ', 'Vendita', false);
    expect(sent.closeTime).toBeNull();
    expect(sent.buyValues).toEqual(['Acquisto', 'buy']);
    expect(sent.sellValues).toEqual(['Vendita']);
    expect(mappingForCore(m, '', '', true).closeTime).toBe('Close Time');
  });
});

describe('draft and credentials', () => {
  const base = { name: 'Main', baseCurrency: 'USDT', kind: 'personal', nominalCapital: '', tags: [], color: null };
  it.each([
    [{ name: 'a'.repeat(81) }, ['name']],
    [{ name: '😀'.repeat(80) }, []],
    [{ name: '   ' }, ['name']],
    [{ baseCurrency: 'US' }, ['baseCurrency']],
    [{ baseCurrency: 'US-D' }, ['baseCurrency']],
    [{ kind: 'prop_challenge', nominalCapital: '0,00' }, ['nominalCapital']],
    [{ kind: 'prop_challenge', nominalCapital: '10 000,50' }, []],
    [{ tags: ['x'.repeat(41)] }, ['tags']],
    [{ tags: Array.from({ length: 21 }, (_, i) => `t${i}`) }, ['tags']],
    [{ color: '#3987e5' }, []],
    [{ color: '3987e5' }, ['color']],
  ])('%j → %j', (patch, fields) => {
    expect(Object.keys(checkDraft({ ...base, ...patch }))).toEqual(fields);
  });

  it('messages come in the requested language', () => {
    expect(checkDraft({ ...base, name: '' }, 'en').name).toBe('The name must be 1 to 80 characters long.');
    expect(checkDraft({ ...base, name: '' }).name).toBe('Il nome deve avere da 1 a 80 caratteri.');
  });

  const seed = 'abandon ability able about above absent absorb abstract absurd abuse access accident';
  it.each([
    [seed, false, 'seed'],
    [seed.replace('abandon', 'Abandon'), false, undefined],
    [seed, true, 'seed'],
    [`0x${'a'.repeat(64)}`, false, 'walletKey'],
    [`0x${'a'.repeat(63)}`, false, undefined],
    [`5${'H'.repeat(50)}`, false, 'walletKey'],
    [`5${'0'.repeat(50)}`, false, undefined],
    [`xprv${'A'.repeat(107)}`, false, 'walletKey'],
    ['', false, 'required'],
    ['   ', true, undefined],
    ['AbCdEf123', false, undefined],
  ])('credential %s (optional %s) → %s', (value, optional, code) => {
    expect(checkCredentials([{ key: 'k', optional }], { k: value }).k).toBe(code);
  });

  it('tags, amounts, masks and default names', () => {
    expect(parseTags('Scalp, scalp, ,Swing')).toEqual(['Scalp', 'Swing']);
    expect(readAmount(' 10 000,50 ')).toBe('10000.50');
    expect(readAmount('-1')).toBeNull();
    expect(maskReference('ABC')).toBe('••••');
    expect(maskReference('1234567890')).toBe('••••7890');
    expect(maskReference('')).toBeNull();
    expect(defaultAccountName('Binance', '', 'Main')).toBe('Binance — Main');
    expect(defaultAccountName('Binance', '  Mine ', 'Main')).toBe('Mine');
    expect(defaultAccountName('Binance', '', ' ')).toBe('Binance');
  });
});

const d = (p: Partial<Descriptor>): Descriptor => ({ provider: 'binance', connectorId: 'binance-api', displayName: 'Binance', method: 'api_key', status: 'implemented_unverified', ...p });

describe('catalogue', () => {
  it('groups, filters and orders by status then label', () => {
    const cat = [
      d({ provider: 'kraken', connectorId: 'kraken-spot-api', displayName: 'Kraken spot', status: 'implemented_unverified' }),
      d({ provider: 'binance', connectorId: 'binance-api', displayName: 'Binance', status: 'partial' }),
      d({ provider: 'okx', connectorId: 'okx-api', displayName: 'OKX', status: 'implemented_verified' }),
      d({ provider: 'ctrader', connectorId: 'ctrader-openapi', displayName: 'cTrader', method: 'oauth' }),
      d({ provider: 'generic_import', connectorId: 'generic-table', displayName: 'CSV', method: 'file_import' }),
      d({ provider: 'demo', connectorId: 'demo', displayName: 'Demo', method: 'demo' }),
      d({ provider: 'reference_data', connectorId: 'ref', displayName: 'Ref' }),
    ];
    const g = groupProviders(cat, (p) => p);
    expect(g.exchange.map((x) => x.connectorId)).toEqual(['okx-api', 'kraken-spot-api', 'binance-api']);
    expect(g.broker.map((x) => x.connectorId)).toEqual(['ctrader-openapi']);
    expect(g.file.map((x) => x.connectorId)).toEqual(['generic-table']);
    expect(groupProviders(cat, (p) => p, ' SPOT ').exchange.map((x) => x.connectorId)).toEqual(['kraken-spot-api']);
  });

  it('the currency follows the chosen category', () => {
    expect(currencyForDescriptor(d({}), 'EUR')).toBe('USDT');
    expect(currencyForDescriptor(d({ provider: 'ctrader', method: 'oauth' }), 'EUR')).toBe('EUR');
    expect(currencyForDescriptor(d({ provider: 'ctrader', method: 'oauth' }), null)).toBe('USD');
  });

  it.each([
    [{ provider: 'binance', connection: 'api_key', hasCredentials: true }, true],
    [{ provider: 'binance', connection: 'api_key', hasCredentials: false }, false],
    [{ provider: 'binance', connection: 'api_key', hasCredentials: true, archived: true }, false],
    [{ provider: 'metatrader5', connection: 'local_bridge' }, true],
    [{ provider: 'demo', connection: 'demo' }, false],
    [{ provider: 'generic_import', connection: 'file_import' }, false],
  ])('can sync %j → %s', (a, expected) => {
    expect(canSync(a)).toBe(expected);
  });
});

describe('add-account flow', () => {
  it('step lists', () => {
    expect(stepList('import', null)).toEqual(['importFile', 'importOptions', 'importPreview', 'completeness']);
    expect(stepList('add', null)).toEqual(['provider', 'details', 'verify', 'sync', 'completeness']);
    expect(stepList('add', { method: 'file_import' })).toEqual(['provider', 'importFile', 'importOptions', 'importPreview', 'completeness']);
  });

  it.each([
    // result, permissionCheck, ticked → needed, may leave
    [{ permissions: { canRead: true, canTrade: false, canWithdraw: false } }, 'verified_by_endpoint', false, false, true],
    [{ permissions: { canRead: true, canTrade: null, canWithdraw: false } }, 'verified_by_endpoint', false, true, false],
    [{ permissions: { canRead: true, canTrade: null, canWithdraw: false } }, 'verified_by_endpoint', true, true, true],
    [{}, 'not_verifiable', false, true, false],
    [{}, 'not_verifiable', true, true, true],
    [{}, 'read_only_by_design', false, false, true],
    [{ permissions: { canRead: false, canTrade: false, canWithdraw: false } }, 'verified_by_endpoint', true, false, false],
  ])('confirmation %j %s ticked %s', (result, check, ticked, needed, leave) => {
    expect(confirmationNeeded(result, check)).toBe(needed);
    expect(mayLeaveVerify(result, check, ticked)).toBe(leave);
  });

  it('a retried commit goes into the account the first attempt created', () => {
    expect(commitTarget('new', null, null)).toBeNull();
    expect(commitTarget('new', null, 'acc-1')).toBe('acc-1');
    expect(commitTarget('existing', 'acc-2', 'acc-1')).toBe('acc-2');
  });

  it('kind demo sets an unset environment', () => {
    expect(paramsAfterKind('binance-api', 'demo', {})).toEqual({ environment: 'demo' });
    expect(paramsAfterKind('binance-api', 'demo', { environment: 'live' })).toEqual({ environment: 'live' });
    expect(paramsAfterKind('mt5-bridge', 'demo', {})).toEqual({});
    expect(shownChoice('testnet', ['live', 'demo'])).toBe('live');
    expect(shownChoice('demo', ['live', 'demo'])).toBe('demo');
  });

  it('sizes and importable previews', () => {
    expect([1023, 1536, 1_048_576].map(sizeText)).toEqual(['1023 B', '1,5 KB', '1,0 MB']);
    expect(importable({ counts: { executions: 0, ledger: 0, equity: 3, positions: 0 } })).toBe(true);
    expect(importable({ counts: { executions: 0, ledger: 0, equity: 0, positions: 0, orders: 5 } })).toBe(false);
  });
});

describe('cTrader', () => {
  it.each([
    ['http://127.0.0.1:53682/kavro/ctrader?code=abc&state=x#frag', { code: 'abc', error: null }],
    ['  AbC.d_e~f+g/h=i-j  ', { code: 'AbC.d_e~f+g/h=i-j', error: null }],
    ['abc def', { code: null, error: null }],
    ['http://127.0.0.1:53682/kavro/ctrader?error=access_denied', { code: null, error: 'access_denied' }],
    ['http://x/?error=access_denied&error_description=Nope', { code: null, error: 'Nope' }],
    ['', { code: null, error: null }],
  ])('%s', (text, expected) => {
    expect(readReturn(text)).toEqual(expected);
  });

  it('a grant 14 min 31 s old is expired; manual mode needs the three fields', () => {
    const now = 1_000_000_000;
    const grant = { handle: 'h', expiresAt: null, obtainedAt: now - 871_000 };
    expect(ctraderReady(false, {}, grant, now)).toBe(false);
    expect(ctraderReady(false, {}, { ...grant, obtainedAt: now - 1000 }, now)).toBe(true);
    expect(ctraderReady(true, { clientId: 'a', clientSecret: 'b', accessToken: 'c' }, null, now)).toBe(true);
    expect(ctraderReady(true, { clientId: 'a', clientSecret: 'b' }, null, now)).toBe(false);
    expect(credentialsToSend(true, false, { clientId: 'a' }, { ...grant, obtainedAt: now }, now)).toEqual({ __oauthHandle: 'h' });
    expect(credentialsToSend(true, true, { clientId: ' a ', x: ' ' }, { ...grant, obtainedAt: now }, now)).toEqual({ clientId: 'a' });
  });
});

describe('MetaTrader bridge', () => {
  it.each([
    [10_800, 'UTC+03:00'],
    [-16_200, 'UTC-04:30'],
    [7_250, 'UTC+02:00'],
    [0, 'UTC+00:00'],
  ])('offset %d → %s', (s, text) => {
    expect(offsetText(s)).toBe(text);
  });

  it('zone choices, linkable exports and link-all drafts', () => {
    expect(zoneChoices([])).toEqual(['NY+7', 'Europe/Athens', 'UTC']);
    expect(zoneChoices(['Europe/Kiev'])).toEqual(['Europe/Kiev']);
    const ex = [{ folder: 'a' }, { folder: 'b', linkedAccount: 'X' }, { folder: 'c', problem: 'bad' }];
    expect(linkable(ex).map((e) => e.folder)).toEqual(['a']);
    const draft = linkAllDraft(
      { folder: '/f', login: ' 12345678 ', server: 'ICM-Demo', currency: 'eur', demo: true, timezoneSuggestions: ['Europe/Athens'] },
      d({ provider: 'metatrader5', connectorId: 'mt5-bridge', method: 'local_bridge' }),
      'MetaTrader 5',
      'USD',
    );
    expect(draft).toMatchObject({ name: 'MetaTrader 5 — ICM-Demo ••••5678', kind: 'demo', baseCurrency: 'EUR', externalRef: '12345678', settings: { bridgeFolder: '/f', serverTimezone: 'Europe/Athens' } });
    expect(linkAllDraft({ folder: '/g' }, d({}), 'MT', 'usdt')).toMatchObject({ name: 'MT — MetaTrader', baseCurrency: 'USDT', externalRef: null, settings: { bridgeFolder: '/g' } });
  });
});

describe('badges', () => {
  it.each([
    [{ provider: 'demo', archived: true, status: 'ok' }, false, 'status.synthetic'],
    [{ provider: 'binance', archived: true, status: 'running' }, false, 'status.unlinked'],
    [{ provider: 'binance', status: 'ok', connection: 'api_key' }, true, 'status.syncing'],
    [{ provider: 'x', connection: 'file_import', status: 'ok' }, false, 'status.imported'],
    [{ provider: 'x', connection: 'file_import', status: 'partial' }, false, 'status.noFile'],
    [{ provider: 'x', connection: 'api_key', status: 'partial' }, false, 'status.partial'],
    [{ provider: 'x', connection: 'api_key', status: 'error' }, false, 'status.error'],
    [{ provider: 'x', connection: 'api_key', status: 'idle' }, false, 'status.never'],
  ])('%j live %s → %s', (a, live, key) => {
    expect(accountStatusBadge(a, live).key).toBe(key);
  });
});

describe('accounts page', () => {
  it('counts, search and group names', () => {
    const list = [
      { name: 'A', provider: 'binance', tags: ['usdt'], archived: false },
      { name: 'B', provider: 'bybit', archived: true },
      { name: 'C', provider: 'okx', archived: true },
    ];
    expect(accountCounts(list)).toEqual({ active: 1, archived: 2 });
    expect(filterAccounts(list, 'USDT', false, (p) => p).map((a) => a.name)).toEqual(['A']);
    expect(filterAccounts(list, '', true, (p) => p).length).toBe(3);
    expect(filterAccounts(list, 'bybit', false, (p) => p).length).toBe(0);
    expect(groupNameValid('x'.repeat(60))).toBe(true);
    expect(groupNameValid('x'.repeat(61))).toBe(false);
    expect(groupNameValid('  ')).toBe(false);
  });
});

describe('account detail', () => {
  it.each([
    [' 42', 42],
    ['Europe/Athens', 'Europe/Athens'],
    ['{not json', '{not json'],
    ['true', true],
    ['[1,2]', [1, 2]],
    ['-3.5', -3.5],
    ['1e5', '1e5'],
  ])('setting %j stored as %j', (text, value) => {
    expect(typeSettingValue(text)).toEqual(value);
  });

  it('setting keys: pattern, reserved and duplicates', () => {
    expect(settingRowsValid([{ key: 'serverTimezone', value: 'UTC' }])).toBe(true);
    expect(settingRowsValid([{ key: '2fa', value: 'x' }])).toBe(false);
    expect(settingRowsValid([{ key: 'a', value: '1' }, { key: 'a', value: '2' }])).toBe(false);
    expect(settingRowsValid([{ key: 'breakeven', value: '1' }])).toBe(false);
    expect(settingRowsValid([{ key: '', value: '' }])).toBe(true);
  });

  it('saving rows keeps the reserved keys and drops blank rows', () => {
    const stored = { connectorId: 'mt5-bridge', breakeven: { mode: 'net' }, old: 'x' };
    expect(settingsFromRows(stored, [{ key: ' tz ', value: ' 42' }, { key: 'empty', value: ' ' }])).toEqual({ connectorId: 'mt5-bridge', breakeven: { mode: 'net' }, tz: 42 });
  });

  it('warning groups: by size, first-seen symbols, stable ties', () => {
    const w = (code: string, symbol: string) => ({ code, symbol, message: `m-${code}` });
    const groups = warningGroups([w('b', 'X'), w('a', 'S1'), w('a', 'S2'), w('b', 'Y'), w('a', 'S1'), w('b', 'Z'), w('a', '')]);
    expect(groups.map((g) => [g.code, g.count, g.symbols])).toEqual([
      ['a', 4, ['S1', 'S2']],
      ['b', 3, ['X', 'Y', 'Z']],
    ]);
    expect(warningGroups([w('x', '1'), w('y', '2')]).map((g) => g.code)).toEqual(['x', 'y']);
  });
});
