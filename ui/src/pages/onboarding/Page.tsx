// The first-run wizard: shown alone, without sidebar or top bar, until the
// core reports the onboarding as completed.
import clsx from 'clsx';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { ArrowRight, Check, FlaskConical, Minus } from 'lucide-react';
import { useQueryClient } from '@tanstack/react-query';
import { core } from '../../commands';
import { makeT, useLangStore } from '../../i18n/lang';
import { providerLabel } from '../../labels';
import { useAppInfo, useSettings, type Settings } from '../../query/shared';
import { Button, Callout, Spinner } from '../../ui/basic';
import { Checkbox, SegmentedControl, SelectInput, TimeZonePicker } from '../../ui/form';
import { toast, ToastHost } from '../../ui/toast';
import { CURRENCIES, useViewStore, type DayBasis } from '../../view/store';
import { AddAccountFlow } from '../accounts/Flow';
import { ColourDot, useAccountList } from '../accounts/components';
import { platformName } from '../../platform';
import { phaseStep, railLabelKey, railMark } from './logic';
import { initialStep } from './logic';
import '../accounts/accounts.css';
import './onboarding.css';

const userIt = platformName === 'windows' ? 'utente Windows' : 'utente';
const userEn = platformName === 'windows' ? 'Windows user' : 'user';
const credsIt = platformName === 'windows' ? 'solo in Windows Credential Manager' : 'solo nel portachiavi di sistema (Secret Service) o, dove manca, in un file cifrato leggibile solo dal tuo utente';
const credsEn = platformName === 'windows' ? 'only in Windows Credential Manager' : 'only in the system keyring (Secret Service) or, where there is none, in an encrypted file only your user can read';

const pairs = {
  'rail.1': ['Benvenuto', 'Welcome'],
  'rail.2': ['Sola lettura', 'Read-only'],
  'rail.3': ['Preferenze', 'Preferences'],
  'rail.4': ['Come iniziare', 'Getting started'],
  'rail.5': ['Provider', 'Provider'],
  'rail.6': ['Credenziali', 'Credentials'],
  'rail.7': ['Verifica', 'Verification'],
  'rail.8': ['Sincronizzazione', 'First sync'],
  'rail.9': ['Completezza dati', 'Data completeness'],
  'rail.10': ['Pronto', 'Ready'],
  'rail.import.6': ['File', 'File'],
  'rail.import.7': ['Formato e opzioni', 'Format and options'],
  'rail.import.8': ['Anteprima e importazione', 'Preview and import'],
  stepOf: ['Passo {n} di 10', 'Step {n} of 10'],
  back: ['Indietro', 'Back'],
  next: ['Avanti', 'Next'],
  's1.title': ['Benvenuto in Kavro', 'Welcome to Kavro'],
  tagline: ['Il diario di trading che legge, non opera.', 'The trading journal that reads, never trades.'],
  's1.lead': [
    'Tutte le tue operazioni, da ogni conto, in un unico posto: exchange crypto, broker e piattaforme prop firm analizzati con statistiche professionali.',
    'All your trades, from every account, in one place: crypto exchanges, brokers and prop firm platforms analysed with professional statistics.',
  ],
  's1.p1': ['Collega i conti con credenziali di sola lettura o importa i report ufficiali dei broker.', "Link accounts with read-only credentials or import the brokers' official reports."],
  's1.p2': ['Kavro ricostruisce ogni operazione e calcola P&L netto, commissioni, funding, drawdown e rischio.', 'Kavro rebuilds every trade and computes net P&L, fees, funding, drawdown and risk.'],
  's1.p3': [`I dati restano su questo PC, in un database cifrato legato al tuo ${userIt}.`, `Your data stays on this PC, in an encrypted database bound to your ${userEn}.`],
  language: ['Lingua', 'Language'],
  start: ['Inizia', 'Get started'],
  's2.title': ['Kavro è in sola lettura, per costruzione', 'Kavro is read-only by design'],
  's2.lead': ['Prima di collegare un conto, ecco cosa Kavro può e non può fare.', 'Before linking an account, here is what Kavro can and cannot do.'],
  does: ['Cosa fa', 'What it does'],
  doesNot: ['Cosa non può fare', 'What it cannot do'],
  'd1': ['Legge storico, saldi, posizioni, commissioni e movimenti dai provider.', 'Reads history, balances, positions, fees and ledger entries from the providers.'],
  'd2': ['Calcola statistiche, rischio e report su questo PC.', 'Computes statistics, risk and reports on this PC.'],
  'd3': ['Scarica dati pubblici (tassi BCE, candele) senza inviare dati del conto.', 'Downloads public data (ECB rates, candles) without sending account data.'],
  'n1': ['Aprire, chiudere o modificare ordini; cambiare stop loss, take profit o leva.', 'Open, close or modify orders; change stop loss, take profit or leverage.'],
  'n2': ['Trasferire, depositare o prelevare fondi.', 'Transfer, deposit or withdraw funds.'],
  'n3': [
    'Accettare chiavi con permessi di trading o prelievo: vengono rifiutate quando il provider permette di verificarlo.',
    'Accept keys with trading or withdrawal permissions: they are refused whenever the provider lets Kavro check.',
  ],
  's2.note': [
    `Le credenziali vengono salvate ${credsIt}; i dati in un database SQLite cifrato (AES-256) protetto dal tuo ${userIt}. Kavro non chiede mai seed phrase, chiavi private di wallet o password di accesso.`,
    `Credentials are stored ${credsEn}; data in an encrypted SQLite database (AES-256) protected by your ${userEn}. Kavro never asks for seed phrases, wallet private keys or login passwords.`,
  ],
  's2.ack': ['Ho capito: userò solo credenziali di sola lettura.', 'Understood: I will only use read-only credentials.'],
  's3.title': ['Le tue preferenze', 'Your preferences'],
  's3.lead': ['Puoi cambiarle in qualsiasi momento da Impostazioni.', 'You can change them at any time in Settings.'],
  theme: ['Tema', 'Theme'],
  dark: ['Scuro', 'Dark'],
  light: ['Chiaro', 'Light'],
  system: ['Sistema', 'System'],
  ccy: ['Valuta di riferimento', 'Reference currency'],
  ccyHint: ['Valuta predefinita delle analisi aggregate (conversioni con i tassi BCE).', 'Default currency of aggregated analytics (converted with ECB rates).'],
  tz: ['Fuso orario', 'Time zone'],
  tzHint: ['Definisce i giorni del calendario e i periodi.', 'Defines calendar days and periods.'],
  basis: ['Giorno di attribuzione del P&L', "Day a trade's P&L belongs to"],
  'basis.close_time': ['Data di chiusura del trade', 'Trade close date'],
  'basis.open_time': ['Data di apertura del trade', 'Trade open date'],
  'basis.realization': ['Data di ogni realizzo (chiusure parziali)', 'Date of each realisation (partial closes)'],
  's4.title': ['Come vuoi iniziare?', 'How do you want to start?'],
  's4.lead': ['Puoi collegare altri conti in seguito dalla pagina Accounts.', 'You can link more accounts later from the Accounts page.'],
  'c.connect': ['Collega un conto', 'Link an account'],
  'c.connect.t': [
    'Exchange crypto con chiavi API di sola lettura, cTrader con autorizzazione OAuth, IBKR con token Flex, MetaTrader 4/5 con lo script di esportazione.',
    'Crypto exchanges with read-only API keys, cTrader with OAuth authorisation, IBKR with a Flex token, MetaTrader 4/5 with the export script.',
  ],
  'c.import': ['Importa un file', 'Import a file'],
  'c.import.t': ['Report ufficiali (MetaTrader HTML, IBKR Flex XML) o tabelle CSV/XLSX con mappatura delle colonne.', 'Official reports (MetaTrader HTML, IBKR Flex XML) or CSV/XLSX tables with column mapping.'],
  'c.demo': ['Esplora con i dati DEMO', 'Explore with DEMO data'],
  'c.demo.t': ['Due conti dimostrativi con dati sintetici, sempre etichettati DEMO. Si eliminano da Impostazioni.', 'Two demonstration accounts with synthetic data, always labelled DEMO. Delete them from Settings.'],
  'c.skip': ['Salta per ora', 'Skip for now'],
  'c.skip.t': ['Entra in Kavro senza conti: potrai aggiungerli quando vuoi.', 'Enter Kavro without accounts: add them whenever you like.'],
  demoLoading: ['Caricamento dei dati demo…', 'Loading the demo data…'],
  demoLoaded: ['Dati demo caricati: {n} esecuzioni sintetiche', 'Demo data loaded: {n} synthetic executions'],
  's10.title': ['Tutto pronto', 'All set'],
  's10.lead': ["Kavro è configurato. Ecco cosa trovi nell'applicazione.", 'Kavro is configured. Here is what you will find in the application.'],
  linked: ['Conti collegati', 'Linked accounts'],
  noneLinked: ['Nessun conto collegato per ora: potrai aggiungerli dalla pagina Accounts.', 'No account linked yet: add them from the Accounts page.'],
  demoOn: ['Modalità demo attiva: i dati mostrati sono sintetici.', 'Demo mode is on: the data shown is synthetic.'],
  bgSync: ['La prima sincronizzazione continua in background.', 'The first sync continues in the background.'],
  'f1': ['Panoramica: P&L, equity e statistiche di tutti i conti, con la qualità di ogni dato.', 'Overview: P&L, equity and statistics of every account, with the quality of each figure.'],
  'f2': ['Calendario: risultati giorno per giorno, nel tuo fuso orario.', 'Calendar: day-by-day results in your time zone.'],
  'f3': ['Trade Explorer: ogni operazione con esecuzioni, commissioni e grafico.', 'Trade Explorer: every trade with its executions, fees and chart.'],
  'f4': ['Impostazioni: backup cifrato, tassi BCE, registro di sicurezza.', 'Settings: encrypted backup, ECB rates, security log.'],
  addAnother: ['Aggiungi un altro conto', 'Add another account'],
  open: ['Apri Kavro', 'Open Kavro'],
} as const satisfies Record<string, readonly [string, string]>;

type K = keyof typeof pairs;
const it = {} as Record<K, string>;
const en = {} as Record<K, string>;
for (const k of Object.keys(pairs) as K[]) {
  it[k] = pairs[k][0];
  en[k] = pairs[k][1];
}
const obT = makeT<K>({ it, en });

type Choice = 'connect' | 'import' | 'demo' | 'skip';
interface Draft {
  theme: string;
  referenceCurrency: string;
  timezone: string;
  dayBasis: string;
}

function systemZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

function Logo({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 26 26" aria-hidden="true">
      <rect x="1" y="1" width="24" height="24" rx="6" fill="#141a24" stroke="#2f3846" />
      <path d="M8 7v12M8 13l7-6M10.5 11l5 8" stroke="#e7ebf1" strokeWidth="2" strokeLinecap="round" fill="none" />
      <circle cx="19" cy="18" r="2.2" fill="#4c8dff" />
    </svg>
  );
}

export default function Onboarding() {
  const t = obT.use();
  const lang = useLangStore((s) => s.lang);
  const qc = useQueryClient();
  const nav = useNavigate();
  const [params] = useSearchParams();
  const settings = useSettings();
  const info = useAppInfo();
  const accounts = useAccountList();
  const [step, setStep] = useState(() => initialStep(params.get('step')));
  const [flowMode, setFlowMode] = useState<'add' | 'import'>('add');
  const [flowKey, setFlowKey] = useState(0);
  const [entered, setEntered] = useState(false);
  const [ack, setAck] = useState(false);
  const [choice, setChoice] = useState<Choice>('connect');
  const [draft, setDraft] = useState<Draft | null>(null);
  const [busy, setBusy] = useState(false);
  const view = useViewStore();
  const cardRef = useRef<HTMLElement>(null);

  useEffect(() => {
    if (draft || !settings.data) return;
    const s = settings.data;
    setDraft({ theme: String(s.theme ?? 'dark'), referenceCurrency: String(s.referenceCurrency ?? 'USD'), timezone: systemZone(), dayBasis: String(s.dayBasis ?? 'close_time') });
  }, [settings.data, draft]);

  useEffect(() => {
    cardRef.current?.querySelector('h1')?.focus?.();
  }, [step]);

  // A partial save: laid over the settings read just now, so keys other
  // screens set meanwhile (demo mode above all) are not written back stale.
  const save = async (patch: Partial<Settings>): Promise<Settings | null> => {
    if (!settings.data) return null;
    const fresh = await core.getSettings<Settings>().catch(() => qc.getQueryData<Settings>(['settings']) ?? settings.data);
    const saved = await core.saveSettings<Settings>({ ...fresh, ...patch });
    qc.setQueryData(['settings'], saved);
    return saved;
  };
  const saveNow = (patch: Partial<Settings>) => {
    save(patch).catch((e: unknown) => toast.error(e));
  };

  if (!settings.data || !draft) {
    return (
      <main className="k-onboarding k-ob-center" data-page="onboarding">
        <Spinner size={22} />
        <ToastHost />
      </main>
    );
  }

  const enterFlow = (mode: 'add' | 'import') => {
    setFlowMode(mode);
    setFlowKey((k) => k + 1);
    setEntered(true);
    setStep(mode === 'add' ? 5 : 6);
  };
  const demo = async () => {
    setBusy(true);
    try {
      const n = await core.demoEnable<number>();
      toast.success(t('demoLoaded', { n: new Intl.NumberFormat(lang === 'en' ? 'en-GB' : 'it-IT').format(n) }));
      await qc.invalidateQueries();
      setStep(10);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  const act = (c: Choice) => {
    if (c === 'connect') enterFlow('add');
    else if (c === 'import') enterFlow('import');
    else if (c === 'demo') void demo();
    else setStep(10);
  };
  const finish = async () => {
    setBusy(true);
    try {
      await save({ onboardingCompleted: true });
      await qc.invalidateQueries({ queryKey: ['app_info'] });
      nav('/');
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  const savePrefs = async () => {
    setBusy(true);
    try {
      const s = await save({ theme: draft.theme, referenceCurrency: draft.referenceCurrency, timezone: draft.timezone, dayBasis: draft.dayBasis });
      if (s) {
        if (typeof s.referenceCurrency === 'string') view.setCurrency(s.referenceCurrency);
        if (typeof s.timezone === 'string') view.setTimezone(s.timezone);
        if (typeof s.dayBasis === 'string') view.setDayBasis(s.dayBasis as DayBasis);
      }
      setStep(4);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const rail = (
    <nav className="k-ob-rail" aria-label="Onboarding">
      <div className="k-ob-brand">
        <Logo size={28} />
        <span className="k-side__word">Kavro</span>
      </div>
      <ol>
        {Array.from({ length: 10 }, (_, i) => i + 1).map((n) => {
          const m = railMark(n, step, flowMode, entered);
          return (
            <li key={n} className={clsx('k-ob-step', `is-${m}`)} aria-current={m === 'current' ? 'step' : undefined} data-mark={m}>
              <span className="k-ob-step__n">{m === 'done' ? <Check size={12} aria-label="✓" /> : m === 'skipped' ? <Minus size={12} aria-label="–" /> : n}</span>
              {t(railLabelKey(n, flowMode))}
            </li>
          );
        })}
      </ol>
    </nav>
  );

  const card = (title: ReactNode, body: ReactNode, footer: ReactNode, wide = false) => (
    <section ref={cardRef} className={clsx('k-ob-card', wide && 'k-ob-card--wide')} aria-labelledby="k-ob-title" data-step={step}>
      <p className="secondary k-ob-stepof">{t('stepOf', { n: step })}</p>
      <h1 id="k-ob-title" tabIndex={-1} className="k-ob-title">
        {title}
      </h1>
      <div className="k-ob-body">{body}</div>
      <div className="k-ob-foot">{footer}</div>
    </section>
  );

  let content: ReactNode;
  if (step >= 5 && step <= 9) {
    content = (
      <AddAccountFlow
        key={flowKey}
        mode={flowMode}
        onExit={() => setStep(4)}
        onDone={() => setStep(10)}
        onPhase={(p) => setStep(phaseStep(p))}
        emptyAction={
          <Button icon={<FlaskConical size={14} />} loading={busy} onClick={() => void demo()}>
            {t('c.demo')}
          </Button>
        }
        render={(r) => card(t(railLabelKey(phaseStep(r.phase), flowMode)), <div data-flow-phase={r.phase}>{r.body}</div>, r.footer, true)}
      />
    );
  } else if (step === 1) {
    content = card(
      t('s1.title'),
      <div className="k-acc-stack">
        <div className="k-ob-hero">
          <Logo size={48} />
          <span className="secondary">{t('tagline')}</span>
        </div>
        <p className="k-ob-lead">{t('s1.lead')}</p>
        <ul className="k-ob-points">
          {(['s1.p1', 's1.p2', 's1.p3'] as const).map((k) => (
            <li key={k}>
              <Check size={14} aria-hidden="true" /> {t(k)}
            </li>
          ))}
        </ul>
        <div className="k-ob-setting">
          <span>{t('language')}</span>
          <SegmentedControl
            label={t('language')}
            value={settings.data.language === 'en' ? 'en' : 'it'}
            onChange={(v) => saveNow({ language: v })}
            options={[
              { value: 'it', label: 'Italiano' },
              { value: 'en', label: 'English' },
            ]}
          />
        </div>
      </div>,
      <>
        <span className="k-grow" />
        <Button variant="primary" onClick={() => setStep(2)}>
          {t('start')} <ArrowRight size={14} aria-hidden="true" />
        </Button>
      </>,
    );
  } else if (step === 2) {
    content = card(
      t('s2.title'),
      <div className="k-acc-stack">
        <p className="k-ob-lead">{t('s2.lead')}</p>
        <div className="k-acc-two k-acc-two--even">
          <div>
            <h2 className="k-ob-h2">{t('does')}</h2>
            <ul className="k-ob-points">
              {(['d1', 'd2', 'd3'] as const).map((k) => (
                <li key={k}>
                  <Check size={14} aria-hidden="true" /> {t(k)}
                </li>
              ))}
            </ul>
          </div>
          <div>
            <h2 className="k-ob-h2">{t('doesNot')}</h2>
            <ul className="k-ob-points k-ob-points--no">
              {(['n1', 'n2', 'n3'] as const).map((k) => (
                <li key={k}>
                  <Minus size={14} aria-hidden="true" /> {t(k)}
                </li>
              ))}
            </ul>
          </div>
        </div>
        <Callout kind="info">{t('s2.note')}</Callout>
        <Checkbox checked={ack} onChange={setAck} label={t('s2.ack')} />
      </div>,
      <>
        <Button onClick={() => setStep(1)}>{t('back')}</Button>
        <span className="k-grow" />
        <Button variant="primary" disabled={!ack} onClick={() => setStep(3)}>
          {t('next')}
        </Button>
      </>,
    );
  } else if (step === 3) {
    const theme = draft.theme === 'light' || draft.theme === 'system' ? draft.theme : 'dark';
    content = card(
      t('s3.title'),
      <div className="k-acc-stack">
        <p className="k-ob-lead">{t('s3.lead')}</p>
        <div className="k-ob-setting">
          <span>{t('theme')}</span>
          <SegmentedControl
            label={t('theme')}
            value={theme}
            onChange={(v) => {
              setDraft({ ...draft, theme: v });
              saveNow({ theme: v });
            }}
            options={[
              { value: 'dark', label: t('dark') },
              { value: 'light', label: t('light') },
              { value: 'system', label: t('system') },
            ]}
          />
        </div>
        <div className="k-ob-setting">
          <span>
            {t('ccy')}
            <br />
            <small className="secondary">{t('ccyHint')}</small>
          </span>
          <SelectInput aria-label={t('ccy')} value={draft.referenceCurrency} onChange={(v) => setDraft({ ...draft, referenceCurrency: v })} options={CURRENCIES.map((c) => ({ value: c, label: c }))} />
        </div>
        <div className="k-ob-setting">
          <span>
            {t('tz')}
            <br />
            <small className="secondary">{t('tzHint')}</small>
          </span>
          <TimeZonePicker value={draft.timezone} onChange={(z) => setDraft({ ...draft, timezone: z })} ariaLabel={t('tz')} />
        </div>
        <div className="k-ob-setting">
          <span>{t('basis')}</span>
          <SelectInput
            aria-label={t('basis')}
            value={draft.dayBasis}
            onChange={(v) => setDraft({ ...draft, dayBasis: v })}
            options={(['close_time', 'open_time', 'realization'] as const).map((b) => ({ value: b, label: t(`basis.${b}`) }))}
          />
        </div>
      </div>,
      <>
        <Button onClick={() => setStep(2)}>{t('back')}</Button>
        <span className="k-grow" />
        <Button variant="primary" loading={busy} onClick={() => void savePrefs()}>
          {t('next')}
        </Button>
      </>,
    );
  } else if (step === 4) {
    const opts: Choice[] = ['connect', 'import', 'demo', 'skip'];
    content = card(
      t('s4.title'),
      <div className="k-acc-stack">
        <p className="k-ob-lead">{t('s4.lead')}</p>
        <div className="k-ob-choices" role="radiogroup" aria-label={t('s4.title')}>
          {opts.map((c) => (
            <button
              key={c}
              type="button"
              role="radio"
              aria-checked={choice === c}
              className={clsx('k-ob-choice', choice === c && 'is-selected')}
              data-choice={c}
              onClick={() => setChoice(c)}
              onDoubleClick={() => act(c)}
            >
              <b>{t(`c.${c}`)}</b>
              <span className="secondary">{t(`c.${c}.t`)}</span>
            </button>
          ))}
        </div>
        {busy && choice === 'demo' && (
          <p>
            <Spinner size={13} /> {t('demoLoading')}
          </p>
        )}
      </div>,
      <>
        <Button onClick={() => setStep(3)}>{t('back')}</Button>
        <span className="k-grow" />
        <Button variant="primary" loading={busy} onClick={() => act(choice)}>
          {t('next')}
        </Button>
      </>,
    );
  } else {
    const live = (accounts.data ?? []).filter((a) => !a.archived);
    const syncing = live.some((a) => a.syncRunning || a.status === 'running');
    content = card(
      t('s10.title'),
      <div className="k-acc-stack">
        <p className="k-ob-lead">{t('s10.lead')}</p>
        <h2 className="k-ob-h2">{t('linked')}</h2>
        {live.length ? (
          <ul className="k-ob-accounts">
            {live.map((a) => (
              <li key={a.id}>
                <ColourDot color={a.color} slot={a.colorSlot} /> {a.name} <span className="secondary">{providerLabel(a.provider)}</span>
              </li>
            ))}
          </ul>
        ) : (
          <p className="secondary">{t('noneLinked')}</p>
        )}
        {(info.data?.demoMode || settings.data.demoMode === true) && <Callout kind="warning">{t('demoOn')}</Callout>}
        {syncing && <p className="secondary">{t('bgSync')}</p>}
        <ul className="k-ob-points">
          {(['f1', 'f2', 'f3', 'f4'] as const).map((k) => (
            <li key={k}>
              <ArrowRight size={14} aria-hidden="true" /> {t(k)}
            </li>
          ))}
        </ul>
      </div>,
      <>
        <Button
          disabled={busy}
          onClick={() => {
            setChoice('connect');
            setStep(4);
          }}
        >
          {live.length ? t('addAnother') : t('c.connect')}
        </Button>
        <span className="k-grow" />
        <Button variant="primary" loading={busy} onClick={() => void finish()}>
          {t('open')} <ArrowRight size={14} aria-hidden="true" />
        </Button>
      </>,
    );
  }

  return (
    <main className="k-onboarding k-ob" data-page="onboarding">
      {rail}
      <div className="k-ob-main">{content}</div>
      <ToastHost />
    </main>
  );
}
