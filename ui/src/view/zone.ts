// Zoned calendar arithmetic through Intl only: local midnights that stay true
// on daylight-saving days.

export const DAY_MS = 86_400_000;

const fmtCache = new Map<string, Intl.DateTimeFormat>();

function fmt(tz: string): Intl.DateTimeFormat {
  let f = fmtCache.get(tz);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', {
      timeZone: tz,
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric',
      hourCycle: 'h23',
    });
    fmtCache.set(tz, f);
  }
  return f;
}

export interface LocalParts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

export function localParts(ms: number, tz: string): LocalParts {
  const out: Record<string, number> = {};
  for (const p of fmt(tz).formatToParts(ms)) if (p.type !== 'literal') out[p.type] = Number(p.value);
  return {
    year: out.year,
    month: out.month,
    day: out.day,
    hour: out.hour === 24 ? 0 : out.hour,
    minute: out.minute,
    second: out.second,
  };
}

export function isValidZone(tz: unknown): tz is string {
  if (typeof tz !== 'string' || tz === '') return false;
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: tz });
    return true;
  } catch {
    return false;
  }
}

function dayNumber(p: { year: number; month: number; day: number }): number {
  return Date.UTC(p.year, p.month - 1, p.day) / DAY_MS;
}

/** The first instant of the local day that contains `ms` in `tz`. */
export function startOfDay(ms: number, tz: string): number {
  const p = localParts(ms, tz);
  const target = dayNumber(p);
  const wall = Date.UTC(p.year, p.month - 1, p.day);
  // Offset-based guess first, checked; a binary search covers days whose
  // midnight falls in a clock gap.
  const off1 = wallOf(wall, tz) - wall;
  let guess = wall - off1;
  guess = wall - (wallOf(guess, tz) - guess);
  const g = localParts(guess, tz);
  if (dayNumber(g) === target && g.hour === 0 && g.minute === 0 && g.second === 0) {
    const before = localParts(guess - 1000, tz);
    if (dayNumber(before) < target) return guess;
  }
  let lo = wall - 2 * DAY_MS;
  let hi = wall + 2 * DAY_MS;
  while (hi - lo > 1) {
    const mid = Math.floor((lo + hi) / 2);
    if (dayNumber(localParts(mid, tz)) >= target) hi = mid;
    else lo = mid;
  }
  return hi;
}

function wallOf(ms: number, tz: string): number {
  const p = localParts(ms, tz);
  return Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second) + (((ms % 1000) + 1000) % 1000);
}

/** A calendar date taken at noon UTC, reduced to the start of its day in `tz`. */
export function startOfCalendarDay(year: number, month: number, day: number, tz: string): number {
  return startOfDay(Date.UTC(year, month - 1, day, 12), tz);
}

export function dayText(ms: number, tz: string): string {
  const p = localParts(ms, tz);
  return `${String(p.year).padStart(4, '0')}-${String(p.month).padStart(2, '0')}-${String(p.day).padStart(2, '0')}`;
}

export function platformZone(): string {
  try {
    const z = Intl.DateTimeFormat().resolvedOptions().timeZone;
    return isValidZone(z) ? z : 'UTC';
  } catch {
    return 'UTC';
  }
}
