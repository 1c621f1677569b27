// Contribution order, the union of account curves and the owned-capital
// allocation of the portfolio page.
import { byLargestShare, type ShareGroup } from '../risk/model';

export function byNet<T extends { net: string }>(rows: T[]): T[] {
  return [...rows].sort((a, b) => Number(b.net) - Number(a.net));
}

export interface CurveAccount {
  accountId: string;
  points: { date: string; cumulative: string }[];
}

/**
 * Dates of all accounts, ascending; each account holds its last value until
 * its next point and has none before its first.
 */
export function curveUnion(accounts: CurveAccount[]): { dates: string[]; lines: Map<string, (number | null)[]> } {
  const dates = [...new Set(accounts.flatMap((a) => a.points.map((p) => p.date)))].sort();
  const lines = new Map<string, (number | null)[]>();
  for (const a of accounts) {
    const pts = [...a.points].sort((x, y) => (x.date < y.date ? -1 : x.date > y.date ? 1 : 0));
    let i = 0;
    let last: number | null = null;
    lines.set(
      a.accountId,
      dates.map((d) => {
        while (i < pts.length && pts[i].date <= d) last = Number(pts[i++].cumulative);
        return last;
      }),
    );
  }
  return { dates, lines };
}

export interface CapitalLine {
  accountId: string;
  name: string;
  kind: string;
  balanceView: string | null;
  equityView: string | null;
}

/** Shares of the personal accounts with a value (equity, else balance). */
export function allocation(lines: CapitalLine[]): { accountId: string; name: string; value: number; share: number }[] {
  const valued = lines
    .filter((l) => l.kind === 'personal')
    .map((l) => ({ accountId: l.accountId, name: l.name, value: Number(l.equityView ?? l.balanceView ?? NaN) }))
    .filter((l) => Number.isFinite(l.value));
  const sum = valued.reduce((s, l) => s + l.value, 0);
  if (valued.length === 0 || sum === 0) return [];
  return valued.map((l) => ({ ...l, share: (l.value / sum) * 100 }));
}

/**
 * The concentration's first voice: the group with the largest P&L share, in
 * the Risk page's order, named for the reader: an account by its name.
 */
export function largestShare(groups: ShareGroup[], nameOf?: (key: string) => string | undefined): { label: string; pnlSharePct: string | null } | null {
  const first = byLargestShare(groups, nameOf)[0];
  return first ? { label: first.label, pnlSharePct: first.pnlSharePct } : null;
}
