// Web and phone access: the encrypted web copy's state, publication and
// space, the activation wizard with its recovery key, the password-change
// unlock and the deletion. The password, the e-mail code and the recovery
// key live only in this component's state and are cleared when they are
// done with or the wizard closes.
import { useEffect, useReducer, useState } from 'react';
import { createPortal } from 'react-dom';
import './web.css';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { ShieldCheck } from 'lucide-react';
import { EVENTS, isDesktop, listen, webAccess, core, serviceAccount } from '../../../commands';
import { normalizeError, type AppError } from '../../../commands/ipc';
import { formatDate, formatDateTime, formatTime } from '../../../format';
import { useLangStore } from '../../../i18n/lang';
import { Button, Callout, Card } from '../../../ui/basic';
import { Field, TextInput } from '../../../ui/form';
import { ConfirmDialog, Modal } from '../../../ui/overlay';
import { toast } from '../../../ui/toast';
import { useViewStore } from '../../../view/store';
import { acT } from './dict';
import { waT } from './webDict';
import { CLOSED, deleteConfirmed, groupOk, progressView, secondsText, sizeText, spaceMeter, wizardReducer, type KeyResult, type PublishResult, type WebStatus, type WizardMode } from './webModel';

const WEB_KEY = ['web_access_status'];

export function useWebStatus(signedIn: boolean) {
  const qc = useQueryClient();
  useEffect(() => {
    if (!signedIn) return;
    return listen(EVENTS.webAccess, () => void qc.invalidateQueries({ queryKey: WEB_KEY }));
  }, [signedIn, qc]);
  return useQuery({ queryKey: WEB_KEY, queryFn: () => webAccess.status<WebStatus>(), enabled: isDesktop() && signedIn, staleTime: 10_000 });
}

function ErrorBox({ error }: { error: AppError | null }) {
  if (!error) return null;
  return (
    <Callout kind="critical">
      <div>{error.message}</div>
      {error.remediation && <div className="secondary">{error.remediation}</div>}
    </Callout>
  );
}

function Progress({ status }: { status: WebStatus | undefined }) {
  const t = waT.use();
  const p = progressView(status?.progress ?? null);
  return (
    <div className="k-wa-progress" role="status">
      <div>{t(p.key, { done: p.done, total: p.total })}</div>
      <div className={p.pct === null ? 'k-set-bar k-set-bar--indeterminate' : 'k-set-bar'}>
        <span style={{ width: `${p.pct === null ? 33 : p.pct}%` }} />
      </div>
    </div>
  );
}

function Wizard({ wizard, dispatch, status }: { wizard: ReturnType<typeof useWizard>['wizard']; dispatch: ReturnType<typeof useWizard>['dispatch']; status: WebStatus | undefined }) {
  const t = waT.use();
  const ta = acT.use();
  const lang = useLangStore((s) => s.lang);
  const tz = useViewStore((s) => s.timezone);
  const qc = useQueryClient();
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [group, setGroup] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<AppError | null>(null);
  const clear = () => {
    setPassword('');
    setCode('');
    setGroup('');
    setError(null);
  };
  const settle = () => {
    void qc.invalidateQueries({ queryKey: WEB_KEY });
    void qc.invalidateQueries({ queryKey: ['kavro_account_status'] });
  };
  const close = () => {
    if (busy || wizard.step === 'publishing') return;
    if (wizard.step === 'key') void webAccess.activateAbort().catch(() => {});
    clear();
    dispatch({ type: 'close' });
    settle();
  };
  const start = async () => {
    if (wizard.step !== 'password') return;
    setBusy(true);
    setError(null);
    try {
      const emailCode = wizard.stepUp ? code.trim() : null;
      const r = wizard.mode === 'recovery' ? await webAccess.newRecoveryKey<KeyResult>(password, emailCode) : await webAccess.activateStart<KeyResult>(password, emailCode);
      setPassword('');
      setCode('');
      qc.setQueryData(WEB_KEY, r.status);
      dispatch({ type: 'started', result: r });
    } catch (e) {
      const err = normalizeError(e);
      setPassword('');
      if (err.code === 'account_step_up_required') dispatch({ type: 'stepUp' });
      setError(err);
    } finally {
      setBusy(false);
    }
  };
  const confirm = async () => {
    if (wizard.step !== 'key') return;
    setBusy(true);
    setError(null);
    const mode = wizard.mode;
    try {
      const s = await webAccess.activateConfirm<WebStatus>(group, wizard.needPassword ? password : null, code.trim() || null);
      qc.setQueryData(WEB_KEY, s);
      setPassword('');
      setGroup('');
      dispatch({ type: 'confirmed' });
      if (mode !== 'recovery') {
        try {
          dispatch({ type: 'published', report: await webAccess.publishNow<PublishResult>() });
        } catch (e) {
          dispatch({ type: 'publishFailed', message: normalizeError(e).message });
        }
      }
    } catch (e) {
      const err = normalizeError(e);
      if (err.code === 'web_password_again') dispatch({ type: 'passwordAgain' });
      setError(err);
    } finally {
      setBusy(false);
      settle();
    }
  };
  const saveKit = async () => {
    try {
      const path = await core.pickSavePath<string | null>(t('kitTitle'), 'Kavro-chiave-di-recupero.txt', 'txt');
      if (!path) return;
      await webAccess.saveRecoveryKit(path);
      toast.success(t('kitSaved'));
    } catch (e) {
      toast.error(e);
    }
  };
  const copy = async () => {
    if (wizard.step !== 'key') return;
    try {
      await navigator.clipboard.writeText(wizard.recoveryKey);
      toast.info(t('copied'), t('copiedHint'));
    } catch (e) {
      toast.error(e);
    }
  };
  if (wizard.step === 'closed') return null;
  const mode: WizardMode | null = 'mode' in wizard ? wizard.mode : null;
  const title = wizard.step === 'key' ? t('keyTitle') : mode === 'reset' ? t('resetNew') : mode === 'recovery' ? t('newRecovery') : t('activate');
  const footer =
    wizard.step === 'done' || wizard.step === 'joined' ? (
      <Button variant="primary" onClick={close}>
        {t('closeBtn')}
      </Button>
    ) : wizard.step === 'publishing' ? undefined : (
      <Button disabled={busy} onClick={close}>
        {ta('cancel')}
      </Button>
    );
  return (
    <>
      <Modal open onClose={close} title={title} footer={footer}>
        <div className="k-ac-stack" data-wizard={wizard.step}>
          {wizard.step === 'password' && (
            <form
              className="k-ac-stack"
              onSubmit={(e) => {
                e.preventDefault();
                if (password && !busy) void start();
              }}
            >
              <p>{t(`intro_${wizard.mode}`)}</p>
              <Field label={t('accountPassword')}>
                <TextInput type="password" autoComplete="current-password" autoFocus value={password} onChange={(e) => setPassword(e.target.value)} />
              </Field>
              {wizard.stepUp && (
                <Field label={ta('code')} hint={ta('codeHint')}>
                  <TextInput inputMode="numeric" autoComplete="one-time-code" maxLength={9} value={code} onChange={(e) => setCode(e.target.value)} />
                </Field>
              )}
              <ErrorBox error={error} />
              {busy && <p className="secondary">{t('checking')}</p>}
              <div className="k-ac-actions">
                <Button type="submit" variant="primary" disabled={!password} loading={busy}>
                  {t('continue')}
                </Button>
              </div>
            </form>
          )}
          {wizard.step === 'key' && (
            <form
              className="k-ac-stack"
              onSubmit={(e) => {
                e.preventDefault();
                if (groupOk(group) && (!wizard.needPassword || password) && !busy) void confirm();
              }}
            >
              <p>{t('keyOnly')}</p>
              <div className="k-wa-key" data-recovery-key>
                {wizard.recoveryKey}
              </div>
              <div className="k-ac-actions">
                <Button onClick={() => void saveKit()}>{t('saveFile')}</Button>
                <Button onClick={() => window.print()}>{t('print')}</Button>
                <Button onClick={() => void copy()}>{t('copy')}</Button>
              </div>
              <p className="secondary">{t('keepAway')}</p>
              <div>{t('typeGroup', { n: wizard.group })}</div>
              {wizard.needPassword && (
                <Field label={t('accountPassword')} hint={t('againHint')}>
                  <TextInput type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} />
                </Field>
              )}
              <Field label={t('groupLabel', { n: wizard.group })}>
                <TextInput className="mono k-wa-group" autoFocus maxLength={6} autoComplete="off" spellCheck={false} value={group} onChange={(e) => setGroup(e.target.value.toUpperCase())} />
              </Field>
              <ErrorBox error={error} />
              <div className="k-ac-actions">
                <Button type="submit" variant="primary" disabled={!groupOk(group) || (wizard.needPassword && !password)} loading={busy}>
                  {t('continue')}
                </Button>
              </div>
            </form>
          )}
          {wizard.step === 'publishing' && (
            <>
              <p>{t('publishingNow')}</p>
              <Progress status={status} />
            </>
          )}
          {wizard.step === 'done' &&
            (wizard.mode === 'recovery' ? (
              <Callout>{t('recoveryActive')}</Callout>
            ) : wizard.publishError ? (
              <Callout kind="warning">{t('firstFailed', { message: wizard.publishError })}</Callout>
            ) : (
              <>
                <Callout title={t('activeTitle')}>{t('activeBody', { n: wizard.report?.totalBlobs ?? 0, size: sizeText(wizard.report?.totalBytes ?? 0, lang) })}</Callout>
                <p className="secondary">{t('phoneHint')}</p>
              </>
            ))}
          {wizard.step === 'joined' && (
            <Callout title={t('joinedTitle')}>
              {t('joinedBody')}
              {wizard.reader && ` ${t('joinedReader')}`}
            </Callout>
          )}
        </div>
      </Modal>
      {wizard.step === 'key' &&
        createPortal(
        <div className="k-wa-sheet" aria-hidden="true">
          <h1>Kavro — {t('sheetTitle')}</h1>
          <div>{t('sheetLabel')}</div>
          <div className="k-wa-sheetkey">{wizard.recoveryKey}</div>
          <p>{t('sheetCreated', { date: formatDate(Date.now(), tz) })}</p>
          <p>{t('keyOnly')}</p>
          <p>{t('keepAway')}</p>
          <p>{t('sheetUse')}</p>
        </div>,
          document.body,
        )}
    </>
  );
}

function useWizard() {
  const [wizard, dispatch] = useReducer(wizardReducer, CLOSED);
  return { wizard, dispatch };
}

function RewrapNotice({ status }: { status: WebStatus }) {
  const t = waT.use();
  const ta = acT.use();
  const tz = useViewStore((s) => s.timezone);
  const qc = useQueryClient();
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [needCode, setNeedCode] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<AppError | null>(null);
  const [protect, setProtect] = useState(false);
  const at = status.passwordResetAt ?? Date.now();
  const unlock = async () => {
    setBusy(true);
    setError(null);
    try {
      qc.setQueryData(WEB_KEY, await webAccess.rewrap<WebStatus>(password, needCode ? code.trim() : null));
      setPassword('');
      setCode('');
      toast.success(t('rewrapped'));
    } catch (e) {
      const err = normalizeError(e);
      if (err.code === 'account_step_up_required') setNeedCode(true);
      setPassword('');
      setError(err);
    } finally {
      setBusy(false);
      void qc.invalidateQueries({ queryKey: ['kavro_account_status'] });
    }
  };
  const revokeAll = async () => {
    try {
      const n = await serviceAccount.revokeBrowsers<number>(null);
      toast.success(ta('browsersOut', { n: Number(n) || 0 }));
    } catch (e) {
      toast.error(e);
    }
  };
  if (protect)
    return (
      <Callout kind="critical" title={ta('protectTitle')}>
        <div>{t('protectBody')}</div>
        <ol>
          <li>{ta('protect1')}</li>
          <li>{ta('protect2')}</li>
          <li>{ta('protect3')}</li>
        </ol>
        <div className="k-ac-actions">
          <Button size="sm" variant="danger" onClick={() => void revokeAll()}>
            {ta('revokeAll')}
          </Button>
          <Button size="sm" onClick={() => setProtect(false)}>
            {ta('close')}
          </Button>
        </div>
      </Callout>
    );
  return (
    <Callout kind="warning" title={ta('resetTitle')}>
      <div>{t('rewrapBody', { date: formatDate(at, tz), time: formatTime(at, tz), email: status.email ?? '' })}</div>
      <form
        className="k-ac-actions"
        onSubmit={(e) => {
          e.preventDefault();
          if (password && !busy) void unlock();
        }}
      >
        <TextInput type="password" autoComplete="current-password" aria-label={ta('newPassword')} placeholder={ta('newPassword')} value={password} onChange={(e) => setPassword(e.target.value)} />
        {needCode && <TextInput inputMode="numeric" maxLength={9} aria-label={ta('code')} placeholder={ta('code')} value={code} onChange={(e) => setCode(e.target.value)} />}
        <Button type="submit" variant="primary" size="sm" disabled={!password} loading={busy}>
          {t('unlock')}
        </Button>
        <Button size="sm" onClick={() => setProtect(true)}>
          {ta('notMe')}
        </Button>
      </form>
      {busy && <div className="secondary">{t('checking')}</div>}
      <ErrorBox error={error} />
    </Callout>
  );
}

function DeleteDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = waT.use();
  const qc = useQueryClient();
  const [word, setWord] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<AppError | null>(null);
  const close = () => {
    if (busy) return;
    setWord('');
    setError(null);
    onClose();
  };
  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      qc.setQueryData(WEB_KEY, await webAccess.deleteWebData<WebStatus>(word.trim()));
      toast.success(t('deleted'));
      setWord('');
      setBusy(false);
      onClose();
    } catch (e) {
      setError(normalizeError(e));
      setBusy(false);
    } finally {
      void qc.invalidateQueries({ queryKey: ['kavro_account_status'] });
    }
  };
  return (
    <Modal
      open={open}
      onClose={close}
      title={t('deleteTitle')}
      footer={
        <>
          <Button disabled={busy} onClick={close}>
            {acT('cancel')}
          </Button>
          <Button variant="danger" disabled={!deleteConfirmed(word)} loading={busy} onClick={() => void run()}>
            {t('deleteBtn')}
          </Button>
        </>
      }
    >
      <div className="k-ac-stack">
        <p>{t('deleteText')}</p>
        <Field label={t('deleteField')}>
          <TextInput autoFocus autoComplete="off" spellCheck={false} value={word} onChange={(e) => setWord(e.target.value)} />
        </Field>
        <ErrorBox error={error} />
      </div>
    </Modal>
  );
}

function ActiveView({ status, openWizard }: { status: WebStatus; openWizard: (m: WizardMode) => void }) {
  const t = waT.use();
  const lang = useLangStore((s) => s.lang);
  const tz = useViewStore((s) => s.timezone);
  const qc = useQueryClient();
  const [busy, setBusy] = useState<'publish' | 'takeover' | null>(null);
  const [confirmTake, setConfirmTake] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const publishing = status.publishing || busy === 'publish';
  const publish = async () => {
    setBusy('publish');
    try {
      const r = await webAccess.publishNow<PublishResult>();
      if (r.changed) toast.success(t('published', { n: r.uploaded }), r.phoneEdits && r.phoneEdits.ops > 0 ? t('phoneEdits', { n: r.phoneEdits.ops }) : undefined);
      else toast.info(t('nothingNew'));
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(null);
      void qc.invalidateQueries({ queryKey: WEB_KEY });
    }
  };
  const takeOver = async () => {
    setConfirmTake(false);
    setBusy('takeover');
    try {
      qc.setQueryData(WEB_KEY, await webAccess.takeOver<WebStatus>());
      toast.success(t('tookOver'));
    } catch (e) {
      toast.error(e);
      setBusy(null);
      return;
    }
    setBusy(null);
    await publish();
  };
  const meter = spaceMeter(status.usage);
  const up = status.lastUpload;
  return (
    <div className="k-wa-active" data-web-active>
      <div className="k-ac-stack">
        <p className="secondary">{t('auto')}</p>
        {publishing && <Progress status={status} />}
        <div className="k-ac-actions">
          {status.publisher && (
            <Button variant="primary" disabled={busy !== null && busy !== 'publish'} loading={publishing} onClick={() => void publish()}>
              {t('publishNow')}
            </Button>
          )}
          {status.otherPublisher && (
            <Button variant="primary" disabled={busy !== null} loading={busy === 'takeover'} onClick={() => setConfirmTake(true)}>
              {t('takeOver')}
            </Button>
          )}
          <Button disabled={busy !== null || publishing} onClick={() => openWizard('recovery')}>
            {t('newRecovery')}
          </Button>
          <Button variant="ghost" disabled={busy !== null || publishing} onClick={() => setDeleting(true)}>
            {t('deleteBtn')}
          </Button>
        </div>
      </div>
      <div>
        <dl className="k-ac-kv">
          <dt>{t('state')}</dt>
          <dd>{t('on')}</dd>
          <dt>{acT('thisPc')}</dt>
          <dd>{t(status.publisher ? 'publisherYes' : 'publisherNo')}</dd>
          <dt>{t('lastPublish')}</dt>
          <dd>{status.lastPublishAt !== null ? formatDateTime(status.lastPublishAt, tz) : t('notYet')}</dd>
          {up && (
            <>
              <dt>{t('lastUpdate')}</dt>
              <dd>{up.blobs > 0 ? t('uploadLine', { n: up.blobs, size: sizeText(up.bytes, lang), secs: secondsText(up.durationMs, lang) }) : t('noChanges')}</dd>
            </>
          )}
          {status.usage && (
            <>
              <dt>{t('space')}</dt>
              <dd>{t('usedOf', { used: sizeText(status.usage.used, lang), quota: sizeText(status.usage.quota, lang) })}</dd>
            </>
          )}
        </dl>
        {meter && (
          <div className="k-set-bar k-wa-meter" data-warn={meter.warn || undefined}>
            <span style={{ width: `${meter.pct}%` }} />
          </div>
        )}
      </div>
      <div className="k-ac-stack k-wa-notices">
        {status.lastError && <Callout kind="warning">{t('lastError', { date: formatDateTime(status.lastError.at, tz), message: status.lastError.message })}</Callout>}
        {status.imagesSkipped > 0 && <Callout>{t('skipped', { n: status.imagesSkipped })}</Callout>}
        {meter?.warn && <Callout kind="warning">{t('almostFull')}</Callout>}
        {status.otherPublisher && <Callout>{t('otherPublishes')}</Callout>}
      </div>
      <ConfirmDialog open={confirmTake} title={t('takeTitle')} message={t('takeText')} confirmLabel={t('takeOver')} onConfirm={() => void takeOver()} onCancel={() => setConfirmTake(false)} />
      <DeleteDialog open={deleting} onClose={() => setDeleting(false)} />
    </div>
  );
}

export function WebAccessPanel({ signedIn }: { signedIn: boolean }) {
  const t = waT.use();
  const tz = useViewStore((s) => s.timezone);
  const q = useWebStatus(signedIn);
  const qc = useQueryClient();
  const { wizard, dispatch } = useWizard();
  const s = q.data;
  if (!s || s.state === 'signed_out') return null;
  const openWizard = (mode: WizardMode) => dispatch({ type: 'open', mode });
  const dismissDeleted = async () => {
    try {
      qc.setQueryData(WEB_KEY, await webAccess.dismissDeleted<WebStatus>());
    } catch (e) {
      toast.error(e);
    }
  };
  return (
    <Card
      title={
        <span className="k-wa-title">
          <ShieldCheck size={16} aria-hidden="true" /> {t('title')}
        </span>
      }
    >
      <div className="k-ac-stack" data-web-state={s.state}>
        {s.state === 'off' && s.deletedAt !== null && (
          <Callout>
            <div>{t('deletedNotice', { date: formatDate(s.deletedAt, tz) })}</div>
            <Button size="sm" onClick={() => void dismissDeleted()}>
              {acT('gotIt')}
            </Button>
          </Callout>
        )}
        {s.state === 'off' && (
          <>
            <p>{t('offIntro')}</p>
            <div>
              <Button variant="primary" onClick={() => openWizard('activate')}>
                {t('turnOn')}
              </Button>
            </div>
          </>
        )}
        {s.state === 'join' && (
          <>
            <p>{t('joinIntro')}</p>
            <div>
              <Button variant="primary" onClick={() => openWizard('activate')}>
                {t('unlockHere')}
              </Button>
            </div>
          </>
        )}
        {s.state === 'locked' && <Callout kind="warning">{t('locked')}</Callout>}
        {s.state === 'rewrap' && <RewrapNotice status={s} />}
        {s.state === 'reset' && (
          <Callout kind="warning">
            <div>{t('resetNotice', { date: formatDate(s.resetAt ?? Date.now(), tz) })}</div>
            <Button size="sm" variant="primary" onClick={() => openWizard('reset')}>
              {t('resetNew')}
            </Button>
          </Callout>
        )}
        {(s.state === 'active' || s.state === 'rewrap') && s.hasKey && <ActiveView status={s} openWizard={openWizard} />}
      </div>
      <Wizard wizard={wizard} dispatch={dispatch} status={s} />
    </Card>
  );
}
