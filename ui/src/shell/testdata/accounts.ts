// list_accounts items as the core answers them (taken from its answer on a
// folder with the demo, a statement account, a key account whose first sync
// failed and an MT5 bridge account), for the shell's unit tests.
import type { Account } from '../../query/shared';

export const LISTED_ACCOUNTS: Account[] = [
  {
    id: 'ab18cdc7-c76e-4b3b-9418-a7de32426619', name: 'DEMO — Crypto Futures', provider: 'demo', connection: 'demo', kind: 'personal', baseCurrency: 'USDT', markets: ['perpetual'],
    positionMode: 'netting', externalRef: 'DEMO', tags: ['demo', 'crypto'], color: null, nominalCapital: null, status: 'ok', lastSyncAt: 1798561898661, lastSyncError: null, archived: false,
    hasCredentials: false, createdAt: 1798561898661, settings: { connectorId: 'demo', demo: true }, notes: 'Dati sintetici generati da Kavro per la modalità demo. Non rappresentano operazioni reali.',
    connectorId: 'demo', connectorName: null, colorSlot: 0,
    latestEquity: { time: 1798502399999, currency: 'USDT', balance: '20210.702221', equity: '20210.702221', marginUsed: null, unrealizedPnl: null, source: 'demo', quality: 'complete' },
    balances: [], tradeCount: 584, openTradeCount: 0, executionCount: 1317, openPositions: 0, firstTradeAt: 1762324140000, lastTradeAt: 1798486980000, syncRunning: false,
  },
  {
    id: '24797dc9-b308-490e-b7e5-59ce2c050687', name: 'DEMO — Prop 100K Challenge', provider: 'demo', connection: 'demo', kind: 'prop_challenge', baseCurrency: 'USD', markets: ['forex', 'cfd'],
    positionMode: 'hedging', externalRef: 'DEMO', tags: ['demo', 'prop'], color: null, nominalCapital: '100000', status: 'ok', lastSyncAt: 1798561898661, lastSyncError: null, archived: false,
    hasCredentials: false, createdAt: 1798561898661, settings: { connectorId: 'demo', demo: true }, notes: 'Dati sintetici generati da Kavro per la modalità demo. Non rappresentano operazioni reali.',
    connectorId: 'demo', connectorName: null, colorSlot: 1,
    latestEquity: { time: 1798502399999, currency: 'USD', balance: '106247.99', equity: '106247.99', marginUsed: null, unrealizedPnl: null, source: 'demo', quality: 'complete' },
    balances: [], tradeCount: 129, openTradeCount: 0, executionCount: 258, openPositions: 0, firstTradeAt: 1792058520000, lastTradeAt: 1798454447000, syncRunning: false,
  },
  {
    id: '2ee15849-b49e-421c-8d5c-259058170b50', name: 'Estratti MT5', provider: 'metatrader5', connection: 'file_import', kind: 'personal', baseCurrency: 'EUR', markets: [],
    positionMode: null, externalRef: null, tags: [], color: null, nominalCapital: null, status: 'idle', lastSyncAt: null, lastSyncError: null, archived: false,
    hasCredentials: false, createdAt: 1798561900013, settings: { connectorId: 'mt5-report' }, notes: null,
    connectorId: 'mt5-report', connectorName: 'MetaTrader 5 — report storico (HTML / Excel)', colorSlot: 2, latestEquity: null,
    balances: [], tradeCount: 0, openTradeCount: 0, executionCount: 0, openPositions: 0, firstTradeAt: null, lastTradeAt: null, syncRunning: false,
  },
  {
    id: '9114340c-816c-4472-bf8d-f8824659c381', name: 'Binance chiave', provider: 'binance', connection: 'api_key', kind: 'personal', baseCurrency: 'USDT', markets: ['spot'],
    positionMode: null, externalRef: 'UID-42', tags: [], color: null, nominalCapital: null, status: 'error', lastSyncAt: 1798562402883, lastSyncError: 'errore del provider (E1): servizio non disponibile', archived: false,
    hasCredentials: true, createdAt: 1798562402871,
    settings: { connectorId: 'binance-api', verifiedAt: 1798562402871, verifiedPermissions: { canRead: true, canTrade: null, canTransfer: null, canWithdraw: null, notes: [], rawPermissions: ['read'] } }, notes: null,
    connectorId: 'binance-api', connectorName: 'Binance (API di sola lettura)', colorSlot: 3, latestEquity: null,
    balances: [], tradeCount: 0, openTradeCount: 0, executionCount: 0, openPositions: 0, firstTradeAt: null, lastTradeAt: null, syncRunning: false,
  },
  {
    id: 'c785bf5c-3dd8-454a-94d9-44a1034bb1a1', name: 'MT5 ponte', provider: 'metatrader5', connection: 'local_bridge', kind: 'personal', baseCurrency: 'USD', markets: ['spot'],
    positionMode: null, externalRef: '51234', tags: [], color: null, nominalCapital: null, status: 'idle', lastSyncAt: null, lastSyncError: null, archived: false,
    hasCredentials: false, createdAt: 1798562402884, settings: { connectorId: 'mt5-bridge', server: 'Broker-Live' }, notes: null,
    connectorId: 'mt5-bridge', connectorName: 'MetaTrader 5 — Kavro Bridge (locale)', colorSlot: 4, latestEquity: null,
    balances: [], tradeCount: 0, openTradeCount: 0, executionCount: 0, openPositions: 0, firstTradeAt: null, lastTradeAt: null, syncRunning: false,
  },
];
