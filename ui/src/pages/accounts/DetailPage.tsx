import { useEffect, useMemo, useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import { ArrowLeft, Plus, Undo2, X } from 'lucide-react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { core, errorMessage, isDesktop } from '../../commands';
import { fill } from '../../i18n/lang';
import { formatDate, formatDateTime, formatDuration, formatMoney, formatQuantity, formatRelative, formatWhole } from '../../format';
import { useSettings } from '../../query/shared';
import { capitalize } from '../../shell/stores';
import { Badge, Button, Callout, Card, EmptyState, Spinner } from '../../ui/basic';
import { MiniTable } from '../../ui/analysisKit';
import { Modal, Tooltip } from '../../ui/overlay';
import { NotAvailable, QualityBadge } from '../../ui/values';
import { toast } from '../../ui/toast';
import { useViewStore } from '../../view/store';
import { BreakevenRuleEditor, DEFAULT_RULE } from '../settings/BreakevenEditor';
import { canonicalRule, readStoredRule, ruleNumber, ruleValid, sameRule, type BreakevenRule } from '../settings/logic';
import { AccountMenu, useAccountActions } from './actions';
import { AccountForm, AccountStatus, ColourDot, ImplBadge, PermBadge, PermissionReport, providerLine, SyncProgressPanel, useAccountList, useAccT, useCatalog, useLang, useRunning, type AccountFormValues, type AccountItem } from './components';
import { label } from './dict';
import { useReconWarnings, useSyncRuns, type SyncRun } from './Flow';
import {
  canSync,
  carriesCredentials,
  checkDraft,
  hasCredentialsToReplace,
  isPropKind,
  maskReference,
  parseTags,
  readAmount,
  settingRows,
  settingRowsValid,
  settingsFromRows,
  summaryCount,
  warningGroups,
  type Permissions,
  type SettingRow,
} from './logic';
import './accounts.css';

export default function AccountDetailPage() {
  const t = useAccT();
  const lang = useLang();
  const { id } = useParams();
  const accounts = useAccountList();
  const actions = useAccountActions();
  const a = accounts.data?.find((x) => x.id === id);
  if (accounts.isPending) {
    return (
      <div className="k-pagespin">
        <Spinner />
      </div>
    );
  }
  return (
    <div className="e-page" data-page="account-detail">
      <div>
        <Link to="/accounts" className="e-btn e-btn--ghost e-btn--sm">
          <ArrowLeft size={14} aria-hidden="true" /> {lang === 'it' ? 'Tutti i conti' : 'All accounts'}
        </Link>
      </div>
      {!a ? <EmptyState title={t('notFound')} hint={t('notFoundHint')} /> : <Detail a={a} actions={actions} />}
      {actions.dialogs}
    </div>
  );
}

function Detail({ a, actions }: { a: AccountItem; actions: ReturnType<typeof useAccountActions> }) {
  const t = useAccT();
  const lang = useLang();
  const tz = useViewStore((s) => s.timezone);
  const catalog = useCatalog();
  const d = catalog.data?.find((x) => x.connectorId === a.connectorId) ?? null;
  const running = useRunning(a);
  const demo = a.provider === 'demo';
  const fileLike = a.connection === 'file_import' || a.connection === 'manual';
  const eq = a.latestEquity;
  return (
    <>
      <header className="e-page__head">
        <div>
          <h1 className="e-page__title">
            <ColourDot color={a.color} slot={a.colorSlot} size={12} /> {a.name}
          </h1>
          <div className="e-page__sub k-acc-row">
            <span>{providerLine(a, lang, true)}</span>
            <AccountStatus account={a} />
            {a.lastSyncAt && !running && (
              <Tooltip content={formatDateTime(a.lastSyncAt, tz, true)}>
                <span className="secondary">{t('lastUpdate', { t: formatRelative(a.lastSyncAt) })}</span>
              </Tooltip>
            )}
          </div>
        </div>
        <div className="e-page__actions">
          {canSync(a) &&
            (running ? (
              <Button onClick={() => actions.cancel(a)}>{t('cancelSync')}</Button>
            ) : (
              <>
                <Button variant="ghost" title={t('fullResync.tip')} onClick={() => actions.sync(a, true)}>
                  {t('fullResync')}
                </Button>
                <Button variant="primary" onClick={() => actions.sync(a)}>
                  {t('syncNow')}
                </Button>
              </>
            ))}
          {fileLike && !demo && !a.archived && (
            <Button variant="primary" onClick={() => actions.importInto(a)}>
              {t('importFile')}
            </Button>
          )}
          {a.archived && !demo && hasCredentialsToReplace(a) && (
            <Button variant="primary" onClick={() => actions.replace(a)}>
              {t('relink')}
            </Button>
          )}
          <AccountMenu a={a} running={running} actions={actions} />
        </div>
      </header>
      {demo && <Callout kind="warning">{t('demoNote')}</Callout>}
      {running ? (
        <Card title={lang === 'it' ? 'Sincronizzazione in corso' : 'Sync in progress'}>
          <SyncProgressPanel account={a} compact />
        </Card>
      ) : (
        a.status === 'error' &&
        a.lastSyncError &&
        !a.archived && (
          <Callout kind="critical" title={lang === 'it' ? "L'ultima sincronizzazione non è riuscita" : 'The last sync failed'}>
            {a.lastSyncError}
          </Callout>
        )
      )}
      <div className="k-acc-tiles k-acc-tiles--5">
        <div className="k-acc-tile" title={lang === 'it' ? 'Ultimo snapshot di saldo/equity registrato per il conto, nella sua valuta. Non è una somma calcolata da Kavro.' : 'Latest balance/equity snapshot recorded for the account, in its currency. Not a sum computed by Kavro.'}>
          <span className="k-acc-tile__label">{eq?.equity ? 'Equity' : lang === 'it' ? 'Saldo' : 'Balance'}</span>
          <b className="k-acc-tile__value num">{eq && (eq.equity ?? eq.balance) ? formatMoney(eq.equity ?? eq.balance, eq.currency) : <NotAvailable short />}</b>
          {eq && (
            <span className="secondary">
              {formatDateTime(eq.time, tz)} · {lang === 'it' ? 'fonte' : 'source'}: {label('src', eq.source, lang)} <QualityBadge quality={eq.quality} />
            </span>
          )}
        </div>
        <div className="k-acc-tile">
          <span className="k-acc-tile__label">{lang === 'it' ? 'Trade chiusi' : 'Closed trades'}</span>
          <b className="k-acc-tile__value num">{formatWhole(a.tradeCount - a.openTradeCount)}</b>
          <span className="secondary">{t('act.open', { n: formatWhole(a.openTradeCount) })}</span>
        </div>
        <div className="k-acc-tile">
          <span className="k-acc-tile__label">{lang === 'it' ? 'Posizioni aperte' : 'Open positions'}</span>
          <b className="k-acc-tile__value num">{formatWhole(a.openPositions)}</b>
        </div>
        <div className="k-acc-tile">
          <span className="k-acc-tile__label">{lang === 'it' ? 'Esecuzioni' : 'Executions'}</span>
          <b className="k-acc-tile__value num">{formatWhole(a.executionCount)}</b>
        </div>
        <div className="k-acc-tile">
          <span className="k-acc-tile__label">{lang === 'it' ? 'Storico' : 'History'}</span>
          <b className="k-acc-tile__value">{a.firstTradeAt && a.lastTradeAt ? `${formatDate(a.firstTradeAt, tz)} → ${formatDate(a.lastTradeAt, tz)}` : lang === 'it' ? 'Nessuna operazione' : 'No trades'}</b>
        </div>
      </div>
      <div className="k-acc-detail">
        <div className="k-acc-stack">
          <BalancesCard a={a} />
          {a.connection !== 'demo' && !(a.connection === 'file_import' && a.status === 'idle') && <SyncHistory a={a} />}
          {fileLike && <ImportsCard a={a} />}
          <WarningsCard a={a} />
        </div>
        <div className="k-acc-stack">
          {!demo && <SettingsCard a={a} />}
          <BreakevenCard a={a} />
          <ConnectionCard a={a} onReplace={d ? () => actions.replace(a) : undefined} />
          {!demo && <ConnectorSettingsCard a={a} />}
          {!demo && (
            <Card title={lang === 'it' ? 'Scollegamento ed eliminazione' : 'Unlink and delete'}>
              <div className="k-acc-stack">
                {!a.archived && (
                  <div className="k-acc-row">
                    <span className="k-grow">{lang === 'it' ? 'Scollegare elimina solo le credenziali: lo storico resta disponibile per le analisi.' : 'Unlinking only deletes the credentials: the history stays available for analysis.'}</span>
                    <Button onClick={() => actions.unlink(a)}>{t('unlink')}</Button>
                  </div>
                )}
                <div className="k-acc-row">
                  <span className="k-grow">{lang === 'it' ? 'Eliminare rimuove il conto e tutti i suoi dati in modo irreversibile.' : 'Deleting removes the account and all its data irreversibly.'}</span>
                  <Button variant="danger" onClick={() => actions.remove(a)}>
                    {t('delete')}
                  </Button>
                </div>
              </div>
            </Card>
          )}
          {d && (
            <Card title={t('compat.connector')} subtitle={d.displayName}>
              <div className="k-acc-badges">
                <ImplBadge status={d.status} />
                {d.method !== 'file_import' && <PermBadge check={d.permissionCheck} />}
              </div>
              <p className="secondary">{lang === 'it' ? `Storico: ${d.historyDepth ?? ''}` : `History: ${d.historyDepth ?? ''}`}</p>
            </Card>
          )}
        </div>
      </div>
    </>
  );
}

function BalancesCard({ a }: { a: AccountItem }) {
  const lang = useLang();
  const tz = useViewStore((s) => s.timezone);
  const it = lang === 'it';
  const amt = (v: string | null) => (v === null ? <NotAvailable short /> : formatQuantity(v, 8));
  return (
    <Card title={it ? 'Saldi per asset' : 'Asset balances'} subtitle={a.balances.length ? (it ? `Ultimo snapshot dei portafogli (${formatDateTime(a.balances[0].time, tz)})` : `Latest wallet snapshot (${formatDateTime(a.balances[0].time, tz)})`) : undefined}>
      {a.balances.length === 0 ? (
        <p className="secondary">{it ? 'Il provider non ha restituito saldi per asset.' : 'The provider returned no asset balances.'}</p>
      ) : (
        <MiniTable
          label={it ? 'Saldi per asset' : 'Asset balances'}
          columns={[{ label: it ? 'Portafoglio' : 'Wallet' }, { label: 'Asset' }, { label: it ? 'Totale' : 'Total', right: true }, { label: it ? 'Disponibile' : 'Available', right: true }, { label: it ? 'Bloccato' : 'Locked', right: true }]}
          rows={a.balances.map((b) => [b.wallet, b.asset, amt(b.total), amt(b.available), amt(b.locked)])}
        />
      )}
    </Card>
  );
}

const TRIGGERS: Record<string, [string, string]> = { initial: ['Iniziale', 'Initial'], scheduled: ['Pianificata', 'Scheduled'], manual: ['Manuale', 'Manual'] };
const RESULTS: Record<string, [string, string, 'accent' | 'pos' | 'warning' | 'critical' | undefined]> = {
  running: ['In corso', 'Running', 'accent'],
  ok: ['Completata', 'Completed', 'pos'],
  partial: ['Con avvisi', 'With warnings', 'warning'],
  error: ['Errore', 'Error', 'critical'],
  cancelled: ['Annullata', 'Cancelled', undefined],
};

function SyncHistory({ a }: { a: AccountItem }) {
  const lang = useLang();
  const it = lang === 'it';
  const tz = useViewStore((s) => s.timezone);
  const runs = useSyncRuns(a.id);
  const [openRun, setOpenRun] = useState<number | null>(null);
  const list: SyncRun[] = (runs.data ?? []).slice(0, 20);
  return (
    <Card title={it ? 'Cronologia sincronizzazioni' : 'Sync history'} stale={runs.isFetching && !!runs.data}>
      {runs.isPending ? (
        <Spinner />
      ) : list.length === 0 ? (
        <p className="secondary">{it ? 'Nessuna sincronizzazione eseguita.' : 'No sync has run yet.'}</p>
      ) : (
        <div className="k-acc-runs" role="table" aria-label={it ? 'Cronologia sincronizzazioni' : 'Sync history'}>
          {list.map((r) => {
            const res = RESULTS[r.status] ?? ['Interrotta', 'Interrupted', undefined];
            const trig = TRIGGERS[r.trigger];
            const clickable = !!r.error || (r.warnings?.length ?? 0) > 0;
            const s = r.summary ?? {};
            const read = r.status === 'ok' || r.status === 'partial' ? fill(it ? '{e} {e|esecuzione|esecuzioni} · {l} {l|movimento|movimenti} · {t} {t|operazione|operazioni}' : '{e} {e|execution|executions} · {l} ledger {l|entry|entries} · {t} {t|trade|trades}', { e: summaryCount(s.executions), l: summaryCount(s.ledger), t: summaryCount(s.trades) }) : (r.error ?? '');
            return (
              <div key={r.id} role="rowgroup">
                <div
                  role="row"
                  className="k-acc-run"
                  tabIndex={clickable ? 0 : undefined}
                  onClick={() => clickable && setOpenRun(openRun === r.id ? null : r.id)}
                  onKeyDown={(e) => {
                    if (clickable && e.key === 'Enter') setOpenRun(openRun === r.id ? null : r.id);
                  }}
                >
                  <span role="cell">{formatDateTime(r.startedAt, tz)}</span>
                  <span role="cell">{trig ? trig[it ? 0 : 1] : r.trigger}</span>
                  <span role="cell">{r.finishedAt ? formatDuration(r.finishedAt - r.startedAt) : <NotAvailable short />}</span>
                  <span role="cell">
                    <Badge kind={res[2]}>{res[it ? 0 : 1]}</Badge>
                    {s.historyQuality && s.historyQuality !== 'complete' && <QualityBadge quality={s.historyQuality} />}
                    {(r.warnings?.length ?? 0) > 0 && <span className="secondary" data-run-warnings={r.warnings!.length}> {fill(it ? '{n} {n|avviso|avvisi}' : '{n} {n|warning|warnings}', { n: r.warnings!.length })}</span>}
                  </span>
                  <span role="cell" className="secondary">
                    {read}
                  </span>
                </div>
                {openRun === r.id && (
                  <div className="k-acc-rundetail" role="row">
                    <span role="cell">
                      {r.error && <p className="k-acc-err">{r.error}</p>}
                      <ul className="k-acc-list">
                        {(r.warnings ?? []).map((w, i) => (
                          <li key={i}>{w}</li>
                        ))}
                      </ul>
                    </span>
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
    </Card>
  );
}

interface Batch {
  id: number;
  importer: string;
  fileName: string;
  rowsTotal: number;
  rowsImported: number;
  rowsDuplicate: number;
  rowsRejected: number;
  createdAt: number;
}

function ImportsCard({ a }: { a: AccountItem }) {
  const lang = useLang();
  const it = lang === 'it';
  const tz = useViewStore((s) => s.timezone);
  const qc = useQueryClient();
  const batches = useQuery({ queryKey: ['import_batches', a.id], queryFn: () => core.importBatches<Batch[]>(a.id), enabled: isDesktop() });
  const [undo, setUndo] = useState<Batch | null>(null);
  const [busy, setBusy] = useState(false);
  const go = async () => {
    if (!undo) return;
    setBusy(true);
    try {
      const n = await core.undoImport<number>(a.id, undo.id);
      toast.success(fill(it ? 'Importazione annullata: {n} {n|operazione ricostruita|operazioni ricostruite}' : 'Import undone: {n} {n|trade|trades} rebuilt', { n }));
      void qc.invalidateQueries();
      setUndo(null);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  const list = batches.data ?? [];
  return (
    <Card title={it ? 'Importazioni' : 'Imports'} stale={batches.isFetching && !!batches.data}>
      {batches.isPending ? (
        <Spinner />
      ) : list.length === 0 ? (
        <p className="secondary">{it ? 'Nessun file importato in questo conto.' : 'No file imported into this account.'}</p>
      ) : (
        <MiniTable
          label={it ? 'Importazioni' : 'Imports'}
          columns={[{ label: it ? 'Avvio' : 'Started' }, { label: 'File' }, { label: it ? 'Righe' : 'Rows' }, { label: '', name: it ? 'Azioni' : 'Actions' }]}
          rows={list.map((b) => [
            formatDateTime(b.createdAt, tz),
            <span key="f">
              <span className="selectable">{b.fileName}</span>
              <br />
              <span className="secondary mono">{b.importer}</span>
            </span>,
            it ? `${b.rowsImported} nuove · ${b.rowsDuplicate} duplicate · ${b.rowsRejected} scartate su ${b.rowsTotal}` : `${b.rowsImported} new · ${b.rowsDuplicate} duplicates · ${b.rowsRejected} rejected of ${b.rowsTotal}`,
            <Button key="u" size="sm" variant="ghost" iconOnly icon={<Undo2 size={13} />} label={it ? 'Annulla importazione' : 'Undo import'} title={it ? 'Annulla importazione' : 'Undo import'} onClick={() => setUndo(b)} data-undo-batch={b.id} />,
          ])}
        />
      )}
      {undo && (
        <Modal
          open
          onClose={() => setUndo(null)}
          title={it ? 'Annullare questa importazione?' : 'Undo this import?'}
          footer={
            <>
              <Button onClick={() => setUndo(null)}>{it ? 'Annulla' : 'Cancel'}</Button>
              <Button variant="danger" loading={busy} onClick={() => void go()}>
                {it ? 'Annulla importazione' : 'Undo import'}
              </Button>
            </>
          }
        >
          <p>
            {it
              ? `Verranno rimossi tutti i record inseriti dal file «${undo.fileName}» e le operazioni del conto saranno ricostruite. Il file originale non viene toccato.`
              : `Every record inserted from “${undo.fileName}” will be removed and the account's trades rebuilt. The original file is not touched.`}
          </p>
        </Modal>
      )}
    </Card>
  );
}

function WarningsCard({ a }: { a: AccountItem }) {
  const lang = useLang();
  const it = lang === 'it';
  const w = useReconWarnings(a.id);
  const groups = useMemo(() => warningGroups(w.data ?? []), [w.data]);
  const n = w.data?.length ?? 0;
  return (
    <Card title={it ? 'Avvisi di ricostruzione' : 'Reconstruction warnings'} subtitle={n ? String(n) : undefined} stale={w.isFetching && !!w.data}>
      <p className="secondary">
        {it
          ? "Situazioni in cui Kavro non ha potuto ricostruire un'operazione con certezza (es. chiusure senza apertura nello storico disponibile)."
          : 'Cases where Kavro could not rebuild a trade with certainty (e.g. closes without an opening in the available history).'}
      </p>
      {w.isPending ? (
        <Spinner />
      ) : groups.length === 0 ? (
        <p className="secondary">{it ? 'Nessun avviso: tutte le esecuzioni sono state ricostruite in operazioni.' : 'No warnings: every execution was rebuilt into trades.'}</p>
      ) : (
        <ul className="k-acc-list">
          {groups.map((g) => (
            <li key={g.code}>
              <b>{g.count}×</b> {g.message}
              {g.symbols.length > 0 && (
                <span className="secondary">
                  {' '}
                  {g.symbols.slice(0, 8).join(', ')}
                  {g.symbols.length > 8 ? ` ${it ? `e altri ${g.symbols.length - 8}` : `and ${g.symbols.length - 8} more`}` : ''}
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

/** The full account record for update_account: the list item's fields with the edited ones replaced. */
function accountRecord(a: AccountItem, patch: Partial<AccountItem>) {
  const keys = ['id', 'name', 'provider', 'connection', 'kind', 'baseCurrency', 'markets', 'positionMode', 'externalRef', 'tags', 'color', 'nominalCapital', 'status', 'lastSyncAt', 'lastSyncError', 'archived', 'hasCredentials', 'createdAt', 'settings', 'notes'] as const;
  const out: Record<string, unknown> = {};
  for (const k of keys) out[k] = k in patch ? patch[k] : a[k];
  return out;
}

function formOf(a: AccountItem): AccountFormValues {
  // A row read from an older core may lack a field: the form starts empty there.
  return { name: a.name ?? '', kind: a.kind, baseCurrency: a.baseCurrency ?? '', nominalCapital: a.nominalCapital ?? '', tags: (a.tags ?? []).join(', '), color: a.color ?? null, externalRef: a.externalRef ?? '', notes: a.notes ?? '' };
}

function SettingsCard({ a }: { a: AccountItem }) {
  const t = useAccT();
  const lang = useLang();
  const qc = useQueryClient();
  const [form, setForm] = useState(() => formOf(a));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const stored = JSON.stringify(formOf(a));
  useEffect(() => setForm(JSON.parse(stored) as AccountFormValues), [stored]);
  const errs = checkDraft({ ...form, tags: parseTags(form.tags) }, lang);
  const dirty = JSON.stringify(form) !== stored;
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      await core.updateAccount(
        accountRecord(a, {
          name: form.name.trim(),
          kind: form.kind,
          baseCurrency: form.baseCurrency.trim().toUpperCase(),
          nominalCapital: isPropKind(form.kind) ? readAmount(form.nominalCapital) : null,
          tags: parseTags(form.tags),
          color: form.color,
          externalRef: form.externalRef.trim() || null,
          notes: form.notes.trim() || null,
        }),
      );
      toast.success(lang === 'it' ? 'Conto aggiornato' : 'Account updated', form.name.trim());
      void qc.invalidateQueries({ queryKey: ['accounts'] });
    } catch (e) {
      setError(errorMessage(e));
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card
      title={lang === 'it' ? 'Impostazioni del conto' : 'Account settings'}
      footer={
        dirty ? (
          <div className="k-acc-foot">
            <span className="k-grow" />
            <Button onClick={() => setForm(formOf(a))}>{lang === 'it' ? 'Annulla modifiche' : 'Discard changes'}</Button>
            <Button variant="primary" loading={busy} disabled={Object.keys(errs).length > 0} onClick={() => void save()}>
              {t('groups.save')}
            </Button>
          </div>
        ) : undefined
      }
    >
      <AccountForm values={form} onChange={(p) => setForm((f) => ({ ...f, ...p }))} errors={errs} showRef showNotes slot={a.colorSlot} />
      {error && <p className="e-field__error">{error}</p>}
    </Card>
  );
}

function ruleInWords(r: BreakevenRule, unit: string, lang: 'it' | 'en'): string {
  const a = ruleNumber(r.amount);
  const rr = ruleNumber(r.r);
  const zero = canonicalRule(r).amount === '0';
  if (r.mode === 'gross')
    return zero
      ? lang === 'it'
        ? 'Pareggio quando il P&L lordo è zero: uscita al prezzo di entrata, pagati solo i costi.'
        : 'Breakeven when the gross P&L is zero: exit at the entry price, only costs paid.'
      : lang === 'it'
        ? `Pareggio quando il P&L lordo è entro ±${a} ${unit}.`
        : `Breakeven when the gross P&L is within ±${a} ${unit}.`;
  if (r.mode === 'net')
    return zero
      ? lang === 'it'
        ? 'Pareggio solo quando il P&L netto è esattamente zero.'
        : 'Breakeven only when the net P&L is exactly zero.'
      : lang === 'it'
        ? `Pareggio quando il P&L netto è entro ±${a} ${unit}.`
        : `Breakeven when the net P&L is within ±${a} ${unit}.`;
  return lang === 'it' ? `Pareggio quando il risultato è entro ±${rr} R; senza stop loss iniziale, P&L netto entro ±${a} ${unit}.` : `Breakeven when the result is within ±${rr} R; without an initial stop loss, net P&L within ±${a} ${unit}.`;
}

function BreakevenCard({ a }: { a: AccountItem }) {
  const lang = useLang();
  const it = lang === 'it';
  const nav = useNavigate();
  const qc = useQueryClient();
  const settings = useSettings();
  const demo = a.provider === 'demo';
  const stored = readStoredRule(a.settings?.breakeven);
  const general = settings.data?.breakeven as BreakevenRule | undefined;
  const storedKey = JSON.stringify(stored);
  const [own, setOwn] = useState(!!stored);
  const [rule, setRule] = useState<BreakevenRule>(() => stored ?? general ?? DEFAULT_RULE);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const s = JSON.parse(storedKey) as BreakevenRule | null;
    setOwn(!!s);
    if (s) setRule(s);
  }, [storedKey]);
  const dirty = !demo && (own !== !!stored || (own && (!ruleValid(rule) || !stored || !sameRule(rule, stored))));
  const reset = () => {
    setOwn(!!stored);
    setRule(stored ?? general ?? DEFAULT_RULE);
    setError(null);
  };
  const save = async () => {
    setBusy(true);
    setError(null);
    const next: Record<string, unknown> = { ...(a.settings ?? {}) };
    delete next.breakeven;
    if (own) next.breakeven = canonicalRule(rule);
    try {
      await core.updateAccount(accountRecord(a, { settings: next }));
      toast.success(it ? 'Regola di pareggio salvata' : 'Breakeven rule saved', it ? `Operazioni di ${a.name} ricalcolate.` : `Trades of ${a.name} recomputed.`);
      void qc.invalidateQueries();
    } catch (e) {
      setError(capitalize(errorMessage(e)));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card
      title={it ? 'Regola di pareggio' : 'Breakeven rule'}
      footer={
        dirty ? (
          <div className="k-acc-foot">
            {busy && (
              <span>
                <Spinner size={12} /> {it ? 'Ricalcolo delle operazioni…' : 'Recomputing the trades…'}
              </span>
            )}
            <span className="k-grow" />
            <Button onClick={reset}>{it ? 'Annulla modifiche' : 'Discard changes'}</Button>
            <Button variant="primary" loading={busy} disabled={own && !ruleValid(rule)} onClick={() => void save()}>
              {it ? 'Salva e ricalcola' : 'Save and recompute'}
            </Button>
          </div>
        ) : undefined
      }
    >
      <div className="k-acc-stack" data-breakeven-card>
        <p className="secondary">
          {it
            ? "Quando un'operazione chiusa di questo conto conta come pareggio. Una singola operazione si può sempre correggere a mano dalla sua scheda."
            : 'When a closed trade of this account counts as breakeven. A single trade can always be corrected by hand from its sheet.'}
        </p>
        <label className="k-acc-radio">
          <input type="radio" name={`be-${a.id}`} checked={!own} disabled={demo} onChange={() => setOwn(false)} />
          <span>
            <b>{it ? 'Usa la regola generale' : 'Use the general rule'}</b>
            <br />
            <span className="secondary">{general ? ruleInWords(general, it ? 'nella valuta dell’operazione' : "in the trade's currency", lang) : <Spinner size={11} />}</span>
            <br />
            <button type="button" className="e-link" onClick={() => nav('/settings')}>
              {it ? 'Modifica in Impostazioni' : 'Change it in Settings'}
            </button>
          </span>
        </label>
        <label className="k-acc-radio">
          <input type="radio" name={`be-${a.id}`} checked={own} disabled={demo} onChange={() => setOwn(true)} />
          <span>
            <b>{it ? 'Regola propria' : 'Own rule'}</b>
            {!own && <br />}
            {!own && <span className="secondary">{stored ? ruleInWords(stored, a.baseCurrency, lang) : it ? `Solo per questo conto; soglie in ${a.baseCurrency}.` : `For this account only; thresholds in ${a.baseCurrency}.`}</span>}
          </span>
        </label>
        {own && <BreakevenRuleEditor value={rule} onChange={setRule} currency={a.baseCurrency} />}
        {demo && <p className="secondary">{it ? 'I conti demo usano sempre la regola generale; un conto collegato può averne una propria.' : 'Demo accounts always use the general rule; a linked account can have its own.'}</p>}
        {dirty && <p className="secondary">{it ? 'Al salvataggio le operazioni del conto vengono ricalcolate: con molto storico può richiedere qualche istante.' : "Saving recomputes the account's trades: with a long history it can take a moment."}</p>}
        {error && (
          <Callout kind="critical" title={it ? 'Regola non salvata' : 'Rule not saved'}>
            {error}
          </Callout>
        )}
      </div>
    </Card>
  );
}

function readPermissions(s: Record<string, unknown> | null): Permissions | null {
  const v = s?.verifiedPermissions;
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.canRead !== 'boolean') return null;
  const b = (x: unknown) => (typeof x === 'boolean' ? x : null);
  const list = (x: unknown) => (Array.isArray(x) ? x.map(String) : []);
  return { canRead: o.canRead, canTrade: b(o.canTrade), canWithdraw: b(o.canWithdraw), canTransfer: b(o.canTransfer), rawPermissions: list(o.rawPermissions), notes: list(o.notes) };
}

function ConnectionCard({ a, onReplace }: { a: AccountItem; onReplace?: () => void }) {
  const t = useAccT();
  const lang = useLang();
  const it = lang === 'it';
  const tz = useViewStore((s) => s.timezone);
  const creds = carriesCredentials(a.connection);
  const perms = readPermissions(a.settings);
  const at = typeof a.settings?.verifiedAt === 'number' ? a.settings.verifiedAt : null;
  const stored = it ? 'Salvate nel portachiavi di sistema (Secret Service) o nel file cifrato del tuo utente' : 'Stored in the system keyring (Secret Service) or in your user’s encrypted file';
  return (
    <Card title={it ? 'Connessione e permessi' : 'Connection and permissions'}>
      <dl className="k-acc-kv">
        <dt>{it ? 'Metodo' : 'Method'}</dt>
        <dd>{label('method', a.connection, lang)}</dd>
        <dt>{it ? 'Connettore' : 'Connector'}</dt>
        <dd>{a.connectorName ?? a.connectorId ?? <NotAvailable short />}</dd>
        <dt>{t('form.ref')}</dt>
        <dd className="mono">{maskReference(a.externalRef) ?? <NotAvailable short />}</dd>
        <dt>{t('sec.credentials')}</dt>
        <dd>{creds ? (a.hasCredentials ? stored : it ? 'Nessuna credenziale salvata' : 'No stored credentials') : it ? 'Non necessarie' : 'Not needed'}</dd>
      </dl>
      {creds && (
        <div className="k-acc-stack">
          <h4>
            {t('verify.perms')} {at && <span className="secondary">{it ? `Verificati il ${formatDateTime(at, tz)}` : `Verified on ${formatDateTime(at, tz)}`}</span>}
          </h4>
          {perms ? <PermissionReport p={perms} /> : <p className="secondary">{it ? 'Nessuna verifica dei permessi registrata per questo conto.' : 'No permission check recorded for this account.'}</p>}
          {a.provider !== 'demo' && onReplace && hasCredentialsToReplace(a) && (
            <div>
              <Button onClick={onReplace}>{a.archived ? t('relink') : t('replaceCreds')}</Button>
            </div>
          )}
        </div>
      )}
    </Card>
  );
}

function ConnectorSettingsCard({ a }: { a: AccountItem }) {
  const lang = useLang();
  const it = lang === 'it';
  const qc = useQueryClient();
  const storedRows = JSON.stringify(settingRows(a.settings));
  const [rows, setRows] = useState<SettingRow[]>(() => settingRows(a.settings));
  const [busy, setBusy] = useState(false);
  useEffect(() => setRows(JSON.parse(storedRows) as SettingRow[]), [storedRows]);
  const dirty = JSON.stringify(rows) !== storedRows;
  const valid = settingRowsValid(rows);
  const save = async () => {
    setBusy(true);
    try {
      await core.updateAccount(accountRecord(a, { settings: settingsFromRows(a.settings, rows) }));
      toast.success(it ? 'Conto aggiornato' : 'Account updated', a.name);
      void qc.invalidateQueries({ queryKey: ['accounts'] });
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card
      title={it ? 'Impostazioni del connettore' : 'Connector settings'}
      actions={<Button size="sm" variant="ghost" iconOnly icon={<Plus size={14} />} label={it ? 'Aggiungi parametro' : 'Add parameter'} title={it ? 'Aggiungi parametro' : 'Add parameter'} onClick={() => setRows((r) => [...r, { key: '', value: '' }])} />}
      footer={
        dirty ? (
          <div className="k-acc-foot">
            <span className="k-grow" />
            <Button onClick={() => setRows(JSON.parse(storedRows) as SettingRow[])}>{it ? 'Annulla modifiche' : 'Discard changes'}</Button>
            <Button variant="primary" loading={busy} disabled={!valid} onClick={() => void save()}>
              {it ? 'Salva modifiche' : 'Save changes'}
            </Button>
          </div>
        ) : undefined
      }
    >
      <p className="secondary">{it ? 'Parametri non segreti letti dal connettore (fuso orario del server, cartella di esportazione, ambiente…).' : 'Non-secret parameters read by the connector (server time zone, export folder, environment…).'}</p>
      {rows.length === 0 ? (
        <p className="secondary">{it ? 'Nessun parametro impostato.' : 'No parameter set.'}</p>
      ) : (
        <div className="k-acc-kvedit" data-connector-settings>
          {rows.map((r, i) => (
            <div key={i} className="k-acc-row">
              <input className="e-input mono" aria-label={it ? 'Chiave' : 'Key'} placeholder={it ? 'Chiave' : 'Key'} value={r.key} onChange={(e) => setRows((s) => s.map((x, j) => (j === i ? { ...x, key: e.target.value } : x)))} />
              <input className="e-input mono" aria-label={it ? 'Valore' : 'Value'} placeholder={it ? 'Valore' : 'Value'} value={r.value} onChange={(e) => setRows((s) => s.map((x, j) => (j === i ? { ...x, value: e.target.value } : x)))} />
              <Button size="sm" variant="ghost" iconOnly icon={<X size={13} />} label={it ? 'Rimuovi' : 'Remove'} onClick={() => setRows((s) => s.filter((_, j) => j !== i))} />
            </div>
          ))}
        </div>
      )}
    </Card>
  );
}


