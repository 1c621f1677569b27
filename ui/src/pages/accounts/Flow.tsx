// The add-account and import flow: the caller frames it (a modal on the
// accounts page, the card of the onboarding) through the render function.
import clsx from 'clsx';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Check, TriangleAlert } from 'lucide-react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { core, isDesktop, normalizeError, type AppError } from '../../commands';
import { formatDate, formatDateTime, formatMoney, formatQuantity, formatPrice, formatWhole } from '../../format';
import { feeText } from '../explorer/model';
import { providerLabel } from '../../labels';
import { useSettings } from '../../query/shared';
import { Button, Callout, EmptyState, ErrorState, Spinner } from '../../ui/basic';
import { Checkbox, Field, SegmentedControl, SelectInput, TextInput, TimeZonePicker } from '../../ui/form';
import { MiniTable } from '../../ui/analysisKit';
import { NotAvailable, QualityBadge, SignedAmount } from '../../ui/values';
import { toast } from '../../ui/toast';
import { useViewStore } from '../../view/store';
import { BridgePanel } from './BridgePanel';
import { CtraderPanel } from './CtraderPanel';
import {
  AccountForm,
  CannotProvide,
  ColourDot,
  ConnectorGuide,
  ConnectorParams,
  CredentialFields,
  emptyForm,
  ImplBadgeText,
  NeverSeedNotice,
  PermBadgeText,
  PermissionReport,
  SectionHeading,
  SyncProgressPanel,
  useAccountList,
  useAccT,
  useCatalog,
  useLang,
  useRunning,
  type AccountFormValues,
  type AccountItem,
} from './components';
import { ASSET_CLASSES, CURRENCY_SUGGESTIONS, label, MARKETS } from './dict';
import {
  category,
  checkCredentials,
  checkDraft,
  commitTarget,
  confirmationNeeded,
  credentialsToSend,
  ctraderReady,
  currencyForDescriptor,
  defaultAccountName,
  emptyMapping,
  fileName,
  groupProviders,
  guessMapping,
  IMPORT_FIELDS,
  importable,
  isPropKind,
  isUsableStatus,
  mappingForCore,
  maskReference,
  mayLeaveVerify,
  missingFields,
  optionsReady,
  paramsAfterKind,
  paramsToSettings,
  parseTags,
  readAmount,
  requiredFields,
  sharedColumns,
  sizeText,
  stepList,
  type CredentialCheck,
  type CredentialField,
  type Descriptor,
  type Grant,
  type ImportField,
  type Mapping,
  type Phase,
} from './logic';

/** The fields checked before continuing; cTrader asks only for the application without manual tokens. */
function ctraderFields(fields: CredentialField[], isCtrader: boolean, manual: boolean): CredentialField[] {
  if (!isCtrader) return fields;
  if (!manual) return fields.filter((f) => f.key === 'clientId' || f.key === 'clientSecret');
  return fields.map((f) => (f.key === 'accessToken' ? { ...f, optional: false } : f));
}

export interface FlowRender {
  title: string;
  phase: Phase;
  steps: ReactNode;
  body: ReactNode;
  footer: ReactNode;
}

export interface FlowProps {
  mode?: 'add' | 'import';
  accountId?: string | null;
  initialConnector?: string | null;
  onExit?: () => void;
  onClose?: () => void;
  onDone: (accountId: string | null) => void;
  onPhase?: (p: Phase) => void;
  emptyAction?: ReactNode;
  render: (r: FlowRender) => ReactNode;
}

interface Inspection {
  fileName: string;
  size: number;
  candidates: { importerId: string; displayName: string; provider: string; confidence: number }[];
}

interface Preview {
  counts?: { executions?: number; ledger?: number; equity?: number; positions?: number; orders?: number };
  rowsTotal?: number;
  rejectedTotal?: number;
  rejected?: { row: number; reason: string }[];
  warnings?: string[];
  firstTime?: number | null;
  lastTime?: number | null;
  alreadyImported?: boolean;
  newRows?: number | null;
  instruments?: number;
  detectedAccount?: { provider?: string | null; externalRef?: string | null; name?: string | null; currency?: string | null; server?: string | null; positionMode?: string | null } | null;
  sample?: { time: number; instrument?: { symbol?: string; market?: string }; side: string; qty: string; price: string; fee?: string | null; feeAsset?: string | null; realizedPnl?: string | null; pnlAsset?: string | null }[];
}

interface Summary {
  executionsInserted?: number;
  executionsDuplicate?: number;
  ledgerInserted?: number;
  ledgerDuplicate?: number;
  trades?: number;
  rejected?: number;
  warnings?: string[];
}

function draftFrom(form: AccountFormValues, d: { provider: string; connectorId: string; connection: string }, extra: { markets?: string[]; positionMode?: string | null; settings?: Record<string, unknown> }) {
  return {
    name: form.name.trim(),
    provider: d.provider,
    connectorId: d.connectorId,
    connection: d.connection,
    kind: form.kind,
    baseCurrency: form.baseCurrency.trim().toUpperCase(),
    markets: extra.markets ?? [],
    positionMode: extra.positionMode ?? null,
    nominalCapital: isPropKind(form.kind) ? readAmount(form.nominalCapital) : null,
    tags: parseTags(form.tags),
    color: form.color,
    settings: extra.settings ?? {},
    notes: form.notes.trim() || null,
    externalRef: form.externalRef.trim() || null,
  };
}

const formErrors = (f: AccountFormValues, lang: 'it' | 'en') => checkDraft({ ...f, tags: parseTags(f.tags) }, lang);

export function AddAccountFlow(props: FlowProps) {
  const mode = props.mode ?? 'add';
  const t = useAccT();
  const lang = useLang();
  const qc = useQueryClient();
  const catalog = useCatalog();
  const settings = useSettings();
  const accounts = useAccountList();
  const refCcy = typeof settings.data?.referenceCurrency === 'string' ? settings.data.referenceCurrency : null;
  const viewZone = useViewStore((s) => s.timezone);

  const [phase, setPhaseRaw] = useState<Phase>(mode === 'import' ? 'importFile' : 'provider');
  const [chosen, setChosen] = useState<Descriptor | null>(null);
  const [form, setForm] = useState<AccountFormValues>(() => emptyForm(refCcy || 'USD'));
  const touched = useRef(false);
  const [creds, setCreds] = useState<Record<string, string>>({});
  const [params, setParams] = useState<Record<string, string>>({});
  const [showErrors, setShowErrors] = useState(false);
  const [grant, setGrant] = useState<Grant | null>(null);
  const [manual, setManual] = useState(false);
  const [verifying, setVerifying] = useState(false);
  const [result, setResult] = useState<CredentialCheck | null>(null);
  const [verifyError, setVerifyError] = useState<AppError | null>(null);
  const [ticked, setTicked] = useState(false);
  const [currencyNote, setCurrencyNote] = useState<string | null>(null);
  const [created, setCreated] = useState<{ id: string; name: string } | null>(null);
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<AppError | null>(null);
  const [search, setSearch] = useState('');
  const bodyRef = useRef<HTMLDivElement>(null);
  const imp = useImportState(props.accountId ?? null, refCcy, settings.data?.timezone as string | undefined, viewZone);

  const setPhase = (p: Phase) => {
    setPhaseRaw(p);
    props.onPhase?.(p);
  };

  // A late arrival of the settings sets the currency until the user edits.
  useEffect(() => {
    if (refCcy && !touched.current) setForm((f) => ({ ...f, baseCurrency: refCcy }));
  }, [refCcy]);

  const choose = (d: Descriptor) => {
    if (chosen?.connectorId === d.connectorId) return;
    touched.current = true;
    setChosen(d);
    setForm((f) => ({ ...f, name: providerLabel(d.provider), baseCurrency: currencyForDescriptor(d, refCcy) }));
    setCreds({});
    setParams({});
    setGrant(null);
    setManual(false);
    setResult(null);
    setVerifyError(null);
    setTicked(false);
    setShowErrors(false);
  };

  const initialDone = useRef(false);
  useEffect(() => {
    if (initialDone.current || !props.initialConnector || !catalog.data) return;
    initialDone.current = true;
    const d = catalog.data.find((x) => x.connectorId === props.initialConnector && isUsableStatus(x.status));
    if (d) {
      choose(d);
      setPhase(d.method === 'file_import' ? 'importFile' : 'details');
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [catalog.data, props.initialConnector]);

  const steps = stepList(mode, chosen);
  const isCtrader = chosen?.connectorId === 'ctrader-openapi' && chosen.method === 'oauth';
  const editForm = (patch: Partial<AccountFormValues>) => {
    touched.current = true;
    setForm((f) => ({ ...f, ...patch }));
    if (patch.kind && chosen) setParams((p) => paramsAfterKind(chosen.connectorId, patch.kind!, p));
  };
  const draftErrs = formErrors(form, lang);
  const credFields = chosen ? ctraderFields(chosen.credentialFields ?? [], isCtrader, manual) : [];
  const credIssues = checkCredentials(credFields, creds);
  const credReady = Object.keys(draftErrs).length === 0 && Object.keys(credIssues).length === 0 && (!isCtrader || ctraderReady(manual, creds, grant, Date.now()));

  const draft = () => (chosen ? draftFrom(form, { provider: chosen.provider, connectorId: chosen.connectorId, connection: chosen.method }, { markets: result?.markets, positionMode: result?.positionMode ?? null, settings: paramsToSettings(params) }) : null);
  const sentCreds = () => credentialsToSend(isCtrader, manual, creds, grant, Date.now());

  const verify = async () => {
    setResult(null);
    setVerifyError(null);
    setTicked(false);
    setCurrencyNote(null);
    setVerifying(true);
    try {
      const r = await core.verifyAccount<CredentialCheck>(draft(), sentCreds());
      setResult(r);
      if (r.baseCurrency && r.baseCurrency.toUpperCase() !== form.baseCurrency.trim().toUpperCase()) {
        const c = r.baseCurrency.toUpperCase();
        setForm((f) => ({ ...f, baseCurrency: c }));
        setCurrencyNote(t('verify.currencySet', { c }));
      }
    } catch (e) {
      setVerifyError(normalizeError(e));
    } finally {
      setVerifying(false);
    }
  };

  const create = async () => {
    if (created || creating) return;
    setCreating(true);
    setCreateError(null);
    try {
      const a = await core.createAccount<{ id: string; name: string }>(draft(), sentCreds(), true);
      setCreated({ id: a.id, name: a.name ?? form.name.trim() });
      setCreds({});
      setGrant(null);
      toast.success(t('created', { name: a.name ?? form.name.trim() }));
    } catch (e) {
      setCreateError(normalizeError(e));
    } finally {
      setCreating(false);
      void qc.invalidateQueries({ queryKey: ['accounts'] });
    }
  };

  const idx = steps.indexOf(phase);
  const goBack = () => {
    if (idx <= 0) props.onExit?.();
    else setPhase(steps[idx - 1]);
  };
  const doneAccountId = created?.id ?? imp.accountId;

  // ---------------------------------------------------------------- body
  let body: ReactNode = null;
  if (phase === 'provider') {
    if (catalog.isPending) body = <Spinner />;
    else if (catalog.isError) body = <ErrorState error={catalog.error} onRetry={() => void catalog.refetch()} />;
    else if (!catalog.data?.length) body = <EmptyState title={t('noConnectors')} hint={t('noConnectorsHint')} action={props.emptyAction} />;
    else body = <ProviderPicker catalog={catalog.data} chosen={chosen} search={search} setSearch={setSearch} onChoose={choose} onGo={(d) => { choose(d); setPhase(d.method === 'file_import' ? 'importFile' : 'details'); }} />;
  } else if (phase === 'details' && chosen) {
    body = (
      <div className="k-acc-two">
        <div className="k-acc-main">
          {chosen.method === 'local_bridge' ? (
            <>
              <SectionHeading title={t('guide.mt')} />
              <BridgePanel
                d={chosen}
                params={params}
                onChoose={(e) => {
                  setParams((p) => ({ ...p, bridgeFolder: e.folder, serverTimezone: p.serverTimezone || e.timezoneSuggestions?.[0] || '' }));
                  setForm((f) => ({
                    ...f,
                    externalRef: e.login ?? f.externalRef,
                    baseCurrency: e.currency ? e.currency.toUpperCase() : f.baseCurrency,
                    name: e.server && f.name === providerLabel(chosen.provider) ? [...`${providerLabel(chosen.provider)} — ${e.server}`].slice(0, 80).join('') : f.name,
                  }));
                }}
                onTimezone={(z) => setParams((p) => ({ ...p, serverTimezone: z }))}
                formCurrency={form.baseCurrency}
                onLinked={(id) => props.onDone(id)}
              />
            </>
          ) : (
            <>
              <SectionHeading title={t('sec.credentials')} />
              {isCtrader ? (
                <CtraderPanel
                  fields={chosen.credentialFields ?? []}
                  values={creds}
                  onChange={(k, v) => {
                    setCreds((c) => ({ ...c, [k]: v }));
                    if (k === 'clientId' || k === 'clientSecret') setGrant(null);
                  }}
                  grant={grant}
                  setGrant={setGrant}
                  manual={manual}
                  setManual={setManual}
                  showErrors={showErrors}
                />
              ) : (chosen.credentialFields ?? []).length === 0 ? (
                <p className="secondary">{t('noCreds')}</p>
              ) : (
                <>
                  <NeverSeedNotice />
                  <CredentialFields fields={chosen.credentialFields ?? []} values={creds} onChange={(k, v) => setCreds((c) => ({ ...c, [k]: v }))} showErrors={showErrors} />
                </>
              )}
              <ConnectorParams connectorId={chosen.connectorId} values={params} onChange={(k, v) => setParams((p) => ({ ...p, [k]: v }))} />
            </>
          )}
          <SectionHeading title={t('sec.account')} />
          <AccountForm values={form} onChange={editForm} errors={showErrors ? draftErrs : {}} showRef={chosen.method === 'local_bridge'} />
        </div>
        <ConnectorGuide d={chosen} hideSteps={chosen.method === 'local_bridge'} />
      </div>
    );
  } else if (phase === 'verify' && chosen) {
    body = (
      <VerifyBody
        d={chosen}
        verifying={verifying}
        result={result}
        error={verifyError}
        ticked={ticked}
        setTicked={setTicked}
        currencyNote={currencyNote}
        onBack={() => setPhase('details')}
        onRetry={() => void verify()}
      />
    );
  } else if (phase === 'sync' && chosen) {
    body = (
      <div className="k-acc-stack">
        <dl className="k-acc-kv">
          <dt>{t('sync.name')}</dt>
          <dd>{form.name.trim()}</dd>
          <dt>{t('sync.connector')}</dt>
          <dd>
            {providerLabel(chosen.provider)} · {chosen.displayName}
          </dd>
          <dt>{t('sync.method')}</dt>
          <dd>{label('method', chosen.method, lang)}</dd>
          <dt>{t('sync.kind')}</dt>
          <dd>{label('kind', form.kind, lang)}</dd>
          <dt>{t('sync.currency')}</dt>
          <dd>{form.baseCurrency.trim().toUpperCase()}</dd>
        </dl>
        {creating && (
          <p>
            <Spinner size={13} /> {t('sync.creating')}
          </p>
        )}
        {createError && (
          <Callout kind="critical" title={createError.code === 'not_read_only' ? t('notReadOnly') : t('sp.failed')}>
            <p>{createError.message}</p>
            {createError.remediation && <p className="secondary">{createError.remediation}</p>}
          </Callout>
        )}
        {!created && !creating && !createError && <p className="secondary">{t('sp.hint')}</p>}
        {created && <SyncProgressPanel account={{ id: created.id, syncRunning: true }} />}
      </div>
    );
  } else if (phase === 'importFile') {
    body = <ImportFileStep imp={imp} />;
  } else if (phase === 'importOptions') {
    body = <ImportOptionsStep imp={imp} />;
  } else if (phase === 'importPreview') {
    body = <ImportPreviewStep imp={imp} accounts={accounts.data ?? []} chosen={chosen} />;
  } else if (phase === 'completeness') {
    body = <Completeness accountId={doneAccountId} descriptor={chosen ?? catalog.data?.find((d) => d.connectorId === imp.importerId) ?? null} extraWarnings={imp.summary?.warnings ?? []} />;
  }

  // ---------------------------------------------------------------- footer
  const busy = verifying || creating || imp.committing;
  const importFinished = !!imp.summary;
  const hideBack =
    (phase === 'provider' && !props.onExit) ||
    (phase === 'importFile' && idx <= 0 && !props.onExit) ||
    (phase === 'sync' && !!created) ||
    (phase === 'importPreview' && importFinished) ||
    phase === 'completeness';
  let next: ReactNode = null;
  if (phase === 'provider') {
    next = (
      <Button variant="primary" disabled={!chosen} onClick={() => chosen && setPhase(chosen.method === 'file_import' ? 'importFile' : 'details')}>
        {t('next')}
      </Button>
    );
  } else if (phase === 'details') {
    next = (
      <Button
        variant="primary"
        onClick={() => {
          setShowErrors(true);
          if (!credReady) {
            window.setTimeout(() => bodyRef.current?.querySelector('[data-invalid="true"], [aria-invalid="true"]')?.scrollIntoView?.({ block: 'center', behavior: 'smooth' }), 0);
            return;
          }
          setPhase('verify');
          void verify();
        }}
      >
        {t('checkConnection')}
      </Button>
    );
  } else if (phase === 'verify') {
    next = (
      <Button variant="primary" disabled={verifying || !mayLeaveVerify(result, chosen?.permissionCheck, ticked)} onClick={() => setPhase('sync')}>
        {t('next')}
      </Button>
    );
  } else if (phase === 'sync') {
    next = created ? (
      <Button variant="primary" onClick={() => setPhase('completeness')}>
        {t('next')}
      </Button>
    ) : (
      <Button variant="primary" loading={creating} onClick={() => void create()}>
        {t('sync.create')}
      </Button>
    );
  } else if (phase === 'importFile') {
    next = (
      <Button variant="primary" disabled={!imp.inspection || !imp.importerId} onClick={() => setPhase('importOptions')}>
        {t('next')}
      </Button>
    );
  } else if (phase === 'importOptions') {
    next = (
      <Button variant="primary" disabled={!imp.ready} onClick={() => setPhase('importPreview')}>
        {t('imp.previewBtn')}
      </Button>
    );
  } else if (phase === 'importPreview') {
    next = importFinished ? (
      <Button variant="primary" onClick={() => setPhase('completeness')}>
        {t('next')}
      </Button>
    ) : (
      <Button variant="primary" loading={imp.committing} disabled={!imp.canCommit} onClick={() => void imp.commit(chosen)}>
        {imp.committing ? t('imp.importing') : t('imp.import')}
      </Button>
    );
  } else if (phase === 'completeness') {
    next = (
      <Button variant="primary" onClick={() => props.onDone(doneAccountId)}>
        {props.onClose ? t('openAccount') : t('finish')}
      </Button>
    );
  }
  const closedLabel = (phase === 'sync' && created) || (importFinished && !!imp.summary) ? t('close') : t('cancel');
  const footer = (
    <div className="k-acc-foot">
      {!hideBack && (
        <Button disabled={busy} onClick={goBack}>
          {t('back')}
        </Button>
      )}
      <span className="k-grow" />
      {props.onClose && phase !== 'completeness' && <Button onClick={props.onClose}>{closedLabel}</Button>}
      {next}
    </div>
  );

  const stepsNode = (
    <ol className="k-acc-steps" aria-label={mode === 'import' ? t('flow.titleImport') : t('flow.titleAdd')}>
      {steps.map((s, i) => (
        <li key={s} className={clsx(i < idx && 'is-done', i === idx && 'is-current')} aria-current={i === idx ? 'step' : undefined}>
          <span className="k-acc-steps__n">{i < idx ? <Check size={12} aria-hidden="true" /> : i + 1}</span>
          {t(`step.${s}`)}
        </li>
      ))}
    </ol>
  );

  return (
    <>
      {props.render({
        title: mode === 'import' ? t('flow.titleImport') : t('flow.titleAdd'),
        phase,
        steps: stepsNode,
        body: (
          <div ref={bodyRef} className="k-acc-flowbody">
            {body}
          </div>
        ),
        footer,
      })}
    </>
  );
}

// ---------------------------------------------------------------- provider picker

function ProviderPicker({ catalog, chosen, search, setSearch, onChoose, onGo }: { catalog: Descriptor[]; chosen: Descriptor | null; search: string; setSearch: (s: string) => void; onChoose: (d: Descriptor) => void; onGo: (d: Descriptor) => void }) {
  const t = useAccT();
  const lang = useLang();
  const groups = useMemo(() => groupProviders(catalog, providerLabel, search), [catalog, search]);
  const empty = !groups.exchange.length && !groups.broker.length && !groups.file.length;
  return (
    <div className="k-acc-stack">
      <p className="secondary">{t('pick.intro')}</p>
      <TextInput aria-label={t('pick.search')} placeholder={t('pick.search')} value={search} onChange={(e) => setSearch(e.target.value)} />
      {empty && <p className="secondary">{t('pick.none')}</p>}
      {(['exchange', 'broker', 'file'] as const).map((c) =>
        groups[c].length === 0 ? null : (
          <section key={c}>
            <h3 className="k-acc-h3">
              {t(`cat.${c}`)} <span className="secondary">{groups[c].length}</span>
            </h3>
            <div className="k-acc-cards">
              {groups[c].map((d) => {
                const usable = isUsableStatus(d.status);
                const sel = chosen?.connectorId === d.connectorId;
                return (
                  <button
                    key={d.connectorId}
                    type="button"
                    className={clsx('k-acc-pcard', sel && 'is-selected')}
                    disabled={!usable}
                    title={usable ? undefined : t('pick.na')}
                    aria-pressed={sel}
                    data-connector={d.connectorId}
                    onClick={() => onChoose(d)}
                    onDoubleClick={() => onGo(d)}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') {
                        e.preventDefault();
                        onGo(d);
                      }
                    }}
                  >
                    <span className="k-acc-pcard__head">
                      <b>{providerLabel(d.provider)}</b>
                      <span className="secondary">{label('method', d.method, lang)}</span>
                      {sel && <Check size={14} aria-hidden="true" />}
                    </span>
                    <span>{d.displayName}</span>
                    <span className="k-acc-chips">
                      {(d.markets ?? []).map((m) => (
                        <span key={m} className="k-chip">
                          {label('market', m, lang)}
                        </span>
                      ))}
                    </span>
                    <span className="k-acc-badges">
                      <ImplBadgeText status={d.status} t={t} />
                      {category(d) !== 'file' && <PermBadgeText check={d.permissionCheck} t={t} />}
                    </span>
                  </button>
                );
              })}
            </div>
          </section>
        ),
      )}
    </div>
  );
}

// ---------------------------------------------------------------- verify

function VerifyBody(p: {
  d: Descriptor;
  verifying: boolean;
  result: CredentialCheck | null;
  error: AppError | null;
  ticked: boolean;
  setTicked: (v: boolean) => void;
  currencyNote: string | null;
  onBack: () => void;
  onRetry: () => void;
}) {
  const t = useAccT();
  const lang = useLang();
  const backLabel = p.d.method === 'local_bridge' ? t('verify.backSetup') : t('verify.fix');
  if (p.verifying) {
    return (
      <p>
        <Spinner size={14} /> {t('verify.running')}
      </p>
    );
  }
  if (p.error?.code === 'not_read_only') {
    return (
      <div className="k-acc-stack">
        <Callout kind="critical" title={t('notReadOnly')}>
          <p>{p.error.message}</p>
          {p.error.remediation && <p>{p.error.remediation}</p>}
          <p>{t('notReadOnlyText')}</p>
        </Callout>
        <div>
          <Button variant="primary" onClick={p.onBack}>
            {backLabel}
          </Button>
        </div>
      </div>
    );
  }
  if (p.error) {
    return (
      <div className="k-acc-stack">
        <Callout kind="critical" title={t('checkFailed')}>
          <p>{p.error.message}</p>
          {p.error.remediation && <p className="secondary">{p.error.remediation}</p>}
        </Callout>
        <div className="k-acc-row">
          <Button onClick={p.onBack}>{backLabel}</Button>
          <Button variant="primary" onClick={p.onRetry}>
            {t('verify.again')}
          </Button>
        </div>
      </div>
    );
  }
  if (!p.result) {
    return (
      <Button variant="primary" onClick={p.onRetry}>
        {t('checkConnection')}
      </Button>
    );
  }
  const r = p.result;
  const skew = r.clockSkewMs;
  const fmt1 = (v: number, signed: boolean) => new Intl.NumberFormat(lang === 'en' ? 'en-GB' : 'it-IT', { minimumFractionDigits: 1, maximumFractionDigits: 1, signDisplay: signed ? 'always' : 'auto' }).format(v);
  const needed = confirmationNeeded(r, p.d.permissionCheck);
  return (
    <div className="k-acc-stack">
      <Callout kind="info" title={t('verified')}>
        {t('verifiedText')}
      </Callout>
      <div className="k-acc-two k-acc-two--even">
        <div>
          {r.permissions ? (
            <>
              <SectionHeading title={t('verify.perms')} />
              {p.d.permissionCheck === 'read_only_by_design' && <Callout kind="info" title={t('perm.read_only_by_design')}>{t('perm.read_only_by_design.tip')}</Callout>}
              <PermissionReport p={r.permissions} />
            </>
          ) : (
            <Callout kind="warning" title={t('perm.not_verifiable')}>
              {t('perm.not_verifiable.tip')}
            </Callout>
          )}
        </div>
        <div>
          <SectionHeading title={t('verify.detected')} />
          <dl className="k-acc-kv">
            <dt>{t('verify.id')}</dt>
            <dd>{maskReference(r.externalRef) ?? <NotAvailable short />}</dd>
            <dt>{t('verify.currency')}</dt>
            <dd>{r.baseCurrency ?? <NotAvailable short />}</dd>
            <dt>{t('verify.markets')}</dt>
            <dd>{r.markets?.length ? r.markets.map((m) => label('market', m, lang)).join(', ') : <NotAvailable short />}</dd>
            <dt>{t('verify.posMode')}</dt>
            <dd>{r.positionMode === 'netting' || r.positionMode === 'hedging' ? t(`pos.${r.positionMode}`) : <NotAvailable short />}</dd>
          </dl>
          {p.currencyNote && <p className="secondary">{p.currencyNote}</p>}
        </div>
      </div>
      {skew !== null && skew !== undefined && (
        <p className={Math.abs(skew) >= 1000 ? 'k-warn' : 'secondary'}>{Math.abs(skew) >= 1000 ? t('verify.clockBad', { s: fmt1(skew / 1000, false) }) : t('verify.clockOk', { s: fmt1(skew / 1000, true) })}</p>
      )}
      {r.warnings && r.warnings.length > 0 && (
        <Callout kind="warning" title={t('warnings')}>
          <ul className="k-acc-list">
            {r.warnings.map((w, i) => (
              <li key={i}>{w}</li>
            ))}
          </ul>
        </Callout>
      )}
      {needed && <Checkbox checked={p.ticked} onChange={p.setTicked} label={p.d.permissionCheck === 'not_verifiable' ? t('verify.confirmNV') : t('verify.confirmPartial')} />}
    </div>
  );
}

// ---------------------------------------------------------------- completeness

interface SyncRun {
  id: number;
  trigger: string;
  startedAt: number;
  finishedAt: number | null;
  status: string;
  summary?: { executions?: unknown; ledger?: unknown; trades?: unknown; historyQuality?: string } | null;
  error?: string | null;
  warnings?: string[];
}

export const useSyncRuns = (id: string | null) =>
  useQuery({ queryKey: ['sync_runs', id], queryFn: () => core.syncRuns<SyncRun[]>(id), enabled: isDesktop() && !!id });
export const useReconWarnings = (id: string | null) =>
  useQuery({ queryKey: ['reconstruction_warnings', id], queryFn: () => core.reconstructionWarnings<{ symbol: string; code: string; message: string; executionId?: string }[]>(id), enabled: isDesktop() && !!id });
export type { SyncRun };

function Completeness({ accountId, descriptor, extraWarnings }: { accountId: string | null; descriptor: Descriptor | null; extraWarnings: string[] }) {
  const t = useAccT();
  const accounts = useAccountList();
  const a = accounts.data?.find((x) => x.id === accountId);
  const runs = useSyncRuns(accountId);
  const recon = useReconWarnings(accountId);
  const running = useRunning(a);
  if (!a) return <Spinner />;
  const newest = runs.data?.[0];
  const warnings = [...(newest?.warnings ?? []), ...extraWarnings].slice(0, 10);
  const rw = recon.data ?? [];
  const eq = a.latestEquity;
  return (
    <div className="k-acc-stack" data-completeness={a.id}>
      {running && <Callout kind="info">{t('comp.running')}</Callout>}
      <div className="k-acc-tiles">
        <Tile label={t('comp.execs')} value={formatWhole(a.executionCount)} />
        <Tile label={t('comp.trades')} value={formatWhole(a.tradeCount - a.openTradeCount)} note={`${t('comp.open')}: ${formatWhole(a.openTradeCount)}`} />
        <Tile label={t('comp.history')} value={a.firstTradeAt && a.lastTradeAt ? `${formatDate(a.firstTradeAt)} → ${formatDate(a.lastTradeAt)}` : <NotAvailable short />} />
        <Tile
          label={t('comp.balance')}
          value={eq && (eq.equity ?? eq.balance) ? formatMoney(eq.equity ?? eq.balance, eq.currency) : <NotAvailable short />}
          note={eq ? formatDateTime(eq.time) : undefined}
        />
      </div>
      {a.tradeCount === 0 && !running && <Callout kind="warning">{t('comp.noTrades')}</Callout>}
      <div className="k-acc-two k-acc-two--even">
        <div>
          <SectionHeading title={t('comp.quality')} />
          {newest?.summary?.historyQuality ? <QualityBadge quality={newest.summary.historyQuality} always /> : <NotAvailable />}
          <SectionHeading title={t('comp.syncWarn')} />
          {warnings.length ? (
            <ul className="k-acc-list">
              {warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          ) : (
            <p className="secondary">{t('comp.noWarn')}</p>
          )}
          <SectionHeading title={t('comp.reconWarn')} />
          {rw.length ? (
            <ul className="k-acc-list">
              {rw.slice(0, 6).map((w, i) => (
                <li key={i}>
                  <b>{w.symbol}</b>: {w.message}
                </li>
              ))}
              {rw.length > 6 && <li>{t('comp.more', { n: rw.length - 6 })}</li>}
            </ul>
          ) : (
            <p className="secondary">{t('comp.noWarn')}</p>
          )}
        </div>
        <div>
          <SectionHeading title={t('comp.cannot')} />
          {descriptor ? <CannotProvide d={descriptor} /> : <NotAvailable />}
        </div>
      </div>
    </div>
  );
}

export function Tile({ label: l, value, note, warn }: { label: ReactNode; value: ReactNode; note?: ReactNode; warn?: boolean }) {
  return (
    <div className={clsx('k-acc-tile', warn && 'k-acc-tile--warn')}>
      <span className="k-acc-tile__label">
        {warn && <TriangleAlert size={13} aria-hidden="true" />} {l}
      </span>
      <b className="k-acc-tile__value num">{value}</b>
      {note !== undefined && <span className="secondary">{note}</span>}
    </div>
  );
}

// ---------------------------------------------------------------- import state

function useImportState(fixedAccount: string | null, refCcy: string | null, settingsZone: string | undefined, viewZone: string) {
  const t = useAccT();
  const lang = useLang();
  const qc = useQueryClient();
  const catalog = useCatalog();
  const accounts = useAccountList();
  const [path, setPath] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const [inspection, setInspection] = useState<Inspection | null>(null);
  const [inspecting, setInspecting] = useState(false);
  const [inspectError, setInspectError] = useState<unknown>(null);
  const [importerId, setImporterIdRaw] = useState<string | null>(null);
  const [timezone, setTimezoneRaw] = useState<string>(settingsZone || viewZone || 'UTC');
  const [dayFirst, setDayFirstRaw] = useState(true);
  const [accountCurrency, setAccountCurrencyRaw] = useState('');
  const [defaultMarket, setDefaultMarketRaw] = useState<string | null>(null);
  const [defaultAssetClass, setDefaultAssetClassRaw] = useState<string | null>(null);
  const [roundTrips, setRoundTripsRaw] = useState(false);
  const [table, setTable] = useState<{ headers: string[]; rows: string[][] } | null>(null);
  const [tableError, setTableError] = useState<unknown>(null);
  const [mapping, setMappingRaw] = useState<Mapping>(emptyMapping());
  const [buyText, setBuyTextRaw] = useState('');
  const [sellText, setSellTextRaw] = useState('');
  const [preview, setPreview] = useState<Preview | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [previewError, setPreviewError] = useState<unknown>(null);
  const [target, setTargetRaw] = useState<'new' | 'existing'>(fixedAccount ? 'existing' : 'new');
  const [existingId, setExistingId] = useState<string | null>(fixedAccount);
  const [form, setForm] = useState<AccountFormValues>(() => emptyForm(refCcy || 'USD'));
  const [createdAccount, setCreatedAccount] = useState<{ id: string; name: string } | null>(null);
  const [summary, setSummary] = useState<Summary | null>(null);
  const [committing, setCommitting] = useState(false);
  const [commitError, setCommitError] = useState<AppError | null>(null);
  const previewSeq = useRef(0);

  const candidate = inspection?.candidates.find((c) => c.importerId === importerId) ?? null;
  const descProvider = catalog.data?.find((d) => d.connectorId === importerId)?.provider;
  const generic = candidate?.provider === 'generic_import' || descProvider === 'generic_import';

  const dropPreview = () => {
    setPreview(null);
    setPreviewError(null);
  };
  const opt =
    <T,>(set: (v: T) => void) =>
    (v: T) => {
      set(v);
      dropPreview();
    };

  const choose = async () => {
    setPicking(true);
    let chosenPath: string | null = null;
    try {
      chosenPath = await core.pickFile<string | null>(t('imp.dialog'), ['csv', 'tsv', 'txt', 'xlsx', 'xls', 'htm', 'html', 'xml']);
    } catch (e) {
      toast.error(e);
    } finally {
      setPicking(false);
    }
    if (!chosenPath) return;
    setPath(chosenPath);
    setInspection(null);
    setImporterIdRaw(null);
    setTable(null);
    setTableError(null);
    setMappingRaw(emptyMapping());
    setSummary(null);
    setCommitError(null);
    setInspectError(null);
    dropPreview();
    setInspecting(true);
    try {
      const r = await core.importInspect<Inspection>(chosenPath);
      setInspection(r);
      setImporterIdRaw(r.candidates[0]?.importerId ?? null);
    } catch (e) {
      setInspectError(e);
    } finally {
      setInspecting(false);
    }
  };

  // Generic tables: read the headers once and guess the mapping.
  useEffect(() => {
    if (!generic || !path || table || tableError) return;
    let live = true;
    core.importTablePreview<{ headers: string[]; rows: string[][] }>(path).then(
      (r) => {
        if (!live) return;
        setTable(r);
        setMappingRaw(guessMapping(r.headers));
      },
      (e) => live && setTableError(e),
    );
    return () => {
      live = false;
    };
  }, [generic, path, table, tableError]);

  const ready = optionsReady({ importerId, timezone, generic, tableLoaded: !!table, mapping, roundTrips });
  const options = () => ({
    timezone: timezone.trim() || 'UTC',
    dayFirst,
    accountCurrency: accountCurrency.trim() ? accountCurrency.trim().toUpperCase() : null,
    mapping: generic ? mappingForCore(mapping, buyText, sellText, roundTrips) : null,
    defaultMarket: generic ? defaultMarket : null,
    defaultAssetClass: generic ? defaultAssetClass : null,
    rowsAreRoundTrips: generic ? roundTrips : false,
  });

  const targetId = target === 'existing' ? existingId : null;
  const runPreview = async () => {
    if (!path || !importerId || summary) return;
    const seq = ++previewSeq.current;
    setPreviewing(true);
    setPreviewError(null);
    try {
      const r = await core.importPreview<Preview>(targetId, path, importerId, options());
      if (seq !== previewSeq.current) return;
      setPreview(r);
      const det = r.detectedAccount;
      const provLabel = providerLabel(det?.provider || candidate?.provider || 'generic_import');
      setForm((f) => ({
        ...f,
        name: f.name.trim() ? f.name : defaultAccountName(det?.name ? det.name : provLabel, '', det?.name ? null : det?.externalRef),
        baseCurrency: det?.currency || (accountCurrency.trim() ? accountCurrency.trim().toUpperCase() : f.baseCurrency),
        externalRef: f.externalRef.trim() ? f.externalRef : (det?.externalRef ?? ''),
      }));
    } catch (e) {
      if (seq === previewSeq.current) setPreviewError(e);
    } finally {
      if (seq === previewSeq.current) setPreviewing(false);
    }
  };

  const setTarget = (v: 'new' | 'existing') => {
    setTargetRaw(v);
    if (v === 'existing' && !existingId) {
      const first = (accounts.data ?? []).find((a) => !a.archived && a.provider !== 'demo');
      setExistingId(first?.id ?? null);
    }
  };

  const formErrs = formErrors(form, lang);
  const targetValid = target === 'existing' ? !!existingId : Object.keys(formErrs).length === 0;
  const canCommit = importable(preview) && targetValid && !previewing && !committing;

  const commit = async (chosenDesc: Descriptor | null) => {
    if (!path || !importerId) return;
    setCommitting(true);
    setCommitError(null);
    let id = commitTarget(target, existingId, createdAccount?.id ?? null);
    try {
      if (!id) {
        const det = preview?.detectedAccount;
        const markets = [...new Set((preview?.sample ?? []).map((s) => s.instrument?.market).filter((m): m is string => !!m))];
        const provider = det?.provider || candidate?.provider || chosenDesc?.provider || 'generic_import';
        const d = draftFrom(form, { provider, connectorId: importerId, connection: 'file_import' }, { markets, positionMode: det?.positionMode ?? null, settings: {} });
        const a = await core.createAccount<{ id: string; name: string }>(d, {}, false);
        id = a.id;
        setCreatedAccount({ id: a.id, name: a.name ?? d.name });
      }
      const r = await core.importCommit<Summary>(id, path, importerId, options());
      setSummary(r);
      toast.success(t('imp.done'));
    } catch (e) {
      setCommitError(normalizeError(e));
    } finally {
      setCommitting(false);
      void qc.invalidateQueries({ queryKey: ['accounts'] });
    }
  };

  return {
    path,
    picking,
    inspection,
    inspecting,
    inspectError,
    importerId,
    setImporterId: (v: string) => {
      setImporterIdRaw(v);
      dropPreview();
    },
    candidate,
    generic,
    timezone,
    setTimezone: opt(setTimezoneRaw),
    dayFirst,
    setDayFirst: opt(setDayFirstRaw),
    accountCurrency,
    setAccountCurrency: opt(setAccountCurrencyRaw),
    defaultMarket,
    setDefaultMarket: opt(setDefaultMarketRaw),
    defaultAssetClass,
    setDefaultAssetClass: opt(setDefaultAssetClassRaw),
    roundTrips,
    setRoundTrips: opt(setRoundTripsRaw),
    table,
    tableError,
    mapping,
    setField: (f: ImportField, h: string | null) => {
      setMappingRaw((m) => ({ ...m, [f]: h }));
      dropPreview();
    },
    setFeesNegative: (v: boolean) => {
      setMappingRaw((m) => ({ ...m, feesNegative: v }));
      dropPreview();
    },
    buyText,
    setBuyText: opt(setBuyTextRaw),
    sellText,
    setSellText: opt(setSellTextRaw),
    ready,
    preview,
    previewing,
    previewError,
    runPreview,
    target,
    setTarget,
    targetId,
    existingId,
    setExistingId,
    fixedAccount,
    form,
    setForm,
    formErrs,
    createdAccount,
    summary,
    committing,
    commitError,
    canCommit,
    commit,
    choose,
    accountId: fixedAccount ?? (target === 'existing' ? existingId : (createdAccount?.id ?? null)),
  };
}

type Imp = ReturnType<typeof useImportState>;

function ImportFileStep({ imp }: { imp: Imp }) {
  const t = useAccT();
  return (
    <div className="k-acc-stack">
      <div className="k-acc-box">
        <b>{t('imp.choose')}</b>
        <p className="secondary">{t('imp.chooseHint')}</p>
        <div>
          <Button variant={imp.path ? 'default' : 'primary'} loading={imp.picking || imp.inspecting} onClick={() => void imp.choose()}>
            {t('imp.chooseBtn')}
          </Button>
        </div>
      </div>
      {imp.inspecting && (
        <p>
          <Spinner size={13} /> {t('imp.inspecting')}
        </p>
      )}
      {!!imp.inspectError && <ErrorState error={imp.inspectError} />}
      {imp.inspection && (
        <>
          <dl className="k-acc-kv">
            <dt>{t('imp.file')}</dt>
            <dd className="selectable">{imp.inspection.fileName}</dd>
            <dt>{t('imp.size')}</dt>
            <dd>{sizeText(imp.inspection.size)}</dd>
          </dl>
          {imp.inspection.candidates.length === 0 ? (
            <Callout kind="warning" title={t('imp.noFormat')}>
              {t('imp.noFormatHint')}
            </Callout>
          ) : (
            <fieldset className="k-acc-radios">
              <legend>{t('imp.formats')}</legend>
              {imp.inspection.candidates.map((c) => (
                <label key={c.importerId} className="k-acc-radio">
                  <input type="radio" name="importer" checked={imp.importerId === c.importerId} onChange={() => imp.setImporterId(c.importerId)} />
                  <span>
                    <b>{c.displayName}</b> <span className="secondary">{providerLabel(c.provider)}</span>
                  </span>
                  <span className="k-acc-conf" aria-hidden="true">
                    <span style={{ width: `${Math.min(100, Math.max(4, c.confidence))}%` }} />
                  </span>
                  <span className="secondary">{t('imp.confidence', { n: c.confidence })}</span>
                </label>
              ))}
            </fieldset>
          )}
        </>
      )}
    </div>
  );
}

function ImportOptionsStep({ imp }: { imp: Imp }) {
  const t = useAccT();
  const lang = useLang();
  const fields = IMPORT_FIELDS.filter((f) => imp.roundTrips || (f !== 'closeTime' && f !== 'closePrice'));
  const required = requiredFields(imp.roundTrips);
  const missing = missingFields(imp.mapping, imp.roundTrips);
  const shared = sharedColumns(imp.mapping);
  const notSet = t('imp.notSet');
  return (
    <div className="k-acc-stack">
      <p>
        {t('imp.format')}: <b>{imp.candidate?.displayName ?? imp.importerId}</b> · {imp.inspection?.fileName}
      </p>
      <SectionHeading title={t('imp.reading')} />
      <div className="k-acc-form">
        <div className="k-span2">
          <Field label={t('imp.tz')} hint={t('imp.tzHint')}>
            <TimeZonePicker value={imp.timezone} onChange={imp.setTimezone} ariaLabel={t('imp.tz')} />
          </Field>
        </div>
        <Field label={t('imp.ccy')}>
          <TextInput value={imp.accountCurrency} maxLength={6} placeholder={notSet} list="k-imp-ccy" onChange={(e) => imp.setAccountCurrency(e.target.value.toUpperCase())} />
        </Field>
        <datalist id="k-imp-ccy">
          {CURRENCY_SUGGESTIONS.map((c) => (
            <option key={c} value={c} />
          ))}
        </datalist>
        <div className="k-span2">
          <Checkbox checked={imp.dayFirst} onChange={imp.setDayFirst} label={t('imp.dayFirst')} />
        </div>
        {imp.generic && (
          <>
            <Field label={t('imp.market')}>
              <SelectInput aria-label={t('imp.market')} value={imp.defaultMarket ?? ''} onChange={(v) => imp.setDefaultMarket(v || null)} options={[{ value: '', label: notSet }, ...MARKETS.map((m) => ({ value: m, label: label('market', m, lang) }))]} />
            </Field>
            <Field label={t('imp.assetClass')}>
              <SelectInput aria-label={t('imp.assetClass')} value={imp.defaultAssetClass ?? ''} onChange={(v) => imp.setDefaultAssetClass(v || null)} options={[{ value: '', label: notSet }, ...ASSET_CLASSES.map((m) => ({ value: m, label: label('ac', m, lang) }))]} />
            </Field>
            <div className="k-span2">
              <Checkbox checked={imp.roundTrips} onChange={imp.setRoundTrips} label={t('imp.roundTrips')} />
            </div>
          </>
        )}
      </div>
      {imp.generic && (
        <>
          <SectionHeading title={t('imp.mapping')} hint={t('imp.mappingHint')} />
          {imp.tableError ? (
            <ErrorState error={imp.tableError} />
          ) : !imp.table ? (
            <Spinner />
          ) : (
            <>
              <div className="k-acc-mapping">
                {fields.map((f) => {
                  const req = required.includes(f);
                  const miss = req && !imp.mapping[f];
                  return (
                    <div key={f} className={clsx('k-acc-maprow', miss && 'is-missing')} data-map-field={f}>
                      <span>
                        {t(`f.${f}`)} {req && <span className="k-acc-req">{t('imp.required')}</span>}
                      </span>
                      <SelectInput
                        aria-label={t(`f.${f}`)}
                        value={imp.mapping[f] ?? ''}
                        onChange={(v) => imp.setField(f, v || null)}
                        options={[{ value: '', label: t('imp.none') }, ...imp.table!.headers.map((h) => ({ value: h, label: h }))]}
                      />
                    </div>
                  );
                })}
              </div>
              <div className="k-acc-form">
                <Field label={t('imp.buy')} hint={t('imp.valuesHint')}>
                  <TextInput placeholder="buy, long" value={imp.buyText} onChange={(e) => imp.setBuyText(e.target.value)} />
                </Field>
                <Field label={t('imp.sell')} hint={t('imp.valuesHint')}>
                  <TextInput placeholder="sell, short" value={imp.sellText} onChange={(e) => imp.setSellText(e.target.value)} />
                </Field>
                <div className="k-span2">
                  <Checkbox checked={imp.mapping.feesNegative} onChange={imp.setFeesNegative} label={t('imp.feesNeg')} />
                </div>
              </div>
              {missing.length > 0 && <Callout kind="warning">{t('imp.missing', { f: missing.map((f) => t(`f.${f}`)).join(', ') })}</Callout>}
              {shared.map((c) => (
                <Callout key={c} kind="warning">
                  {t('imp.shared', { c })}
                </Callout>
              ))}
              <SectionHeading title={t('imp.firstRows')} />
              <MiniTable label={t('imp.firstRows')} columns={imp.table.headers.map((h) => ({ label: h }))} rows={imp.table.rows.slice(0, 8).map((r) => r.map((c, i) => <span key={i} className="selectable">{c}</span>))} maxHeight={260} />
            </>
          )}
        </>
      )}
    </div>
  );
}

function ImportPreviewStep({ imp, accounts, chosen }: { imp: Imp; accounts: AccountItem[]; chosen: Descriptor | null }) {
  const t = useAccT();
  const tz = useViewStore((s) => s.timezone);
  const { runPreview } = imp;
  const started = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (imp.summary) return;
    if (started.current === imp.targetId && (imp.preview || imp.previewing)) return;
    started.current = imp.targetId;
    void runPreview();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [imp.targetId]);
  void chosen;
  if (imp.summary) {
    const s = imp.summary;
    return (
      <div className="k-acc-stack" data-import-summary>
        <Callout kind="info" title={t('imp.done')}>
          {imp.path ? fileName(imp.path) : ''}
        </Callout>
        <div className="k-acc-tiles">
          <Tile label={t('imp.newExecs')} value={formatWhole(s.executionsInserted ?? 0)} />
          <Tile label={t('imp.dups')} value={formatWhole((s.executionsDuplicate ?? 0) + (s.ledgerDuplicate ?? 0))} />
          <Tile label={t('imp.newLedger')} value={formatWhole(s.ledgerInserted ?? 0)} />
          <Tile label={t('imp.trades')} value={formatWhole(s.trades ?? 0)} />
        </div>
        {(s.rejected ?? 0) > 0 && <Callout kind="warning">{`${t('imp.rejected')}: ${formatWhole(s.rejected ?? 0)}`}</Callout>}
        {s.warnings && s.warnings.length > 0 && (
          <Callout kind="warning" title={t('imp.warnings')}>
            <ul className="k-acc-list">
              {s.warnings.slice(0, 10).map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          </Callout>
        )}
      </div>
    );
  }
  if (!imp.preview && imp.previewing) {
    return (
      <p>
        <Spinner size={13} /> {t('imp.previewing')}
      </p>
    );
  }
  if (!imp.preview && imp.previewError) return <ErrorState error={imp.previewError} onRetry={() => void imp.runPreview()} />;
  const p = imp.preview;
  if (!p) return <Spinner />;
  const c = p.counts ?? {};
  const det = p.detectedAccount;
  const rejected = p.rejected ?? [];
  const eligible = accounts.filter((a) => !a.archived && a.provider !== 'demo');
  const fixed = imp.fixedAccount ? accounts.find((a) => a.id === imp.fixedAccount) : null;
  return (
    <div className={clsx('k-acc-stack', imp.previewing && 'e-stale')}>
      <div className="k-acc-tiles">
        <Tile label={t('imp.rows')} value={formatWhole(p.rowsTotal ?? 0)} />
        <Tile label={t('imp.execs')} value={formatWhole(c.executions ?? 0)} />
        <Tile label={t('imp.ledger')} value={formatWhole(c.ledger ?? 0)} />
        <Tile label={t('imp.rejected')} value={formatWhole(p.rejectedTotal ?? 0)} warn={(p.rejectedTotal ?? 0) > 0} />
      </div>
      <dl className="k-acc-kv">
        <dt>{t('imp.period')}</dt>
        <dd>{p.firstTime && p.lastTime ? `${formatDate(p.firstTime, tz)} → ${formatDate(p.lastTime, tz)}` : <NotAvailable short />}</dd>
        <dt>{t('imp.orders')}</dt>
        <dd>{formatWhole(c.orders ?? 0)}</dd>
        <dt>{t('imp.positions')}</dt>
        <dd>{formatWhole(c.positions ?? 0)}</dd>
        <dt>{t('imp.instruments')}</dt>
        <dd>{formatWhole(p.instruments ?? new Set((p.sample ?? []).map((s) => s.instrument?.symbol)).size)}</dd>
        {det && (det.name || det.externalRef || det.server || det.currency) && (
          <>
            <dt>{t('imp.detected')}</dt>
            <dd>{[det.name, det.externalRef, det.server, det.currency].filter(Boolean).join(' · ')}</dd>
          </>
        )}
      </dl>
      {!importable(p) && <Callout kind="critical">{t('imp.nothing')}</Callout>}
      {p.alreadyImported && (p.newRows ?? 0) > 0 ? (
        <Callout kind="warning" title={t('imp.alreadyNew', { n: p.newRows ?? 0 })} />
      ) : (
        p.alreadyImported && <Callout kind="warning" title={t('imp.already')} />
      )}
      {p.warnings && p.warnings.length > 0 && (
        <Callout kind="warning" title={t('imp.warnings')}>
          <ul className="k-acc-list">
            {p.warnings.slice(0, 10).map((w, i) => (
              <li key={i}>{w}</li>
            ))}
          </ul>
        </Callout>
      )}
      {p.sample && p.sample.length > 0 && (
        <>
          <SectionHeading title={t('imp.sample')} hint={t('imp.sampleHint')} />
          <MiniTable
            label={t('imp.sample')}
            columns={[{ label: t('imp.col.time') }, { label: t('imp.col.symbol') }, { label: t('imp.col.side') }, { label: t('imp.col.qty'), right: true }, { label: t('imp.col.price'), right: true }, { label: t('imp.col.fee'), right: true }, { label: t('imp.col.pnl'), right: true }]}
            rows={p.sample.slice(0, 12).map((s) => [
              formatDateTime(s.time, tz, true),
              s.instrument?.symbol ?? '',
              s.side === 'buy' ? t('imp.buySide') : t('imp.sellSide'),
              formatQuantity(s.qty),
              formatPrice(s.price),
              feeText(s.fee) === null ? <NotAvailable short /> : `${feeText(s.fee)}${s.feeAsset ? ` ${s.feeAsset}` : ''}`,
              s.realizedPnl ? <SignedAmount value={s.realizedPnl} currency={s.pnlAsset} /> : <NotAvailable short />,
            ])}
          />
        </>
      )}
      <SectionHeading title={t('imp.rejected')} />
      {rejected.length === 0 ? (
        <p className="secondary">{t('imp.noRejected')}</p>
      ) : (
        <>
          <MiniTable label={t('imp.rejected')} columns={[{ label: t('imp.row'), right: true }, { label: t('imp.reason') }]} rows={rejected.slice(0, 100).map((r) => [String(r.row), r.reason])} />
          {(p.rejectedTotal ?? 0) > Math.min(100, rejected.length) && <p className="secondary">{t('imp.firstN', { n: Math.min(100, rejected.length), t: p.rejectedTotal ?? 0 })}</p>}
        </>
      )}
      <SectionHeading title={t('imp.target')} />
      {fixed ? (
        <p>
          <ColourDot color={fixed.color} slot={fixed.colorSlot} /> {fixed.name}
        </p>
      ) : (
        <>
          <SegmentedControl
            label={t('imp.target')}
            value={imp.target}
            onChange={imp.setTarget}
            options={[
              { value: 'new', label: t('imp.newAccount') },
              { value: 'existing', label: t('imp.existing') },
            ]}
          />
          {imp.target === 'existing' ? (
            <Field label={t('imp.chooseAccount')}>
              <SelectInput aria-label={t('imp.chooseAccount')} value={imp.existingId ?? ''} onChange={(v) => imp.setExistingId(v || null)} options={[{ value: '', label: '—' }, ...eligible.map((a) => ({ value: a.id, label: `${a.name} · ${providerLabel(a.provider)}` }))]} />
            </Field>
          ) : (
            <AccountForm values={imp.form} onChange={(patch) => imp.setForm((f) => ({ ...f, ...patch }))} errors={imp.formErrs} showRef />
          )}
        </>
      )}
      {imp.commitError && (
        <Callout kind="critical" title={imp.createdAccount ? t('imp.createdFailed', { name: imp.createdAccount.name }) : imp.commitError.message}>
          {imp.createdAccount ? imp.commitError.message : imp.commitError.remediation}
        </Callout>
      )}
    </div>
  );
}

