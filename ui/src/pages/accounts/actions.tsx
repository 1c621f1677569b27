// The account actions and their dialogs, shared by the list and the detail
// page: at most one dialog is open at a time.
import { useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useNavigate } from 'react-router';
import { MoreHorizontal } from 'lucide-react';
import { useQueryClient } from '@tanstack/react-query';
import { core, normalizeError, type AppError } from '../../commands';
import { Button, Callout } from '../../ui/basic';
import { Field, TextInput } from '../../ui/form';
import { Modal, Popover } from '../../ui/overlay';
import { toast } from '../../ui/toast';
import { AddAccountFlow } from './Flow';
import { CtraderPanel } from './CtraderPanel';
import { ConnectorGuide, CredentialFields, NeverSeedNotice, PermissionReport, useAccT, useCatalog, type AccountItem } from './components';
import { frozenIcon } from './icons';
import { canSync, checkCredentials, credentialsToSend, ctraderReady, hasCredentialsToReplace, type CredentialCheck, type Grant } from './logic';

type Dialog =
  | { kind: 'unlink'; a: AccountItem }
  | { kind: 'delete'; a: AccountItem }
  | { kind: 'creds'; a: AccountItem }
  | { kind: 'flow'; mode: 'add' | 'import'; accountId: string | null; connector: string | null; key: number };

export interface AccountActions {
  sync: (a: AccountItem, full?: boolean) => void;
  cancel: (a: AccountItem) => void;
  unlink: (a: AccountItem) => void;
  remove: (a: AccountItem) => void;
  replace: (a: AccountItem) => void;
  importInto: (a: AccountItem | null) => void;
  add: (connector?: string | null) => void;
  dialogs: ReactNode;
}

export function useAccountActions(): AccountActions {
  const t = useAccT();
  const qc = useQueryClient();
  const nav = useNavigate();
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const key = useRef(0);
  const close = () => setDialog(null);

  const sync = (a: AccountItem, full = false) => {
    core.syncAccount(a.id, full).then(
      () => {
        toast.info(t('syncStarted'), a.name);
        void qc.invalidateQueries({ queryKey: ['accounts'] });
      },
      (e: unknown) => toast.error(e),
    );
  };
  const cancel = (a: AccountItem) => {
    core.cancelSync(a.id).then(
      () => toast.info(t('cancelRequested'), a.name),
      (e: unknown) => toast.error(e),
    );
  };

  let dialogs: ReactNode = null;
  if (dialog?.kind === 'unlink') dialogs = <UnlinkDialog a={dialog.a} onClose={close} />;
  else if (dialog?.kind === 'delete') dialogs = <DeleteDialog a={dialog.a} onClose={close} onDeleted={() => nav('/accounts')} />;
  else if (dialog?.kind === 'creds') dialogs = <CredentialsDialog a={dialog.a} onClose={close} />;
  else if (dialog?.kind === 'flow') {
    dialogs = (
      <AddAccountFlow
        key={dialog.key}
        mode={dialog.mode}
        accountId={dialog.accountId}
        initialConnector={dialog.connector}
        onClose={close}
        onDone={(id) => {
          close();
          void qc.invalidateQueries({ queryKey: ['accounts'] });
          if (id) nav(`/accounts/${encodeURIComponent(id)}`);
        }}
        render={(r) => (
          <Modal open wide onClose={close} title={r.title} footer={r.footer}>
            <div data-flow-phase={r.phase}>
              {r.steps}
              {r.body}
            </div>
          </Modal>
        )}
      />
    );
  }

  return {
    sync,
    cancel,
    unlink: (a) => setDialog({ kind: 'unlink', a }),
    remove: (a) => setDialog({ kind: 'delete', a }),
    replace: (a) => setDialog({ kind: 'creds', a }),
    importInto: (a) => setDialog({ kind: 'flow', mode: 'import', accountId: a?.id ?? null, connector: null, key: ++key.current }),
    add: (connector) => setDialog({ kind: 'flow', mode: 'add', accountId: null, connector: connector ?? null, key: ++key.current }),
    dialogs,
  };
}

/**
 * The same functions on every render, reaching the latest actions: a list's
 * rows drawn with them need not redraw when a dialog opens or closes.
 */
export function useStableActions(actions: AccountActions): AccountActions {
  const ref = useRef(actions);
  ref.current = actions;
  return useMemo<AccountActions>(
    () => ({
      sync: (a, full) => ref.current.sync(a, full),
      cancel: (a) => ref.current.cancel(a),
      unlink: (a) => ref.current.unlink(a),
      remove: (a) => ref.current.remove(a),
      replace: (a) => ref.current.replace(a),
      importInto: (a) => ref.current.importInto(a),
      add: (connector) => ref.current.add(connector),
      dialogs: null,
    }),
    [],
  );
}

function UnlinkDialog({ a, onClose }: { a: AccountItem; onClose: () => void }) {
  const t = useAccT();
  const qc = useQueryClient();
  const [busy, setBusy] = useState(false);
  const fileLike = a.connection === 'file_import' || a.connection === 'manual';
  const go = async () => {
    setBusy(true);
    try {
      await core.unlinkAccount(a.id);
      toast.success(t('unlink.done'), a.name);
      void qc.invalidateQueries({ queryKey: ['accounts'] });
      onClose();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      open
      onClose={onClose}
      title={t('unlink.title')}
      footer={
        <>
          <Button onClick={onClose}>{t('cancel')}</Button>
          <Button variant="danger" loading={busy} onClick={() => void go()}>
            {t('unlink')}
          </Button>
        </>
      }
    >
      <p>{t(fileLike ? 'unlink.file' : 'unlink.creds', { name: a.name })}</p>
    </Modal>
  );
}

function DeleteDialog({ a, onClose, onDeleted }: { a: AccountItem; onClose: () => void; onDeleted: () => void }) {
  const t = useAccT();
  const qc = useQueryClient();
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ok = typed.trim() === a.name;
  const go = async () => {
    setBusy(true);
    setError(null);
    try {
      await core.deleteAccount(a.id, typed.trim());
      toast.success(t('delete.done'), a.name);
      void qc.invalidateQueries();
      onClose();
      onDeleted();
    } catch (e) {
      setError(normalizeError(e).message);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      open
      onClose={onClose}
      title={t('delete.title')}
      footer={
        <>
          <Button onClick={onClose}>{t('cancel')}</Button>
          <Button variant="danger" loading={busy} disabled={!ok} onClick={() => void go()}>
            {t('delete.confirm')}
          </Button>
        </>
      }
    >
      <div className="k-acc-stack">
        <Callout kind="critical">{t('delete.warn', { name: a.name })}</Callout>
        <Field label={t('delete.type')}>
          <TextInput autoFocus placeholder={a.name} value={typed} onChange={(e) => setTyped(e.target.value)} data-delete-confirm />
        </Field>
        <p className="mono selectable">{a.name}</p>
        {error && <Callout kind="critical">{error}</Callout>}
      </div>
    </Modal>
  );
}

function CredentialsDialog({ a, onClose }: { a: AccountItem; onClose: () => void }) {
  const t = useAccT();
  const qc = useQueryClient();
  const catalog = useCatalog();
  const d = catalog.data?.find((x) => x.connectorId === a.connectorId) ?? null;
  const [values, setValues] = useState<Record<string, string>>({});
  const [showErrors, setShowErrors] = useState(false);
  const [grant, setGrant] = useState<Grant | null>(null);
  const [manual, setManual] = useState(false);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<CredentialCheck | null>(null);
  const [error, setError] = useState<AppError | null>(null);
  const isCtrader = d?.connectorId === 'ctrader-openapi';
  const title = `${a.archived ? t('relink') : t('replaceCreds')} — ${a.name}`;
  const check = async () => {
    if (!d) return;
    setShowErrors(true);
    const fields = isCtrader && !manual ? (d.credentialFields ?? []).filter((f) => f.key === 'clientId' || f.key === 'clientSecret') : (d.credentialFields ?? []);
    if (Object.keys(checkCredentials(fields, values)).length) return;
    if (isCtrader && !ctraderReady(manual, values, grant, Date.now())) return;
    setBusy(true);
    setError(null);
    try {
      const r = await core.replaceCredentials<CredentialCheck>(a.id, credentialsToSend(isCtrader, manual, values, grant, Date.now()));
      setResult(r ?? {});
      setValues({});
      setGrant(null);
      void qc.invalidateQueries({ queryKey: ['accounts'] });
      toast.success(t('verified'), a.name);
    } catch (e) {
      setError(normalizeError(e));
    } finally {
      setBusy(false);
    }
  };
  const close = () => {
    setValues({});
    setGrant(null);
    onClose();
  };
  return (
    <Modal
      open
      wide
      onClose={close}
      title={title}
      footer={
        result ? (
          <Button onClick={close}>{t('close')}</Button>
        ) : (
          <>
            <Button onClick={close}>{t('cancel')}</Button>
            <Button variant="primary" loading={busy} disabled={!d} onClick={() => void check()}>
              {t('checkConnection')}
            </Button>
          </>
        )
      }
    >
      {!d ? (
        <Callout kind="warning">{t('noConnectors')}</Callout>
      ) : result ? (
        <div className="k-acc-stack">
          <Callout kind="info" title={t('verified')}>
            {t('verifiedText')}
          </Callout>
          {result.permissions && <PermissionReport p={result.permissions} />}
          {result.warnings && result.warnings.length > 0 && (
            <Callout kind="warning" title={t('warnings')}>
              <ul className="k-acc-list">
                {result.warnings.map((w, i) => (
                  <li key={i}>{w}</li>
                ))}
              </ul>
            </Callout>
          )}
        </div>
      ) : (
        <div className="k-acc-two">
          <div className="k-acc-main">
            {isCtrader ? (
              <CtraderPanel fields={d.credentialFields ?? []} values={values} onChange={(k, v) => { setValues((s) => ({ ...s, [k]: v })); if (k === 'clientId' || k === 'clientSecret') setGrant(null); }} grant={grant} setGrant={setGrant} manual={manual} setManual={setManual} showErrors={showErrors} />
            ) : (
              <>
                <NeverSeedNotice />
                <CredentialFields fields={d.credentialFields ?? []} values={values} onChange={(k, v) => setValues((s) => ({ ...s, [k]: v }))} showErrors={showErrors} />
              </>
            )}
            {error && (
              <Callout kind="critical" title={error.code === 'not_read_only' ? t('notReadOnly') : t('checkFailed')}>
                <p>{error.message}</p>
                {error.code === 'not_read_only' ? <p>{t('notReadOnlyText')}</p> : error.remediation && <p>{error.remediation}</p>}
              </Callout>
            )}
          </div>
          <ConnectorGuide d={d} />
        </div>
      )}
    </Modal>
  );
}

/** The more-actions menu of one account. */
export const MoreIcon = frozenIcon(MoreHorizontal, { size: 15 });

export function AccountMenu({ a, running, actions }: { a: AccountItem; running: boolean; actions: AccountActions }) {
  const t = useAccT();
  const ref = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button ref={ref} size="sm" variant="ghost" iconOnly icon={<MoreIcon />} label={t('moreActions')} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)} />
      {/* Built only when open: the list draws one menu per row. */}
      {open && <AccountMenuItems a={a} running={running} actions={actions} anchor={ref} onClose={() => setOpen(false)} />}
    </>
  );
}

export function AccountMenuItems({
  a,
  running,
  actions,
  anchor,
  onClose,
}: {
  a: AccountItem;
  running: boolean;
  actions: AccountActions;
  anchor: RefObject<HTMLButtonElement | null>;
  onClose: () => void;
}) {
  const t = useAccT();
  const nav = useNavigate();
  const demo = a.provider === 'demo';
  const syncable = canSync(a);
  const item = (labelText: string, fn: () => void, opts: { danger?: boolean; tip?: string } = {}) => (
    <button
      type="button"
      role="menuitem"
      className={opts.danger ? 'k-acc-mi k-acc-mi--danger' : 'k-acc-mi'}
      title={opts.tip}
      onClick={() => {
        onClose();
        fn();
      }}
    >
      {labelText}
    </button>
  );
  return (
    <>
      <Popover anchor={anchor} open onClose={onClose} align="end" width={260} label={t('moreActions')}>
        <div role="menu" className="k-acc-menu">
          {syncable && !running && (
            <>
              {item(t('syncNow'), () => actions.sync(a))}
              {item(t('fullResync'), () => actions.sync(a, true), { tip: t('fullResync.tip') })}
            </>
          )}
          {running && item(t('cancelSync'), () => actions.cancel(a))}
          {!demo && !a.archived && (a.connection === 'file_import' || a.connection === 'manual') && item(t('importInto'), () => actions.importInto(a))}
          {hasCredentialsToReplace(a) && item(a.archived ? t('relink') : t('replaceCreds'), () => actions.replace(a))}
          {item(t('openDetails'), () => nav(`/accounts/${encodeURIComponent(a.id)}`))}
          {!demo && (
            <>
              <hr />
              {!a.archived && item(t('unlink'), () => actions.unlink(a))}
              {item(t('delete'), () => actions.remove(a), { danger: true })}
            </>
          )}
          {demo && <p className="secondary k-acc-menunote">{t('demoNote')}</p>}
        </div>
      </Popover>
    </>
  );
}
