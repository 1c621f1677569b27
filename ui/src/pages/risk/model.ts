// The capital rule, concentration levels, the risk-of-ruin form and the
// ordering of drawdown episodes and of concentration groups.
import { readAmountText, readPositiveAmount } from '../../format/amount';

/** The reference capital typed in the interface language ("20.000,50" in Italian). */
export function readCapital(text: string): string | null {
  return readPositiveAmount(text);
}

/** Why a typed capital is refused: 'ambiguous' when it only reads with the other language's separators. */
export function capitalProblem(text: string): 'invalid' | 'ambiguous' | null {
  if (text.trim() === '' || readCapital(text) !== null) return null;
  const r = readAmountText(text);
  return !r.ok && r.reason === 'ambiguous' ? 'ambiguous' : 'invalid';
}

export type HhiLevel = 'low' | 'mid' | 'high';

/** Antitrust convention on the 0–10,000 scale. */
export function hhiLevel(v: number): HhiLevel {
  if (v < 1500) return 'low';
  if (v <= 2500) return 'mid';
  return 'high';
}

export interface RuinForm {
  model: 'fixed_amount' | 'fixed_fractional';
  threshold: string;
  risk: string;
  horizon: string;
  paths: string;
  seed: string;
}

export const RUIN_DEFAULT: RuinForm = { model: 'fixed_amount', threshold: '50', risk: '', horizon: '', paths: '5000', seed: '42' };

const num = (s: string) => Number(s.trim().replace(',', '.'));
const isInt = (s: string) => /^\d+$/.test(s.trim());

/** The `ruin` argument, or null when a field is out of range or no capital is known. */
export function ruinRequest(f: RuinForm, capital: string | null): Record<string, unknown> | null {
  if (capital === null) return null;
  const th = num(f.threshold);
  if (!(th > 0 && th <= 100)) return null;
  if (!isInt(f.paths) || num(f.paths) < 100 || num(f.paths) > 50_000) return null;
  if (!isInt(f.seed)) return null;
  let risk: number | null = null;
  if (f.model === 'fixed_fractional' && f.risk.trim() !== '') {
    risk = num(f.risk);
    if (!(risk > 0 && risk <= 100)) return null;
  }
  let horizon: number | null = null;
  if (f.horizon.trim() !== '') {
    if (!isInt(f.horizon) || num(f.horizon) < 1) return null;
    horizon = num(f.horizon);
  }
  return { capital, ruinThresholdPct: th, model: f.model, riskPerTradePct: risk, horizonTrades: horizon, paths: num(f.paths), seed: num(f.seed) };
}

export interface Episode {
  depth: string;
  startTime: number;
}

export function byDepth<T extends Episode>(eps: T[]): T[] {
  return [...eps].sort((a, b) => Number(b.depth) - Number(a.depth) || a.startTime - b.startTime);
}

export interface ShareGroup {
  key: string;
  pnlSharePct: string | null;
}

const codeOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/**
 * Concentration groups with their labels (`nameOf` gives an account's name;
 * a group it does not know keeps its key), the largest P&L share first and
 * unknown shares last; equal shares by label, then by key, so every folder
 * lists the same groups in the same order whatever their ids.
 */
export function byLargestShare<T extends ShareGroup>(groups: T[], nameOf: (key: string) => string | undefined = () => undefined): (T & { label: string })[] {
  const share = (g: T) => (g.pnlSharePct === null ? -Infinity : Number(g.pnlSharePct));
  return groups
    .map((g) => ({ ...g, label: nameOf(g.key) ?? g.key }))
    .sort((a, b) => share(b) - share(a) || codeOrder(a.label, b.label) || codeOrder(a.key, b.key));
}
