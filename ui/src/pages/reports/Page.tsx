// Reports: the catalogue of report kinds, the options, a live A4 preview of
// the document the core computes, and exports to PDF, XLSX or CSV through
// the native save dialog.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import clsx from 'clsx';
import { create } from 'zustand';
import { BarChart3, CalendarDays, CalendarRange, Coins, FileSpreadsheet, FileText, Layers, Lock, RefreshCw, ShieldCheck, Sigma, TrendingDown, User, Users } from 'lucide-react';
import { core, isDesktop } from '../../commands';
import { formatDateTime } from '../../format';
import { useLangStore } from '../../i18n/lang';
import { t as sharedT } from '../../i18n/shared';
import { useAccounts, useAppInfo } from '../../query/shared';
import { Badge, Button, Callout, Card, EmptyState, ErrorState, PageHeader, Spinner } from '../../ui/basic';
import { Checkbox, Field, SegmentedControl, SelectInput, TextInput } from '../../ui/form';
import { Tooltip } from '../../ui/overlay';
import { toast } from '../../ui/toast';
import { QualityBadge } from '../../ui/values';
import { CURRENCIES, useViewContext, useViewStore } from '../../view/store';
import { PageErrorBoundary } from '../../chart/PageErrorBoundary';
import { rpT } from './dict';
import {
  bi,
  buildReportSpec,
  csvChoice,
  csvOptions,
  defaultForm,
  formatBytes,
  formProblem,
  KIND_INFO,
  kindTitle,
  orderSections,
  REPORT_KINDS,
  REPORT_SECTIONS,
  reportFileName,
  SECTION_LABELS,
  toggleSection,
  withKind,
  type ReportForm,
  type ReportKind,
} from './model';
import { ReportDocument, type ReportData } from './ReportDocument';
import './reports.css';

/** A field of several controls: a label element would hand its clicks to the first of them. */
function Group({ label, error, hint, children }: { label: string; error?: string; hint?: string; children: React.ReactNode }) {
  return (
    <div className="e-field" role="group" aria-label={label}>
      <span>{label}</span>
      {children}
      {error ? <span className="e-field__error">{error}</span> : hint ? <span className="e-field__hint">{hint}</span> : null}
    </div>
  );
}

/** The form lives for the application's run, never in storage. */
export const useReportForm = create<{ form: ReportForm; set: (f: Partial<ReportForm>) => void; replace: (f: ReportForm) => void }>()((set) => ({
  form: defaultForm(),
  set: (f) => set((s) => ({ form: { ...s.form, ...f } })),
  replace: (form) => set({ form }),
}));

const ICONS: Record<ReportKind, typeof FileText> = {
  daily_summary: CalendarDays,
  weekly_summary: CalendarRange,
  monthly_summary: BarChart3,
  annual_summary: Sigma,
  account: User,
  multi_account: Users,
  strategy: Layers,
  fees: Coins,
  drawdown: TrendingDown,
  prop: ShieldCheck,
  trade_history: FileSpreadsheet,
};

interface ExportEntry {
  createdAt: number;
  title: string;
  format: string;
  bytes: number;
  path: string;
}

type Format = 'pdf' | 'xlsx' | 'csv';

function usePaperZoom(desk: React.RefObject<HTMLDivElement | null>): number {
  const [zoom, setZoom] = useState(0.8);
  useLayoutEffect(() => {
    const el = desk.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver((e) => setZoom(Math.min(1, Math.max(0.35, (e[0].contentRect.width - 34) / 794))));
    ro.observe(el);
    return () => ro.disconnect();
  }, [desk]);
  return zoom;
}

export default function ReportsPage() {
  const t = rpT.use();
  const lang = useLangStore((s) => s.lang);
  const view = useViewContext();
  const period = useViewStore((s) => s.period);
  const scopeIds = useViewStore((s) => (s.scope.kind === 'accounts' ? s.scope.ids : null));
  const { form, set, replace } = useReportForm();
  const accounts = useAccounts();
  const app = useAppInfo();
  const qc = useQueryClient();
  const [running, setRunning] = useState<Format | null>(null);
  const desk = useRef<HTMLDivElement>(null);
  const zoom = usePaperZoom(desk);

  // The single-account report picks an account for itself when none is chosen.
  useEffect(() => {
    if (form.kind !== 'account' || form.accountId || !accounts.data?.length) return;
    const fromView = (scopeIds ?? []).find((id) => accounts.data!.some((a) => a.id === id));
    const first = fromView ?? accounts.data.find((a) => !a.archived)?.id;
    if (first) set({ accountId: first });
  }, [form.kind, form.accountId, accounts.data, scopeIds, set]);

  const problem = formProblem(form);
  const spec = useMemo(() => buildReportSpec(view, form, lang), [view, form, lang]);
  const preview = useQuery({
    queryKey: ['report_preview', spec],
    queryFn: () => core.reportData<ReportData>(spec),
    enabled: isDesktop() && problem === null,
    staleTime: 15_000,
    placeholderData: (prev) => prev,
  });
  const history = useQuery({ queryKey: ['export_history'], queryFn: () => core.exportHistory<ExportEntry[]>(), enabled: isDesktop() });

  const currencies = useMemo(() => [...new Set([view.currency, ...CURRENCIES])], [view.currency]);
  const accountOptions = useMemo(() => {
    const list = (accounts.data ?? []).filter((a) => form.kind !== 'prop' || a.kind === 'prop_challenge' || a.kind === 'prop_funded');
    return [
      { value: '', label: t(form.kind === 'prop' ? 'propAll' : 'accountPick') },
      ...list.map((a) => ({ value: a.id, label: a.archived ? `${a.name} (${t('archived')})` : a.name })),
    ];
  }, [accounts.data, form.kind, t]);

  const exportAs = async (format: Format) => {
    if (problem !== null || running) return;
    let title = kindTitle(form.kind, lang);
    if (form.kind === 'account') {
      const name = accounts.data?.find((a) => a.id === form.accountId)?.name;
      if (name) title = `${title} — ${name}`;
    }
    let path: string | null;
    try {
      path = await core.pickSavePath<string | null>(t('saveTitle'), reportFileName(title, new Date()), format);
    } catch (e) {
      toast.error(e);
      return;
    }
    if (!path) return;
    setRunning(format);
    try {
      const csv = format === 'csv' ? csvOptions(csvChoice(form.csv, lang)) : null;
      const r =
        form.kind === 'trade_history' && format === 'csv'
          ? await core.exportTradesCsv<{ path?: string }>(spec.view, path, csv)
          : await core.exportReport<{ path?: string }>(spec, format, path, csv);
      toast.success(t('exported'), r?.path ?? path);
      void qc.invalidateQueries({ queryKey: ['export_history'] });
    } catch (e) {
      toast.error(e);
    } finally {
      setRunning(null);
    }
  };

  const data = preview.data;
  const tradesCut = data?.trades && data.trades.total > data.trades.rows.length;
  const exportButton = (format: Format, label: string, tip: string, primary?: boolean) => (
    <Tooltip content={tip}>
      <Button variant={primary ? 'primary' : 'default'} disabled={problem !== null || running !== null} loading={running === format} onClick={() => void exportAs(format)} data-format={format}>
        {label}
      </Button>
    </Tooltip>
  );

  return (
    <div className="e-page k-rp" data-page="reports" data-fresh={(data && !preview.isFetching && problem === null) || undefined}>
      <PageHeader
        title={t('title')}
        subtitle={t('subtitle')}
        actions={
          <Tooltip content={t('readOnly')}>
            <span tabIndex={0}>
              <Badge icon={<Lock size={12} />}>{t('readOnlyBadge')}</Badge>
            </span>
          </Tooltip>
        }
      />
      <Card title={t('catalog')}>
        <div className="k-rp-catalog" role="radiogroup" aria-label={t('catalog')}>
          {REPORT_KINDS.map((k) => {
            const Icon = ICONS[k];
            return (
              <button key={k} type="button" role="radio" aria-checked={form.kind === k} className={clsx('k-rp-kind', form.kind === k && 'is-selected')} data-kind={k} onClick={() => replace(withKind(form, k))}>
                <Icon size={18} aria-hidden="true" />
                <span>
                  <b>{bi(KIND_INFO[k].title, lang)}</b>
                  <span className="secondary">{bi(KIND_INFO[k].description, lang)}</span>
                </span>
              </button>
            );
          })}
        </div>
      </Card>
      <div className="k-rp-main">
        <div className="k-rp-side">
          <Card title={t('options')}>
            <div className="k-rp-options">
              <Group label={t('period')} error={problem === 'periodInvalid' ? t('periodInvalid') : undefined}>
                <SegmentedControl
                  value={form.periodMode}
                  onChange={(v) => set({ periodMode: v })}
                  label={t('period')}
                  options={[
                    { value: 'top', label: t('periodTop') },
                    { value: 'custom', label: t('periodCustom') },
                  ]}
                />
                {form.periodMode === 'top' ? (
                  <div className="secondary k-rp-hint">{sharedT(`top.period.${period}`)}</div>
                ) : (
                  <div className="k-rp-dates">
                    <label>
                      {t('from')}
                      <TextInput type="date" value={form.customFrom} onChange={(e) => set({ customFrom: e.target.value })} aria-label={t('from')} />
                    </label>
                    <label>
                      {t('to')}
                      <TextInput type="date" value={form.customTo} onChange={(e) => set({ customTo: e.target.value })} aria-label={t('to')} />
                    </label>
                  </div>
                )}
              </Group>
              {form.kind === 'account' || form.kind === 'prop' ? (
                <Field label={t('account')} error={problem === 'accountRequired' ? t('accountRequired') : undefined}>
                  <SelectInput aria-label={t('account')} value={form.accountId ?? ''} onChange={(v) => set({ accountId: v || null })} options={accountOptions} />
                </Field>
              ) : (
                <Group label={t('accounts')}>
                  <div className="secondary">{t('accountsTop')}</div>
                </Group>
              )}
              <Field label={t('currency')}>
                <SelectInput aria-label={t('currency')} value={form.currency ?? view.currency} onChange={(v) => set({ currency: v })} options={currencies.map((c) => ({ value: c, label: c }))} />
              </Field>
              <Group label={t('sections')} hint={t('methodologyAlways')}>
                <div className="k-rp-sections">
                  {REPORT_SECTIONS.map((s) => (
                    <Checkbox key={s} checked={form.sections.includes(s)} label={bi(SECTION_LABELS[s], lang)} onChange={() => set({ sections: toggleSection(form.sections, s) })} />
                  ))}
                </div>
                <Button variant="ghost" size="sm" onClick={() => set({ sections: orderSections(KIND_INFO[form.kind].sections) })}>
                  {t('sectionsDefault')}
                </Button>
              </Group>
              <Group label={t('csvFormat')} hint={t('csvHint')}>
                <SegmentedControl
                  value={csvChoice(form.csv, lang)}
                  onChange={(v) => set({ csv: v })}
                  label={t('csvFormat')}
                  options={[
                    { value: 'excel_it', label: t('csvExcelIt') },
                    { value: 'standard', label: t('csvStandard') },
                  ]}
                />
              </Group>
            </div>
          </Card>
          <Card title={t('export')}>
            <div className="k-rp-exports">
              {exportButton('pdf', t('exportPdf'), t('exportPdfHint'), true)}
              {exportButton('xlsx', t('exportXlsx'), t('exportXlsxHint'))}
              {exportButton('csv', t('exportCsv'), t(form.kind === 'trade_history' ? 'exportTradesCsvHint' : 'exportCsvHint'))}
            </div>
            <p className="secondary k-rp-hint" data-csv-form>
              {t('csvUsed', { form: t(csvChoice(form.csv, lang) === 'standard' ? 'csvFormEn' : 'csvFormIt') })}
            </p>
            {running && (
              <div className="k-rp-running" role="status">
                <Spinner size={13} /> {t('exporting')}
              </div>
            )}
          </Card>
        </div>
        <Card
          className="k-rp-preview"
          title={t('preview')}
          subtitle={data?.meta.title}
          actions={
            <>
              {data && <QualityBadge quality={data.meta.quality} notes={data.meta.notes} />}
              <Tooltip content={t('refresh')}>
                <Button variant="ghost" size="sm" iconOnly icon={<RefreshCw size={14} />} label={t('refresh')} disabled={problem !== null} onClick={() => void preview.refetch()} />
              </Tooltip>
            </>
          }
        >
          <div className="k-rp-callouts">
            {app.data?.demoMode && <Callout kind="warning">{t('demo')}</Callout>}
            {data && problem === null && data.meta.dataFrom === null && <Callout>{t('noData')}</Callout>}
            {data && problem === null && tradesCut && <Callout>{t('tradesLimited', { n: data.trades!.rows.length, total: data.trades!.total })}</Callout>}
          </div>
          <div ref={desk} className={clsx('k-rp-desk', preview.isFetching && data && 'e-stale')} data-kind={problem === null ? data?.meta.kind : undefined} tabIndex={0} role="region" aria-label={t('preview')}>
            {problem !== null ? (
              <EmptyState title={t(problem)} />
            ) : data ? (
              <div className="k-rp-paper" style={{ zoom }}>
                <div className="rp-sheet" lang={data.meta.lang === 'en' ? 'en' : 'it'}>
                  <PageErrorBoundary>
                    <ReportDocument data={data} />
                  </PageErrorBoundary>
                </div>
              </div>
            ) : preview.isError ? (
              <ErrorState error={preview.error} onRetry={() => void preview.refetch()} />
            ) : (
              <div className="k-rp-wait">
                <Spinner />
              </div>
            )}
          </div>
          <p className="secondary k-rp-hint">{t('previewHint')}</p>
        </Card>
      </div>
      <Card title={t('history')}>
        {!history.data || history.data.length === 0 ? (
          <p className="secondary">{t('historyEmpty')}</p>
        ) : (
          <table className="k-rp-history">
            <thead>
              <tr>
                <th>{t('colTime')}</th>
                <th>{t('colTitle')}</th>
                <th>{t('colFormat')}</th>
                <th className="num">{t('colSize')}</th>
                <th>{t('colPath')}</th>
                <th>
                  <span className="e-sr">{t('colActions')}</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {history.data.map((h, i) => (
                <tr key={`${h.path}-${h.createdAt}-${i}`} data-path={h.path}>
                  <td>{formatDateTime(h.createdAt, view.timezone, true)}</td>
                  <td>{h.title}</td>
                  <td>
                    <Badge>{h.format.toUpperCase()}</Badge>
                  </td>
                  <td className="num">{formatBytes(h.bytes, lang)}</td>
                  <td className="k-rp-path" title={h.path}>
                    {h.path}
                  </td>
                  <td>
                    <Button variant="ghost" size="sm" onClick={() => core.revealExport(h.path).catch((e: unknown) => toast.error(e))}>
                      {t('openFolder')}
                    </Button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Card>
    </div>
  );
}
