// Period keys the core sends ("2026-W38", "2026-Q3", "2026-12", "2026-12-17",
// "2026") as the language writes them.
import { dateFormat, getLocale } from './locale';
import { dayToUtcMs, NONE } from './index';

const italian = () => getLocale() === 'it-IT';

export function formatWeekKey(year: number, week: number): string {
  return italian() ? `Sett. ${week} ${year}` : `Wk ${week} ${year}`;
}

export function formatQuarterKey(year: number, quarter: number): string {
  return italian() ? `T${quarter} ${year}` : `Q${quarter} ${year}`;
}

export function formatMonthKey(year: number, month: number): string {
  return dateFormat('monthKey', { timeZone: 'UTC', month: 'short', year: 'numeric' }).format(Date.UTC(year, month - 1, 1));
}

/** Any period key; a text that is no period key is returned unchanged. */
export function formatPeriodKey(key: string | null | undefined): string {
  if (!key) return NONE;
  let m = /^(\d{4})-W(\d{1,2})$/.exec(key);
  if (m) return formatWeekKey(Number(m[1]), Number(m[2]));
  m = /^(\d{4})-Q([1-4])$/.exec(key);
  if (m) return formatQuarterKey(Number(m[1]), Number(m[2]));
  m = /^(\d{4})-(\d{2})$/.exec(key);
  if (m && Number(m[2]) >= 1 && Number(m[2]) <= 12) return formatMonthKey(Number(m[1]), Number(m[2]));
  m = /^\d{4}-\d{2}-\d{2}$/.exec(key);
  if (m) {
    const ms = dayToUtcMs(key);
    if (ms !== null) return dateFormat('dayKey', { timeZone: 'UTC', day: '2-digit', month: '2-digit', year: 'numeric' }).format(ms);
  }
  return key;
}
