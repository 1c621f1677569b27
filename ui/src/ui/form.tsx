import clsx from 'clsx';
import { useEffect, useId, useRef, useState, type InputHTMLAttributes, type ReactNode, type TextareaHTMLAttributes, type KeyboardEvent } from 'react';
import { ChevronDown } from 'lucide-react';
import { offsetLabel, searchZones, zoneList } from './tz';

export function Field({ label, error, hint, children }: { label: ReactNode; error?: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <label className="e-field">
      <span>{label}</span>
      {children}
      {error ? <span className="e-field__error">{error}</span> : hint ? <span className="e-field__hint">{hint}</span> : null}
    </label>
  );
}

export function TextInput({ invalid, className, ...rest }: InputHTMLAttributes<HTMLInputElement> & { invalid?: boolean }) {
  return <input className={clsx('e-input', invalid && 'e-input--invalid', className)} aria-invalid={invalid || undefined} {...rest} />;
}

export function TextArea({ className, ...rest }: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return <textarea className={clsx('e-textarea', className)} {...rest} />;
}

export function SelectInput({ value, onChange, options, ...rest }: { value: string; onChange: (v: string) => void; options: { value: string; label: string; disabled?: boolean }[]; 'aria-label'?: string }) {
  return (
    <select className="e-select" value={value} onChange={(e) => onChange(e.target.value)} {...rest}>
      {options.map((o) => (
        <option key={o.value} value={o.value} disabled={o.disabled}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

export function Toggle({ checked, onChange, label, disabled }: { checked: boolean; onChange: (v: boolean) => void; label?: ReactNode; disabled?: boolean }) {
  return (
    <button type="button" role="switch" aria-checked={checked} className="e-toggle" disabled={disabled} onClick={() => onChange(!checked)}>
      <span className="e-toggle__track" />
      {label}
    </button>
  );
}

export function Checkbox({ checked, onChange, label, disabled }: { checked: boolean; onChange: (v: boolean) => void; label: ReactNode; disabled?: boolean }) {
  return (
    <label className="e-check">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

export function SegmentedControl<T extends string>({ value, onChange, options, label }: { value: T; onChange: (v: T) => void; options: { value: T; label: ReactNode; title?: string }[]; label?: string }) {
  return (
    <div className="e-seg" role="group" aria-label={label}>
      {options.map((o) => (
        <button key={o.value} type="button" aria-pressed={o.value === value} title={o.title} onClick={() => onChange(o.value)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Tabs<T extends string>({ value, onChange, tabs }: { value: T; onChange: (v: T) => void; tabs: { value: T; label: ReactNode }[] }) {
  return (
    <div className="e-tabs" role="tablist">
      {tabs.map((t) => (
        <button key={t.value} type="button" role="tab" aria-selected={t.value === value} onClick={() => onChange(t.value)}>
          {t.label}
        </button>
      ))}
    </div>
  );
}

export function TimeZonePicker({ value, onChange, ariaLabel }: { value: string; onChange: (z: string) => void; ariaLabel?: string }) {
  const [open, setOpen] = useState(false);
  const [q, setQ] = useState('');
  const [hi, setHi] = useState(0);
  const listId = useId();
  const listRef = useRef<HTMLUListElement>(null);
  const hits = open ? searchZones(zoneList(), q) : [];
  useEffect(() => {
    if (!open) return;
    const i = hits.indexOf(value);
    setHi(q ? 0 : Math.max(0, i));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, q]);
  useEffect(() => {
    listRef.current?.querySelector(`[data-i="${hi}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [hi]);
  const take = (z: string) => {
    onChange(z);
    setOpen(false);
    setQ('');
  };
  const key = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHi((h) => Math.min(h + 1, hits.length - 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHi((h) => Math.max(h - 1, 0));
    } else if (e.key === 'Enter' && hits[hi]) {
      e.preventDefault();
      take(hits[hi]);
    } else if (e.key === 'Tab' || e.key === 'Escape') setOpen(false);
  };
  return (
    <div className="e-tz">
      <input
        className="e-input"
        role="combobox"
        aria-expanded={open}
        aria-controls={listId}
        aria-label={ariaLabel}
        value={open ? q : value}
        placeholder={value}
        onFocus={() => {
          setOpen(true);
          setQ('');
        }}
        onClick={() => setOpen(true)}
        onChange={(e) => setQ(e.target.value)}
        onKeyDown={key}
        onBlur={() => window.setTimeout(() => setOpen(false), 150)}
      />
      <span className="e-tz__label">
        {offsetLabel(value)} <ChevronDown size={12} aria-hidden="true" />
      </span>
      {open && (
        <div className="e-popover" style={{ position: 'absolute', top: '100%', left: 0, minWidth: 260, width: '100%' }}>
          <ul className="e-tz__list" id={listId} role="listbox" ref={listRef}>
            {hits.length === 0 && <li className="secondary">—</li>}
            {hits.map((z, i) => (
              <li
                key={z}
                data-i={i}
                role="option"
                aria-selected={i === hi}
                className="e-tz__item"
                onMouseDown={(e) => {
                  e.preventDefault();
                  take(z);
                }}
              >
                <span>{z.replace(/_/g, ' ')}</span>
                <span className="secondary">{offsetLabel(z)}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
