// MetaTrader setup: install the bridge into the terminals found, poll the
// export folders, choose an export (or link them all) and set the server zone.
import { useState } from 'react';
import { fill } from '../../i18n/lang';
import { Check, ShieldCheck } from 'lucide-react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { core, isDesktop } from '../../commands';
import { formatRelative } from '../../format';
import { providerLabel } from '../../labels';
import { Badge, Button, Callout, Spinner } from '../../ui/basic';
import { TimeZonePicker } from '../../ui/form';
import { toast } from '../../ui/toast';
import { useLang } from './components';
import { bridgePlatform, linkable, linkAllDraft, maskReference, offsetText, zoneChoices, type BridgeExport, type Descriptor } from './logic';

interface Terminal {
  dataDir: string;
  platform: string;
  installDir?: string;
  name: string;
  bridgeInstalled: boolean;
  bridgeCompiled: boolean;
  bridgeOutdated: boolean;
  canCompile: boolean;
}

interface Scan {
  root?: string | null;
  rootExists?: boolean;
  exports: BridgeExport[];
  otherPlatform?: number;
}

const X = {
  it: {
    s1: 'Prepara il terminale',
    s1t: 'Accedi al terminale con la password INVESTITORE (sola lettura). Kavro Bridge non contiene funzioni di trading (lo verifica un test automatico) e funziona anche con il trading algoritmico disattivato: così nemmeno il terminale può operare.',
    s2: 'Installa Kavro Bridge nel terminale',
    looking: 'Ricerca dei terminali MetaTrader…',
    noTerm: 'Nessun terminale MetaTrader {p} trovato su questo PC',
    portable: 'Per un terminale portatile salva Kavro Bridge, copialo in File → Apri cartella dati → {q} → Experts e compilalo con MetaEditor (F7).',
    ready: 'Pronto',
    outdated: 'Da aggiornare',
    notCompiled: 'Da compilare',
    missing: 'Non installato',
    install: 'Installa',
    reinstall: 'Reinstalla',
    update: 'Aggiorna',
    installed: 'Kavro Bridge installato in {n}',
    copied: 'Kavro Bridge copiato in {n}, ma non compilato',
    noEditor: 'Per i terminali senza MetaEditor Kavro copia Kavro Bridge: aprilo in MetaEditor (F4) e premi Compila (F7).',
    attach5: 'Poi nel terminale: Navigatore → Expert Advisors → Kavro, trascina «Kavro_Bridge» su un grafico qualsiasi, lascia DISATTIVATO «Consenti trading algoritmico» e premi OK. Resta attivo anche ai riavvii del terminale.',
    attach4: 'Poi nel terminale: nella scheda Cronologia conto scegli «Tutta la cronologia»; nel Navigatore → Expert Advisors → Kavro trascina «Kavro_Bridge» su un grafico, lascia DISATTIVATO «Consenti trading in tempo reale» e premi OK.',
    refreshNote: 'Se non compare nel Navigatore: clic destro su Expert Advisors → Aggiorna.',
    oneOff: "Preferisci un'esportazione una tantum, senza Expert Advisor?",
    oneOff5: 'Salva lo script in File → Apri cartella dati → MQL5 → Scripts, compilalo con MetaEditor (F7) e trascinalo su un grafico: esporta una volta sola, per aggiornare i dati va eseguito di nuovo.',
    oneOff4: "Salva lo script in File → Apri cartella dati → MQL4 → Scripts, compilalo con MetaEditor (F7) e trascinalo su un grafico durante l'orario di mercato: esporta una volta sola.",
    readable: 'È un sorgente leggibile: puoi controllarlo prima di compilarlo.',
    save: 'Salva {f}…',
    saveTitle: 'Salva il file di Kavro per MetaTrader',
    saved: 'File salvato',
    s3: 'Scegli il conto',
    folder: 'Cartella: {p}',
    auto: 'Ricerca automatica',
    chooseFolder: 'Scegli cartella…',
    folderTitle: 'Cartella di esportazione di Kavro',
    refresh: 'Aggiorna',
    searching: 'Ricerca delle esportazioni…',
    noExports: 'Nessuna esportazione {p} trovata.',
    noExportsText: 'Avvia Kavro Bridge nel terminale: il conto compare qui da solo entro pochi secondi. Oppure scegli la cartella in cui sono stati scritti i file.',
    other: "{n|Trovata|Trovate} {n} {n|esportazione|esportazioni} dell'altra piattaforma: hai scelto il connettore giusto?",
    toLink: '{n} {n|conto|conti} da collegare',
    toLinkText: 'Collegali tutti insieme: nome, valuta e fuso orario vengono da ogni conto, i conti demo sono riconosciuti da soli. Potrai modificarli in seguito.',
    linkAll: 'Collega tutti ({n})',
    exported: 'esportato {t}',
    noDate: 'data di esportazione non disponibile',
    linked: 'Già collegato in Kavro: {n}',
    live: 'Si aggiorna da solo',
    liveTip: 'Scritta da Kavro Bridge: Kavro riceve i nuovi dati entro pochi secondi, finché il terminale è aperto.',
    once: 'Una tantum',
    onceTip: "Scritta dallo script di esportazione: per aggiornarla va eseguito di nuovo (oppure installa Kavro Bridge).",
    trading: 'Trading attivo nel terminale',
    tradingTip: "Al momento dell'esportazione il terminale permetteva il trading. Accedi con la password investitore e disattiva il trading automatico.",
    s4: 'Fuso orario del server',
    offset: "MetaTrader registra gli orari nell'ora del server del broker. Fusi compatibili con l'offset osservato all'esportazione ({o}):",
    noOffset: "MetaTrader registra gli orari nell'ora del server del broker: scegli il fuso orario corretto.",
    otherZone: 'Altro fuso (IANA)',
    ny7: 'NY+7 = ora di New York + 7 ore (UTC+2 in inverno, UTC+3 in estate), la convenzione più diffusa tra i broker forex.',
    set: 'Impostato: {z}',
    unset: 'Senza fuso orario Kavro applica l\'offset attuale a tutto lo storico e marca i dati come stimati.',
    allLinked: '{n} {n|conto collegato|conti collegati}: la prima sincronizzazione è in corso',
    someLinked: '{ok} conti collegati, {ko} non collegati',
  },
  en: {
    s1: 'Prepare the terminal',
    s1t: 'Sign in to the terminal with the INVESTOR (read-only) password. Kavro Bridge contains no trading function (an automated test checks it) and works with algorithmic trading turned off: this way the terminal itself cannot trade either.',
    s2: 'Install Kavro Bridge in the terminal',
    looking: 'Looking for MetaTrader terminals…',
    noTerm: 'No MetaTrader {p} terminal found on this PC',
    portable: 'For a portable terminal save Kavro Bridge, copy it to File → Open Data Folder → {q} → Experts and compile it with MetaEditor (F7).',
    ready: 'Ready',
    outdated: 'Needs update',
    notCompiled: 'Needs compiling',
    missing: 'Not installed',
    install: 'Install',
    reinstall: 'Reinstall',
    update: 'Update',
    installed: 'Kavro Bridge installed in {n}',
    copied: 'Kavro Bridge copied to {n}, but not compiled',
    noEditor: 'For terminals without MetaEditor Kavro copies Kavro Bridge: open it in MetaEditor (F4) and press Compile (F7).',
    attach5: 'Then in the terminal: Navigator → Expert Advisors → Kavro, drag “Kavro_Bridge” onto any chart, leave “Allow Algo Trading” UNCHECKED and press OK. It stays active when the terminal restarts.',
    attach4: 'Then in the terminal: in the Account History tab choose “All History”; in Navigator → Expert Advisors → Kavro drag “Kavro_Bridge” onto a chart, leave “Allow live trading” UNCHECKED and press OK.',
    refreshNote: 'If it does not appear in the Navigator: right-click Expert Advisors → Refresh.',
    oneOff: 'Prefer a one-off export, without an Expert Advisor?',
    oneOff5: 'Save the script in File → Open Data Folder → MQL5 → Scripts, compile it with MetaEditor (F7) and drag it onto a chart: it exports once; run it again to update the data.',
    oneOff4: 'Save the script in File → Open Data Folder → MQL4 → Scripts, compile it with MetaEditor (F7) and drag it onto a chart during market hours: it exports once.',
    readable: 'It is readable source code: you can review it before compiling.',
    save: 'Save {f}…',
    saveTitle: 'Save the Kavro file for MetaTrader',
    saved: 'File saved',
    s3: 'Choose the account',
    folder: 'Folder: {p}',
    auto: 'Automatic search',
    chooseFolder: 'Choose folder…',
    folderTitle: 'Kavro export folder',
    refresh: 'Refresh',
    searching: 'Searching for exports…',
    noExports: 'No {p} export found.',
    noExportsText: 'Start Kavro Bridge in the terminal: the account appears here by itself within seconds. Or choose the folder the files were written to.',
    other: 'Found {n} {n|export|exports} of the other platform: did you pick the right connector?',
    toLink: '{n} {n|account|accounts} to link',
    toLinkText: 'Link them all at once: name, currency and time zone come from each account, demo accounts are recognised automatically. You can edit them later.',
    linkAll: 'Link all ({n})',
    exported: 'exported {t}',
    noDate: 'export date not available',
    linked: 'Already linked in Kavro: {n}',
    live: 'Updates by itself',
    liveTip: 'Written by Kavro Bridge: Kavro receives new data within seconds while the terminal is open.',
    once: 'One-off',
    onceTip: 'Written by the export script: run it again to update it (or install Kavro Bridge).',
    trading: 'Trading enabled in the terminal',
    tradingTip: 'At export time the terminal allowed trading. Sign in with the investor password and turn automated trading off.',
    s4: 'Server time zone',
    offset: "MetaTrader records times in the broker's server time. Time zones matching the offset observed at export ({o}):",
    noOffset: "MetaTrader records times in the broker's server time: choose the right time zone.",
    otherZone: 'Other zone (IANA)',
    ny7: 'NY+7 = New York time + 7 hours (UTC+2 in winter, UTC+3 in summer), the most common convention among forex brokers.',
    set: 'Set: {z}',
    unset: 'Without a time zone Kavro applies the current offset to the whole history and flags the data as estimated.',
    allLinked: '{n} {n|account|accounts} linked: the first sync is running',
    someLinked: '{ok} accounts linked, {ko} not linked',
  },
};


export function BridgePanel(p: {
  d: Descriptor;
  params: Record<string, string>;
  onChoose: (e: BridgeExport) => void;
  onTimezone: (z: string) => void;
  formCurrency: string;
  onLinked: (firstId: string) => void;
}) {
  const lang = useLang();
  const x = X[lang];
  const qc = useQueryClient();
  const platform = bridgePlatform(p.d.connectorId);
  const P = platform === 'mt4' ? 'MT4' : 'MT5';
  const [folder, setFolder] = useState<string | null>(null);
  const [installing, setInstalling] = useState<string | null>(null);
  const [linking, setLinking] = useState(false);
  const terminals = useQuery({ queryKey: ['bridge_terminals'], queryFn: () => core.bridgeTerminals<Terminal[]>(), enabled: isDesktop(), staleTime: 0 });
  const scan = useQuery({ queryKey: ['bridge_scan', platform, folder], queryFn: () => core.bridgeScan<Scan>(platform, folder), enabled: isDesktop(), staleTime: 0, refetchInterval: 5000 });
  const mine = (terminals.data ?? []).filter((t) => t.platform === P);
  const exports = scan.data?.exports ?? [];
  const chosen = exports.find((e) => e.folder === p.params.bridgeFolder) ?? null;
  const tz = p.params.serverTimezone ?? '';
  const chips = zoneChoices(chosen?.timezoneSuggestions);
  const ext = platform === 'mt4' ? 'mq4' : 'mq5';

  const save = async (expert: boolean) => {
    try {
      const path = await core.bridgeScriptSave<string | null>(platform, x.saveTitle, expert);
      if (path) toast.success(x.saved, path);
    } catch (e) {
      toast.error(e);
    }
  };
  const install = async (t: Terminal) => {
    setInstalling(t.dataDir);
    try {
      const r = await core.bridgeInstall<{ compiled: boolean; problem?: string | null }>(t.dataDir);
      if (r.compiled) toast.success(fill(x.installed, { n: t.name }));
      else toast.info(fill(x.copied, { n: t.name }), r.problem ?? undefined);
      void terminals.refetch();
    } catch (e) {
      toast.error(e);
    } finally {
      setInstalling(null);
    }
  };
  const pick = async () => {
    try {
      const f = await core.pickFolder<string | null>(x.folderTitle);
      if (f) setFolder(f);
    } catch (e) {
      toast.error(e);
    }
  };
  const linkAll = async () => {
    const list = linkable(exports);
    setLinking(true);
    const ids: string[] = [];
    let firstError: unknown = null;
    for (const e of list) {
      try {
        const a = await core.createAccount<{ id: string }>(linkAllDraft(e, p.d, providerLabel(p.d.provider), p.formCurrency), {}, true);
        ids.push(a.id);
      } catch (err) {
        firstError ??= err;
      }
    }
    setLinking(false);
    void qc.invalidateQueries({ queryKey: ['accounts'] });
    if (ids.length) toast.success(ids.length === list.length ? fill(x.allLinked, { n: ids.length }) : fill(x.someLinked, { ok: ids.length, ko: list.length - ids.length }));
    if (firstError) toast.error(firstError);
    if (ids.length) p.onLinked(ids[0]);
  };

  const state = (t: Terminal) => (!t.bridgeInstalled ? 'missing' : t.bridgeOutdated ? 'outdated' : t.bridgeCompiled ? 'ready' : 'notCompiled');
  const canLinkAll = linkable(exports).length >= 2;

  return (
    <ol className="k-acc-bridge">
      <li>
        <h4>{x.s1}</h4>
        <p>
          <ShieldCheck size={14} aria-hidden="true" /> {x.s1t}
        </p>
      </li>
      <li>
        <h4>{x.s2}</h4>
        {terminals.isPending ? (
          <p>
            <Spinner size={13} /> {x.looking}
          </p>
        ) : terminals.isError ? (
          <Callout kind="critical">{String((terminals.error as Error).message)}</Callout>
        ) : mine.length === 0 ? (
          <Callout kind="warning" title={fill(x.noTerm, { p: P })}>
            <p>{fill(x.portable, { q: platform === 'mt4' ? 'MQL4' : 'MQL5' })}</p>
            <Button size="sm" onClick={() => void save(true)}>
              {fill(x.save, { f: `Kavro_Bridge.${ext}` })}
            </Button>
          </Callout>
        ) : (
          <ul className="k-acc-terms">
            {mine.map((t) => {
              const st = state(t);
              return (
                <li key={t.dataDir}>
                  <b>{t.name}</b>
                  <span className="mono selectable secondary" title={t.dataDir}>
                    {t.dataDir}
                  </span>
                  <Badge kind={st === 'ready' ? 'pos' : st === 'missing' ? undefined : 'warning'} icon={st === 'ready' ? <Check size={12} /> : undefined}>
                    {x[st]}
                  </Badge>
                  <Button size="sm" variant={st === 'ready' ? 'ghost' : 'primary'} loading={installing === t.dataDir} disabled={installing !== null} onClick={() => void install(t)}>
                    {st === 'missing' ? x.install : st === 'ready' ? x.reinstall : x.update}
                  </Button>
                </li>
              );
            })}
          </ul>
        )}
        {mine.some((t) => !t.canCompile) && <p className="secondary">{x.noEditor}</p>}
        <p>{platform === 'mt4' ? x.attach4 : x.attach5}</p>
        <p className="secondary">{x.refreshNote}</p>
        <details>
          <summary>{x.oneOff}</summary>
          <p>{platform === 'mt4' ? x.oneOff4 : x.oneOff5}</p>
          <Button size="sm" onClick={() => void save(false)}>
            {fill(x.save, { f: `Kavro_Export.${ext}` })}
          </Button>
          <p className="secondary">{x.readable}</p>
        </details>
      </li>
      <li>
        <h4>{x.s3}</h4>
        <div className="k-acc-row">
          <span className="secondary" title={scan.data?.root ?? undefined}>
            {fill(x.folder, { p: folder ?? scan.data?.root ?? x.auto })}
          </span>
          {folder && (
            <Button size="sm" variant="ghost" onClick={() => setFolder(null)}>
              {x.auto}
            </Button>
          )}
          <Button size="sm" onClick={() => void pick()}>
            {x.chooseFolder}
          </Button>
          <Button size="sm" loading={scan.isFetching && !!scan.data} onClick={() => void scan.refetch()}>
            {x.refresh}
          </Button>
        </div>
        {scan.isPending ? (
          <p>
            <Spinner size={13} /> {x.searching}
          </p>
        ) : scan.isError && !scan.data ? (
          <Callout kind="critical">{String((scan.error as Error).message)}</Callout>
        ) : exports.length === 0 ? (
          <Callout kind="info" title={fill(x.noExports, { p: P })}>
            <p>
              <Spinner size={12} /> {x.noExportsText}
            </p>
            {(scan.data?.otherPlatform ?? 0) > 0 && <p>{fill(x.other, { n: scan.data?.otherPlatform ?? 0 })}</p>}
          </Callout>
        ) : (
          <>
            {canLinkAll && (
              <div className="k-acc-box">
                <b>{fill(x.toLink, { n: linkable(exports).length })}</b>
                <p className="secondary">{x.toLinkText}</p>
                <div>
                  <Button variant="primary" loading={linking} onClick={() => void linkAll()}>
                    {fill(x.linkAll, { n: linkable(exports).length })}
                  </Button>
                </div>
              </div>
            )}
            <div className="k-acc-radios" role="radiogroup" aria-label={x.s3}>
              {exports.map((e) => {
                const disabled = !!e.problem || !!e.linkedAccount;
                const line = [e.company, e.currency, e.exportedAt ? fill(x.exported, { t: formatRelative(e.exportedAt) }) : x.noDate].filter(Boolean).join(' · ');
                return (
                  <label key={e.folder} className="k-acc-radio" data-export={e.login ?? e.folder}>
                    <input type="radio" name="bridge-export" disabled={disabled} checked={chosen?.folder === e.folder} onChange={() => p.onChoose(e)} />
                    <span>
                      <b className="mono">{maskReference(e.login) ?? '—'}</b> {e.server} {e.demo && <Badge kind="warning">Demo</Badge>}
                      <br />
                      <span className="secondary">{line}</span>
                      {e.linkedAccount && (
                        <>
                          <br />
                          {fill(x.linked, { n: e.linkedAccount })}
                        </>
                      )}
                      {e.problem && (
                        <>
                          <br />
                          <span className="k-warn">{e.problem}</span>
                        </>
                      )}
                    </span>
                    <Badge kind={e.live ? 'pos' : undefined} title={e.live ? x.liveTip : x.onceTip}>
                      {e.live ? x.live : x.once}
                    </Badge>
                    {e.tradingEnabled && (
                      <Badge kind="warning" title={x.tradingTip}>
                        {x.trading}
                      </Badge>
                    )}
                  </label>
                );
              })}
            </div>
            {(scan.data?.otherPlatform ?? 0) > 0 && <p className="secondary">{fill(x.other, { n: scan.data?.otherPlatform ?? 0 })}</p>}
          </>
        )}
      </li>
      <li>
        <h4>{x.s4}</h4>
        <p>{chosen?.serverOffsetSec !== null && chosen?.serverOffsetSec !== undefined ? fill(x.offset, { o: offsetText(chosen.serverOffsetSec) }) : x.noOffset}</p>
        <div className="k-acc-chips" role="group" aria-label={x.s4}>
          {chips.map((z) => (
            <button key={z} type="button" className="k-chip k-chip--btn" aria-pressed={tz === z} onClick={() => p.onTimezone(z)}>
              {z}
            </button>
          ))}
        </div>
        <div className="e-field">
          <span>{x.otherZone}</span>
          <TimeZonePicker value={tz.includes('/') ? tz : ''} onChange={p.onTimezone} ariaLabel={x.otherZone} />
        </div>
        {chips.includes('NY+7') && <p className="secondary">{x.ny7}</p>}
        {tz ? <p>{fill(x.set, { z: tz })}</p> : <p className="k-warn">{x.unset}</p>}
      </li>
    </ol>
  );
}
