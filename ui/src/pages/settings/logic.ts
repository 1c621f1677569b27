// Pure logic of the settings page: decimal text handled as digits (never
// floating point), the breakeven rule check and its normal form, the draft's
// validation and comparison, and the backup helpers.
import { formatFileSize } from '../../format';
import { localCoreText } from '../../commands/coreTexts';
import type { Lang } from '../../i18n/lang';

/** Trimmed, white space removed, first comma read as a point. */
export function cleanDecimal(text: string): string {
  return text.trim().replace(/\s+/g, '').replace(',', '.');
}

export function parsesDecimal(text: string): boolean {
  return /^\d+(\.\d+)?$/.test(cleanDecimal(text));
}

/** Normal form of a parsed decimal text; null when it does not parse. */
export function normalDecimal(text: string): string | null {
  const t = cleanDecimal(text);
  if (!/^\d+(\.\d+)?$/.test(t)) return null;
  const [i, f = ''] = t.split('.');
  const int = i.replace(/^0+(?=\d)/, '');
  const frac = f.replace(/0+$/, '');
  return frac ? `${int}.${frac}` : int;
}

/** Moves the point k places (right for k > 0) as a text operation; null when it does not parse. */
export function shiftDecimal(text: string, k: number): string | null {
  const n = normalDecimal(text);
  if (n === null) return null;
  const [i, f = ''] = n.split('.');
  let digits = i + f;
  let point = i.length + k;
  if (point < 0) {
    digits = '0'.repeat(-point) + digits;
    point = 0;
  }
  if (point > digits.length) digits = digits + '0'.repeat(point - digits.length);
  const int = digits.slice(0, point) || '0';
  const frac = digits.slice(point);
  return normalDecimal(frac ? `${int}.${frac}` : int);
}

/** Greater than or equal to the limit, compared as decimal digits. */
export function decimalAtLeast(text: string, limit: string): boolean {
  const a = normalDecimal(text);
  const b = normalDecimal(limit);
  if (a === null || b === null) return false;
  const [ai, af = ''] = a.split('.');
  const [bi, bf = ''] = b.split('.');
  if (ai.length !== bi.length) return ai.length > bi.length;
  if (ai !== bi) return ai > bi;
  const w = Math.max(af.length, bf.length);
  return af.padEnd(w, '0') >= bf.padEnd(w, '0');
}

// ---------------------------------------------------------------- breakeven rule

export type BreakevenMode = 'gross' | 'net' | 'r';

export interface BreakevenRule {
  mode: BreakevenMode;
  amount: string;
  r: string;
}

export const DEFAULT_RULE: BreakevenRule = { mode: 'gross', amount: '0', r: '0.1' };

export function checkRule(rule: BreakevenRule): { breakevenAmount: boolean; breakevenR: boolean } {
  const amountBad = !parsesDecimal(rule.amount);
  const rBad = !parsesDecimal(rule.r) || (decimalAtLeast(rule.r, '1') && normalDecimal(rule.r) !== '1');
  return { breakevenAmount: amountBad, breakevenR: rBad };
}

export function ruleValid(rule: BreakevenRule): boolean {
  const c = checkRule(rule);
  return !c.breakevenAmount && !c.breakevenR;
}

export function canonicalRule(rule: BreakevenRule): BreakevenRule {
  return { mode: rule.mode, amount: normalDecimal(rule.amount) ?? rule.amount, r: normalDecimal(rule.r) ?? rule.r };
}

export function sameRule(a: BreakevenRule, b: BreakevenRule): boolean {
  const x = canonicalRule(a);
  const y = canonicalRule(b);
  return x.mode === y.mode && x.amount === y.amount && x.r === y.r;
}

/** A stored rule (an account's `breakeven` setting) read as a valid rule in normal form, else null. */
export function readStoredRule(v: unknown): BreakevenRule | null {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const mode = o.mode === undefined ? 'net' : o.mode;
  if (mode !== 'gross' && mode !== 'net' && mode !== 'r') return null;
  const text = (x: unknown, dflt: string): string | null => (x === undefined ? dflt : typeof x === 'number' ? String(x) : typeof x === 'string' ? x : null);
  const amount = text(o.amount, '0');
  const r = text(o.r, '0.1');
  if (amount === null || r === null) return null;
  const rule: BreakevenRule = { mode, amount, r };
  return ruleValid(rule) ? canonicalRule(rule) : null;
}

/** Up to 8 decimals, trailing zeros dropped, for the rule in words. */
export function ruleNumber(text: string): string {
  const n = normalDecimal(text);
  if (n === null) return text;
  const [i, f = ''] = n.split('.');
  const cut = f.slice(0, 8).replace(/0+$/, '');
  return cut ? `${i}.${cut}` : i;
}

// ---------------------------------------------------------------- settings draft

export type Settings = Record<string, unknown> & {
  breakeven?: BreakevenRule;
  riskFreeRate?: string;
  intelligence?: Record<string, unknown>;
};

/** Keys other screens set: never edited here, never counted as unsaved. */
export const FOREIGN_KEYS = ['demoMode', 'onboardingCompleted'];

export function riskPercentText(stored: unknown): string {
  return typeof stored === 'string' ? (shiftDecimal(stored, 2) ?? stored) : '0';
}

export function normalisedDraft(draft: Settings, riskText: string): Settings {
  const out: Settings = { ...draft };
  const shifted = shiftDecimal(riskText, -2);
  if (shifted !== null) out.riskFreeRate = shifted;
  if (draft.breakeven) {
    const b = draft.breakeven;
    out.breakeven = {
      mode: b.mode,
      amount: parsesDecimal(b.amount) ? cleanDecimal(b.amount) : b.amount,
      r: parsesDecimal(b.r) ? cleanDecimal(b.r) : b.r,
    };
  }
  return out;
}

function comparable(s: Settings): string {
  const o: Record<string, unknown> = {};
  for (const k of Object.keys(s).sort()) if (!FOREIGN_KEYS.includes(k)) o[k] = s[k];
  if (s.breakeven) o.breakeven = canonicalRule(s.breakeven);
  if (typeof s.riskFreeRate === 'string') o.riskFreeRate = normalDecimal(s.riskFreeRate) ?? s.riskFreeRate;
  return JSON.stringify(o, (_k, v: unknown) => (v && typeof v === 'object' && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => a.localeCompare(b))) : v));
}

export function hasUnsaved(saved: Settings, draft: Settings, riskText: string): boolean {
  if (!parsesDecimal(riskText)) return true;
  return comparable(saved) !== comparable(normalisedDraft(draft, riskText));
}

export type SettingsError = 'breakevenAmount' | 'breakevenR' | 'currency' | 'timezone' | 'risk' | 'localUrl' | 'apiUrl';

export function isLocalModelUrl(text: string): boolean {
  // A prefix test would let http://127.0.0.1.example.org through: the host must be exactly local.
  try {
    const u = new URL(text.trim());
    return u.protocol === 'http:' && (u.hostname === '127.0.0.1' || u.hostname === 'localhost') && u.username === '' && u.password === '';
  } catch {
    return false;
  }
}

export function validateSettings(draft: Settings, riskText: string, currencies: readonly string[], zoneOk: (z: string) => boolean): Set<SettingsError> {
  const out = new Set<SettingsError>();
  if (draft.breakeven) {
    const c = checkRule(draft.breakeven);
    if (c.breakevenAmount) out.add('breakevenAmount');
    if (c.breakevenR) out.add('breakevenR');
  }
  if (!currencies.includes(String(draft.referenceCurrency ?? ''))) out.add('currency');
  const tz = String(draft.timezone ?? '');
  if (!tz || !zoneOk(tz)) out.add('timezone');
  if (!parsesDecimal(riskText) || decimalAtLeast(riskText, '100')) out.add('risk');
  const intel = draft.intelligence ?? {};
  if (intel.localLlmEnabled === true && !isLocalModelUrl(String(intel.localLlmUrl ?? ''))) out.add('localUrl');
  if (intel.mode === 'api' && !String(intel.apiBaseUrl ?? '').trim().startsWith('https://')) out.add('apiUrl');
  return out;
}

/**
 * What a save sends: the freshly read document with only the keys this page
 * edits laid over it, so a demo mode or onboarding flag set meanwhile by
 * another screen is kept.
 */
export function overlayEdited(fresh: Settings, edited: Settings): Settings {
  const out: Settings = { ...fresh };
  for (const k of Object.keys(edited)) if (!FOREIGN_KEYS.includes(k)) out[k] = edited[k];
  return out;
}

export const AUTO_SYNC = [0, 5, 15, 30, 60, 120, 240, 720, 1440];

export function autoSyncChoices(current: unknown): number[] {
  const list = [...AUTO_SYNC];
  if (typeof current === 'number' && !list.includes(current)) list.push(current);
  return list.sort((a, b) => a - b);
}

export function autoSyncLabel(m: number, lang: 'it' | 'en'): string {
  if (m === 0) return lang === 'it' ? 'Solo manuale' : 'Manual only';
  if (m === 60) return lang === 'it' ? 'Ogni ora' : 'Every hour';
  if (m === 1440) return lang === 'it' ? 'Una volta al giorno' : 'Once a day';
  if (m > 60 && m % 60 === 0) return lang === 'it' ? `Ogni ${m / 60} ore` : `Every ${m / 60} hours`;
  if (m === 1) return lang === 'it' ? 'Ogni minuto' : 'Every minute';
  return lang === 'it' ? `Ogni ${m} minuti` : `Every ${m} minutes`;
}

export function shownTheme(v: unknown): 'dark' | 'light' | 'system' {
  return v === 'light' || v === 'system' ? v : 'dark';
}

// ---------------------------------------------------------------- backup

export function backupSize(bytes: number): string {
  return formatFileSize(bytes);
}

export function passphraseCheck(pass: string, confirm: string): 'short' | 'ok' | 'mismatch' {
  if ([...pass].length < 10) return 'short';
  return pass === confirm ? 'ok' : 'mismatch';
}

/** Sizes in MB with at most one decimal, in the user's number format. */
export function megabytes(bytes: number, locale: string): string {
  return `${new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(bytes / 1_048_576)} MB`;
}

const LINKED = /^(conto collegato: .* \(.*, )([a-z_]+)\)$/;

/**
 * A security log line in the page's language. A linked account's line names
 * its connection by code ("file_import"): the page writes the method's name.
 */
export function auditText(message: string, lang: Lang, methodName: (code: string) => string | null): string {
  const m = LINKED.exec(message);
  const name = m ? methodName(m[2]) : null;
  return localCoreText(m && name !== null ? `${m[1]}${name})` : message, lang);
}
