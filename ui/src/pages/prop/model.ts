// The rule-set editor's form, its validation and templates, and the labels
// of rule checks and verdicts.

export interface Limit {
  amount: string | null;
  percent: string | null;
}
export interface PropRuleSet {
  id: number;
  accountId: string;
  version: number;
  validFrom: number;
  firmName: string;
  program: string | null;
  phase: string;
  nominalCapital: string;
  currency: string;
  profitTarget: Limit | null;
  dailyLossLimit: Limit | null;
  dailyLossBasis: string;
  dailyResetTimezone: string;
  dailyResetTime: string;
  maxLossLimit: Limit | null;
  maxLossType: string;
  trailingLocksAtInitial: boolean;
  minTradingDays: number | null;
  consistencyMaxDayPct: string | null;
  maxPositionSize: string | null;
  profitSplitPct: string | null;
  challengeStatus: string;
  customRules: string[];
  notes: string | null;
}

export interface RuleForm {
  firmName: string;
  program: string;
  phase: string;
  challengeStatus: string;
  nominalCapital: string;
  currency: string;
  targetAmount: string;
  targetPct: string;
  dailyAmount: string;
  dailyPct: string;
  dailyBasis: string;
  resetTz: string;
  resetTime: string;
  maxAmount: string;
  maxPct: string;
  maxType: string;
  lock: boolean;
  minDays: string;
  consistency: string;
  maxPos: string;
  split: string;
  custom: string;
  notes: string;
  validFrom: string;
}

export const PHASES = ['evaluation_1', 'evaluation_2', 'evaluation_3', 'funded', 'other'];
export const STATUSES = ['active', 'passed', 'failed', 'funded', 'closed'];
export const BASES = ['start_of_day_balance', 'start_of_day_max_balance_equity', 'initial_balance'];
export const MAX_TYPES = ['static', 'trailing_end_of_day', 'trailing_intraday'];

export const TEMPLATES = {
  '2step1': { phase: 'evaluation_1', challengeStatus: 'active', targetPct: '10', dailyPct: '5', maxPct: '10', maxType: 'static', lock: false, dailyBasis: 'start_of_day_balance', minDays: '4', split: '80' },
  '2step2': { phase: 'evaluation_2', challengeStatus: 'active', targetPct: '5', dailyPct: '5', maxPct: '10', maxType: 'static', lock: false, dailyBasis: 'start_of_day_balance', minDays: '4', split: '80' },
  '1stepTrailing': { phase: 'evaluation_1', challengeStatus: 'active', targetPct: '10', dailyPct: '4', maxPct: '6', maxType: 'trailing_end_of_day', lock: true, dailyBasis: 'start_of_day_balance', minDays: '', split: '80' },
  funded: { phase: 'funded', challengeStatus: 'funded', targetPct: '', dailyPct: '5', maxPct: '10', maxType: 'static', lock: false, dailyBasis: 'start_of_day_balance', minDays: '', split: '80' },
} as const;
export type TemplateId = keyof typeof TEMPLATES;

/** A template keeps the firm, capital, currency, reset, custom rules and notes; amounts go. */
export function applyTemplate(f: RuleForm, id: TemplateId): RuleForm {
  return { ...f, ...TEMPLATES[id], targetAmount: '', dailyAmount: '', maxAmount: '', consistency: '', maxPos: '' };
}

const dec = (s: string | null | undefined) => (s === null || s === undefined ? '' : s.replace('.', ','));

export function formOf(r: PropRuleSet | null, account: { nominalCapital: string | null; baseCurrency: string }, today: string, validFromDay: (ms: number) => string): RuleForm {
  if (!r)
    return {
      firmName: '',
      program: '',
      phase: 'evaluation_1',
      challengeStatus: 'active',
      nominalCapital: dec(account.nominalCapital),
      currency: account.baseCurrency,
      targetAmount: '',
      targetPct: '',
      dailyAmount: '',
      dailyPct: '',
      dailyBasis: 'start_of_day_balance',
      resetTz: 'UTC',
      resetTime: '00:00',
      maxAmount: '',
      maxPct: '',
      maxType: 'static',
      lock: false,
      minDays: '',
      consistency: '',
      maxPos: '',
      split: '',
      custom: '',
      notes: '',
      validFrom: today,
    };
  return {
    firmName: r.firmName,
    program: r.program ?? '',
    phase: r.phase,
    challengeStatus: r.challengeStatus,
    nominalCapital: dec(r.nominalCapital),
    currency: r.currency,
    targetAmount: dec(r.profitTarget?.amount),
    targetPct: dec(r.profitTarget?.percent),
    dailyAmount: dec(r.dailyLossLimit?.amount),
    dailyPct: dec(r.dailyLossLimit?.percent),
    dailyBasis: r.dailyLossBasis,
    resetTz: r.dailyResetTimezone,
    resetTime: r.dailyResetTime,
    maxAmount: dec(r.maxLossLimit?.amount),
    maxPct: dec(r.maxLossLimit?.percent),
    maxType: r.maxLossType,
    lock: r.trailingLocksAtInitial,
    minDays: r.minTradingDays === null ? '' : String(r.minTradingDays),
    consistency: dec(r.consistencyMaxDayPct),
    maxPos: dec(r.maxPositionSize),
    split: dec(r.profitSplitPct),
    custom: r.customRules.join('\n'),
    notes: r.notes ?? '',
    validFrom: validFromDay(r.validFrom),
  };
}

const POS = /^\d+([.,]\d+)?$/;
/** A positive number: digits, an optional "." or "," and more digits, above 0. */
export function positive(s: string): string | null {
  const t = s.trim();
  if (!POS.test(t)) return null;
  const v = t.replace(',', '.');
  return Number(v) > 0 ? v : null;
}
const pct = (s: string) => {
  const v = positive(s);
  return v !== null && Number(v) <= 100 ? v : null;
};

export type FormErrors = Partial<Record<'firmName' | 'nominalCapital' | 'target' | 'daily' | 'max' | 'resetTime' | 'consistency' | 'split' | 'minDays' | 'maxPos' | 'validFrom', string>>;

function limitError(amount: string, percent: string): boolean {
  const a = amount.trim();
  const p = percent.trim();
  if (a && p) return true;
  if (a && positive(a) === null) return true;
  if (p && pct(p) === null) return true;
  return false;
}

/** Error keys by field; empty when the form can be saved. */
export function validate(f: RuleForm): FormErrors {
  const e: FormErrors = {};
  if (!f.firmName.trim()) e.firmName = 'ed.err.firm';
  if (positive(f.nominalCapital) === null) e.nominalCapital = 'ed.err.nominal';
  if (limitError(f.targetAmount, f.targetPct)) e.target = 'ed.err.limit';
  if (limitError(f.dailyAmount, f.dailyPct)) e.daily = 'ed.err.limit';
  if (limitError(f.maxAmount, f.maxPct)) e.max = 'ed.err.limit';
  if (!/^([01]\d|2[0-3]):[0-5]\d$/.test(f.resetTime)) e.resetTime = 'ed.err.time';
  if (f.consistency.trim() && pct(f.consistency) === null) e.consistency = 'ed.err.pct';
  if (f.split.trim() && pct(f.split) === null) e.split = 'ed.err.pct';
  if (f.minDays.trim() && !/^\d+$/.test(f.minDays.trim())) e.minDays = 'ed.err.int';
  if (f.maxPos.trim() && positive(f.maxPos) === null) e.maxPos = 'ed.err.int';
  if (!/^\d{4}-\d{2}-\d{2}$/.test(f.validFrom)) e.validFrom = 'ed.err.date';
  return e;
}

function limitOf(amount: string, percent: string): Limit | null {
  const a = positive(amount);
  const p = pct(percent);
  if (a === null && p === null) return null;
  return { amount: a, percent: a === null ? p : null };
}

/** The rule set sent to the core; the core assigns the next version. */
export function ruleSetOf(f: RuleForm, accountId: string, validFrom: number): PropRuleSet {
  const opt = (s: string) => (s.trim() === '' ? null : s.trim());
  return {
    id: 0,
    accountId,
    version: 0,
    validFrom,
    firmName: f.firmName.trim(),
    program: opt(f.program),
    phase: f.phase,
    nominalCapital: positive(f.nominalCapital) ?? '0',
    currency: f.currency.trim().toUpperCase(),
    profitTarget: limitOf(f.targetAmount, f.targetPct),
    dailyLossLimit: limitOf(f.dailyAmount, f.dailyPct),
    dailyLossBasis: f.dailyBasis,
    dailyResetTimezone: f.resetTz,
    dailyResetTime: f.resetTime,
    maxLossLimit: limitOf(f.maxAmount, f.maxPct),
    maxLossType: f.maxType,
    trailingLocksAtInitial: f.lock,
    minTradingDays: f.minDays.trim() === '' ? null : Number(f.minDays.trim()),
    consistencyMaxDayPct: f.consistency.trim() === '' ? null : pct(f.consistency),
    maxPositionSize: f.maxPos.trim() === '' ? null : positive(f.maxPos),
    profitSplitPct: f.split.trim() === '' ? null : pct(f.split),
    challengeStatus: f.challengeStatus,
    customRules: f.custom
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean),
    notes: opt(f.notes),
  };
}

export interface Check {
  id: string;
  configured: boolean;
  ok: boolean | null;
}

/** The result chip of a rule check: key and tone. */
export function chipOf(c: Check): { key: string; tone: 'muted' | 'neutral' | 'good' | 'bad' } {
  if (!c.configured) return { key: 'checks.off', tone: 'muted' };
  if (c.ok === null) return { key: 'checks.na', tone: 'neutral' };
  const progress = c.id === 'prop_profit_target' || c.id === 'prop_trading_days';
  if (c.ok) return { key: progress ? 'checks.reached' : 'checks.ok', tone: 'good' };
  return progress ? { key: 'checks.notYet', tone: 'neutral' } : { key: 'checks.ko', tone: 'bad' };
}

/**
 * The daily-loss check as the card about today states it: today's breach or
 * not, whatever an earlier day did (those stay in the rule table and the
 * days' table).
 */
export function todayCheck<C extends Check>(c: C, today: { breached: boolean | null } | undefined): C {
  if (!c.configured) return c;
  return { ...c, ok: today === undefined || today.breached === null ? null : !today.breached };
}

/** The verdict pill: tone and text key, "Stima: " in front when estimated. */
export function verdictPill(status: string, certainty: string): { tone: 'critical' | 'warning' | 'good' | 'neutral'; key: string; estimated: boolean } {
  const tone = status === 'failed' ? 'critical' : status === 'at_risk' ? 'warning' : status === 'passed' || status === 'target_reached' ? 'good' : 'neutral';
  return { tone, key: `status.${status}`, estimated: certainty === 'estimated' };
}

/** A history limit as money in the rule set's own currency, or its percentage. */
export function limitText(l: Limit | null, currency: string, money: (v: string, ccy: string) => string, percent: (v: string) => string): string {
  if (!l) return '—';
  if (l.amount !== null) return money(l.amount, currency);
  if (l.percent !== null) return percent(l.percent);
  return '—';
}

/**
 * The lowest value a day reached, as the daily-loss check measures it: the
 * lower of the day's lowest balance and lowest equity (an equity snapshot
 * alone may sit at the day's start while the balance fell below it).
 */
export function observedMin(d: { minBalance: string | null; minEquity: string | null }): string | null {
  if (d.minBalance === null) return d.minEquity;
  if (d.minEquity === null) return d.minBalance;
  return Number(d.minEquity) < Number(d.minBalance) ? d.minEquity : d.minBalance;
}
