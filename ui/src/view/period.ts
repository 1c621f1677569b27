import { DAY_MS, localParts, startOfCalendarDay, startOfDay } from './zone';

export const PERIODS = ['today', '7d', '30d', '90d', 'mtd', 'ytd', '1y', 'all', 'custom'] as const;
export type Period = (typeof PERIODS)[number];

const H3 = 10_800_000;

export interface Bounds {
  from: number | null;
  to: number | null;
}

export function periodBounds(
  period: Period,
  tz: string,
  now: number,
  customFrom: number | null = null,
  customTo: number | null = null,
): Bounds {
  if (period === 'all') return { from: null, to: null };
  if (period === 'custom') return { from: customFrom, to: customTo };
  const today = startOfDay(now, tz);
  const to = startOfDay(today + DAY_MS + H3, tz);
  const back = (n: number) => startOfDay(today - n * DAY_MS + H3, tz);
  const p = localParts(now, tz);
  switch (period) {
    case 'today':
      return { from: today, to };
    case '7d':
      return { from: back(6), to };
    case '30d':
      return { from: back(29), to };
    case '90d':
      return { from: back(89), to };
    case 'mtd':
      return { from: startOfCalendarDay(p.year, p.month, 1, tz), to };
    case 'ytd':
      return { from: startOfCalendarDay(p.year, 1, 1, tz), to };
    case '1y':
      return { from: startOfCalendarDay(p.year - 1, p.month, p.day, tz), to };
  }
}

/** A custom range from two "YYYY-MM-DD" dates; the end is the day after the last. */
export function customRange(fromDay: string, toDay: string, tz: string): Bounds | null {
  const a = /^(\d{4})-(\d{2})-(\d{2})$/.exec(fromDay);
  const b = /^(\d{4})-(\d{2})-(\d{2})$/.exec(toDay);
  if (!a || !b) return null;
  const from = startOfCalendarDay(Number(a[1]), Number(a[2]), Number(a[3]), tz);
  const to = startOfCalendarDay(Number(b[1]), Number(b[2]), Number(b[3]) + 1, tz);
  if (!(to > from)) return null;
  return { from, to };
}
