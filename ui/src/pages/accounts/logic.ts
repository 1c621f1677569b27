// Pure logic of the account screens: catalogue grouping, draft and credential
// checks, import header matching and the small text rules the pages apply
// while the user types. Nothing here calls the core.
import type { Lang } from '../../i18n/lang';
import { readAmountText } from '../../format/amount';
import { formatFileSize } from '../../format';

export interface CredentialField {
  key: string;
  label?: string;
  secret?: boolean;
  optional?: boolean;
  multiline?: boolean;
}

export interface DataRow {
  kind: string;
  availability: string;
  note?: string;
}

export interface Descriptor {
  provider: string;
  connectorId: string;
  displayName: string;
  method: string;
  status: string;
  permissionCheck?: string;
  markets?: string[];
  historyDepth?: string;
  syncFrequency?: string;
  data?: DataRow[];
  limitations?: string[];
  setupSteps?: string[];
  docsUrl?: string;
  credentialFields?: CredentialField[];
}

export type Category = 'exchange' | 'broker' | 'file';

const STATUS_ORDER: Record<string, number> = {
  implemented_verified: 0,
  implemented_unverified: 1,
  partial: 2,
  not_implemented: 3,
  not_supported_by_provider: 4,
};

export const EXCHANGES = ['binance', 'bybit', 'okx', 'kraken', 'coinbase', 'bitget', 'kucoin'];

export function statusOrder(status: string): number {
  return STATUS_ORDER[status] ?? 5;
}

export function category(d: Pick<Descriptor, 'method' | 'provider'>): Category {
  if (d.method === 'file_import') return 'file';
  return EXCHANGES.includes(d.provider) ? 'exchange' : 'broker';
}

export function isUsableStatus(status: string): boolean {
  return statusOrder(status) <= 2;
}

export function groupProviders(catalog: Descriptor[], label: (provider: string) => string, search = ''): Record<Category, Descriptor[]> {
  const q = search.trim().toLowerCase();
  const out: Record<Category, Descriptor[]> = { exchange: [], broker: [], file: [] };
  for (const d of catalog) {
    if (d.provider === 'demo' || d.provider === 'reference_data') continue;
    if (q && ![label(d.provider), d.displayName, d.connectorId].some((s) => (s ?? '').toLowerCase().includes(q))) continue;
    out[category(d)].push(d);
  }
  const coll = new Intl.Collator();
  for (const k of Object.keys(out) as Category[]) {
    out[k].sort(
      (a, b) => statusOrder(a.status) - statusOrder(b.status) || coll.compare(label(a.provider), label(b.provider)) || coll.compare(a.displayName, b.displayName),
    );
  }
  return out;
}

export function carriesCredentials(method: string): boolean {
  return method === 'api_key' || method === 'oauth' || method === 'report_token';
}

export function canSyncByMethod(method: string): boolean {
  return carriesCredentials(method) || method === 'local_bridge';
}

export interface SyncableAccount {
  archived?: boolean;
  provider: string;
  connection?: string;
  hasCredentials?: boolean;
}

export function canSync(a: SyncableAccount): boolean {
  const m = a.connection ?? '';
  if (a.archived || a.provider === 'demo' || !canSyncByMethod(m)) return false;
  return m === 'local_bridge' ? true : !!a.hasCredentials;
}

export function hasCredentialsToReplace(a: SyncableAccount): boolean {
  return a.provider !== 'demo' && carriesCredentials(a.connection ?? '');
}

export function maskReference(text: string | null | undefined): string | null {
  if (text === null || text === undefined || text === '') return null;
  const t = text.trim();
  const cps = [...t];
  return cps.length <= 4 ? '••••' : `••••${cps.slice(-4).join('')}`;
}

// ---------------------------------------------------------------- typed values

export function parseTags(text: string): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const raw of text.split(',')) {
    const t = raw.trim();
    if (!t) continue;
    const k = t.toLowerCase();
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(t);
  }
  return out;
}

// Read with the interface language's separators: "100.000" is 100000 in Italian.
export function readAmount(text: string): string | null {
  const r = readAmountText(text);
  return r.ok ? r.value : null;
}

export function isPositiveAmount(text: string): boolean {
  const a = readAmount(text);
  return a !== null && /[1-9]/.test(a);
}

export function splitList(text: string): string[] {
  return text
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

function cut80(s: string): string {
  return [...s].slice(0, 80).join('');
}

export function defaultAccountName(providerLabel: string, typed: string, suffix?: string | null): string {
  if (typed.trim()) return cut80(typed.trim());
  if (suffix && suffix.trim()) return cut80(`${providerLabel} — ${suffix.trim()}`);
  return cut80(providerLabel);
}

export function isValidTimeZone(name: string): boolean {
  if (!name) return false;
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: name });
    return true;
  } catch {
    return false;
  }
}

export function fileName(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const tail = path.slice(i + 1);
  return tail === '' ? path : tail;
}

// ---------------------------------------------------------------- checks

export interface AccountDraftForm {
  name: string;
  baseCurrency: string;
  kind: string;
  nominalCapital: string;
  tags: string[];
  color: string | null;
}

export type DraftField = 'name' | 'baseCurrency' | 'nominalCapital' | 'tags' | 'color';

const DRAFT_MESSAGES: Record<DraftField, { it: string; en: string }> = {
  name: { it: 'Il nome deve avere da 1 a 80 caratteri.', en: 'The name must be 1 to 80 characters long.' },
  baseCurrency: { it: 'Valuta non valida (3–6 lettere o cifre, es. USD, USDT).', en: 'Invalid currency (3–6 letters or digits, e.g. USD, USDT).' },
  nominalCapital: {
    it: 'Per i conti prop firm indica il capitale nominale (maggiore di zero).',
    en: 'Prop firm accounts need their nominal capital (greater than zero).',
  },
  tags: { it: 'Massimo 20 tag, ciascuno di 40 caratteri al massimo.', en: 'At most 20 tags, each up to 40 characters.' },
  color: { it: 'Colore non valido (formato #RRGGBB).', en: 'Invalid colour (#RRGGBB format).' },
};

export function isPropKind(kind: string): boolean {
  return kind === 'prop_challenge' || kind === 'prop_funded';
}

export function checkDraft(d: AccountDraftForm, lang: Lang = 'it'): Partial<Record<DraftField, string>> {
  const out: Partial<Record<DraftField, string>> = {};
  const n = [...d.name.trim()].length;
  if (n < 1 || n > 80) out.name = DRAFT_MESSAGES.name[lang];
  if (!/^[A-Za-z0-9]{3,6}$/.test(d.baseCurrency.trim())) out.baseCurrency = DRAFT_MESSAGES.baseCurrency[lang];
  if (isPropKind(d.kind) && !isPositiveAmount(d.nominalCapital)) out.nominalCapital = DRAFT_MESSAGES.nominalCapital[lang];
  if (d.tags.length > 20 || d.tags.some((t) => [...t].length > 40)) out.tags = DRAFT_MESSAGES.tags[lang];
  if (d.color !== null && !/^#[0-9A-Fa-f]{6}$/.test(d.color)) out.color = DRAFT_MESSAGES.color[lang];
  return out;
}

export type CredentialIssue = 'seed' | 'walletKey' | 'required';

const B58 = '[1-9A-HJ-NP-Za-km-z]';
const WALLET_KEY = [new RegExp('^0x[0-9A-Fa-f]{64}$'), new RegExp(`^[5KL]${B58}{50,51}$`), new RegExp(`^[xyzt]prv${B58}{100,112}$`)];

export function credentialIssue(value: string, optional: boolean): CredentialIssue | null {
  const t = value.trim();
  const words = t === '' ? [] : t.split(/\s+/);
  if ([12, 15, 18, 21, 24].includes(words.length) && words.every((w) => /^[a-z]{3,8}$/.test(w))) return 'seed';
  if (WALLET_KEY.some((r) => r.test(t))) return 'walletKey';
  if (!optional && t === '') return 'required';
  return null;
}

export function checkCredentials(fields: CredentialField[], values: Record<string, string>): Record<string, CredentialIssue> {
  const out: Record<string, CredentialIssue> = {};
  for (const f of fields) {
    const issue = credentialIssue(values[f.key] ?? '', !!f.optional);
    if (issue) out[f.key] = issue;
  }
  return out;
}

/** Every credential whose trimmed value is not empty, trimmed. */
export function typedCredentials(values: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(values)) if (v.trim() !== '') out[k] = v.trim();
  return out;
}

// ---------------------------------------------------------------- import mapping

export const IMPORT_FIELDS = [
  'time',
  'timeOfDay',
  'symbol',
  'side',
  'qty',
  'price',
  'fee',
  'feeAsset',
  'realizedPnl',
  'swap',
  'externalId',
  'orderId',
  'positionId',
  'entry',
  'sl',
  'tp',
  'closeTime',
  'closePrice',
] as const;
export type ImportField = (typeof IMPORT_FIELDS)[number];

export const SYNONYMS: Record<ImportField, string[]> = {
  time: ['time', 'date time', 'datetime', 'date', 'timestamp', 'open time', 'opening time', 'execution time', 'fill time', 'trade time', 'data', 'data ora', 'ora apertura', 'time utc', 'date utc', 'created at', 'utc time'],
  timeOfDay: ['time of day', 'ora', 'hour'],
  symbol: ['symbol', 'simbolo', 'instrument', 'strumento', 'pair', 'market', 'ticker', 'contract', 'coppia', 'asset'],
  side: ['side', 'buy sell', 'type', 'direction', 'action', 'lato', 'direzione', 'tipo', 'operazione', 'b s'],
  qty: ['qty', 'quantity', 'quantita', 'executed', 'executed qty', 'exec qty', 'filled', 'size', 'volume', 'lots', 'lot', 'contracts', 'lotti', 'amount'],
  price: ['price', 'prezzo', 'fill price', 'exec price', 'execution price', 'avg price', 'average price', 'open price', 'entry price', 'prezzo apertura'],
  fee: ['fee', 'fees', 'commission', 'commissions', 'commissione', 'commissioni', 'trading fee', 'costs'],
  feeAsset: ['fee asset', 'fee currency', 'fee coin', 'commission asset', 'commission currency', 'valuta commissione'],
  realizedPnl: ['realized pnl', 'realised pnl', 'realized profit', 'closed pnl', 'pnl', 'p l', 'profit', 'profitto', 'net profit', 'gross pnl', 'risultato'],
  swap: ['swap', 'rollover', 'swaps', 'overnight'],
  externalId: ['trade id', 'fill id', 'execution id', 'deal', 'deal id', 'ticket', 'transaction id', 'id', 'exec id'],
  orderId: ['order id', 'order', 'ordine', 'order no', 'order number'],
  positionId: ['position id', 'position', 'posizione'],
  entry: ['entry', 'in out', 'open close', 'effect', 'direction'],
  sl: ['sl', 's l', 'stop loss', 'stoploss', 'stop'],
  tp: ['tp', 't p', 'take profit', 'takeprofit', 'target'],
  closeTime: ['close time', 'closing time', 'exit time', 'ora chiusura', 'data chiusura', 'close date'],
  closePrice: ['close price', 'closing price', 'exit price', 'prezzo chiusura'],
};

export type Mapping = Record<ImportField, string | null> & { buyValues: string[]; sellValues: string[]; feesNegative: boolean };

export function normalizeHeader(text: string): string {
  return text
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, ' ')
    .trim();
}

export function emptyMapping(): Mapping {
  const m = { buyValues: [], sellValues: [], feesNegative: false } as unknown as Mapping;
  for (const f of IMPORT_FIELDS) m[f] = null;
  return m;
}

const EXACT_FIRST: ImportField[] = ['closeTime', 'closePrice', 'feeAsset', 'realizedPnl', 'orderId', 'positionId', 'externalId', 'timeOfDay'];


export function guessMapping(headers: string[]): Mapping {
  const m = emptyMapping();
  const norm = headers.map(normalizeHeader);
  // Padded once so the word pass is a plain substring test.
  const padded = norm.map((h) => ` ${h} `);
  const used = new Array<boolean>(headers.length).fill(false);
  const take = (f: ImportField, i: number) => {
    m[f] = headers[i];
    used[i] = true;
  };
  const di = norm.findIndex((h) => h === 'date' || h === 'data');
  const ti = norm.findIndex((h) => h === 'time' || h === 'ora');
  if (di >= 0 && ti >= 0) {
    take('time', di);
    take('timeOfDay', ti);
  }
  const tried = new Set<ImportField>();
  for (const f of [...EXACT_FIRST, ...IMPORT_FIELDS]) {
    if (tried.has(f)) continue;
    tried.add(f);
    if (m[f] !== null) continue;
    for (const s of SYNONYMS[f]) {
      const i = norm.findIndex((h, j) => !used[j] && h === s);
      if (i >= 0) {
        take(f, i);
        break;
      }
    }
  }
  for (const f of IMPORT_FIELDS) {
    if (m[f] !== null) continue;
    let hit = -1;
    for (const s of SYNONYMS[f]) {
      if (s.length < 3) continue;
      const word = ` ${s} `;
      hit = padded.findIndex((h, j) => !used[j] && h.includes(word));
      if (hit >= 0) break;
    }
    if (hit >= 0) take(f, hit);
  }
  return m;
}

export function requiredFields(roundTrips: boolean): ImportField[] {
  return roundTrips ? ['time', 'symbol', 'side', 'qty', 'price', 'closeTime', 'closePrice'] : ['time', 'symbol', 'side', 'qty', 'price'];
}

export function missingFields(m: Mapping, roundTrips: boolean): ImportField[] {
  return requiredFields(roundTrips).filter((f) => !m[f]);
}

export function sharedColumns(m: Mapping): string[] {
  const count = new Map<string, number>();
  for (const f of IMPORT_FIELDS) {
    const h = m[f];
    if (h) count.set(h, (count.get(h) ?? 0) + 1);
  }
  return [...count].filter(([, n]) => n > 1).map(([h]) => h);
}

// ---------------------------------------------------------------- flow

export type Phase = 'provider' | 'details' | 'verify' | 'sync' | 'importFile' | 'importOptions' | 'importPreview' | 'completeness';

export function stepList(mode: 'add' | 'import', chosen: Pick<Descriptor, 'method'> | null): Phase[] {
  if (mode === 'import') return ['importFile', 'importOptions', 'importPreview', 'completeness'];
  if (chosen?.method === 'file_import') return ['provider', 'importFile', 'importOptions', 'importPreview', 'completeness'];
  return ['provider', 'details', 'verify', 'sync', 'completeness'];
}

export const GRANT_FRESH_MS = 870_000;

export interface Grant {
  handle: string;
  expiresAt: number | null;
  obtainedAt: number;
}

export function grantFresh(g: Grant | null, now: number): boolean {
  return !!g && now - g.obtainedAt < GRANT_FRESH_MS;
}

export function ctraderReady(manual: boolean, values: Record<string, string>, grant: Grant | null, now: number): boolean {
  if (manual) return ['clientId', 'clientSecret', 'accessToken'].every((k) => (values[k] ?? '').trim() !== '');
  return grantFresh(grant, now);
}

export function credentialsToSend(isCtrader: boolean, manual: boolean, values: Record<string, string>, grant: Grant | null, now: number): Record<string, string> {
  if (isCtrader && !manual && grant && grantFresh(grant, now)) return { __oauthHandle: grant.handle };
  return typedCredentials(values);
}

export interface Permissions {
  canRead: boolean | null;
  canTrade: boolean | null;
  canWithdraw: boolean | null;
  canTransfer?: boolean | null;
  rawPermissions?: string[];
  notes?: string[];
}

export interface CredentialCheck {
  permissions?: Permissions | null;
  externalRef?: string | null;
  baseCurrency?: string | null;
  markets?: string[];
  positionMode?: string | null;
  clockSkewMs?: number | null;
  warnings?: string[];
}

export function confirmationNeeded(result: CredentialCheck | null, permissionCheck: string | undefined): boolean {
  if (!result || permissionCheck === 'read_only_by_design') return false;
  if (permissionCheck === 'not_verifiable') return true;
  const p = result.permissions;
  return !p || p.canTrade === null || p.canTrade === undefined || p.canWithdraw === null || p.canWithdraw === undefined;
}

export function mayLeaveVerify(result: CredentialCheck | null, permissionCheck: string | undefined, ticked: boolean): boolean {
  if (!result) return false;
  if (result.permissions && result.permissions.canRead === false) return false;
  return !confirmationNeeded(result, permissionCheck) || ticked;
}

/** The form currency after choosing a descriptor: USDT for exchanges, else the reference currency. */
export function currencyForDescriptor(d: Descriptor, reference: string | null | undefined): string {
  return category(d) === 'exchange' ? 'USDT' : reference || 'USD';
}

// ---------------------------------------------------------------- cTrader return address

export function readReturn(text: string): { code: string | null; error: string | null } {
  const t = text.trim();
  if (t === '') return { code: null, error: null };
  const q = t.indexOf('?');
  if (q >= 0) {
    let query = t.slice(q + 1);
    const h = query.indexOf('#');
    if (h >= 0) query = query.slice(0, h);
    const p = new URLSearchParams(query);
    const code = p.get('code');
    if (code) return { code, error: null };
    return { code: null, error: p.get('error_description') || p.get('error') || null };
  }
  return /^[A-Za-z0-9._~+/=-]+$/.test(t) ? { code: t, error: null } : { code: null, error: null };
}

// ---------------------------------------------------------------- bridge

export function offsetText(sec: number): string {
  const r = Math.round(sec / 900) * 900;
  const sign = r < 0 ? '-' : '+';
  const a = Math.abs(r);
  const h = Math.floor(a / 3600);
  const m = Math.floor((a % 3600) / 60);
  return `UTC${sign}${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}`;
}

export function zoneChoices(suggestions: string[] | null | undefined): string[] {
  return suggestions && suggestions.length ? suggestions : ['NY+7', 'Europe/Athens', 'UTC'];
}

export interface BridgeExport {
  folder: string;
  platform?: string;
  login?: string | null;
  server?: string | null;
  company?: string | null;
  currency?: string | null;
  exportedAt?: number | null;
  tradingEnabled?: boolean;
  serverOffsetSec?: number | null;
  timezoneSuggestions?: string[];
  problem?: string | null;
  live?: boolean;
  linkedAccount?: string | null;
  demo?: boolean;
}

export function linkable(exports: BridgeExport[]): BridgeExport[] {
  return exports.filter((e) => !e.problem && !e.linkedAccount);
}

export function bridgePlatform(connectorId: string): 'mt4' | 'mt5' {
  return connectorId.startsWith('mt4') ? 'mt4' : 'mt5';
}

export function linkAllDraft(e: BridgeExport, d: Descriptor, label: string, formCurrency: string) {
  const login = e.login?.trim() || null;
  const name = cut80(`${label} — ${e.server || 'MetaTrader'}${login ? ` ${maskReference(login)}` : ''}`);
  const settings: Record<string, string> = { bridgeFolder: e.folder };
  if (e.timezoneSuggestions?.length) settings.serverTimezone = e.timezoneSuggestions[0];
  return {
    name,
    provider: d.provider,
    connectorId: d.connectorId,
    connection: d.method,
    kind: e.demo ? 'demo' : 'personal',
    baseCurrency: (e.currency || formCurrency || 'USD').trim().toUpperCase(),
    markets: [],
    positionMode: null,
    nominalCapital: null,
    tags: [],
    color: null,
    settings,
    notes: null,
    externalRef: login,
  };
}

// ---------------------------------------------------------------- import steps

export function sizeText(bytes: number): string {
  return formatFileSize(bytes);
}

export interface PreviewCounts {
  counts?: { executions?: number; ledger?: number; equity?: number; positions?: number; orders?: number };
}

export function importable(p: PreviewCounts | null | undefined): boolean {
  const c = p?.counts;
  if (!c) return false;
  return (c.executions ?? 0) + (c.ledger ?? 0) + (c.equity ?? 0) + (c.positions ?? 0) > 0;
}

export function optionsReady(o: { importerId: string | null; timezone: string; generic: boolean; tableLoaded: boolean; mapping: Mapping; roundTrips: boolean }): boolean {
  if (!o.importerId || !o.timezone.trim()) return false;
  if (!o.generic) return true;
  return o.tableLoaded && missingFields(o.mapping, o.roundTrips).length === 0 && sharedColumns(o.mapping).length === 0;
}

/** The mapping as the core reads it: round-trip close columns only when rows are round trips. */
export function mappingForCore(m: Mapping, buyText: string, sellText: string, roundTrips: boolean): Mapping {
  const out = { ...m, buyValues: splitList(buyText), sellValues: splitList(sellText) };
  if (!roundTrips) {
    out.closeTime = null;
    out.closePrice = null;
  }
  return out;
}

/**
 * Which account a commit goes into: the chosen existing one, else the one an
 * earlier attempt created; null means create one first.
 */
export function commitTarget(target: 'new' | 'existing', existingId: string | null, createdId: string | null): string | null {
  if (target === 'existing') return existingId;
  return createdId;
}

// ---------------------------------------------------------------- badges

export type Tone = 'neutral' | 'good' | 'warning' | 'critical' | 'accent';

export interface StatusBadge {
  key: string;
  tone: Tone;
  icon?: 'check' | 'alert';
}

export function accountStatusBadge(a: { provider: string; archived?: boolean; connection?: string; status?: string; syncRunning?: boolean }, liveRunning: boolean): StatusBadge {
  if (a.provider === 'demo') return { key: 'status.synthetic', tone: 'warning' };
  if (a.archived) return { key: 'status.unlinked', tone: 'neutral' };
  if (liveRunning || a.status === 'running') return { key: 'status.syncing', tone: 'accent' };
  if (a.connection === 'file_import' || a.connection === 'manual') {
    return a.status === 'ok' ? { key: 'status.imported', tone: 'neutral', icon: 'check' } : { key: 'status.noFile', tone: 'neutral' };
  }
  switch (a.status) {
    case 'ok':
      return { key: 'status.ok', tone: 'good', icon: 'check' };
    case 'partial':
      return { key: 'status.partial', tone: 'warning' };
    case 'error':
      return { key: 'status.error', tone: 'critical', icon: 'alert' };
    case 'disabled':
      return { key: 'status.disabled', tone: 'neutral' };
    default:
      return { key: 'status.never', tone: 'neutral' };
  }
}

export interface ConnectorParam {
  key: string;
  kind: 'choice' | 'zone' | 'text';
  choices?: string[];
  label: string;
  help?: string;
}

const ENV_HELP = 'env';

export const CONNECTOR_PARAMS: Record<string, ConnectorParam[]> = {
  'binance-api': [{ key: 'environment', kind: 'choice', choices: ['live', 'demo', 'testnet'], label: 'param.environment', help: ENV_HELP }],
  'bybit-api': [{ key: 'environment', kind: 'choice', choices: ['live', 'demo', 'testnet'], label: 'param.environment', help: ENV_HELP }],
  'okx-api': [{ key: 'environment', kind: 'choice', choices: ['live', 'demo'], label: 'param.environment', help: ENV_HELP }],
  'bitget-api': [{ key: 'environment', kind: 'choice', choices: ['live', 'demo'], label: 'param.environment', help: ENV_HELP }],
  'kraken-futures-api': [{ key: 'environment', kind: 'choice', choices: ['live', 'demo'], label: 'param.environment', help: ENV_HELP }],
  'mt5-bridge': [
    { key: 'serverTimezone', kind: 'zone', label: 'param.serverTimezone', help: 'param.serverTimezone.help' },
    { key: 'bridgeFolder', kind: 'text', label: 'param.bridgeFolder', help: 'param.bridgeFolder.help' },
  ],
  'mt4-bridge': [
    { key: 'serverTimezone', kind: 'zone', label: 'param.serverTimezone', help: 'param.serverTimezone.help' },
    { key: 'bridgeFolder', kind: 'text', label: 'param.bridgeFolder', help: 'param.bridgeFolder.help' },
  ],
  'ibkr-flex': [{ key: 'flexTimezone', kind: 'zone', label: 'param.flexTimezone', help: 'param.flexTimezone.help' }],
  'ctrader-openapi': [
    { key: 'environment', kind: 'choice', choices: ['live', 'demo'], label: 'param.environment' },
    { key: 'ctidTraderAccountId', kind: 'text', label: 'param.ctid', help: 'param.ctid.help' },
  ],
};

/** The choice shown selected: the stored value when offered, else `live`. */
export function shownChoice(stored: string | undefined, choices: string[]): string {
  return stored && choices.includes(stored) ? stored : 'live';
}

export function hasEnvironment(connectorId: string): boolean {
  return (CONNECTOR_PARAMS[connectorId] ?? []).some((p) => p.kind === 'choice');
}

/** Choosing the kind `demo` sets a still unset environment to `demo`. */
export function paramsAfterKind(connectorId: string, kind: string, params: Record<string, string>): Record<string, string> {
  if (kind !== 'demo' || !hasEnvironment(connectorId) || (params.environment ?? '') !== '') return params;
  return { ...params, environment: 'demo' };
}

export function paramsToSettings(params: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(params)) if (v.trim() !== '') out[k] = v.trim();
  return out;
}

// ---------------------------------------------------------------- account detail

export const RESERVED_KEYS = ['connectorId', 'verifiedPermissions', 'verifiedAt', 'breakeven'];

export function typeSettingValue(text: string): unknown {
  const t = text.trim();
  if (t === 'true' || t === 'false' || t === 'null' || /^-?\d+(\.\d+)?$/.test(t) || t.startsWith('[') || t.startsWith('{')) {
    try {
      return JSON.parse(t);
    } catch {
      return text;
    }
  }
  return text;
}

export function settingText(v: unknown): string {
  return typeof v === 'string' ? v : JSON.stringify(v);
}

export interface SettingRow {
  key: string;
  value: string;
}

export function settingRows(settings: Record<string, unknown> | null | undefined): SettingRow[] {
  return Object.entries(settings ?? {})
    .filter(([k]) => !RESERVED_KEYS.includes(k))
    .map(([key, v]) => ({ key, value: settingText(v) }));
}

export function settingRowsValid(rows: SettingRow[]): boolean {
  const seen = new Set<string>();
  for (const r of rows) {
    const k = r.key.trim();
    if (!k && !r.value.trim()) continue;
    if (!/^[A-Za-z][A-Za-z0-9_]{0,40}$/.test(k) || RESERVED_KEYS.includes(k) || seen.has(k)) return false;
    seen.add(k);
  }
  return true;
}

export function settingsFromRows(stored: Record<string, unknown> | null | undefined, rows: SettingRow[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of RESERVED_KEYS) if (stored && k in stored) out[k] = stored[k];
  for (const r of rows) {
    const k = r.key.trim();
    if (k && r.value.trim()) out[k] = typeSettingValue(r.value);
  }
  return out;
}

export interface WarningRow {
  symbol?: string | null;
  code: string;
  message: string;
}

export interface WarningGroup {
  code: string;
  message: string;
  count: number;
  symbols: string[];
}

export function warningGroups(rows: WarningRow[]): WarningGroup[] {
  const by = new Map<string, WarningGroup>();
  for (const w of rows) {
    let g = by.get(w.code);
    if (!g) {
      g = { code: w.code, message: w.message, count: 0, symbols: [] };
      by.set(w.code, g);
    }
    g.count++;
    if (w.symbol && !g.symbols.includes(w.symbol)) g.symbols.push(w.symbol);
  }
  // Array sort is stable: equal counts keep their first-seen order.
  return [...by.values()].sort((a, b) => b.count - a.count);
}

export interface SyncSummary {
  executions?: unknown;
  ledger?: unknown;
  trades?: unknown;
}

export function summaryCount(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

/** The subtitle counts of the accounts page. */
export function accountCounts(list: { archived?: boolean }[]): { active: number; archived: number } {
  const archived = list.filter((a) => a.archived).length;
  return { active: list.length - archived, archived };
}

export function filterAccounts<T extends { name: string; provider: string; connectorName?: string | null; tags?: string[]; archived?: boolean }>(
  list: T[],
  search: string,
  showArchived: boolean,
  label: (p: string) => string,
): T[] {
  const q = search.trim().toLowerCase();
  return list.filter((a) => {
    if (a.archived && !showArchived) return false;
    if (!q) return true;
    return [a.name, label(a.provider), a.connectorName ?? '', ...(a.tags ?? [])].some((s) => s.toLowerCase().includes(q));
  });
}

export function groupNameValid(name: string): boolean {
  const n = [...name.trim()].length;
  return n >= 1 && n <= 60;
}
