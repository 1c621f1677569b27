import clsx from 'clsx';
import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';
import { Inbox, Info, OctagonAlert, TriangleAlert } from 'lucide-react';
import { errorMessage } from '../commands/ipc';
import { useT } from '../i18n/shared';

type BtnProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children'> & {
  variant?: 'default' | 'primary' | 'ghost' | 'danger';
  size?: 'md' | 'sm';
  icon?: ReactNode;
  iconOnly?: boolean;
  loading?: boolean;
  label?: string;
  children?: ReactNode;
  ref?: Ref<HTMLButtonElement>;
};

export function Button({ variant = 'default', size = 'md', icon, iconOnly, loading, label, children, className, type, disabled, ...rest }: BtnProps) {
  return (
    <button
      type={type ?? 'button'}
      className={clsx('e-btn', variant !== 'default' && `e-btn--${variant}`, size === 'sm' && 'e-btn--sm', iconOnly && 'e-btn--icon', className)}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      aria-label={iconOnly ? label : rest['aria-label']}
      {...rest}
    >
      {loading ? <Spinner size={13} /> : icon}
      {!iconOnly && (children ?? label)}
    </button>
  );
}

export function Card(props: {
  title?: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
  footer?: ReactNode;
  flush?: boolean;
  stale?: boolean;
  className?: string;
  children?: ReactNode;
  titleId?: string;
}) {
  const hasHead = props.title !== undefined || props.actions !== undefined;
  return (
    <section className={clsx('e-card', props.className)} aria-labelledby={props.titleId}>
      {hasHead && (
        <div className="e-card__head">
          <div>
            {props.title !== undefined && (
              <h2 className="e-card__title" id={props.titleId}>
                {props.title}
              </h2>
            )}
            {props.subtitle !== undefined && <div className="e-card__sub">{props.subtitle}</div>}
          </div>
          {props.actions !== undefined && <div className="e-card__actions">{props.actions}</div>}
        </div>
      )}
      <div className={clsx(props.flush ? 'e-card__body--flush' : 'e-card__body', props.stale && 'e-stale')}>{props.children}</div>
      {props.footer !== undefined && <div className="e-card__foot">{props.footer}</div>}
    </section>
  );
}

export function PageHeader({ title, subtitle, actions }: { title: ReactNode; subtitle?: ReactNode; actions?: ReactNode }) {
  return (
    <header className="e-page__head">
      <div>
        <h1 className="e-page__title">{title}</h1>
        {subtitle !== undefined && <div className="e-page__sub">{subtitle}</div>}
      </div>
      {actions !== undefined && <div className="e-page__actions">{actions}</div>}
    </header>
  );
}

export function Badge({ kind, icon, title, children }: { kind?: 'accent' | 'pos' | 'neg' | 'warning' | 'critical'; icon?: ReactNode; title?: string; children?: ReactNode }) {
  return (
    <span className={clsx('e-badge', kind && `e-badge--${kind}`)} title={title}>
      {icon}
      {children}
    </span>
  );
}

export function Spinner({ size = 16 }: { size?: number }) {
  const t = useT();
  return <span className="e-spinner" role="status" aria-label={t('common.loading')} style={{ width: size, height: size }} />;
}

export function Skeleton({ height = 16, width }: { height?: number; width?: number | string }) {
  return <span className="e-skeleton" aria-hidden="true" style={{ height, width }} />;
}

export function EmptyState({ icon, title, hint, action }: { icon?: ReactNode; title: ReactNode; hint?: ReactNode; action?: ReactNode }) {
  return (
    <div className="e-empty">
      {icon ?? <Inbox aria-hidden="true" />}
      <p className="e-empty__title">{title}</p>
      {hint !== undefined && <p className="e-empty__hint">{hint}</p>}
      {action}
    </div>
  );
}

export function ErrorState({ error, onRetry }: { error: unknown; onRetry?: () => void }) {
  const t = useT();
  const remediation = (error as { remediation?: string } | null)?.remediation;
  return (
    <div className="e-empty e-empty--error" role="alert">
      <OctagonAlert aria-hidden="true" />
      <p className="e-empty__title">{errorMessage(error)}</p>
      {remediation && <p className="e-empty__hint">{remediation}</p>}
      {onRetry && (
        <Button size="sm" onClick={onRetry}>
          {t('common.retry')}
        </Button>
      )}
    </div>
  );
}

export function Callout({ kind = 'info', title, children }: { kind?: 'info' | 'warning' | 'critical'; title?: ReactNode; children?: ReactNode }) {
  const Icon = kind === 'info' ? Info : kind === 'warning' ? TriangleAlert : OctagonAlert;
  return (
    <div className={clsx('e-callout', kind !== 'info' && `e-callout--${kind}`)} role={kind === 'info' ? 'note' : 'alert'}>
      <Icon aria-hidden="true" />
      <div>
        {title !== undefined && <b className="e-callout__title">{title}</b>}
        {children}
      </div>
    </div>
  );
}
