// The Kavro account section: sign-in and registration while this PC is not
// linked, then the account card with its notices and the account's PCs and
// browsers. Passwords and e-mail codes live only in this component's state,
// go out by direct calls and are cleared on success and when the panel goes.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Globe, Laptop } from 'lucide-react';
import { isDesktop, serviceAccount, core } from '../../../commands';
import { normalizeError, type AppError } from '../../../commands/ipc';
import { formatDate, formatDateTime, formatTime } from '../../../format';
import { useLangStore } from '../../../i18n/lang';
import { Badge, Button, Callout, Card, ErrorState, Spinner } from '../../../ui/basic';
import { Field, TextInput, Toggle } from '../../../ui/form';
import { ConfirmDialog, Tooltip } from '../../../ui/overlay';
import { StrengthMeter } from '../../../ui/StrengthMeter';
import { toast } from '../../../ui/toast';
import { useViewStore } from '../../../view/store';
import { acT } from './dict';
import { browserLabel, codeOf, emailOk, passwordAccepted, passwordProblem, refreshDelay, REFRESH_MS } from './model';
import { useWebStatus, WebAccessPanel } from './WebAccessPanel';
import './account.css';

export interface BrowserEntry {
  handle: string;
  uaFamily: string;
  approved: boolean;
  remember: boolean;
  createdAt: number;
  lastSeen: number | null;
}

export interface AccountStatus {
  signedIn: boolean;
  available: boolean;
  email: string | null;
  deviceName: string | null;
  deviceHandle: string | null;
  lastCheckAt: number | null;
  lastAttemptAt: number | null;
  lastError: { at: number; message: string } | null;
  passwordResetAt: number | null;
  requirePcApproval: boolean;
  newBrowsers: BrowserEntry[];
  ended: { message: string } | null;
  passwordMin: number;
  passwordMax: number;
}

interface Overview {
  devices: { handle: string; name: string; current: boolean; createdAt: number; lastSeen: number | null; appVersion: string | null }[];
  browsers: BrowserEntry[];
  // Absent when the service names no limit.
  devicesMax?: number | null;
}

const STATUS_KEY = ['kavro_account_status'];

export const useAccountStatus = () =>
  useQuery({ queryKey: STATUS_KEY, queryFn: () => serviceAccount.status<AccountStatus>(), enabled: isDesktop(), staleTime: 30_000 });

function FormError({ error }: { error: AppError | null }) {
  if (!error) return null;
  return (
    <Callout kind="critical">
      <div>{error.message}</div>
      {error.remediation && <div className="secondary">{error.remediation}</div>}
    </Callout>
  );
}

/** Puts a status into the query, and marks it for a fresh read whatever happened. */
function useStatusWriter() {
  const qc = useQueryClient();
  return {
    put: (s: AccountStatus) => qc.setQueryData(STATUS_KEY, s),
    settle: () => void qc.invalidateQueries({ queryKey: STATUS_KEY }),
  };
}

function SignInPanel({ status }: { status: AccountStatus }) {
  const t = acT.use();
  const w = useStatusWriter();
  const [mode, setMode] = useState<'signin' | 'register1' | 'register2'>('signin');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [code, setCode] = useState('');
  const [needCode, setNeedCode] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<AppError | null>(null);
  // Secrets never outlive the panel.
  useEffect(
    () => () => {
      setPassword('');
      setRepeat('');
      setCode('');
    },
    [],
  );
  const off = !status.available;
  const emailBad = email.trim() !== '' && !emailOk(email);
  const run = async (fn: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await fn();
    } catch (e) {
      const err = normalizeError(e);
      setError(err);
      if (err.code === 'account_step_up_required') setNeedCode(true);
      if (err.code === 'account_invalid_credentials') setPassword('');
    } finally {
      setBusy(false);
      w.settle();
    }
  };
  const signIn = () =>
    run(async () => {
      const s = await serviceAccount.signIn<AccountStatus>(email.trim(), password, needCode ? codeOf(code) : null);
      setPassword('');
      setCode('');
      w.put(s);
      toast.success(t('signedIn'));
    });
  const sendCode = () =>
    run(async () => {
      await serviceAccount.registerStart(email.trim());
      setMode('register2');
    });
  const finish = () =>
    run(async () => {
      const s = await serviceAccount.registerFinish<AccountStatus>(email.trim(), codeOf(code), password);
      setPassword('');
      setRepeat('');
      setCode('');
      w.put(s);
      toast.success(t('created'));
    });
  const problem = passwordProblem(password, repeat, email, status.passwordMin, status.passwordMax);
  const problemText = problem ? t(problem.key, { n: problem.n }) : undefined;
  const canSignIn = !off && emailOk(email) && password !== '' && (!needCode || codeOf(code) !== null);
  const dismissEnded = async () => {
    try {
      await serviceAccount.dismiss('ended', null);
    } catch (e) {
      toast.error(e);
    } finally {
      w.settle();
    }
  };
  return (
    <Card title={t(mode === 'signin' ? 'signInTitle' : 'registerTitle')}>
      <div className="k-ac-stack" data-account-form={mode}>
        <p className="secondary">{t(mode === 'signin' ? 'intro' : 'registerIntro')}</p>
        {status.ended && (
          <Callout kind="warning" title={t('endedTitle')}>
            <div>{status.ended.message}</div>
            <Button size="sm" onClick={() => void dismissEnded()}>
              {t('gotIt')}
            </Button>
          </Callout>
        )}
        {off && <Callout title={t('unavailable')} />}
        {mode === 'signin' && (
          <form
            className="k-ac-form"
            onSubmit={(e) => {
              e.preventDefault();
              if (canSignIn && !busy) void signIn();
            }}
          >
            <div className="k-ac-grid">
              <Field label={t('email')} error={emailBad ? t('emailInvalid') : undefined}>
                <TextInput type="email" autoComplete="username" placeholder={t('emailPlaceholder')} value={email} disabled={off} invalid={emailBad} onChange={(e) => setEmail(e.target.value)} />
              </Field>
              <Field label={t('password')}>
                <TextInput type="password" autoComplete="current-password" value={password} disabled={off} onChange={(e) => setPassword(e.target.value)} />
              </Field>
              {needCode && (
                <Field label={t('code')} hint={t('codeHint')}>
                  <TextInput inputMode="numeric" autoComplete="one-time-code" maxLength={9} value={code} disabled={off} onChange={(e) => setCode(e.target.value)} />
                </Field>
              )}
            </div>
            <FormError error={error} />
            <div className="k-ac-actions">
              <Button type="submit" variant="primary" disabled={!canSignIn} loading={busy}>
                {t('signIn')}
              </Button>
              <Button variant="ghost" disabled={off} onClick={() => void core.openWebsite('/account/password').catch((e: unknown) => toast.error(e))}>
                {t('forgot')}
              </Button>
              <span className="k-ac-spacer" />
              <Button
                variant="ghost"
                disabled={off}
                onClick={() => {
                  setMode('register1');
                  setError(null);
                  setPassword('');
                }}
              >
                {t('createAccount')}
              </Button>
            </div>
            {busy && <p className="secondary">{t('signingIn')}</p>}
          </form>
        )}
        {mode === 'register1' && (
          <div className="k-ac-form">
            <Field label={t('email')} error={emailBad ? t('emailInvalid') : undefined}>
              <TextInput type="email" autoComplete="username" placeholder={t('emailPlaceholder')} value={email} disabled={off} invalid={emailBad} onChange={(e) => setEmail(e.target.value)} />
            </Field>
            <FormError error={error} />
            <div className="k-ac-actions">
              <Button variant="primary" disabled={off || !emailOk(email)} loading={busy} onClick={() => void sendCode()}>
                {t('sendCode')}
              </Button>
              <Button
                variant="ghost"
                onClick={() => {
                  setMode('signin');
                  setError(null);
                }}
              >
                {t('haveAccount')}
              </Button>
            </div>
          </div>
        )}
        {mode === 'register2' && (
          <div className="k-ac-form">
            <Callout>{t('codeSent', { email: email.trim() })}</Callout>
            <div className="k-ac-grid">
              <Field label={t('codeReceived')} error={code.trim() !== '' && codeOf(code) === null ? t('codeInvalid') : undefined}>
                <TextInput inputMode="numeric" autoComplete="one-time-code" maxLength={9} value={code} disabled={off} onChange={(e) => setCode(e.target.value)} />
              </Field>
              <Field label={t('newPassword')} hint={t('newPasswordHint', { min: status.passwordMin })} error={problem?.field === 'password' ? problemText : undefined}>
                <TextInput type="password" autoComplete="new-password" value={password} disabled={off} onChange={(e) => setPassword(e.target.value)} />
              </Field>
              <Field label={t('repeat')} error={problem?.field === 'repeat' ? problemText : undefined}>
                <TextInput type="password" autoComplete="new-password" value={repeat} disabled={off} onChange={(e) => setRepeat(e.target.value)} />
              </Field>
            </div>
            {password !== '' && <StrengthMeter value={password} />}
            <FormError error={error} />
            <div className="k-ac-actions">
              <Button variant="primary" disabled={off || codeOf(code) === null || !passwordAccepted(password, repeat, email, status.passwordMin, status.passwordMax)} loading={busy} onClick={() => void finish()}>
                {t('create')}
              </Button>
              <Button disabled={off || busy} onClick={() => void sendCode()}>
                {t('sendAgain')}
              </Button>
              <Button
                variant="ghost"
                onClick={() => {
                  setMode('register1');
                  setError(null);
                }}
              >
                {t('changeEmail')}
              </Button>
            </div>
          </div>
        )}
      </div>
    </Card>
  );
}

function useBrowserActions() {
  const t = acT.use();
  const w = useStatusWriter();
  const [busy, setBusy] = useState(false);
  const act = async (fn: () => Promise<void>, after?: () => void) => {
    setBusy(true);
    try {
      await fn();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
      w.settle();
      after?.();
    }
  };
  return {
    busy,
    approve: (h: string, after?: () => void) =>
      act(async () => {
        w.put(await serviceAccount.approveBrowser<AccountStatus>(h));
        toast.success(t('approved'));
      }, after),
    revoke: (h: string, after?: () => void) =>
      act(async () => {
        await serviceAccount.revokeBrowsers(h);
        toast.success(t('browserOut'));
      }, after),
    revokeAll: (after?: () => void) =>
      act(async () => {
        const n = await serviceAccount.revokeBrowsers<number>(null);
        toast.success(t('browsersOut', { n: Number(n) || 0 }));
      }, after),
    dismiss: (notice: string, h: string | null) =>
      act(async () => {
        const s = await serviceAccount.dismiss<AccountStatus | null>(notice, h);
        if (s && typeof s === 'object' && 'signedIn' in s) w.put(s);
      }),
  };
}

function Notices({ status, rewrap, browsers }: { status: AccountStatus; rewrap: boolean; browsers: ReturnType<typeof useBrowserActions> }) {
  const t = acT.use();
  const tz = useViewStore((s) => s.timezone);
  const lang = useLangStore((s) => s.lang);
  const [protect, setProtect] = useState(false);
  const out: ReactNode[] = [];
  if (status.lastError) out.push(<Callout key="err" kind="warning">{t('lastError', { date: formatDateTime(status.lastError.at, tz), message: status.lastError.message })}</Callout>);
  if (status.passwordResetAt !== null && !rewrap) {
    out.push(
      protect ? (
        <Callout key="reset" kind="critical" title={t('protectTitle')}>
          <div>{t('protectBody')}</div>
          <ol>
            <li>{t('protect1')}</li>
            <li>{t('protect2')}</li>
            <li>{t('protect3')}</li>
          </ol>
          <div className="k-ac-actions">
            <Button variant="danger" size="sm" disabled={browsers.busy} onClick={() => void browsers.revokeAll()}>
              {t('revokeAll')}
            </Button>
            <Button size="sm" onClick={() => setProtect(false)}>
              {t('close')}
            </Button>
          </div>
        </Callout>
      ) : (
        <Callout key="reset" kind="warning" title={t('resetTitle')}>
          <div>{t('resetBody', { date: formatDate(status.passwordResetAt, tz), time: formatTime(status.passwordResetAt, tz), email: status.email ?? '' })}</div>
          <div className="k-ac-actions">
            <Button size="sm" disabled={browsers.busy} onClick={() => void browsers.dismiss('password_reset', null)}>
              {t('itWasMe')}
            </Button>
            <Button size="sm" onClick={() => setProtect(true)}>
              {t('notMe')}
            </Button>
          </div>
        </Callout>
      ),
    );
  }
  for (const b of status.newBrowsers ?? []) {
    const p = { ua: browserLabel(b.uaFamily, lang), date: formatDate(b.createdAt, tz), time: formatTime(b.createdAt, tz) };
    out.push(
      !b.approved && status.requirePcApproval ? (
        <Callout key={b.handle} kind="warning" title={t('browserAsks', p)}>
          <div>{t('browserAsksBody')}</div>
          <div className="k-ac-actions">
            <Button size="sm" variant="primary" disabled={browsers.busy} onClick={() => void browsers.approve(b.handle)}>
              {t('approve')}
            </Button>
            <Button size="sm" disabled={browsers.busy} onClick={() => void browsers.revoke(b.handle)}>
              {t('reject')}
            </Button>
          </div>
        </Callout>
      ) : (
        <Callout key={b.handle} kind="warning" title={t('newSignIn', p)}>
          <div>{t('newSignInBody')}</div>
          <div className="k-ac-actions">
            <Button size="sm" disabled={browsers.busy} onClick={() => void browsers.dismiss('new_browser', b.handle)}>
              {t('itWasMe')}
            </Button>
            <Button size="sm" variant="danger" disabled={browsers.busy} onClick={() => void browsers.revokeAll()}>
              {t('revokeAll')}
            </Button>
          </div>
        </Callout>
      ),
    );
  }
  return out.length ? <div className="k-ac-stack" data-notices>{out}</div> : null;
}

function AccountCard({ status }: { status: AccountStatus }) {
  const t = acT.use();
  const tz = useViewStore((s) => s.timezone);
  const w = useStatusWriter();
  const [busy, setBusy] = useState<'verify' | 'out' | null>(null);
  const [confirm, setConfirm] = useState(false);
  const verify = async () => {
    setBusy('verify');
    try {
      w.put(await serviceAccount.refresh<AccountStatus>(true));
      toast.success(t('verified'));
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(null);
      w.settle();
    }
  };
  const signOut = async () => {
    setConfirm(false);
    setBusy('out');
    try {
      const r = await serviceAccount.signOut<{ status: AccountStatus; warning: string | null }>();
      w.put(r.status);
      if (r.warning) toast.info(t('signedOut'), r.warning);
      else toast.success(t('signedOut'));
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(null);
      w.settle();
    }
  };
  return (
    <Card title={t('cardTitle')}>
      <div className="k-ac-stack" data-account-card>
        <div>
          <b>{status.email}</b>
          <div className="secondary">{status.lastCheckAt !== null ? t('verifiedOn', { date: formatDateTime(status.lastCheckAt, tz) }) : t('notVerified')}</div>
        </div>
        <div className="k-ac-actions">
          <Button disabled={busy !== null} loading={busy === 'verify'} onClick={() => void verify()}>
            {t('verifyNow')}
          </Button>
          <Button disabled={busy !== null} loading={busy === 'out'} onClick={() => setConfirm(true)}>
            {t('signOut')}
          </Button>
        </div>
        <dl className="k-ac-kv">
          <dt>{t('email')}</dt>
          <dd>{status.email}</dd>
          <dt>{t('thisPc')}</dt>
          <dd>
            <Tooltip content={status.deviceName ?? ''}>
              <span className="k-ac-cut" tabIndex={0}>
                {status.deviceName}
              </span>
            </Tooltip>
          </dd>
        </dl>
      </div>
      <ConfirmDialog open={confirm} title={t('signOutTitle')} message={t('signOutMessage')} confirmLabel={t('signOut')} danger onConfirm={() => void signOut()} onCancel={() => setConfirm(false)} />
    </Card>
  );
}

function DevicesCard({ status, browsers }: { status: AccountStatus; browsers: ReturnType<typeof useBrowserActions> }) {
  const t = acT.use();
  const lang = useLangStore((s) => s.lang);
  const tz = useViewStore((s) => s.timezone);
  const w = useStatusWriter();
  const [data, setData] = useState<Overview | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [loading, setLoading] = useState(false);
  const [renaming, setRenaming] = useState<{ handle: string; name: string } | null>(null);
  const [removing, setRemoving] = useState<{ handle: string; name: string } | null>(null);
  const [approvalBusy, setApprovalBusy] = useState(false);
  const load = async () => {
    setLoading(true);
    try {
      setData(await serviceAccount.overview<Overview>());
      setError(null);
    } catch (e) {
      setError(e);
    } finally {
      setLoading(false);
      w.settle();
    }
  };
  useEffect(() => {
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const rename = async () => {
    if (!renaming) return;
    const name = renaming.name.trim();
    setRenaming(null);
    try {
      await serviceAccount.renameDevice(renaming.handle, name);
      toast.success(t('renamed'));
    } catch (e) {
      toast.error(e);
    }
    void load();
  };
  const remove = async () => {
    if (!removing) return;
    const h = removing.handle;
    setRemoving(null);
    try {
      await serviceAccount.removeDevice(h);
      toast.success(t('removed'));
    } catch (e) {
      toast.error(e);
    }
    void load();
  };
  const setApproval = async (required: boolean) => {
    setApprovalBusy(true);
    try {
      w.put(await serviceAccount.setBrowserApproval<AccountStatus>(required));
      toast.success(t(required ? 'approvalOn' : 'approvalOff'));
    } catch (e) {
      toast.error(e);
    } finally {
      setApprovalBusy(false);
      w.settle();
    }
  };
  const subtitle = data ? (data.devicesMax === null || data.devicesMax === undefined ? t('nPcs', { n: data.devices.length }) : t('usedOf', { used: data.devices.length, max: data.devicesMax })) : undefined;
  return (
    <Card
      title={t('devicesTitle')}
      subtitle={subtitle}
      actions={
        <Button size="sm" loading={loading} onClick={() => void load()}>
          {t('refresh')}
        </Button>
      }
      stale={loading && data !== null}
    >
      {!data ? (
        error ? (
          <Callout kind="warning" title={t('devicesError')}>
            {normalizeError(error).message}
          </Callout>
        ) : (
          <Spinner />
        )
      ) : (
        <div className="k-ac-stack" data-devices>
          <h3 className="k-ac-h">{t('pcs')}</h3>
          <ul className="k-ac-list">
            {data.devices.map((d) => (
              <li key={d.handle} data-device={d.handle} data-current={d.current || undefined}>
                <Laptop size={16} aria-hidden="true" />
                <div className="k-ac-grow">
                  {renaming?.handle === d.handle ? (
                    <form
                      className="k-ac-actions"
                      onSubmit={(e) => {
                        e.preventDefault();
                        if (renaming.name.trim() && renaming.name.trim() !== d.name) void rename();
                      }}
                    >
                      <TextInput autoFocus aria-label={t('pcName')} maxLength={60} value={renaming.name} onChange={(e) => setRenaming({ handle: d.handle, name: e.target.value })} />
                      <Button type="submit" size="sm" variant="primary" disabled={!renaming.name.trim() || renaming.name.trim() === d.name}>
                        {t('save')}
                      </Button>
                      <Button size="sm" onClick={() => setRenaming(null)}>
                        {t('cancel')}
                      </Button>
                    </form>
                  ) : (
                    <div>
                      <b>{d.name}</b> {d.current && <Badge kind="accent">{t('thisPc')}</Badge>}
                    </div>
                  )}
                  <div className="secondary k-ac-small">{t('deviceLine', { added: formatDate(d.createdAt, tz), seen: formatDateTime(d.lastSeen, tz), version: d.appVersion || '—' })}</div>
                </div>
                {renaming?.handle !== d.handle && (
                  <div className="k-ac-actions">
                    <Button size="sm" onClick={() => setRenaming({ handle: d.handle, name: d.name })}>
                      {t('rename')}
                    </Button>
                    {!d.current && (
                      <Button size="sm" onClick={() => setRemoving({ handle: d.handle, name: d.name })}>
                        {t('remove')}
                      </Button>
                    )}
                  </div>
                )}
              </li>
            ))}
          </ul>
          <div className="k-ac-actions">
            <h3 className="k-ac-h k-ac-grow">{t('browsers')}</h3>
            {data.browsers.length > 0 && (
              <Button size="sm" disabled={browsers.busy} onClick={() => void browsers.revokeAll(() => void load())}>
                {t('revokeAll')}
              </Button>
            )}
          </div>
          {data.browsers.length === 0 ? (
            <p className="secondary">{t('noBrowsers')}</p>
          ) : (
            <ul className="k-ac-list">
              {data.browsers.map((b) => (
                <li key={b.handle} data-browser={b.handle}>
                  <Globe size={16} aria-hidden="true" />
                  <div className="k-ac-grow">
                    <div>
                      <b>{browserLabel(b.uaFamily, lang)}</b> {!b.approved && <Badge kind="warning">{t('waiting')}</Badge>}
                      {b.approved && b.remember && <span className="k-ac-tag">{t('remembered')}</span>}
                    </div>
                    <div className="secondary k-ac-small">{t('browserLine', { added: formatDate(b.createdAt, tz), seen: formatDateTime(b.lastSeen, tz) })}</div>
                  </div>
                  <div className="k-ac-actions">
                    {!b.approved && (
                      <Button size="sm" variant="primary" disabled={browsers.busy} onClick={() => void browsers.approve(b.handle, () => void load())}>
                        {t('approve')}
                      </Button>
                    )}
                    <Button size="sm" disabled={browsers.busy} onClick={() => void browsers.revoke(b.handle, () => void load())}>
                      {t('browserSignOut')}
                    </Button>
                  </div>
                </li>
              ))}
            </ul>
          )}
          <div className="k-ac-switch">
            <div>
              <div>{t('approval')}</div>
              <div className="secondary k-ac-small">{t('approvalHint')}</div>
            </div>
            <Toggle checked={status.requirePcApproval} disabled={approvalBusy} onChange={(v) => void setApproval(v)} label={<span className="k-sr">{t('approval')}</span>} />
          </div>
        </div>
      )}
      <ConfirmDialog
        open={removing !== null}
        title={t('removeTitle', { name: removing?.name ?? '' })}
        message={t('removeMessage')}
        confirmLabel={t('remove')}
        danger
        onConfirm={() => void remove()}
        onCancel={() => setRemoving(null)}
      />
    </Card>
  );
}

/** Keeps the link fresh while the section shows: at once when it is due, then every five minutes. */
function usePeriodicRefresh(status: AccountStatus | undefined) {
  const w = useStatusWriter();
  const ref = useRef(w);
  ref.current = w;
  const signedIn = status?.signedIn === true;
  const first = status ? refreshDelay(status.lastAttemptAt, status.lastCheckAt, Date.now()) : REFRESH_MS;
  useEffect(() => {
    if (!signedIn) return;
    const tick = () =>
      serviceAccount.refresh<AccountStatus>(false).then(
        (s) => ref.current.put(s),
        () => {},
      );
    let interval: number | undefined;
    const start = window.setTimeout(() => {
      void tick();
      interval = window.setInterval(() => void tick(), REFRESH_MS);
    }, first === 0 ? 0 : REFRESH_MS);
    return () => {
      window.clearTimeout(start);
      window.clearInterval(interval);
    };
    // The schedule starts when the section shows signed in; later statuses do not restart it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signedIn]);
}

export function AccountSection() {
  const q = useAccountStatus();
  const browsers = useBrowserActions();
  usePeriodicRefresh(q.data);
  const web = useWebStatus(q.data?.signedIn === true);
  if (q.isError) return <Card><ErrorState error={q.error} onRetry={() => void q.refetch()} /></Card>;
  if (!q.data) return <Spinner />;
  const s = q.data;
  if (!s.signedIn) return <SignInPanel status={s} />;
  return (
    <div className="k-ac-stack" data-section-account>
      <AccountCard status={s} />
      <Notices status={s} rewrap={web.data?.state === 'rewrap'} browsers={browsers} />
      <WebAccessPanel signedIn />
      <DevicesCard status={s} browsers={browsers} />
    </div>
  );
}
