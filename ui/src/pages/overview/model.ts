// Pure rules of the Overview: notices, quality marks, chart modes and shares.
import { sumTexts } from '../../format/decimal';

export function missingPairs(rates: { from: string; to: string }[]): string[] {
  const out: string[] = [];
  for (const r of rates) {
    const p = `${r.from}→${r.to}`;
    if (!out.includes(p)) out.push(p);
  }
  return out;
}

/** The pairs text: the first six; "…" only when trades are excluded and more exist. */
export function pairsText(pairs: string[], excluded: boolean): string {
  const first = pairs.slice(0, 6).join(', ');
  return excluded && pairs.length > 6 ? `${first}…` : first;
}

/**
 * The closed trades a summary's figures are computed over and those it left
 * out for want of a rate: the net P&L's own sample when the core gives it,
 * else the closed trades less those left out. Null without a closed count.
 */
export function countedTrades(m: {
  excludedTrades?: number;
  closedTrades?: { value: string | null; sampleSize?: number | null };
  netPnl?: { value: string | null; sampleSize?: number | null };
}): { counted: number; excluded: number } | null {
  const closed = m.closedTrades?.value;
  const excluded = Math.max(0, m.excludedTrades ?? 0);
  const sample = m.netPnl?.sampleSize;
  if (typeof sample === 'number' && Number.isFinite(sample)) return { counted: sample, excluded };
  if (closed === null || closed === undefined || closed === '' || !Number.isFinite(Number(closed))) return null;
  return { counted: Math.max(0, Number(closed) - excluded), excluded };
}

export function showFigureQuality(metricQuality: string | null | undefined, summaryQuality: string | null | undefined, hasValue: boolean): boolean {
  return hasValue && !!metricQuality && metricQuality !== summaryQuality;
}

export function drawdownInPercent(points: { drawdownPct?: string | null }[]): boolean {
  return points.length > 0 && points.every((p) => p.drawdownPct !== null && p.drawdownPct !== undefined && p.drawdownPct !== '');
}

export type Polarity = 'neg' | 'pos' | 'neutral';

export function binPolarity(lo: number, hi: number): Polarity {
  if (hi <= 0 && lo < 0) return 'neg';
  if (lo >= 0 && hi > 0) return 'pos';
  return 'neutral';
}

export function heatScale(cells: { trades: number; net: number }[], mode: 'count' | 'net'): { min: number; max: number } {
  if (mode === 'count') return { min: 1, max: Math.max(1, ...cells.map((c) => c.trades)) };
  const m = Math.max(1e-9, ...cells.filter((c) => c.trades > 0).map((c) => Math.abs(c.net)));
  return { min: -m, max: m };
}

export function shares(wins: number, breakevens: number, losses: number): [number, number, number] {
  const sum = wins + breakevens + losses;
  if (sum === 0) return [0, 0, 0];
  return [(wins / sum) * 100, (breakevens / sum) * 100, (losses / sum) * 100];
}

/** Indices of the best and worst month (first occurrence), only with more than one month. */
export function monthExtremes(nets: number[]): { best: number; worst: number } | null {
  if (nets.length <= 1) return null;
  let best = 0;
  let worst = 0;
  nets.forEach((n, i) => {
    if (n > nets[best]) best = i;
    if (n < nets[worst]) worst = i;
  });
  return { best, worst };
}

export function dayKeyNoon(key: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12) : null;
}

// One formatter per locale: a monthly chart labels every bar with it.
const monthFormats = new Map<string, Intl.DateTimeFormat>();
function monthFormat(locale: string): Intl.DateTimeFormat {
  let f = monthFormats.get(locale);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, { timeZone: 'UTC', month: 'short', year: '2-digit' });
    monthFormats.set(locale, f);
  }
  return f;
}

export function monthLabel(key: string, locale: string): string {
  const m = /^(\d{4})-(\d{2})$/.exec(key);
  if (!m) return key;
  return monthFormat(locale).format(Date.UTC(Number(m[1]), Number(m[2]) - 1, 15));
}

export function hourSpan(h: number): string {
  const two = (x: number) => String(x).padStart(2, '0');
  return `${two(h)}:00–${two((h + 1) % 24)}:00`;
}

/**
 * The whole the accounts' contributions are shares of: the nets of the rows
 * that have a share (a row whose every trade was left out has none).
 */
export function contributionWhole(rows: { stats: { net?: string | null }; contributionPct?: string | null }[]): string | null {
  return sumTexts(rows.filter((r) => r.contributionPct !== null && r.contributionPct !== undefined && r.contributionPct !== '').map((r) => r.stats.net));
}

const QUALITY_RANK: Record<string, number> = { complete: 0, estimated: 1, partial: 2, unavailable: 3 };

/**
 * The quality mark of a capital figure that is shown: the worst of the lines
 * it is made of, with their notes. A line without a figure in the view's
 * currency (`view` null; undefined when the figure needs none) makes
 * a shown total partial, never "not available" (that mark belongs to a
 * missing figure); a figure not shown has no mark.
 */
export function capitalFigureQuality(
  value: string | null | undefined,
  lines: { quality?: string | null; note?: string | null; view?: string | null }[],
): { quality: string | null; notes: string[] } {
  if (value === null || value === undefined || value === '') return { quality: null, notes: [] };
  let worst = 'complete';
  const notes: string[] = [];
  for (const l of lines) {
    // A line left out of the total (no figure, or none in the view's currency).
    const left = l.quality === 'unavailable' || l.view === null || l.view === '';
    const q = left ? 'partial' : (l.quality ?? 'complete');
    if ((QUALITY_RANK[q] ?? 0) > (QUALITY_RANK[worst] ?? 0)) worst = q;
    if (q !== 'complete' && l.note && !notes.includes(l.note)) notes.push(l.note);
  }
  return { quality: worst, notes };
}
