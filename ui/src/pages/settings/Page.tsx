import clsx from 'clsx';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useSearchParams } from 'react-router';
import { Landmark } from 'lucide-react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { core, isDesktop } from '../../commands';
import { formatDay, formatRelative, formatWhole, getLocale } from '../../format';
import { setLang, useLangStore } from '../../i18n/lang';
import { useAppInfo, useSettings } from '../../query/shared';
import { registerEditor } from '../../shell/unsaved';
import { checkForUpdate, installUpdate, progressPercent, useUpdateStore } from '../../shell/stores';
import { Button, Callout, Card, ErrorState, PageHeader, Spinner } from '../../ui/basic';
import { SegmentedControl, SelectInput, TextInput, TimeZonePicker, Toggle } from '../../ui/form';
import { ConfirmDialog } from '../../ui/overlay';
import { toast } from '../../ui/toast';
import { CURRENCIES, useViewStore, type DayBasis } from '../../view/store';
import { isValidTimeZone } from '../accounts/logic';
import { BreakevenRuleEditor, beT } from './BreakevenEditor';
import { setT } from './dict';
import { BackupSection, DemoSection, SecuritySection } from './sections';
import { ApiKeyRow, LocalStatusRow } from './intelRows';
import { AccountSection } from './account/AccountPanel';
import { autoSyncChoices, autoSyncLabel, DEFAULT_RULE, hasUnsaved, megabytes, normalisedDraft, overlayEdited, riskPercentText, sameRule, shownTheme, validateSettings, type Settings } from './logic';
import '../accounts/accounts.css';
import './settings.css';

const SECTIONS = ['general', 'account', 'data', 'security', 'backup', 'demo', 'intel', 'updates', 'about'] as const;
type Section = (typeof SECTIONS)[number];
const LABEL: Record<Section, string> = { general: 'secGeneral', account: 'secAccount', data: 'secData', security: 'secSecurity', backup: 'secBackup', demo: 'secDemo', intel: 'secIntel', updates: 'secUpdates', about: 'secAbout' };

export default function SettingsPage() {
  const t = setT.use();
  const qc = useQueryClient();
  const settings = useSettings();
  const [params, setParams] = useSearchParams();
  const raw = params.get('section');
  const section: Section = (SECTIONS as readonly string[]).includes(raw ?? '') ? (raw as Section) : 'general';
  const [draft, setDraft] = useState<Settings | null>(null);
  const [riskText, setRiskText] = useState('0');
  const [attempted, setAttempted] = useState(false);
  const [saving, setSaving] = useState(false);
  const saved = settings.data as Settings | undefined;

  useEffect(() => {
    if (draft || !saved) return;
    setDraft(saved);
    setRiskText(riskPercentText(saved.riskFreeRate));
  }, [saved, draft]);

  const errors = draft ? validateSettings(draft, riskText, CURRENCIES, isValidTimeZone) : new Set();
  const dirty = !!draft && !!saved && hasUnsaved(saved, draft, riskText);
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;
  const saveRef = useRef<() => void>(() => {});

  const save = async () => {
    if (!draft || !saved) return;
    setAttempted(true);
    if (errors.size > 0) {
      toast.error(new Error(t('fixFields')));
      return;
    }
    setSaving(true);
    try {
      // Laid over the document read just now: demo mode and the onboarding
      // flag are set by other screens and must not be written back stale.
      const fresh = await core.getSettings<Settings>();
      const n = await core.saveSettings<Settings>(overlayEdited(fresh, normalisedDraft(draft, riskText)));
      const s = saved;
      qc.setQueryData(['settings'], n);
      void qc.invalidateQueries({ queryKey: ['app_info'] });
      void qc.invalidateQueries({ queryKey: ['ai_status'] });
      const v = useViewStore.getState();
      if (n.referenceCurrency !== s.referenceCurrency && typeof n.referenceCurrency === 'string') v.setCurrency(n.referenceCurrency);
      if (n.timezone !== s.timezone && typeof n.timezone === 'string') v.setTimezone(n.timezone);
      if (n.dayBasis !== s.dayBasis && typeof n.dayBasis === 'string') v.setDayBasis(n.dayBasis as DayBasis);
      setDraft(n);
      setRiskText(riskPercentText(n.riskFreeRate));
      setAttempted(false);
      const rebuild = !sameRule(n.breakeven ?? DEFAULT_RULE, s.breakeven ?? DEFAULT_RULE) || n.stablecoinParity !== s.stablecoinParity;
      // In the language just saved: the page changes to it with this save.
      setLang(typeof n.language === 'string' ? n.language : null);
      toast.success(setT('saved'), rebuild ? setT('rebuilding') : undefined);
    } catch (e) {
      toast.error(e);
    } finally {
      setSaving(false);
    }
  };
  saveRef.current = () => void save();
  useEffect(() => registerEditor(() => dirtyRef.current, () => saveRef.current()), []);
  // A link that leaves the page while the draft holds changes asks first.
  const [leaving, setLeaving] = useState<string | null>(null);
  useEffect(() => {
    const h = (e: MouseEvent) => {
      if (!dirtyRef.current || e.button !== 0) return;
      const a = (e.target as Element | null)?.closest?.('a[href^="#/"]');
      const href = a?.getAttribute('href');
      if (!href || href.startsWith('#/settings')) return;
      e.preventDefault();
      e.stopPropagation();
      setLeaving(href);
    };
    document.addEventListener('click', h, true);
    return () => document.removeEventListener('click', h, true);
  }, []);

  const discard = () => {
    if (!saved) return;
    setDraft(saved);
    setRiskText(riskPercentText(saved.riskFreeRate));
    setAttempted(false);
  };
  const choose = (s: Section) => {
    const next = new URLSearchParams(params);
    if (s === 'general') next.delete('section');
    else next.set('section', s);
    setParams(next, { replace: true });
  };

  if (settings.isError && !settings.data) return <ErrorState error={settings.error} onRetry={() => void settings.refetch()} />;
  const edit = (patch: Partial<Settings>) => setDraft((d) => (d ? { ...d, ...patch } : d));
  const editIntel = (patch: Record<string, unknown>) => setDraft((d) => (d ? { ...d, intelligence: { ...(d.intelligence ?? {}), ...patch } } : d));

  return (
    <div className="e-page k-set" data-page="settings">
      <PageHeader title="Settings" subtitle={t('subtitle')} />
      <div className="k-set-layout">
        <nav className="k-set-nav" aria-label="Settings">
          {SECTIONS.map((s) => (
            <button key={s} type="button" className={clsx('k-set-navbtn', s === section && 'is-current')} aria-current={s === section ? 'page' : undefined} onClick={() => choose(s)} data-section={s}>
              {t(LABEL[s])}
            </button>
          ))}
        </nav>
        <div className="k-set-body">
          {!draft || !saved ? (
            <div className="k-pagespin">
              <Spinner />
            </div>
          ) : section === 'general' ? (
            <General draft={draft} edit={edit} errors={errors as Set<string>} />
          ) : section === 'data' ? (
            <DataSection draft={draft} edit={edit} riskText={riskText} setRiskText={setRiskText} riskError={attempted && errors.has('risk')} />
          ) : section === 'intel' ? (
            <IntelSection draft={draft} saved={saved} editIntel={editIntel} errors={errors as Set<string>} />
          ) : section === 'updates' ? (
            <UpdatesSection draft={draft} edit={edit} />
          ) : section === 'about' ? (
            <AboutSection />
          ) : section === 'account' ? (
            <AccountSection />
          ) : section === 'security' ? (
            <SecuritySection />
          ) : section === 'backup' ? (
            <BackupSection />
          ) : (
            <DemoSection />
          )}
        </div>
      </div>
      <ConfirmDialog
        open={leaving !== null}
        title={t('leave.title')}
        message={t('leave.body')}
        confirmLabel={t('leave.confirm')}
        danger
        onCancel={() => setLeaving(null)}
        onConfirm={() => {
          const to = leaving;
          dirtyRef.current = false;
          setLeaving(null);
          discard();
          if (to) window.location.hash = to.slice(1);
        }}
      />
      {dirty && (
        <div className="k-set-savebar" role="region" aria-label={t('unsaved')}>
          <span className="k-set-dot" aria-hidden="true" />
          <span>{t('unsaved')}</span>
          <span className="k-grow" />
          <Button disabled={saving} onClick={discard}>
            {t('discard')}
          </Button>
          <Button variant="primary" loading={saving} onClick={() => void save()}>
            {t('save')}
          </Button>
        </div>
      )}
    </div>
  );
}

export function Row({ label, hint, error, children, id }: { label: ReactNode; hint?: ReactNode; error?: ReactNode; children?: ReactNode; id?: string }) {
  return (
    <div className="k-set-row" data-row={id}>
      <div className="k-set-row__text">
        <span className="k-set-row__label">{label}</span>
        {hint !== undefined && <span className="k-set-row__hint">{hint}</span>}
        {error ? <span className="e-field__error">{error}</span> : null}
      </div>
      <div className="k-set-row__control">{children}</div>
    </div>
  );
}

function General({ draft, edit, errors }: { draft: Settings; edit: (p: Partial<Settings>) => void; errors: Set<string> }) {
  const t = setT.use();
  const be = beT.use();
  return (
    <Card title={t('secGeneral')}>
      <Row id="language" label={t('language')} hint={t('languageHint')}>
        <SegmentedControl
          label={t('language')}
          value={draft.language === 'en' ? 'en' : 'it'}
          onChange={(v) => edit({ language: v })}
          options={[
            { value: 'it', label: 'Italiano' },
            { value: 'en', label: 'English' },
          ]}
        />
      </Row>
      <Row id="theme" label={t('theme')}>
        <SegmentedControl
          label={t('theme')}
          value={shownTheme(draft.theme)}
          onChange={(v) => edit({ theme: v })}
          options={[
            { value: 'dark', label: t('dark') },
            { value: 'light', label: t('light') },
            { value: 'system', label: t('system') },
          ]}
        />
      </Row>
      <Row id="pnl" label={t('pnlColors')} hint={t('pnlColorsHint')}>
        <Toggle checked={draft.accessiblePnlColors === true} onChange={(v) => edit({ accessiblePnlColors: v })} label={<span className="k-sr">{t('pnlColors')}</span>} />
      </Row>
      <Row id="currency" label={t('ccy')} hint={t('ccyHint')}>
        <SelectInput aria-label={t('ccy')} value={String(draft.referenceCurrency ?? '')} onChange={(v) => edit({ referenceCurrency: v })} options={CURRENCIES.map((c) => ({ value: c, label: c }))} />
      </Row>
      <Row id="timezone" label={t('tz')} hint={t('tzHint')} error={errors.has('timezone') ? t('tzError') : undefined}>
        <TimeZonePicker value={String(draft.timezone ?? '')} onChange={(z) => edit({ timezone: z })} ariaLabel={t('tz')} />
      </Row>
      <Row id="dayBasis" label={t('basis')} hint={t('basisHint')}>
        <SelectInput aria-label={t('basis')} value={String(draft.dayBasis ?? 'close_time')} onChange={(v) => edit({ dayBasis: v })} options={(['close_time', 'open_time', 'realization'] as const).map((b) => ({ value: b, label: t(`basis.${b}`) }))} />
      </Row>
      <Row id="breakeven" label={be('breakeven')} hint={be('breakevenHint')}>
        <BreakevenRuleEditor value={draft.breakeven ?? DEFAULT_RULE} onChange={(r) => edit({ breakeven: r })} />
      </Row>
    </Card>
  );
}

interface FxStatus {
  rates?: number;
  ecbLatestDate?: string | null;
  attribution?: string;
}

const useFxStatus = () => useQuery({ queryKey: ['fx_status'], queryFn: () => core.fxStatus<FxStatus>(), enabled: isDesktop() });

function DataSection({ draft, edit, riskText, setRiskText, riskError }: { draft: Settings; edit: (p: Partial<Settings>) => void; riskText: string; setRiskText: (v: string) => void; riskError: boolean }) {
  const t = setT.use();
  const lang = useLangStore((s) => s.lang);
  const qc = useQueryClient();
  const fx = useFxStatus();
  const [running, setRunning] = useState(false);
  const [entries, setEntries] = useState<{ source: string; ratesWritten: number; latestDate?: string | null }[] | null>(null);
  const update = async () => {
    setRunning(true);
    try {
      const r = await core.fxUpdate<{ source: string; ratesWritten: number; latestDate?: string | null }[]>();
      setEntries(r);
      toast.success(t('fxUpdated', { n: r.reduce((a, e) => a + (e.ratesWritten || 0), 0) }));
      void qc.invalidateQueries({ queryKey: ['fx_status'] });
    } catch (e) {
      toast.error(e);
    } finally {
      setRunning(false);
    }
  };
  const ecb = entries?.find((e) => e.source === 'ecb');
  const crypto = entries?.find((e) => e.source !== 'ecb');
  const minutes = typeof draft.autoSyncMinutes === 'number' ? draft.autoSyncMinutes : 30;
  return (
    <Card title={t('secData')}>
      <Row id="parity" label={t('parity')} hint={t('parityHint')}>
        <Toggle checked={draft.stablecoinParity !== false} onChange={(v) => edit({ stablecoinParity: v })} label={<span className="k-sr">{t('parity')}</span>} />
      </Row>
      <Row id="fxAuto" label={t('fxAuto')} hint={t('fxAutoHint')}>
        <Toggle checked={draft.fxAutoUpdate !== false} onChange={(v) => edit({ fxAutoUpdate: v })} label={<span className="k-sr">{t('fxAuto')}</span>} />
      </Row>
      <Row
        id="fx"
        label={t('fx')}
        hint={
          <>
            {fx.data ? (fx.data.ecbLatestDate ? t('fxStored', { n: formatWhole(fx.data.rates ?? 0), d: formatDay(fx.data.ecbLatestDate, true) }) : t('fxNoEcb', { n: formatWhole(fx.data.rates ?? 0) })) : '…'}
            {ecb && (
              <>
                <br />
                {t('fxEcb', { n: ecb.ratesWritten, d: ecb.latestDate ? formatDay(ecb.latestDate, true) : t('fxNoFixing') })}
              </>
            )}
            {crypto && (
              <>
                <br />
                {t('fxCrypto', { n: crypto.ratesWritten })}
              </>
            )}
            {fx.data?.attribution && (
              <>
                <br />
                <Landmark size={12} aria-hidden="true" /> {fx.data.attribution}
              </>
            )}
          </>
        }
      >
        <Button loading={running} onClick={() => void update()}>
          {t('fxUpdate')}
        </Button>
      </Row>
      <Row id="market" label={t('market')} hint={t('marketHint')}>
        <Toggle checked={draft.marketDataEnabled !== false} onChange={(v) => edit({ marketDataEnabled: v })} label={<span className="k-sr">{t('market')}</span>} />
      </Row>
      <Row id="autoSync" label={t('autoSync')} hint={t('autoSyncHint')}>
        <SelectInput aria-label={t('autoSync')} value={String(minutes)} onChange={(v) => edit({ autoSyncMinutes: Number(v) })} options={autoSyncChoices(minutes).map((m) => ({ value: String(m), label: autoSyncLabel(m, lang) }))} />
      </Row>
      <Row id="annual" label={t('annual')} hint={t('annualHint')}>
        <SegmentedControl
          label={t('annual')}
          value={draft.annualizationDays === 252 ? '252' : '365'}
          onChange={(v) => edit({ annualizationDays: Number(v) })}
          options={[
            { value: '252', label: t('d252') },
            { value: '365', label: t('d365') },
          ]}
        />
      </Row>
      <Row id="risk" label={t('risk')} hint={t('riskHint')} error={riskError ? t('riskError') : undefined}>
        <TextInput aria-label={t('risk')} inputMode="decimal" value={riskText} invalid={riskError} onChange={(e) => setRiskText(e.target.value)} />
      </Row>
    </Card>
  );
}

function IntelSection({ draft, saved, editIntel, errors }: { draft: Settings; saved: Settings | undefined; editIntel: (p: Record<string, unknown>) => void; errors: Set<string> }) {
  const t = setT.use();
  const intel = draft.intelligence ?? {};
  const savedIntel = saved?.intelligence ?? {};
  const mode = intel.mode === 'api' ? 'api' : 'local';
  return (
    <Card title={t('secIntel')}>
      <p className="secondary">{t('intelIntro')}</p>
      <Row id="mode" label={t('mode')}>
        <SegmentedControl
          label={t('mode')}
          value={mode}
          onChange={(v) => editIntel({ mode: v })}
          options={[
            { value: 'local', label: t('modeLocal') },
            { value: 'api', label: t('modeApi') },
          ]}
        />
      </Row>
      {mode === 'api' ? (
        <>
          <Callout kind="warning">{t('apiWarn')}</Callout>
          <Row id="apiUrl" label={t('apiUrl')} hint={t('apiUrlHint')} error={errors.has('apiUrl') ? t('apiUrlError') : undefined}>
            <TextInput className="mono" aria-label={t('apiUrl')} value={String(intel.apiBaseUrl ?? '')} invalid={errors.has('apiUrl')} onChange={(e) => editIntel({ apiBaseUrl: e.target.value })} />
          </Row>
          <Row id="apiModel" label={t('apiModel')}>
            <TextInput className="mono" aria-label={t('apiModel')} value={String(intel.apiModel ?? '')} onChange={(e) => editIntel({ apiModel: e.target.value })} />
          </Row>
          <ApiKeyRow />
        </>
      ) : (
        <>
          <Row id="localLlm" label={t('localLlm')} error={errors.has('localUrl') && intel.localLlmEnabled !== true ? t('localUrlError') : undefined}>
            <Toggle checked={intel.localLlmEnabled === true} onChange={(v) => editIntel({ localLlmEnabled: v })} label={<span className="k-sr">{t('localLlm')}</span>} />
          </Row>
          {intel.localLlmEnabled === true && (
            <>
              <Row id="localUrl" label={t('localUrl')} hint={t('localUrlHint')} error={errors.has('localUrl') ? t('localUrlError') : undefined}>
                <TextInput className="mono" aria-label={t('localUrl')} value={String(intel.localLlmUrl ?? '')} invalid={errors.has('localUrl')} onChange={(e) => editIntel({ localLlmUrl: e.target.value })} />
              </Row>
              <Row id="localModel" label={t('localModel')}>
                <TextInput className="mono" aria-label={t('localModel')} placeholder="llama3.1:8b" value={String(intel.localLlmModel ?? '')} onChange={(e) => editIntel({ localLlmModel: e.target.value })} />
              </Row>
              <LocalStatusRow draftUrl={String(intel.localLlmUrl ?? '')} savedUrl={String(savedIntel.localLlmUrl ?? '')} savedEnabled={savedIntel.localLlmEnabled === true} />
            </>
          )}
        </>
      )}
      <Row id="mask" label={t('mask')} hint={t('maskHint')}>
        <Toggle checked={intel.maskIdentifiers !== false} onChange={(v) => editIntel({ maskIdentifiers: v })} label={<span className="k-sr">{t('mask')}</span>} />
      </Row>
    </Card>
  );
}

// The update service's host is fixed when the program is built and not
// known to the page: the hint names the service instead.
const UPDATE_HOST = { it: 'al servizio di aggiornamento di Kavro', en: "Kavro's update service" };

function UpdatesSection({ draft, edit }: { draft: Settings; edit: (p: Partial<Settings>) => void }) {
  const t = setT.use();
  const lang = useLangStore((s) => s.lang);
  const info = useAppInfo();
  const u = useUpdateStore();
  const pct = progressPercent(u.progress);
  const locale = getLocale();
  return (
    <Card title={t('secUpdates')}>
      <Row id="version" label={t('installed')} hint={u.checkedAt ? t('lastCheck', { when: formatRelative(u.checkedAt) }) : undefined}>
        <span className="mono">{u.currentVersion ?? info.data?.version ?? '…'}</span>
        <Button loading={u.status === 'checking'} disabled={u.status === 'installing'} onClick={() => void checkForUpdate(false)}>
          {u.status === 'checking' ? t('checking') : t('check')}
        </Button>
      </Row>
      {u.status === 'upToDate' && <p className="pos">{t('upToDate')}</p>}
      {u.status === 'unconfigured' && <p className="secondary">{t('updatesUnconfigured')}</p>}
      {u.status === 'error' && u.error && <Callout kind="warning">{u.error}</Callout>}
      {u.available && (u.status === 'available' || u.status === 'installing' || u.status === 'error') && (
        <div className="k-acc-box" data-update-offer>
          <b>{t('available', { version: u.available.version })}</b>
          {u.available.date && <span className="secondary">{t('published', { date: formatDay(u.available.date.slice(0, 10), true) })}</span>}
          <div>
            <Button variant="primary" loading={u.status === 'installing'} onClick={() => void installUpdate()}>
              {t('install')}
            </Button>
          </div>
          {u.available.notes && <p className="k-set-notes">{u.available.notes}</p>}
          {u.status === 'installing' && (
            <div className="k-set-progress">
              <div className={clsx('k-acc-bar', pct === null && 'k-set-bar--indeterminate')} role="progressbar" aria-valuenow={pct ?? undefined} aria-valuemin={0} aria-valuemax={100} aria-label={t('install')}>
                <span style={pct === null ? undefined : { width: `${pct}%` }} />
              </div>
              <span className="secondary">{u.progress?.total ? t('downloaded', { done: megabytes(u.progress.downloaded, locale), total: megabytes(u.progress.total, locale) }) : t('downloading')}</span>
            </div>
          )}
          <p className="secondary">{t('installNote')}</p>
        </div>
      )}
      <Row id="autoCheck" label={t('autoCheck')} hint={t('autoCheckHint', { host: UPDATE_HOST[lang] })}>
        <Toggle checked={draft.autoUpdateCheck !== false} onChange={(v) => edit({ autoUpdateCheck: v })} label={<span className="k-sr">{t('autoCheck')}</span>} />
      </Row>
    </Card>
  );
}

// What this build ships: the bundled front-end packages and the native
// libraries the executable links.
const COMPONENTS: [string, string, string][] = [
  ['React', 'MIT', 'uUi'],
  ['React Router', 'MIT', 'uRouting'],
  ['TanStack Query', 'MIT', 'uData'],
  ['TanStack Virtual', 'MIT', 'uTables'],
  ['Zustand', 'MIT', 'uState'],
  ['Apache ECharts', 'Apache-2.0', 'uCharts'],
  ['TradingView Lightweight Charts™', 'Apache-2.0', 'uCandles'],
  ['Lucide', 'ISC', 'uIcons'],
  ['Inter · JetBrains Mono', 'SIL OFL 1.1', 'uFonts'],
  ['SQLite', 'Public domain', 'uDb'],
  ['OpenSSL (libcrypto)', 'Apache-2.0', 'uCrypto'],
  ['GLib · libsecret', 'LGPL-2.1-or-later', 'uShell'],
  ['ICU', 'Unicode-3.0', 'uTime'],
  ['date (Howard Hinnant)', 'MIT', 'uTime'],
  ['Boost.Asio · Boost.Beast', 'BSL-1.0', 'uNet'],
  ['OpenSSL (libssl)', 'Apache-2.0', 'uTls'],
  ['libsodium', 'ISC', 'uKdf'],
  ['libzip · Expat · FreeXL · zstd', 'BSD-3-Clause · MIT · MPL-1.1 · BSD-3-Clause', 'uSheets'],
  ['{fmt} · spdlog · RE2', 'MIT · MIT · BSD-3-Clause', 'uSerde'],
  ['Boost.Asio', 'BSL-1.0', 'uAsync'],
];

function AboutSection() {
  const t = setT.use();
  const info = useAppInfo();
  const fx = useFxStatus();
  const d = info.data as (Record<string, unknown> & { name?: string; version?: string }) | undefined;
  return (
    <div className="k-acc-stack">
      <Card title={t('secAbout')}>
        {!d ? (
          <Spinner />
        ) : (
          <dl className="k-acc-kv">
            <dt>{t('version')}</dt>
            <dd>
              {String(d.name ?? 'Kavro')} {String(d.version ?? '')}
            </dd>
            <dt>{t('schema')}</dt>
            <dd>{String(d.schemaVersion ?? '')}</dd>
            <dt>{t('encrypted')}</dt>
            <dd>{d.databaseEncrypted ? t('yes') : t('no')}</dd>
            <dt>{t('contents')}</dt>
            <dd>{t('contentsText', { a: formatWhole(Number(d.accounts ?? 0)), t: formatWhole(Number(d.trades ?? 0)), e: formatWhole(Number(d.executions ?? 0)) })}</dd>
          </dl>
        )}
      </Card>
      <div className="k-acc-two k-acc-two--even">
        <Card title="TradingView Lightweight Charts™">
          <p>{t('lwc')}</p>
          <p className="mono selectable">https://www.tradingview.com/lightweight-charts/</p>
        </Card>
        <Card title={t('fx')}>
          <p>{fx.data?.attribution ?? '…'}</p>
        </Card>
      </div>
      <Card title={t('third')}>
        <p className="secondary">{t('thirdHint')}</p>
        <table className="k-acc-matrix">
          <thead>
            <tr>
              <th scope="col">{t('component')}</th>
              <th scope="col">{t('licence')}</th>
              <th scope="col">{t('use')}</th>
            </tr>
          </thead>
          <tbody>
            {COMPONENTS.map(([n, l, u]) => (
              <tr key={`${n}-${u}`}>
                <td>{n}</td>
                <td translate="no">{l}</td>
                <td>{t(u)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </Card>
    </div>
  );
}
