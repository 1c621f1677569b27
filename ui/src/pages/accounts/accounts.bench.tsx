// `npx vitest bench --run src/pages/accounts`: targets are guessMapping for 60
// headers ≤ 1 ms, the provider picker over the catalogue ≤ 100 ms and the
// accounts table with 200 accounts ≤ 300 ms (jsdom, render to DOM).
import { bench, describe } from 'vitest';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { providerLabel } from '../../labels';
import { AccountsTable } from './Page';
import { groupProviders, guessMapping, SYNONYMS, type Descriptor } from './logic';
import type { AccountActions } from './actions';
import type { AccountItem } from './components';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const headers = Object.values(SYNONYMS)
  .flat()
  .slice(0, 50)
  .map((s, i) => (i % 3 ? s.toUpperCase() : `${s} (USDT)`))
  .concat(Array.from({ length: 10 }, (_, i) => `Colonna ${i}`));

const providers = ['binance', 'bybit', 'okx', 'kraken', 'coinbase', 'bitget', 'kucoin', 'interactive_brokers', 'ctrader', 'metatrader5'];
const catalog: Descriptor[] = Array.from({ length: 120 }, (_, i) => ({
  provider: providers[i % providers.length],
  connectorId: `c-${i}`,
  displayName: `Connector ${i}`,
  method: i % 4 === 0 ? 'file_import' : 'api_key',
  status: ['implemented_verified', 'implemented_unverified', 'partial', 'not_implemented'][i % 4],
}));

const accounts: AccountItem[] = Array.from({ length: 200 }, (_, i) => ({
  id: `a${i}`,
  name: `Conto ${i}`,
  provider: providers[i % providers.length],
  connection: i % 3 ? 'api_key' : 'file_import',
  kind: 'personal',
  baseCurrency: 'USDT',
  markets: ['spot'],
  positionMode: null,
  externalRef: null,
  tags: ['a', 'b', 'c', 'd', 'e'],
  color: null,
  nominalCapital: null,
  status: 'ok',
  lastSyncAt: Date.UTC(2026, 11, 1),
  lastSyncError: null,
  archived: i % 10 === 0,
  hasCredentials: true,
  createdAt: 0,
  settings: {},
  notes: null,
  connectorId: 'binance-api',
  connectorName: null,
  colorSlot: i % 8,
  latestEquity: { time: Date.UTC(2026, 11, 1), currency: 'USDT', balance: '1000', equity: '1012.5', source: 'api', quality: 'complete' },
  balances: [],
  tradeCount: 120,
  openTradeCount: 2,
  executionCount: 400,
  openPositions: 1,
  firstTradeAt: 0,
  lastTradeAt: 0,
  syncRunning: false,
}));

const noop = () => {};
const actions: AccountActions = { sync: noop, cancel: noop, unlink: noop, remove: noop, replace: noop, importInto: noop, add: noop, dialogs: null };

describe('account logic', () => {
  bench('guessMapping, 60 headers', () => {
    guessMapping(headers);
  });
  bench('provider grouping with a search, 120 descriptors', () => {
    groupProviders(catalog, providerLabel, 'bin');
  });
});

describe('accounts table', () => {
  bench(
    'render 200 accounts',
    () => {
      const el = document.createElement('div');
      document.body.appendChild(el);
      const root = createRoot(el);
      act(() =>
        root.render(
          <QueryClientProvider client={new QueryClient()}>
            <MemoryRouter>
              <AccountsTable rows={accounts} actions={actions} />
            </MemoryRouter>
          </QueryClientProvider>,
        ),
      );
      act(() => root.unmount());
      el.remove();
    },
    { iterations: 5 },
  );
});
