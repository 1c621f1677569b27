import clsx from 'clsx';
import type { ReactNode } from 'react';

export function MiniTable({ columns, rows, maxHeight = 320, label }: { columns: { label: ReactNode; right?: boolean; name?: string }[]; rows: ReactNode[][]; maxHeight?: number; label?: string }) {
  return (
    // A scrolling table must be reachable by keyboard to be scrolled.
    <div className="e-minitable" style={{ maxHeight }} tabIndex={0} role={label ? 'region' : undefined} aria-label={label}>
      <table aria-label={label}>
        <thead>
          <tr>
            {columns.map((c, i) => (
              // A column without a visible heading (row actions) still has a name.
              <th key={i} className={clsx(c.right && 'e-right')} scope="col" aria-label={c.name}>
                {c.label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={i}>
              {r.map((cell, j) => (
                <td key={j} className={clsx(columns[j]?.right && 'e-right', 'num')}>
                  {cell}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export type MeterState = 'ok' | 'warn' | 'crit' | 'na';

export function meterState(value: number | null | undefined, max: number | null | undefined, warn = 0.6, crit = 0.85): { state: MeterState; share: number } {
  if (typeof value !== 'number' || typeof max !== 'number' || !Number.isFinite(value) || !Number.isFinite(max) || max <= 0) return { state: 'na', share: 0 };
  const share = Math.min(1, Math.max(0, value / max));
  return { state: share >= crit ? 'crit' : share >= warn ? 'warn' : 'ok', share };
}

export function Meter(props: { value: number | null | undefined; max: number | null | undefined; label?: ReactNode; valueLabel?: ReactNode; maxLabel?: ReactNode; warn?: number; crit?: number; ariaLabel: string }) {
  const { state, share } = meterState(props.value, props.max, props.warn, props.crit);
  const valid = state !== 'na';
  return (
    <div className={clsx('e-meter', `e-meter--${state}`)}>
      {props.label !== undefined && <span className="e-stat__label">{props.label}</span>}
      <div
        className="e-meter__track"
        role="meter"
        aria-label={props.ariaLabel}
        aria-valuemin={0}
        aria-valuemax={valid ? (props.max as number) : undefined}
        aria-valuenow={valid ? (props.value as number) : undefined}
        data-state={state}
      >
        <div className="e-meter__fill" style={{ width: `${share * 100}%` }} />
      </div>
      {(props.valueLabel !== undefined || props.maxLabel !== undefined) && (
        <div className="e-meter__labels">
          <span>{props.valueLabel}</span>
          <span>{props.maxLabel}</span>
        </div>
      )}
    </div>
  );
}
