import clsx from 'clsx';
import { decimalSign, formatDecimal, formatDuration, formatMoney, formatNumber, formatPercent, NONE } from './format';
import { NotAvailable } from './ui/values';

export interface Metric {
  id: string;
  value: string | null;
  unit: 'money' | 'percent' | 'ratio' | 'count' | 'duration_ms' | 'r_multiple' | string;
  quality?: string | null;
  /** The trades the figure is computed over. */
  sampleSize?: number | null;
  noteIt?: string | null;
}

export function metricText(m: Metric | null | undefined, currency?: string | null, signed = false): string {
  if (!m || m.value === null || m.value === undefined || m.value === '') return NONE;
  switch (m.unit) {
    case 'money':
      return formatMoney(m.value, currency, { signed });
    case 'percent':
      return formatPercent(Number(m.value), { decimals: 1, alreadyPercent: true, signed });
    case 'ratio':
      return formatDecimal(m.value, { decimals: 2 });
    case 'count':
      return formatNumber(Number(m.value), { decimals: 0 });
    case 'duration_ms':
      return formatDuration(Number(m.value));
    case 'r_multiple':
      return `${formatDecimal(m.value, { decimals: 2, signed: true })} R`;
    default:
      return formatDecimal(m.value, { decimals: 2 });
  }
}

export function MetricValue({ metric, currency, polarity }: { metric: Metric | null | undefined; currency?: string | null; polarity?: boolean }) {
  if (!metric || metric.value === null || metric.value === undefined || metric.value === '') return <NotAvailable note={metric?.noteIt} />;
  const signedUnit = metric.unit === 'money' || metric.unit === 'r_multiple' || metric.unit === 'percent';
  const text = metricText(metric, currency, !!polarity && signedUnit);
  const s = decimalSign(metric.value);
  return <span className={clsx('num', polarity && (s > 0 ? 'pos' : s < 0 ? 'neg' : undefined))}>{text}</span>;
}

export function metricQuality(m: Metric | null | undefined): { quality: string | null; notes: string[] } {
  if (!m || m.value === null || m.value === undefined || m.value === '') return { quality: null, notes: [] };
  return { quality: m.quality ?? null, notes: m.noteIt ? [m.noteIt] : [] };
}
