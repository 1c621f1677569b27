// Components shared by the account screens: badges, the permission report,
// credential and account forms, connector parameters and guide, the colour
// picker and the sync progress panel.
import clsx from 'clsx';
import { useState, type ReactNode } from 'react';
import { AlertTriangle, Check, Eye, EyeOff, ShieldCheck, ShieldX, ShieldQuestion } from 'lucide-react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { core, isDesktop } from '../../commands';
import { useLangStore, type Lang } from '../../i18n/lang';
import { providerLabel } from '../../labels';
import { useSyncProgress, type SyncProgress } from '../../shell/stores';
import { Badge, Button, Callout, Spinner } from '../../ui/basic';
import { Checkbox, Field, SegmentedControl, SelectInput, TextArea, TextInput, TimeZonePicker } from '../../ui/form';
import { toast } from '../../ui/toast';
import { frozenIcon } from './icons';
import { accT, CURRENCY_SUGGESTIONS, DATA_KINDS, KINDS, label, PALETTE } from './dict';
import {
  accountStatusBadge,
  CONNECTOR_PARAMS,
  credentialIssue,
  isPropKind,
  shownChoice,
  type CredentialField,
  type Descriptor,
  type DraftField,
  type Permissions,
  type Tone,
} from './logic';

export const useAccT = accT.use;
export const useLang = (): Lang => useLangStore((s) => s.lang);

export interface AccountItem {
  id: string;
  name: string;
  provider: string;
  connection: string;
  kind: string;
  baseCurrency: string;
  markets: string[];
  positionMode: string | null;
  externalRef: string | null;
  tags: string[];
  color: string | null;
  nominalCapital: string | null;
  status: string;
  lastSyncAt: number | null;
  lastSyncError: string | null;
  archived: boolean;
  hasCredentials: boolean;
  createdAt: number;
  settings: Record<string, unknown> | null;
  notes: string | null;
  connectorId: string | null;
  connectorName: string | null;
  colorSlot: number | null;
  latestEquity: { time: number; currency: string; balance: string | null; equity: string | null; source: string; quality: string } | null;
  balances: { time: number; wallet: string; asset: string; total: string | null; available: string | null; locked: string | null }[];
  tradeCount: number;
  openTradeCount: number;
  executionCount: number;
  openPositions: number;
  firstTradeAt: number | null;
  lastTradeAt: number | null;
  syncRunning: boolean;
}

/** List items with the collections always present, whatever an older core leaves out. */
function normalizeAccounts(list: AccountItem[]): AccountItem[] {
  return (Array.isArray(list) ? list : []).map((a) => ({
    ...a,
    tags: a.tags ?? [],
    markets: a.markets ?? [],
    balances: a.balances ?? [],
    settings: a.settings ?? {},
    tradeCount: a.tradeCount ?? 0,
    openTradeCount: a.openTradeCount ?? 0,
    executionCount: a.executionCount ?? 0,
    openPositions: a.openPositions ?? 0,
    latestEquity: a.latestEquity ?? null,
    connection: a.connection ?? (a as { method?: string }).method ?? '',
  }));
}

export const useAccountList = () =>
  useQuery({ queryKey: ['accounts'], queryFn: () => core.listAccounts<AccountItem[]>(true), enabled: isDesktop(), select: normalizeAccounts });

export const useCatalog = () =>
  useQuery({ queryKey: ['provider_catalog'], queryFn: () => core.providerCatalog<Descriptor[]>(), enabled: isDesktop(), staleTime: Infinity });

/** The live progress of an account's run, and whether one is running. */
export function useRunning(a: Pick<AccountItem, 'id' | 'syncRunning' | 'status'> | undefined): boolean {
  const p = useSyncProgress((s) => (a ? s.byAccount[a.id] : undefined));
  return a ? isRunning(a, p) : false;
}

/** Whether a run is live, from the account's latest progress if any, else from the list item. */
export function isRunning(a: Pick<AccountItem, 'syncRunning' | 'status'>, p: SyncProgress | undefined): boolean {
  return p ? p.status === 'running' : a.syncRunning || a.status === 'running';
}

const TONE: Record<Tone, 'pos' | 'warning' | 'critical' | 'accent' | undefined> = { neutral: undefined, good: 'pos', warning: 'warning', critical: 'critical', accent: 'accent' };

export function ToneBadge({ tone = 'neutral', icon, tip, children }: { tone?: Tone; icon?: ReactNode; tip?: string; children: ReactNode }) {
  return (
    <Badge kind={TONE[tone]} title={tip} icon={icon}>
      {children}
    </Badge>
  );
}

export function ImplBadge({ status }: { status: string }) {
  return <ImplBadgeText status={status} t={useAccT()} />;
}

/** The badge with the caller's lookup: a picker of many cards reads the language once. */
export function ImplBadgeText({ status, t }: { status: string; t: (key: string) => string }) {
  const tone: Tone = status === 'implemented_verified' ? 'good' : status === 'partial' ? 'warning' : 'neutral';
  return (
    <ToneBadge tone={tone} tip={status === 'implemented_unverified' ? t('impl.unverified.tip') : undefined}>
      {t(`impl.${status}`)}
    </ToneBadge>
  );
}

export function PermBadge({ check }: { check?: string }) {
  return <PermBadgeText check={check} t={useAccT()} />;
}

export function PermBadgeText({ check, t }: { check?: string; t: (key: string) => string }) {
  if (!check) return null;
  return (
    <ToneBadge tone={check === 'not_verifiable' ? 'warning' : 'good'} tip={t(`perm.${check}.tip`)}>
      {t(`perm.${check}`)}
    </ToneBadge>
  );
}

const MARKS: Record<string, string> = { available: '●', partial: '◐', not_implemented: '○', not_supported_by_provider: '–' };

export function AvailMark({ kind, row }: { kind: string; row?: { availability: string; note?: string } }) {
  const t = useAccT();
  const lang = useLang();
  if (!row) {
    return (
      <span className="k-acc-mark" title={t('avail.undeclared')}>
        ·
      </span>
    );
  }
  const tip = [label('data', kind, lang), t(`avail.${row.availability}`), row.note].filter(Boolean).join(' — ');
  return (
    <span className={clsx('k-acc-mark', `k-acc-mark--${row.availability}`)} title={tip} aria-label={tip}>
      {MARKS[row.availability] ?? '·'}
    </span>
  );
}

const StatusOk = frozenIcon(Check, { size: 12, 'aria-hidden': 'true' });
const StatusAlert = frozenIcon(AlertTriangle, { size: 12, 'aria-hidden': 'true' });

/** The status badge for a known running state; the list passes it down instead of each row subscribing. */
export function AccountStatusBadge({ account, running, t }: { account: AccountItem; running: boolean; t: (key: string) => string }) {
  const b = accountStatusBadge(account, running);
  const icon = b.icon === 'check' ? <StatusOk /> : b.icon === 'alert' ? <StatusAlert /> : undefined;
  return (
    <ToneBadge tone={b.tone} icon={icon}>
      {t(b.key)}
    </ToneBadge>
  );
}

export function AccountStatus({ account }: { account: AccountItem }) {
  const t = useAccT();
  const running = useRunning(account);
  return <AccountStatusBadge account={account} running={running} t={t} />;
}

export function ColourDot({ color, slot, size = 8 }: { color?: string | null; slot?: number | null; size?: number }) {
  const bg = color || (slot !== null && slot !== undefined && slot >= 0 && slot < 8 ? `var(--series-${slot + 1})` : 'var(--series-other)');
  return <span className="k-dot" aria-hidden="true" style={{ background: bg, width: size, height: size }} />;
}

export function SectionHeading({ title, hint }: { title: ReactNode; hint?: ReactNode }) {
  return (
    <div className="k-acc-sec">
      <h3>{title}</h3>
      {hint !== undefined && <p className="secondary">{hint}</p>}
    </div>
  );
}

export function PermissionReport({ p }: { p: Permissions }) {
  const t = useAccT();
  const rows: [string, boolean | null | undefined, boolean][] = [
    ['pr.read', p.canRead, true],
    ['pr.trade', p.canTrade, false],
    ['pr.withdraw', p.canWithdraw, false],
    ['pr.transfer', p.canTransfer, false],
  ];
  return (
    <div className="k-acc-perms">
      <ul>
        {rows.map(([k, v, wanted]) => {
          const state = v === null || v === undefined ? 'unknown' : v === wanted ? 'good' : 'bad';
          const Icon = state === 'good' ? ShieldCheck : state === 'bad' ? ShieldX : ShieldQuestion;
          return (
            <li key={k} className={`k-acc-perm--${state}`}>
              <Icon size={14} aria-hidden="true" />
              <span>{t(k)}</span>
              <b>{v === null || v === undefined ? t('pr.unknown') : v ? t('pr.allowed') : t('pr.notAllowed')}</b>
            </li>
          );
        })}
      </ul>
      {p.rawPermissions && p.rawPermissions.length > 0 && (
        <p className="secondary">
          {t('pr.declared')}:{' '}
          {p.rawPermissions.map((r) => (
            <code key={r} className="k-chip">
              {r}
            </code>
          ))}
        </p>
      )}
      {p.notes && p.notes.length > 0 && (
        <ul className="k-acc-list">
          {p.notes.map((n, i) => (
            <li key={i}>{n}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function NeverSeedNotice() {
  const t = useAccT();
  return (
    <Callout kind="warning" title={t('never.title')}>
      {t('never.text')}
    </Callout>
  );
}

/** One input per credential field; values live in the caller's component state only. */
export function CredentialFields({
  fields,
  values,
  onChange,
  showErrors,
}: {
  fields: CredentialField[];
  values: Record<string, string>;
  onChange: (key: string, value: string) => void;
  showErrors: boolean;
}) {
  const t = useAccT();
  const [shown, setShown] = useState<Record<string, boolean>>({});
  return (
    <div className="k-acc-fields">
      {fields.map((f) => {
        const v = values[f.key] ?? '';
        const issue = credentialIssue(v, !!f.optional);
        const err = issue === 'seed' || issue === 'walletKey' ? t(`cred.${issue}`) : issue === 'required' && showErrors ? t('cred.required') : undefined;
        const visible = !f.secret || shown[f.key];
        const common = {
          value: v,
          autoComplete: 'off',
          spellCheck: false,
          'aria-invalid': err ? true : undefined,
          'data-field': f.key,
          'data-invalid': err ? 'true' : undefined,
        } as const;
        return (
          <div key={f.key} className="k-acc-cred">
            <Field label={`${f.label ?? f.key}${f.optional ? ` ${t('optional')}` : ''}`} error={err}>
              {f.multiline ? (
                <TextArea rows={4} {...common} className={clsx('mono', !visible && 'k-masked')} onChange={(e) => onChange(f.key, e.target.value)} />
              ) : (
                <TextInput {...common} invalid={!!err} className="mono" type={visible ? 'text' : 'password'} onChange={(e) => onChange(f.key, e.target.value)} />
              )}
            </Field>
            {f.secret && (
              <Button
                size="sm"
                variant="ghost"
                iconOnly
                icon={visible ? <EyeOff size={14} /> : <Eye size={14} />}
                label={visible ? t('hide') : t('show')}
                onClick={() => setShown((s) => ({ ...s, [f.key]: !visible }))}
              />
            )}
          </div>
        );
      })}
    </div>
  );
}

export interface AccountFormValues {
  name: string;
  kind: string;
  baseCurrency: string;
  nominalCapital: string;
  tags: string;
  color: string | null;
  externalRef: string;
  notes: string;
}

export const emptyForm = (currency: string): AccountFormValues => ({ name: '', kind: 'personal', baseCurrency: currency, nominalCapital: '', tags: '', color: null, externalRef: '', notes: '' });

export function ColourPicker({ value, onChange, slot, label: aria }: { value: string | null; onChange: (c: string | null) => void; slot?: number | null; label: string }) {
  const t = useAccT();
  const up = value?.toUpperCase() ?? null;
  const autoBg = slot !== null && slot !== undefined && slot >= 0 && slot < 8 ? `var(--series-${slot + 1})` : 'var(--surface-3)';
  return (
    <div className="k-acc-swatches" role="radiogroup" aria-label={aria}>
      <button type="button" role="radio" aria-checked={value === null} title={t('form.auto')} aria-label={t('form.auto')} className="k-acc-swatch" style={{ background: autoBg }} onClick={() => onChange(null)}>
        A
      </button>
      {PALETTE.map((c) => (
        <button key={c} type="button" role="radio" aria-checked={up === c} aria-label={c} className="k-acc-swatch" style={{ background: c }} onClick={() => onChange(c)} />
      ))}
    </div>
  );
}

export function AccountForm({
  values,
  onChange,
  errors,
  showRef,
  showNotes,
  slot,
}: {
  values: AccountFormValues;
  onChange: (patch: Partial<AccountFormValues>) => void;
  errors: Partial<Record<DraftField, string>>;
  showRef?: boolean;
  showNotes?: boolean;
  slot?: number | null;
}) {
  const t = useAccT();
  const lang = useLang();
  const listId = 'k-acc-ccy-list';
  return (
    <div className="k-acc-form">
      <div className="k-span2" data-invalid={errors.name ? 'true' : undefined}>
        <Field label={t('form.name')} error={errors.name}>
          <TextInput value={values.name} maxLength={80} invalid={!!errors.name} onChange={(e) => onChange({ name: e.target.value })} />
        </Field>
      </div>
      <Field label={t('form.kind')}>
        <SelectInput aria-label={t('form.kind')} value={values.kind} onChange={(v) => onChange({ kind: v })} options={KINDS.map((k) => ({ value: k, label: label('kind', k, lang) }))} />
      </Field>
      <div data-invalid={errors.baseCurrency ? 'true' : undefined}>
        <Field label={t('form.currency')} error={errors.baseCurrency} hint={t('form.currency.hint')}>
          <TextInput
            value={values.baseCurrency}
            maxLength={6}
            list={listId}
            invalid={!!errors.baseCurrency}
            onChange={(e) => onChange({ baseCurrency: e.target.value.toUpperCase() })}
          />
        </Field>
        <datalist id={listId}>
          {CURRENCY_SUGGESTIONS.map((c) => (
            <option key={c} value={c} />
          ))}
        </datalist>
      </div>
      {isPropKind(values.kind) && (
        <div className="k-span2" data-invalid={errors.nominalCapital ? 'true' : undefined}>
          <Field label={t('form.nominal')} error={errors.nominalCapital} hint={t('form.nominal.hint')}>
            <TextInput inputMode="decimal" placeholder="100000" value={values.nominalCapital} invalid={!!errors.nominalCapital} onChange={(e) => onChange({ nominalCapital: e.target.value })} />
          </Field>
        </div>
      )}
      {showRef && (
        <Field label={t('form.ref')} hint={t('form.ref.hint')}>
          <TextInput className="mono" maxLength={64} value={values.externalRef} onChange={(e) => onChange({ externalRef: e.target.value })} />
        </Field>
      )}
      <div className={showRef ? undefined : 'k-span2'} data-invalid={errors.tags ? 'true' : undefined}>
        <Field label={t('form.tags')} error={errors.tags} hint={t('form.tags.hint')}>
          <TextInput placeholder="scalping, swing" value={values.tags} invalid={!!errors.tags} onChange={(e) => onChange({ tags: e.target.value })} />
        </Field>
      </div>
      <div className="k-span2">
        <span className="k-acc-label">{t('form.colour')}</span>
        <ColourPicker value={values.color} onChange={(c) => onChange({ color: c })} slot={slot} label={t('form.colour')} />
        {errors.color && <span className="e-field__error">{errors.color}</span>}
      </div>
      {showNotes && (
        <div className="k-span2">
          <Field label={t('form.notes')}>
            <TextArea rows={3} value={values.notes} onChange={(e) => onChange({ notes: e.target.value })} />
          </Field>
        </div>
      )}
    </div>
  );
}

export function ConnectorParams({ connectorId, values, onChange }: { connectorId: string; values: Record<string, string>; onChange: (key: string, value: string) => void }) {
  const t = useAccT();
  const params = CONNECTOR_PARAMS[connectorId];
  if (!params) return null;
  return (
    <div className="k-acc-params">
      <SectionHeading title={t('params.title')} />
      {params.map((p) => (
        <Field key={p.key} label={t(p.label)} hint={p.help ? t(p.help) : undefined}>
          {p.kind === 'zone' ? (
            <TimeZonePicker value={values[p.key] ?? ''} onChange={(z) => onChange(p.key, z)} ariaLabel={t(p.label)} />
          ) : p.kind === 'choice' ? (
            <SegmentedControl
              label={t(p.label)}
              value={shownChoice(values[p.key], p.choices ?? [])}
              onChange={(v) => onChange(p.key, v)}
              options={(p.choices ?? []).map((c) => ({ value: c, label: t(`choice.${c}`) }))}
            />
          ) : (
            <TextInput className="mono" value={values[p.key] ?? ''} onChange={(e) => onChange(p.key, e.target.value)} />
          )}
        </Field>
      ))}
    </div>
  );
}

export function ConnectorGuide({ d, hideSteps }: { d: Descriptor; hideSteps?: boolean }) {
  const t = useAccT();
  const [all, setAll] = useState(false);
  const lim = d.limitations ?? [];
  const shown = all ? lim : lim.slice(0, 3);
  const steps = d.setupSteps ?? [];
  return (
    <aside className="k-acc-guide">
      <div className="k-acc-badges">
        <ImplBadge status={d.status} />
        {d.method !== 'file_import' && <PermBadge check={d.permissionCheck} />}
      </div>
      {!hideSteps && steps.length > 0 && (
        <>
          <h4>{d.method === 'local_bridge' || d.method === 'file_import' ? t('guide.mt') : t('guide.keys')}</h4>
          <ol className="selectable">
            {steps.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ol>
        </>
      )}
      {lim.length > 0 && (
        <>
          <h4>{t('guide.limits')}</h4>
          <ul className="selectable">
            {shown.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ul>
          {lim.length > 3 && (
            <Button size="sm" variant="ghost" onClick={() => setAll(!all)}>
              {all ? '−' : `+${lim.length - 3}`}
            </Button>
          )}
        </>
      )}
      {d.docsUrl && (
        <p className="secondary">
          {t('guide.docs')}: <span className="mono selectable">{d.docsUrl}</span>
        </p>
      )}
    </aside>
  );
}

/** The descriptor's data rows that are not fully available. */
export function CannotProvide({ d }: { d: Descriptor }) {
  const t = useAccT();
  const lang = useLang();
  const rows = (d.data ?? []).filter((r) => r.availability !== 'available');
  if (!rows.length) return <p className="secondary">{t('comp.noWarn')}</p>;
  const order = (k: string) => DATA_KINDS.indexOf(k);
  return (
    <ul className="k-acc-list">
      {[...rows]
        .sort((a, b) => order(a.kind) - order(b.kind))
        .map((r) => (
          <li key={r.kind}>
            <AvailMark kind={r.kind} row={r} /> {label('data', r.kind, lang)}
            {r.note ? ` — ${r.note}` : ''}
          </li>
        ))}
    </ul>
  );
}

export function SyncProgressPanel({ account, compact }: { account: Pick<AccountItem, 'id' | 'syncRunning'>; compact?: boolean }) {
  const t = useAccT();
  const qc = useQueryClient();
  const p = useSyncProgress((s) => s.byAccount[account.id]);
  const [busy, setBusy] = useState(false);
  const running = p ? p.status === 'running' : account.syncRunning;
  const run = async (fn: () => Promise<unknown>, ok?: string) => {
    setBusy(true);
    try {
      await fn();
      if (ok) toast.info(ok);
      void qc.invalidateQueries({ queryKey: ['accounts'] });
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  if (!p && !running) {
    return (
      <div className="k-acc-progress">
        <Spinner size={13} /> {t('sp.waiting')}
      </div>
    );
  }
  if (running) {
    const done = p?.done ?? 0;
    const total = p?.total ?? 0;
    const pct = total > 0 ? Math.min(100, (done / total) * 100) : null;
    return (
      <div className="k-acc-progress">
        <div className="k-acc-progress__head">
          <Spinner size={13} />
          <span>{p?.stage || t('sp.waiting')}</span>
          {done > 0 && <span className="secondary">{total > 0 ? t('sp.of', { d: done, t: total }) : t('sp.items', { d: done })}</span>}
          <Button size="sm" loading={busy} onClick={() => void run(() => core.cancelSync(account.id), t('cancelRequested'))}>
            {t('cancelSync')}
          </Button>
        </div>
        <div className={clsx('k-acc-bar', pct === null && 'k-acc-bar--indeterminate')} role="progressbar" aria-valuenow={pct === null ? undefined : Math.round(pct)} aria-valuemin={0} aria-valuemax={100} aria-label={t('step.sync')}>
          <span style={pct === null ? undefined : { width: `${pct}%` }} />
        </div>
        {!compact && <p className="secondary">{t('sp.hint')}</p>}
      </div>
    );
  }
  const status = p?.status ?? 'ok';
  const title = status === 'ok' ? t('sp.ok') : status === 'partial' ? t('sp.partial') : status === 'cancelled' ? t('sp.cancelled') : t('sp.failed');
  return (
    <div className="k-acc-progress">
      <Callout kind={status === 'ok' ? 'info' : status === 'partial' || status === 'cancelled' ? 'warning' : 'critical'} title={title}>
        {p?.message && <p>{p.message}</p>}
        {p?.remediation && <p className="secondary">{p.remediation}</p>}
        {p?.warnings && p.warnings.length > 0 && (
          <ul className="k-acc-list">
            {p.warnings.slice(0, 8).map((w, i) => (
              <li key={i}>{typeof w === 'string' ? w : JSON.stringify(w)}</li>
            ))}
          </ul>
        )}
      </Callout>
      {(status === 'error' || status === 'cancelled') && (
        <Button size="sm" loading={busy} onClick={() => void run(() => core.syncAccount(account.id, false))}>
          {t('retry')}
        </Button>
      )}
    </div>
  );
}

export function providerLine(a: Pick<AccountItem, 'provider' | 'connection' | 'kind' | 'connectorName'>, lang: Lang, withConnector = false): string {
  const parts = [providerLabel(a.provider), withConnector && a.connectorName ? a.connectorName : label('method', a.connection, lang), label('kind', a.kind, lang)];
  return [...new Set(parts.filter(Boolean))].join(' · ');
}

export function DataRowCheck({ checked, onChange, children }: { checked: boolean; onChange: (v: boolean) => void; children: ReactNode }) {
  return <Checkbox checked={checked} onChange={onChange} label={children} />;
}
