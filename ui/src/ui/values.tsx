import clsx from 'clsx';
import { useState, type ReactNode } from 'react';
import { ChartColumn, Info, Table } from 'lucide-react';
import { decimalSign, formatMoney, NONE } from '../format';
import { useT } from '../i18n/shared';
import { useLangStore } from '../i18n/lang';
import { useMetricCatalog, type MetricDef } from '../query/shared';
import { Badge, Card } from './basic';
import { Tooltip } from './overlay';

export function NotAvailable({ short, note }: { short?: boolean; note?: string | null }) {
  const t = useT();
  const text = t('common.na');
  return (
    <Tooltip content={note || text} maxWidth={320}>
      <span className="e-na" tabIndex={0}>
        {short ? NONE : text}
      </span>
    </Tooltip>
  );
}

export function Amount({ value, currency, decimals }: { value: string | null | undefined; currency?: string | null; decimals?: number }) {
  if (value === null || value === undefined || value === '') return <NotAvailable short />;
  return <span className="num">{formatMoney(value, currency, { decimals })}</span>;
}

export function SignedAmount({ value, currency, decimals, plain }: { value: string | null | undefined; currency?: string | null; decimals?: number; plain?: boolean }) {
  if (value === null || value === undefined || value === '') return <NotAvailable short />;
  const s = decimalSign(value);
  const text = formatMoney(value, currency, { decimals, signed: true });
  const tone = plain ? undefined : s > 0 ? 'pos' : s < 0 ? 'neg' : 'muted';
  return <span className={clsx('num', tone, !/[1-9]/.test(text) && !plain && 'muted')}>{text}</span>;
}

export type Quality = 'complete' | 'partial' | 'estimated' | 'unavailable';

export function QualityBadge({ quality, notes, always }: { quality?: string | null; notes?: string[] | null; always?: boolean }) {
  const t = useT();
  if (!quality) return null;
  if (quality === 'complete' && !always) return null;
  const text = t(`common.quality.${quality}`);
  const kind = quality === 'complete' ? undefined : quality === 'unavailable' ? 'critical' : 'warning';
  const tip = (
    <div className="e-tipcard">
      <b>{text}</b>
      {notes && notes.length > 0 && (
        <ul className="e-notes">
          {notes.map((n, i) => (
            <li key={i}>{n}</li>
          ))}
        </ul>
      )}
    </div>
  );
  return (
    <Tooltip content={tip}>
      <span tabIndex={0}>
        <Badge kind={kind}>{text}</Badge>
      </span>
    </Tooltip>
  );
}

export function InfoTip({ content, label }: { content: ReactNode; label?: string }) {
  return (
    <Tooltip content={content}>
      <span className="e-info" tabIndex={0} role="img" aria-label={label ?? 'Info'}>
        <Info aria-hidden="true" />
      </span>
    </Tooltip>
  );
}

function useMetricDef(id: string | undefined): MetricDef | undefined {
  const q = useMetricCatalog();
  return id ? q.data?.find((m) => m.id === id) : undefined;
}

function MetricTipBody({ def, extra, italianLimits }: { def?: MetricDef; extra?: ReactNode; italianLimits?: boolean }) {
  const lang = useLangStore((s) => s.lang);
  return (
    <div className="e-tipcard">
      {def && (
        <>
          <b>{lang === 'en' ? (def.nameEn ?? def.nameIt) : (def.nameIt ?? def.nameEn)}</b>
          {def.formula && <span className="e-tipcard__formula">{def.formula}</span>}
          {def.descriptionIt && <div>{def.descriptionIt}</div>}
          {def.limitsIt && (
            <div>
              {italianLimits || lang === 'it' ? 'Limiti' : 'Limits'}: {def.limitsIt}
            </div>
          )}
        </>
      )}
      {extra !== undefined && <div>{extra}</div>}
    </div>
  );
}

export function MetricInfoTip({ id, extra, italianLimits }: { id?: string; extra?: ReactNode; italianLimits?: boolean }) {
  const def = useMetricDef(id);
  if (!def && (extra === undefined || extra === null || extra === '')) return null;
  return <InfoTip content={<MetricTipBody def={def} extra={extra} italianLimits={italianLimits} />} />;
}

export function KpiCard({ label, metricId, tooltip, value, meta, quality, notes, small }: { label: ReactNode; metricId?: string; tooltip?: ReactNode; value: ReactNode; meta?: ReactNode; quality?: string | null; notes?: string[]; small?: boolean }) {
  const def = useMetricDef(metricId);
  return (
    <div className={clsx('e-card e-kpi', small && 'e-kpi--sm')}>
      <div className="e-card__body">
        <span className="e-kpi__label">
          {label}
          {def ? <MetricInfoTip id={metricId} italianLimits /> : tooltip !== undefined ? <InfoTip content={tooltip} /> : null}
        </span>
        <span className="e-kpi__value num">{value}</span>
        <span className="e-kpi__meta">
          {meta}
          <QualityBadge quality={quality} notes={notes} />
        </span>
      </div>
    </div>
  );
}

export function Stat({ label, metricId, tip, value, size = 'md', meta, quality, notes }: { label: ReactNode; metricId?: string; tip?: ReactNode; value: ReactNode; size?: 'sm' | 'md' | 'lg' | 'hero'; meta?: ReactNode; quality?: string | null; notes?: string[] | null }) {
  const showMeta = (meta !== undefined && meta !== null && meta !== '') || (quality && quality !== 'complete');
  return (
    <div className="e-stat">
      <span className="e-stat__label">
        {label}
        {metricId ? <MetricInfoTip id={metricId} extra={tip} /> : tip !== undefined ? <InfoTip content={tip} /> : null}
      </span>
      <span className={`e-stat__value--${size} num`}>{value}</span>
      {showMeta && (
        <span className="e-stat__meta">
          {meta}
          <QualityBadge quality={quality} notes={notes} />
        </span>
      )}
    </div>
  );
}

export function StatGrid({ columns, minWidth = 150, children }: { columns?: number; minWidth?: number; children: ReactNode }) {
  return (
    <div className="e-statgrid" style={{ gridTemplateColumns: columns ? `repeat(${columns}, minmax(0, 1fr))` : `repeat(auto-fill, minmax(${minWidth}px, 1fr))` }}>
      {children}
    </div>
  );
}

/** `table` may be a function: a long table is then built only when it is shown. */
export function ChartCard({ title, metricId, info, subtitle, actions, footer, stale, table, children, className }: { title: ReactNode; metricId?: string; info?: ReactNode; subtitle?: ReactNode; actions?: ReactNode; footer?: ReactNode; stale?: boolean; table?: ReactNode | (() => ReactNode); children: ReactNode; className?: string }) {
  const t = useT();
  const [mode, setMode] = useState<'chart' | 'table'>('chart');
  const tip = metricId ? <MetricInfoTip id={metricId} extra={info} /> : info !== undefined ? <InfoTip content={info} /> : null;
  return (
    <Card
      className={clsx('e-chartcard', className)}
      title={
        <>
          {title}
          {tip}
        </>
      }
      subtitle={subtitle}
      stale={stale}
      footer={footer}
      actions={
        <>
          {actions}
          {table !== undefined && (
            <span className="e-seg e-chartcard__switch" role="group">
              <button type="button" aria-pressed={mode === 'chart'} aria-label={t('common.chartView')} title={t('common.chartView')} onClick={() => setMode('chart')}>
                <ChartColumn size={13} aria-hidden="true" />
              </button>
              <button type="button" aria-pressed={mode === 'table'} aria-label={t('common.tableView')} title={t('common.tableView')} onClick={() => setMode('table')}>
                <Table size={13} aria-hidden="true" />
              </button>
            </span>
          )}
        </>
      }
    >
      {mode === 'table' && table !== undefined ? (typeof table === 'function' ? table() : table) : children}
    </Card>
  );
}
