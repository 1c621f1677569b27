// Summaries and forms of the explorer's filter bar.
import { readDecimal, readDuration, showDuration, type DurationUnit } from '../../filter/model';
import { compare, parseDecimal, roundDecimal } from '../../format/decimal';

export function multiSummary(labels: string[]): string | null {
  if (labels.length === 0) return null;
  return labels.length === 1 ? labels[0] : `${labels[0]} +${labels.length - 1}`;
}

function bound(v: string): string {
  if (!parseDecimal(v)) return v;
  const r = roundDecimal(v, 2).replace(/0+$/, '').replace(/\.$/, '');
  return r === '-0' ? '0' : r;
}

export function rangeSummary(min: string | null | undefined, max: string | null | undefined): string | null {
  if (min && max) return `${bound(min)} … ${bound(max)}`;
  if (max) return `≤ ${bound(max)}`;
  if (min) return `≥ ${bound(min)}`;
  return null;
}

export function durationSummary(min: number | null | undefined, max: number | null | undefined, unitLabel: (u: DurationUnit) => string): string | null {
  const one = (ms: number) => {
    const s = showDuration(ms);
    return `${s.text} ${unitLabel(s.unit)}`;
  };
  const hasMin = typeof min === 'number';
  const hasMax = typeof max === 'number';
  if (hasMin && hasMax) return `${one(min)} – ${one(max)}`;
  if (hasMax) return `≤ ${one(max)}`;
  if (hasMin) return `≥ ${one(min)}`;
  return null;
}

export function weekdaysSummary(days: number[], names: string[]): string | null {
  if (days.length === 0) return null;
  return [...days]
    .sort((a, b) => a - b)
    .map((d) => names[d - 1] ?? String(d))
    .join(' ');
}

export type RangeForm = { valid: false } | { valid: true; min: string | null; max: string | null };

export function readRangeForm(minText: string, maxText: string): RangeForm {
  const a = readDecimal(minText);
  const b = readDecimal(maxText);
  if (a.kind === 'invalid' || b.kind === 'invalid') return { valid: false };
  const min = a.kind === 'ok' ? a.value : null;
  const max = b.kind === 'ok' ? b.value : null;
  if (min !== null && max !== null && compare(parseDecimal(min)!, parseDecimal(max)!) > 0) return { valid: false };
  return { valid: true, min, max };
}

export type DurationForm = { valid: false } | { valid: true; min: number | null; max: number | null };

export function readDurationForm(minText: string, minUnit: DurationUnit, maxText: string, maxUnit: DurationUnit): DurationForm {
  const a = readDuration(minText, minUnit);
  const b = readDuration(maxText, maxUnit);
  if (a.kind === 'invalid' || b.kind === 'invalid') return { valid: false };
  const min = a.kind === 'ok' ? a.value : null;
  const max = b.kind === 'ok' ? b.value : null;
  if (min !== null && max !== null && min > max) return { valid: false };
  return { valid: true, min, max };
}

/** Yes/no choice shown for a stored flag. */
export function yesNo(v: unknown): 'yes' | 'no' | null {
  return v === true ? 'yes' : v === false ? 'no' : null;
}
