import { useLangStore } from '../i18n/lang';
import { STRENGTH_LABELS, strengthLevel } from './strength';

/** Three short bars and the level's name; shown by the caller while the text is not empty. */
export function StrengthMeter({ value }: { value: string }) {
  const lang = useLangStore((s) => s.lang);
  const level = strengthLevel(value);
  const colour = level === 1 ? 'var(--status-warning)' : 'var(--status-good)';
  return (
    <div className="k-strength" data-level={level} aria-live="polite">
      <span className="k-strength__bars" aria-hidden="true">
        {[1, 2, 3].map((i) => (
          <span key={i} className="k-strength__bar" style={i <= level ? { background: colour } : undefined} />
        ))}
      </span>
      <span className="k-strength__label">{STRENGTH_LABELS[level][lang]}</span>
    </div>
  );
}
