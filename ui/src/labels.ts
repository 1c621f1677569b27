import type { Lang } from './i18n/lang';
import { formatPeriodKey } from './format/period';

type Bi = { it: string; en: string };
const same = (s: string): Bi => ({ it: s, en: s });

export const weekdays: Record<string, Bi> = {
  1: { it: 'Lunedì', en: 'Monday' },
  2: { it: 'Martedì', en: 'Tuesday' },
  3: { it: 'Mercoledì', en: 'Wednesday' },
  4: { it: 'Giovedì', en: 'Thursday' },
  5: { it: 'Venerdì', en: 'Friday' },
  6: { it: 'Sabato', en: 'Saturday' },
  7: { it: 'Domenica', en: 'Sunday' },
};

export const sessions: Record<string, Bi> = {
  asia: same('Asia'),
  london: { it: 'Londra', en: 'London' },
  new_york: same('New York'),
  london_new_york: { it: 'Londra + New York', en: 'London + New York' },
  off_hours: { it: 'Fuori sessione', en: 'Off hours' },
};

export const durationBuckets: Record<string, Bi> = {
  lt_1m: same('< 1 min'),
  '1m_5m': same('1–5 min'),
  '5m_15m': same('5–15 min'),
  '15m_60m': same('15–60 min'),
  '1h_4h': { it: '1–4 ore', en: '1–4 h' },
  '4h_24h': { it: '4–24 ore', en: '4–24 h' },
  '1d_7d': { it: '1–7 giorni', en: '1–7 days' },
  gt_7d: { it: '> 7 giorni', en: '> 7 days' },
};

export const assetClasses: Record<string, Bi> = {
  crypto: { it: 'Cripto', en: 'Crypto' },
  forex: same('Forex'),
  metals: { it: 'Metalli', en: 'Metals' },
  indices: { it: 'Indici', en: 'Indices' },
  energy: { it: 'Energia', en: 'Energy' },
  commodities: { it: 'Materie prime', en: 'Commodities' },
  stocks: { it: 'Azioni', en: 'Stocks' },
  rates: { it: 'Tassi', en: 'Rates' },
  other: { it: 'Altro', en: 'Other' },
};

export const markets: Record<string, Bi> = {
  spot: same('Spot'),
  margin: { it: 'Margine', en: 'Margin' },
  perpetual: { it: 'Perpetui', en: 'Perpetuals' },
  futures: same('Futures'),
  options: { it: 'Opzioni', en: 'Options' },
  forex: same('Forex'),
  cfd: same('CFD'),
  stocks: { it: 'Azioni', en: 'Stocks' },
  etf: same('ETF'),
  bonds: { it: 'Obbligazioni', en: 'Bonds' },
  other: { it: 'Altro', en: 'Other' },
};

export const emptyGroup = {
  strategy: { it: 'Senza strategia', en: 'No strategy' },
  tag: { it: 'Senza tag', en: 'No tag' },
};

export const providers: Record<string, string> = {
  binance: 'Binance',
  bybit: 'Bybit',
  okx: 'OKX',
  kraken: 'Kraken',
  coinbase: 'Coinbase',
  bitget: 'Bitget',
  kucoin: 'KuCoin',
  interactive_brokers: 'Interactive Brokers',
  metatrader4: 'MetaTrader 4',
  metatrader5: 'MetaTrader 5',
  ctrader: 'cTrader',
  oanda: 'OANDA',
  tradovate: 'Tradovate',
  ninjatrader: 'NinjaTrader',
  generic_import: 'Import',
  manual: 'Manuale',
  demo: 'Demo',
  reference_data: 'Dati di riferimento',
};

// The top bar's market names: the markets' own but for two shorter forms.
export const marketsShort: Record<string, Bi> = { ...markets, margin: same('Margin'), perpetual: same('Perpetual') };

// Account kinds, in the page's language wherever one is shown (the
// portfolio has shorter forms of its own).
export const accountKinds: Record<string, Bi> = {
  personal: { it: 'Personale', en: 'Personal' },
  prop_challenge: same('Prop — challenge'),
  prop_funded: { it: 'Prop — finanziato', en: 'Prop — funded' },
  demo: same('Demo / paper'),
};

const has = <T,>(o: Record<string, T>, k: string): boolean => Object.prototype.hasOwnProperty.call(o, k);

export function providerLabel(code: string): string {
  return has(providers, code) ? providers[code] : code;
}
export function marketShortLabel(code: string, lang: Lang): string {
  return has(marketsShort, code) ? marketsShort[code][lang] : code;
}
export function accountKindLabel(code: string, lang: Lang): string {
  return has(accountKinds, code) ? accountKinds[code][lang] : code;
}
export function marketLabel(code: string, lang: Lang): string {
  return has(markets, code) ? markets[code][lang] : code;
}

const biDims: Record<string, Record<string, Bi>> = {
  weekday: weekdays,
  session: sessions,
  duration_bucket: durationBuckets,
  asset_class: assetClasses,
  market: markets,
};

export function breakdownLabel(dimension: string, row: { key: string; label: string }, lang: Lang): string {
  const table = has(biDims, dimension) ? biDims[dimension] : undefined;
  if (table) return has(table, row.key) ? table[row.key][lang] : row.label;
  if ((dimension === 'strategy' || dimension === 'tag') && row.key === '__none__') return emptyGroup[dimension][lang];
  // Period keys ("2026-W38", "2026-Q3", "2026-12") as the language writes them.
  if (dimension === 'iso_week' || dimension === 'quarter' || dimension === 'month' || dimension === 'day') return formatPeriodKey(row.key);
  return row.label;
}

export function hourSlots<T extends { key: string }>(rows: T[]): (T | undefined)[] {
  const by = new Map(rows.map((r) => [r.key, r]));
  return Array.from({ length: 24 }, (_, h) => by.get(String(h).padStart(2, '0')));
}

/** An account's colour: its own, else its slot's series colour, else "other". */
export function accountColor(a: { color?: string | null; colorSlot?: number | null } | undefined): string {
  if (a?.color) return a.color;
  const slot = a?.colorSlot;
  if (typeof slot === 'number' && Number.isInteger(slot) && slot >= 0 && slot <= 7) return `var(--series-${slot + 1})`;
  return 'var(--series-other)';
}
