// cTrader authorisation: the browser consent returns to the program's
// loopback listener; the page only ever holds the core's opaque handle.
import { useEffect, useReducer, useRef, useState } from 'react';
import { Copy } from 'lucide-react';
import { core, errorMessage, normalizeError } from '../../commands';
import { formatDateTime } from '../../format';
import { platformName } from '../../platform';
import { Button, Callout, Spinner } from '../../ui/basic';
import { Field, TextArea } from '../../ui/form';
import { toast } from '../../ui/toast';
import { useViewStore } from '../../view/store';
import { CredentialFields, SectionHeading, useLang } from './components';
import { grantFresh, GRANT_FRESH_MS, readReturn, type CredentialField, type Grant } from './logic';

export const REDIRECT_URI = 'http://127.0.0.1:53682/kavro/ctrader';
const PORTAL = 'openapi.ctrader.com';

const storeIt = platformName === 'windows' ? 'in Windows Credential Manager' : 'nel portachiavi di sistema (Secret Service) o, dove manca, in un file cifrato leggibile solo dal tuo utente';
const storeEn = platformName === 'windows' ? 'in Windows Credential Manager' : 'in the system keyring (Secret Service) or, where there is none, in an encrypted file only your user can read';

const T = {
  it: {
    noteTitle: 'Autorizzazione cTrader (sola visualizzazione)',
    note: `Kavro chiede a cTrader un token con ambito «accounts», che consente solo di leggere i conti: con questo token nessuna operazione di trading è possibile. I token restano nel processo di Kavro (non passano dall'interfaccia) e vengono salvati solo ${storeIt}.`,
    app: 'Applicazione Open API',
    redirect: "Redirect URI da registrare nell'applicazione",
    copy: 'Copia',
    copied: 'Copiato negli appunti',
    redirectHint: ' → Applications → Edit → Add redirect URI. Deve coincidere esattamente.',
    manualNote: "Alternativa: nel Playground dell'applicazione scegli l'ambito «accounts» e incolla qui access token e refresh token. Kavro rifiuta i token con ambito «trading».",
    useBrowser: "Usa l'autorizzazione nel browser",
    expired: "L'autorizzazione ricevuta è scaduta (vale 15 minuti): autorizza di nuovo per completare il collegamento.",
    again: 'Autorizza di nuovo',
    received: 'Autorizzazione ricevuta',
    receivedText: `Token con ambito «accounts» ottenuto. Completa la verifica entro 15 minuti: poi i token vengono salvati ${storeIt}.`,
    expires: 'Il token scade il {t}; Kavro lo rinnova automaticamente prima delle sincronizzazioni.',
    noAuto: 'Kavro non può ricevere la risposta automaticamente',
    waiting: 'In attesa della conferma nel browser…',
    waitingHint: 'Accedi con il tuo cTrader ID, seleziona i conti da collegare e conferma. Kavro riceve la risposta automaticamente (fino a 5 minuti).',
    exchanging: 'Scambio del codice di autorizzazione con cTrader…',
    reopen: 'Riapri la pagina di autorizzazione',
    paste: "Il browser non è tornato a Kavro? Incolla l'indirizzo completo della pagina di ritorno (o il solo codice)",
    use: 'Usa questo indirizzo',
    noCode: "Nell'indirizzo incollato non c'è un codice di autorizzazione.",
    denied: 'Autorizzazione negata su cTrader: {e}',
    failed: 'Autorizzazione non completata',
    authorise: 'Autorizza nel browser',
    needIds: 'Inserisci Client ID e Client Secret per avviare l\'autorizzazione.',
    complete: 'Completa l\'autorizzazione nel browser (o incolla i token) prima della verifica.',
    haveTokens: "Ho già i token (Playground dell'applicazione)",
  },
  en: {
    noteTitle: 'cTrader authorisation (view only)',
    note: `Kavro asks cTrader for a token with the “accounts” scope, which only allows reading the accounts: no trading operation is possible with it. The tokens stay inside the Kavro process (they never reach the interface) and are stored only ${storeEn}.`,
    app: 'Open API application',
    redirect: 'Redirect URI to register in the application',
    copy: 'Copy',
    copied: 'Copied to the clipboard',
    redirectHint: ' → Applications → Edit → Add redirect URI. It must match exactly.',
    manualNote: 'Alternative: in the application Playground choose the “accounts” scope and paste the access and refresh tokens here. Kavro refuses tokens with the “trading” scope.',
    useBrowser: 'Use the browser authorisation',
    expired: 'The authorisation received has expired (it lasts 15 minutes): authorise again to complete the link.',
    again: 'Authorise again',
    received: 'Authorisation received',
    receivedText: `Token with the “accounts” scope obtained. Complete the check within 15 minutes: the tokens are then stored ${storeEn}.`,
    expires: 'The token expires on {t}; Kavro renews it automatically before syncing.',
    noAuto: 'Kavro cannot receive the answer automatically',
    waiting: 'Waiting for the confirmation in the browser…',
    waitingHint: 'Sign in with your cTrader ID, select the accounts to link and confirm. Kavro receives the answer automatically (up to 5 minutes).',
    exchanging: 'Exchanging the authorisation code with cTrader…',
    reopen: 'Reopen the authorisation page',
    paste: 'The browser did not return to Kavro? Paste the full address of the return page (or just the code)',
    use: 'Use this address',
    noCode: 'The pasted address contains no authorisation code.',
    denied: 'Authorisation denied on cTrader: {e}',
    failed: 'Authorisation not completed',
    authorise: 'Authorise in the browser',
    needIds: 'Enter Client ID and Client Secret to start the authorisation.',
    complete: 'Complete the browser authorisation (or paste the tokens) before the check.',
    haveTokens: 'I already have the tokens (application Playground)',
  },
};

type State = { s: 'idle' } | { s: 'waiting' } | { s: 'exchanging' } | { s: 'paste'; message: string; remediation?: string } | { s: 'error'; message: string };

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    const ta = document.createElement('textarea');
    ta.value = text;
    ta.style.position = 'fixed';
    ta.style.opacity = '0';
    document.body.appendChild(ta);
    ta.select();
    document.execCommand('copy');
    ta.remove();
  }
}

export function CtraderPanel(p: {
  fields: CredentialField[];
  values: Record<string, string>;
  onChange: (key: string, value: string) => void;
  grant: Grant | null;
  setGrant: (g: Grant | null) => void;
  manual: boolean;
  setManual: (v: boolean) => void;
  showErrors: boolean;
}) {
  const lang = useLang();
  const x = T[lang];
  const tz = useViewStore((s) => s.timezone);
  const [state, setState] = useState<State>({ s: 'idle' });
  const [pasted, setPasted] = useState('');
  const [pasteError, setPasteError] = useState<string | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;
  const waitPending = useRef(false);
  const alive = useRef(true);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  // Redraw just after the grant turns stale, so expiry shows by itself.
  useEffect(() => {
    if (!p.grant) return;
    const left = p.grant.obtainedAt + GRANT_FRESH_MS - Date.now();
    if (left < 0) return;
    const h = window.setTimeout(redraw, left + 50);
    return () => window.clearTimeout(h);
  }, [p.grant]);

  const appFields = p.fields.filter((f) => f.key === 'clientId' || f.key === 'clientSecret');
  const tokenFields = p.fields.filter((f) => f.key === 'accessToken' || f.key === 'refreshToken').map((f) => (f.key === 'accessToken' ? { ...f, optional: false } : f));
  const clientId = (p.values.clientId ?? '').trim();
  const clientSecret = (p.values.clientSecret ?? '').trim();
  const hasIds = clientId !== '' && clientSecret !== '';
  const fresh = grantFresh(p.grant, Date.now());

  const exchange = async (text: string) => {
    const r = readReturn(text);
    if (r.error) return setState({ s: 'error', message: x.denied.replace('{e}', r.error) });
    if (!r.code) return setState({ s: 'error', message: x.noCode });
    setState({ s: 'exchanging' });
    try {
      const g = await core.ctraderOauthExchange<{ handle: string; expiresAt: number | null }>(clientId, clientSecret, text.trim(), REDIRECT_URI);
      if (!alive.current) return;
      p.setGrant({ handle: g.handle, expiresAt: g.expiresAt ?? null, obtainedAt: Date.now() });
      setState({ s: 'idle' });
      setPasted('');
    } catch (e) {
      if (alive.current) setState({ s: 'error', message: errorMessage(e) });
    }
  };

  const authorise = async () => {
    p.setGrant(null);
    setPasteError(null);
    try {
      await core.ctraderOauthStart(clientId, REDIRECT_URI, true);
    } catch (e) {
      setState({ s: 'error', message: errorMessage(e) });
      return;
    }
    setState({ s: 'waiting' });
    if (waitPending.current) return;
    waitPending.current = true;
    try {
      const back = await core.ctraderOauthWait<string>(REDIRECT_URI);
      waitPending.current = false;
      if (alive.current && stateRef.current.s === 'waiting') await exchange(String(back));
    } catch (e) {
      waitPending.current = false;
      const err = normalizeError(e);
      if (alive.current && stateRef.current.s === 'waiting') setState({ s: 'paste', message: err.message, remediation: err.remediation });
    }
  };

  const reopen = async () => {
    try {
      await core.ctraderOauthStart(clientId, REDIRECT_URI, true);
    } catch (e) {
      toast.error(e);
    }
  };

  const usePasted = () => {
    const r = readReturn(pasted);
    if (!r.code && !r.error) {
      setPasteError(x.noCode);
      return;
    }
    setPasteError(null);
    void exchange(pasted);
  };

  return (
    <div className="k-acc-stack" data-ctrader-state={p.grant ? (fresh ? 'granted' : 'expired') : state.s}>
      <Callout kind="info" title={x.noteTitle}>
        {x.note}
      </Callout>
      <SectionHeading title={x.app} />
      <CredentialFields fields={appFields} values={p.values} onChange={p.onChange} showErrors={p.showErrors} />
      <div className="e-field">
        <span>{x.redirect}</span>
        <div className="k-acc-row">
          <code className="mono selectable">{REDIRECT_URI}</code>
          <Button
            size="sm"
            icon={<Copy size={13} />}
            onClick={() =>
              void copyText(REDIRECT_URI).then(
                () => toast.success(x.copied),
                (e: unknown) => toast.error(e),
              )
            }
          >
            {x.copy}
          </Button>
        </div>
        <span className="e-field__hint">
          {PORTAL}
          {x.redirectHint}
        </span>
      </div>
      {p.manual ? (
        <>
          <Callout kind="info">{x.manualNote}</Callout>
          <CredentialFields fields={tokenFields} values={p.values} onChange={p.onChange} showErrors={p.showErrors} />
          <div>
            <Button variant="ghost" size="sm" onClick={() => p.setManual(false)}>
              {x.useBrowser}
            </Button>
          </div>
        </>
      ) : p.grant && !fresh ? (
        <Callout kind="warning">
          <p>{x.expired}</p>
          <Button variant="primary" disabled={!hasIds} onClick={() => void authorise()}>
            {x.again}
          </Button>
        </Callout>
      ) : p.grant ? (
        <Callout kind="info" title={x.received}>
          <p>{x.receivedText}</p>
          {p.grant.expiresAt && <p>{x.expires.replace('{t}', formatDateTime(p.grant.expiresAt, tz))}</p>}
          <Button onClick={() => void authorise()}>{x.again}</Button>
        </Callout>
      ) : state.s === 'waiting' || state.s === 'exchanging' || state.s === 'paste' ? (
        <>
          {state.s === 'paste' ? (
            <Callout kind="warning" title={x.noAuto}>
              <p>{state.message}</p>
              {state.remediation && <p>{state.remediation}</p>}
            </Callout>
          ) : state.s === 'waiting' ? (
            <p>
              <Spinner size={13} /> {x.waiting}
              <br />
              <span className="secondary">{x.waitingHint}</span>
            </p>
          ) : (
            <p>
              <Spinner size={13} /> {x.exchanging}
            </p>
          )}
          {state.s !== 'exchanging' && (
            <>
              <div>
                <Button variant="ghost" onClick={() => void reopen()}>
                  {x.reopen}
                </Button>
              </div>
              <Field label={x.paste} error={pasteError ?? undefined}>
                <TextArea rows={2} className="mono" spellCheck={false} value={pasted} onChange={(e) => setPasted(e.target.value)} placeholder={`${REDIRECT_URI}?code=…`} />
              </Field>
              <div>
                <Button disabled={!pasted.trim()} onClick={usePasted}>
                  {x.use}
                </Button>
              </div>
            </>
          )}
        </>
      ) : (
        <>
          {state.s === 'error' && (
            <Callout kind="critical" title={x.failed}>
              {state.message}
            </Callout>
          )}
          <div>
            <Button variant="primary" disabled={!hasIds} onClick={() => void authorise()}>
              {x.authorise}
            </Button>
          </div>
          {!hasIds && <p className="secondary">{x.needIds}</p>}
          {p.showErrors && <p className="e-field__error">{x.complete}</p>}
        </>
      )}
      {!p.manual && !p.grant && (
        <div>
          <Button variant="ghost" size="sm" disabled={state.s === 'exchanging'} onClick={() => p.setManual(true)}>
            {x.haveTokens}
          </Button>
        </div>
      )}
    </div>
  );
}
