// Settings sections that do not edit the settings document: security facts
// and log, encrypted backups with the staged restore, and demo mode.
import { useState } from 'react';
import { CheckCircle2, Database, FlaskConical, FolderOpen, KeyRound, ShieldCheck } from 'lucide-react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { core, isDesktop, normalizeError, type AppError } from '../../commands';
import { formatDateTime, formatWhole } from '../../format';
import { useLangStore } from '../../i18n/lang';
import { useAppInfo, useSettings } from '../../query/shared';
import { Badge, Button, Callout, Card, EmptyState, Spinner } from '../../ui/basic';
import { Field, TextInput } from '../../ui/form';
import { Modal } from '../../ui/overlay';
import { StrengthMeter } from '../../ui/StrengthMeter';
import { toast } from '../../ui/toast';
import { useViewStore } from '../../view/store';
import { useAccountList } from '../accounts/components';
import { fileName } from '../accounts/logic';
import { setT } from './dict';
import { auditText, backupSize, passphraseCheck } from './logic';
import { accT } from '../accounts/dict';

const reveal = (kind: string) => core.revealFolder(kind).catch((e: unknown) => toast.error(e));

export function SecuritySection() {
  const t = setT.use();
  const info = useAppInfo();
  const tz = useViewStore((s) => s.timezone);
  const accounts = useAccountList();
  const log = useQuery({ queryKey: ['audit_log'], queryFn: () => core.auditLog<{ id: number; time: number; category: string; message: string; accountId: string | null }[]>(300), enabled: isDesktop() });
  const lang = useLangStore((s) => s.lang);
  const acc = accT.use();
  const methodName = (code: string) => {
    const key = `method.${code}`;
    const name = acc(key);
    return name === key ? null : name;
  };
  const names = new Map((accounts.data ?? []).map((a) => [a.id, a.name]));
  const d = info.data as (Record<string, unknown> & { databasePath?: string; dataDir?: string }) | undefined;
  const entries = log.data ?? [];
  return (
    <div className="k-acc-stack">
      <Card title={t('security')}>
        <div className="k-acc-two k-acc-two--even">
          <div>
            <h3 className="k-set-fact">
              <ShieldCheck size={15} aria-hidden="true" /> {t('roTitle')}
            </h3>
            <ul className="k-acc-list">
              <li>{t('ro1')}</li>
              <li>{t('ro2')}</li>
              <li>{t('ro3')}</li>
              <li>{t('ro4')}</li>
            </ul>
          </div>
          <div>
            <h3 className="k-set-fact">
              <KeyRound size={15} aria-hidden="true" /> {t('credTitle')}
            </h3>
            <ul className="k-acc-list">
              <li>{t('cred1')}</li>
              <li>{t('cred2')}</li>
            </ul>
            <h3 className="k-set-fact">
              <Database size={15} aria-hidden="true" /> {t('dbTitle')}
            </h3>
            <ul className="k-acc-list">
              <li>{t('db1')}</li>
              <li>{t('db2')}</li>
              <li>{t('db3')}</li>
            </ul>
          </div>
        </div>
        <hr className="k-set-hr" />
        <div className="k-set-paths">
          {d && (
            <>
              <span>{t('dbFile')}</span>
              <span className="mono selectable k-set-ellipsis" title={d.databasePath}>
                {d.databasePath}
              </span>
              <span />
              <span>{t('dataDir')}</span>
              <span className="mono selectable k-set-ellipsis" title={d.dataDir}>
                {d.dataDir}
              </span>
              <Button size="sm" icon={<FolderOpen size={13} />} onClick={() => void reveal('data')}>
                {t('openFolder')}
              </Button>
            </>
          )}
          <span>{t('logs')}</span>
          <span className="secondary">{t('logsText')}</span>
          <Button size="sm" icon={<FolderOpen size={13} />} onClick={() => void reveal('logs')}>
            {t('openLogs')}
          </Button>
        </div>
      </Card>
      <Card
        title={t('auditTitle')}
        subtitle={log.data ? String(entries.length) : undefined}
        stale={log.isFetching && !!log.data}
        actions={
          <Button size="sm" loading={log.isFetching} onClick={() => void log.refetch()}>
            {t('refresh')}
          </Button>
        }
      >
        <p className="secondary">{t('auditHint')}</p>
        {log.isPending ? (
          <Spinner />
        ) : log.isError ? (
          <Callout kind="critical">{normalizeError(log.error).message}</Callout>
        ) : entries.length === 0 ? (
          <EmptyState title={t('auditEmpty')} />
        ) : (
          <div className="k-set-audit" tabIndex={0} role="region" aria-label={t('auditTitle')}>
            <table className="k-acc-matrix" data-audit>
              <thead>
                <tr>
                  <th scope="col">{t('colDate')}</th>
                  <th scope="col">{t('colCategory')}</th>
                  <th scope="col">{t('colEvent')}</th>
                  <th scope="col">{t('colAccount')}</th>
                </tr>
              </thead>
              <tbody>
                {entries.map((e) => (
                  <tr key={e.id}>
                    <td className="num">{formatDateTime(e.time, tz, true)}</td>
                    <td>
                      <Badge>{e.category}</Badge>
                    </td>
                    <td className="selectable">{auditText(e.message, lang, methodName)}</td>
                    <td>{e.accountId ? (names.get(e.accountId) ?? '—') : ''}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </Card>
    </div>
  );
}

interface BackupStatus {
  suggestedFileName?: string;
  pending: { sourceFile: string; stagedAt: number } | null;
  appliedAtStartup: { sourceFile: string; previousDatabase?: string | null; error?: string | null } | null;
}
interface Contents {
  schemaVersion: number;
  accounts: number;
  executions: number;
  trades: number;
  journalEntries: number;
  bytes: number;
}

function ContentsList({ c }: { c: Contents }) {
  const t = setT.use();
  return (
    <dl className="k-acc-kv" data-backup-contents>
      <dt>{t('cSchema')}</dt>
      <dd>{c.schemaVersion}</dd>
      <dt>{t('cAccounts')}</dt>
      <dd>{formatWhole(c.accounts)}</dd>
      <dt>{t('cExecs')}</dt>
      <dd>{formatWhole(c.executions)}</dd>
      <dt>{t('cTrades')}</dt>
      <dd>{formatWhole(c.trades)}</dd>
      <dt>{t('cJournal')}</dt>
      <dd>{formatWhole(c.journalEntries)}</dd>
      <dt>{t('cSize')}</dt>
      <dd>{backupSize(c.bytes)}</dd>
    </dl>
  );
}

export function BackupSection() {
  const t = setT.use();
  const tz = useViewStore((s) => s.timezone);
  const status = useQuery({ queryKey: ['backup_status'], queryFn: () => core.backupStatus<BackupStatus>(), enabled: isDesktop() });
  // Passphrases live only in this component's state and are cleared after use.
  const [pass, setPass] = useState('');
  const [confirm, setConfirm] = useState('');
  const [attempted, setAttempted] = useState(false);
  const [creating, setCreating] = useState(false);
  const [created, setCreated] = useState<{ fileName: string; path: string; contents: Contents } | null>(null);
  const [file, setFile] = useState<string | null>(null);
  const [rpass, setRpass] = useState('');
  const [inspecting, setInspecting] = useState(false);
  const [contents, setContents] = useState<Contents | null>(null);
  const [restoreError, setRestoreError] = useState<AppError | null>(null);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [staging, setStaging] = useState(false);
  const check = passphraseCheck(pass, confirm);
  const s = status.data;

  const create = async () => {
    setAttempted(true);
    if (check !== 'ok' || !s) return;
    let path: string | null = null;
    try {
      path = await core.pickSavePath<string | null>(t('saveTitle'), s.suggestedFileName, 'kavrobak');
    } catch (e) {
      toast.error(e);
    }
    if (!path) return;
    setCreated(null);
    setCreating(true);
    try {
      const r = await core.backupCreate<{ fileName: string; path: string; contents: Contents }>(path, pass);
      setCreated(r);
      setPass('');
      setConfirm('');
      setAttempted(false);
      toast.success(t('created'), r.fileName);
    } catch (e) {
      toast.error(e);
    } finally {
      setCreating(false);
    }
  };
  const chooseFile = async () => {
    try {
      const p = await core.pickFile<string | null>(t('chooseBackupTitle'), ['kavrobak']);
      if (p) {
        setFile(p);
        setContents(null);
        setRestoreError(null);
      }
    } catch (e) {
      toast.error(e);
    }
  };
  const inspect = async () => {
    if (!file) return;
    setContents(null);
    setRestoreError(null);
    setInspecting(true);
    try {
      setContents(await core.backupInspect<Contents>(file, rpass));
    } catch (e) {
      setRestoreError(normalizeError(e));
    } finally {
      setInspecting(false);
    }
  };
  const stage = async () => {
    if (!file) return;
    setStaging(true);
    try {
      await core.backupRestore(file, rpass);
      setConfirmOpen(false);
      setFile(null);
      setRpass('');
      setContents(null);
      toast.success(t('restoreReady'));
      void status.refetch();
    } catch (e) {
      setConfirmOpen(false);
      setRestoreError(normalizeError(e));
    } finally {
      setStaging(false);
    }
  };
  const discard = async () => {
    try {
      await core.backupRestoreDiscard();
      toast.info(t('restoreCancelled'));
      void status.refetch();
    } catch (e) {
      toast.error(e);
    }
  };
  const restart = () => core.restartApp().catch((e: unknown) => toast.error(e));
  const applied = s?.appliedAtStartup;
  return (
    <Card
      title={t('backup')}
      actions={
        <Button size="sm" icon={<FolderOpen size={13} />} onClick={() => void reveal('backups')}>
          {t('openBackups')}
        </Button>
      }
    >
      <div className="k-acc-stack">
        <p>{t('backupIntro')}</p>
        {applied &&
          (applied.error ? (
            <Callout kind="critical" title={t('notApplied')}>
              {t('notAppliedText', { e: applied.error })}
            </Callout>
          ) : (
            <Callout kind="info" title={t('applied')}>
              <p>{t('appliedText', { file: fileName(applied.sourceFile) })}</p>
              {applied.previousDatabase && <p className="selectable">{t('previousDb', { p: applied.previousDatabase })}</p>}
            </Callout>
          ))}
        {s?.pending && (
          <Callout kind="warning" title={t('pending')}>
            <p>{t('pendingText', { file: fileName(s.pending.sourceFile), t: formatDateTime(s.pending.stagedAt, tz) })}</p>
            <div className="k-acc-row">
              <Button variant="primary" onClick={() => void restart()}>
                {t('restartNow')}
              </Button>
              <Button onClick={() => void discard()}>{t('cancelRestore')}</Button>
            </div>
          </Callout>
        )}
        <div className="k-acc-two k-acc-two--even">
          <section className="k-acc-stack" aria-labelledby="k-bk-create">
            <h3 id="k-bk-create" className="k-acc-h3">
              {t('createTitle')}
            </h3>
            <Field label={t('passphrase')} hint={t('passHint')} error={attempted && check === 'short' ? t('passShort') : undefined}>
              <TextInput type="password" autoComplete="new-password" value={pass} invalid={attempted && check !== 'ok'} onChange={(e) => setPass(e.target.value)} data-backup-pass />
            </Field>
            {pass !== '' && <StrengthMeter value={pass} />}
            <Field label={t('confirmPass')} error={attempted && check === 'mismatch' ? t('passMismatch') : undefined}>
              <TextInput type="password" autoComplete="new-password" value={confirm} invalid={attempted && check !== 'ok'} onChange={(e) => setConfirm(e.target.value)} data-backup-confirm />
            </Field>
            <div>
              <Button variant="primary" loading={creating} disabled={!s || [...pass].length < 10} onClick={() => void create()}>
                {creating ? t('creating') : t('chooseWhere')}
              </Button>
            </div>
            {created && (
              <div className="k-acc-box" data-backup-created>
                <b>
                  <CheckCircle2 size={14} aria-hidden="true" /> {t('created')}
                </b>
                <span className="secondary">{t('createdText')}</span>
                <span className="mono k-set-ellipsis" title={created.path}>
                  {created.path}
                </span>
                <ContentsList c={created.contents} />
              </div>
            )}
          </section>
          <section className="k-acc-stack" aria-labelledby="k-bk-restore">
            <h3 id="k-bk-restore" className="k-acc-h3">
              {t('restoreTitle')}
            </h3>
            <p className="secondary">{t('restoreHint')}</p>
            <div className="k-acc-row">
              <Button onClick={() => void chooseFile()}>{t('chooseBackup')}</Button>
              {file && (
                <span className="mono" title={file}>
                  {fileName(file)}
                </span>
              )}
            </div>
            {file && (
              <>
                <Field label={t('passphrase')}>
                  <TextInput type="password" autoComplete="off" value={rpass} onChange={(e) => setRpass(e.target.value)} data-restore-pass />
                </Field>
                <div>
                  <Button loading={inspecting} disabled={[...rpass].length < 10} onClick={() => void inspect()}>
                    {inspecting ? t('verifying') : t('verify')}
                  </Button>
                </div>
              </>
            )}
            {restoreError && (
              <Callout kind="critical" title={restoreError.message}>
                {restoreError.remediation}
              </Callout>
            )}
            {contents && (
              <div className="k-acc-box" data-backup-inspected>
                <b>
                  <CheckCircle2 size={14} aria-hidden="true" /> {t('verified')}
                </b>
                <ContentsList c={contents} />
                <div>
                  <Button variant="danger" onClick={() => setConfirmOpen(true)}>
                    {t('prepare')}
                  </Button>
                </div>
              </div>
            )}
          </section>
        </div>
      </div>
      {confirmOpen && file && (
        <Modal
          open
          onClose={() => setConfirmOpen(false)}
          title={t('restoreConfirm')}
          footer={
            <>
              <Button onClick={() => setConfirmOpen(false)}>{t('cancel')}</Button>
              <Button variant="danger" loading={staging} onClick={() => void stage()}>
                {t('prepare')}
              </Button>
            </>
          }
        >
          <p>{t('restoreConfirmText', { file: fileName(file) })}</p>
        </Modal>
      )}
    </Card>
  );
}

export function DemoSection() {
  const t = setT.use();
  const lang = useLangStore((s) => s.lang);
  const qc = useQueryClient();
  const settings = useSettings();
  const [busy, setBusy] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const on = settings.data?.demoMode === true;
  const enable = async () => {
    setBusy(true);
    try {
      const n = await core.demoEnable<number>();
      toast.success(t('demoLoaded', { n: new Intl.NumberFormat(lang === 'en' ? 'en-GB' : 'it-IT').format(n) }));
      void qc.invalidateQueries();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  const disable = async () => {
    setBusy(true);
    try {
      await core.demoDisable();
      toast.success(t('demoDeleted'));
      setConfirmOpen(false);
      void qc.invalidateQueries();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card title={t('demo')}>
      <div className="k-acc-stack">
        <p>{t('demo1')}</p>
        <p>{t('demo2')}</p>
        <p className={on ? 'k-warn' : 'secondary'} data-demo-state={on ? 'on' : 'off'}>
          <FlaskConical size={14} aria-hidden="true" /> {on ? t('demoOn') : t('demoOff')}
        </p>
        <div>
          {on ? (
            <Button variant="danger" onClick={() => setConfirmOpen(true)}>
              {t('demoDisable')}
            </Button>
          ) : (
            <Button variant="primary" loading={busy} onClick={() => void enable()}>
              {t('demoEnable')}
            </Button>
          )}
        </div>
      </div>
      {confirmOpen && (
        <Modal
          open
          onClose={() => setConfirmOpen(false)}
          title={t('demoConfirm')}
          footer={
            <>
              <Button onClick={() => setConfirmOpen(false)}>{t('cancel')}</Button>
              <Button variant="danger" loading={busy} onClick={() => void disable()}>
                {t('demoDisable')}
              </Button>
            </>
          }
        >
          <p>{t('demoConfirmText')}</p>
        </Modal>
      )}
    </Card>
  );
}
