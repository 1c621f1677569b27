import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { FileUp, Pencil, Plus, RefreshCw, Square, Trash2 } from 'lucide-react';
import { useQueryClient } from '@tanstack/react-query';
import { core } from '../../commands';
import { formatDateTime, formatMoney, formatRelative, formatWhole } from '../../format';
import { providerLabel } from '../../labels';
import { useGroups, type Group as SharedGroup } from '../../query/shared';

type Group = Omit<SharedGroup, 'id'> & { id: string | number; color?: string | null };
import { readLocal, writeLocal } from '../../shell/stores';
import { Button, Card, EmptyState, ErrorState, PageHeader, Spinner } from '../../ui/basic';
import { Checkbox, Field, Tabs, TextInput } from '../../ui/form';
import { Drawer, Modal, Tooltip } from '../../ui/overlay';
import { NotAvailable } from '../../ui/values';
import { toast } from '../../ui/toast';
import { useViewStore } from '../../view/store';
import { NoAccountsStart } from './NoAccounts';
import { AccountMenuItems, MoreIcon, useAccountActions, useStableActions, type AccountActions } from './actions';
import {
  AccountStatusBadge,
  AvailMark,
  ColourDot,
  ColourPicker,
  ImplBadge,
  PermBadge,
  providerLine,
  useAccountList,
  useAccT,
  useCatalog,
  isRunning,
  useLang,
  type AccountItem,
} from './components';
import { accT, DATA_KINDS, label } from './dict';
import { frozenIcon, prepareIcons } from './icons';
import type { Lang, TFn } from '../../i18n/lang';
import { accountCounts, canSync, filterAccounts, groupNameValid, groupProviders, isUsableStatus, type Descriptor } from './logic';
import { useSyncProgress, type SyncProgress } from '../../shell/stores';
import './accounts.css';

type Tab = 'accounts' | 'groups' | 'compat';

export default function AccountsPage() {
  const t = useAccT();
  const accounts = useAccountList();
  const actions = useAccountActions();
  const rowActions = useStableActions(actions);
  const [params, setParams] = useSearchParams();
  const rawTab = params.get('tab');
  const tab: Tab = rawTab === 'groups' || rawTab === 'compat' ? rawTab : 'accounts';
  const [syncing, setSyncing] = useState(false);
  const qc = useQueryClient();

  // ?add= and ?import= open the flow once and leave the address.
  const actionsRef = useRef(actions);
  actionsRef.current = actions;
  const handled = useRef<string | null>(null);
  useEffect(() => {
    const a = params.get('add');
    const i = params.get('import');
    if (a === null && i === null) {
      handled.current = null;
      return;
    }
    const sig = `${a}|${i}`;
    if (handled.current !== sig) {
      handled.current = sig;
      if (a !== null) actionsRef.current.add(a === '1' ? null : a);
      else if (i === '1') actionsRef.current.importInto(null);
    }
    const next = new URLSearchParams(params);
    next.delete('add');
    next.delete('import');
    setParams(next, { replace: true });
  }, [params, setParams]);

  const list = accounts.data ?? [];
  const counts = accountCounts(list);
  const anySync = list.some(canSync);
  const syncAll = async () => {
    setSyncing(true);
    try {
      const n = await core.syncAll<number>();
      toast.info(n > 0 ? t('syncAll.started', { n }) : t('syncAll.none'));
      void qc.invalidateQueries({ queryKey: ['accounts'] });
    } catch (e) {
      toast.error(e);
    } finally {
      setSyncing(false);
    }
  };
  const setTab = (v: Tab) => {
    const next = new URLSearchParams(params);
    if (v === 'accounts') next.delete('tab');
    else next.set('tab', v);
    setParams(next, { replace: true });
  };
  return (
    <div className="e-page" data-page="accounts">
      <PageHeader
        title={t('title')}
        subtitle={accounts.data ? (counts.active === 1 ? t('sub.one', { a: counts.archived }) : t('sub.n', { n: counts.active, a: counts.archived })) : undefined}
        actions={
          <>
            {anySync && (
              <Button variant="ghost" icon={<RefreshCw size={14} />} loading={syncing} onClick={() => void syncAll()}>
                {t('syncAll')}
              </Button>
            )}
            <Button icon={<FileUp size={14} />} onClick={() => actions.importInto(null)}>
              {t('importFile')}
            </Button>
            <Button variant="primary" icon={<Plus size={14} />} onClick={() => actions.add(null)}>
              {t('addAccount')}
            </Button>
          </>
        }
      />
      <Tabs
        value={tab}
        onChange={setTab}
        tabs={[
          { value: 'accounts', label: t('tab.accounts') },
          { value: 'groups', label: t('tab.groups') },
          { value: 'compat', label: t('tab.compat') },
        ]}
      />
      <div className="k-acc-tabbody">
        {tab === 'accounts' && <AccountsTab actions={rowActions} />}
        {tab === 'groups' && <GroupsTab />}
        {tab === 'compat' && <CompatTab onConnect={(id) => actions.add(id)} />}
      </div>
      {actions.dialogs}
    </div>
  );
}

const ARCHIVED_KEY = 'kavro.accounts.archived';

// Memoised with stable actions: opening a dialog leaves the 200 rows alone.
const AccountsTab = memo(function AccountsTab({ actions }: { actions: AccountActions }) {
  const t = useAccT();
  const accounts = useAccountList();
  const [search, setSearch] = useState('');
  const [showArchived, setShowArchivedRaw] = useState(() => readLocal(ARCHIVED_KEY) === '1');
  const setShowArchived = (v: boolean) => {
    setShowArchivedRaw(v);
    writeLocal(ARCHIVED_KEY, v ? '1' : '0');
  };
  if (accounts.isError && !accounts.data) return <ErrorState error={accounts.error} onRetry={() => void accounts.refetch()} />;
  if (accounts.isPending) {
    return (
      <div className="k-pagespin">
        <Spinner />
      </div>
    );
  }
  const list = accounts.data ?? [];
  if (list.length === 0) {
    return (
      <NoAccountsStart onAdd={() => actions.add(null)} onImport={() => actions.importInto(null)} />
    );
  }
  const archived = list.filter((a) => a.archived).length;
  const shown = filterAccounts(list, search, showArchived, providerLabel);
  return (
    <Card stale={accounts.isFetching}>
      <div className="k-acc-toolbar">
        <TextInput aria-label={t('search')} placeholder={t('search')} value={search} onChange={(e) => setSearch(e.target.value)} />
        {archived > 0 && <Checkbox checked={showArchived} onChange={setShowArchived} label={`${t('showArchived')} (${archived})`} />}
      </div>
      {shown.length === 0 ? <p className="secondary">{t('noMatch')}</p> : <AccountsTable rows={shown} actions={actions} />}
    </Card>
  );
});

/** What every row shares, read once by the table rather than subscribed to by each of 200 rows. */
interface RowContext {
  t: TFn;
  lang: Lang;
  tz: string | undefined;
  open: (id: string) => void;
  toggleMenu: (id: string, anchor: HTMLButtonElement) => void;
}

const SyncIcon = frozenIcon(RefreshCw, { size: 13 });
const CancelIcon = frozenIcon(Square, { size: 13 });
prepareIcons();

export function AccountsTable({ rows, actions }: { rows: AccountItem[]; actions: AccountActions }) {
  const t = useAccT();
  const lang = useLang();
  const nav = useNavigate();
  const tz = useViewStore((s) => s.timezone);
  const progress = useSyncProgress((s) => s.byAccount);
  // One more-actions menu for the list, open on at most one row.
  const [menu, setMenu] = useState<string | null>(null);
  const menuAnchor = useRef<HTMLButtonElement | null>(null);
  // A new context redraws every row, so it changes only with what rows show; `accT` reads the current language.
  const ctx = useMemo<RowContext>(
    () => ({
      t: accT,
      lang,
      tz,
      open: (id) => nav(`/accounts/${encodeURIComponent(id)}`),
      toggleMenu: (id, anchor) => {
        menuAnchor.current = anchor;
        setMenu((m) => (m === id ? null : id));
      },
    }),
    [lang, tz, nav],
  );
  const menuRow = menu === null ? undefined : rows.find((a) => a.id === menu);
  // A row leaving the list (search, unlinked hidden) closes its menu for good, as the row's own menu did.
  const menuGone = menu !== null && !menuRow;
  useEffect(() => {
    if (menuGone) setMenu(null);
  }, [menuGone]);
  return (
    <div className="k-acc-table" role="table" aria-label={t('title')}>
      <div className="k-acc-tr k-acc-th" role="row">
        <span role="columnheader">{t('col.account')}</span>
        <span role="columnheader">{t('col.status')}</span>
        <span role="columnheader" className="e-right">
          {t('col.balance')}
        </span>
        <span role="columnheader" className="e-right">
          {t('col.activity')}
        </span>
        <span role="columnheader">
          <span className="k-sr">{t('col.actions')}</span>
        </span>
      </div>
      {rows.map((a) => (
        <AccountRow key={a.id} a={a} actions={actions} ctx={ctx} progress={progress[a.id]} menuOpen={a.id === menu} />
      ))}
      {menuRow && <AccountMenuItems a={menuRow} running={isRunning(menuRow, progress[menuRow.id])} actions={actions} anchor={menuAnchor} onClose={() => setMenu(null)} />}
    </div>
  );
}

const AccountRow = memo(function AccountRow({
  a,
  actions,
  ctx,
  progress,
  menuOpen,
}: {
  a: AccountItem;
  actions: AccountActions;
  ctx: RowContext;
  progress: SyncProgress | undefined;
  menuOpen: boolean;
}) {
  const { t, lang, tz } = ctx;
  const running = isRunning(a, progress);
  const open = () => ctx.open(a.id);
  const eq = a.latestEquity;
  const value = eq ? (eq.equity ?? eq.balance) : null;
  const closed = a.tradeCount - a.openTradeCount;
  return (
    <div
      className={a.archived ? 'k-acc-tr k-acc-tr--archived' : 'k-acc-tr'}
      role="row"
      tabIndex={0}
      data-account={a.name}
      onClick={open}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && e.target === e.currentTarget) open();
      }}
    >
      <span role="cell" className="k-acc-cell-name">
        <span>
          <ColourDot color={a.color} slot={a.colorSlot} size={9} /> <b>{a.name}</b>
        </span>
        <span className="secondary">{providerLine(a, lang)}</span>
        {a.tags.length > 0 && (
          <span className="k-acc-chips">
            {a.tags.slice(0, 4).map((tag) => (
              <span key={tag} className="k-chip">
                {tag}
              </span>
            ))}
            {a.tags.length > 4 && <span className="k-chip">+{a.tags.length - 4}</span>}
          </span>
        )}
      </span>
      <span role="cell" className="k-acc-cell-status">
        <AccountStatusBadge account={a} running={running} t={t} />
        {running ? (
          <span className="secondary">
            <Spinner size={11} /> {progress?.stage ?? ''}
          </span>
        ) : a.lastSyncAt ? (
          <Tooltip content={t('lastUpdate', { t: formatDateTime(a.lastSyncAt, tz, true) })}>
            <span className="secondary">{formatRelative(a.lastSyncAt)}</span>
          </Tooltip>
        ) : null}
        {a.status === 'error' && a.lastSyncError && !a.archived && (
          <Tooltip content={a.lastSyncError} maxWidth={360}>
            <span className="k-acc-err">{a.lastSyncError}</span>
          </Tooltip>
        )}
      </span>
      <span role="cell" className="e-right k-acc-cell-bal">
        {eq && value ? (
          <>
            <b className="num">{formatMoney(value, eq.currency)}</b>
            <span className="secondary">{t('asOf', { t: formatDateTime(eq.time, tz) })}</span>
          </>
        ) : a.balances.length ? (
          <Tooltip
            content={
              <ul className="k-acc-list">
                {a.balances.slice(0, 12).map((b, i) => (
                  <li key={i}>
                    {b.asset} · {b.wallet}: {b.total ?? '—'}
                  </li>
                ))}
              </ul>
            }
          >
            <span>{t('assetBalances', { n: a.balances.length })}</span>
          </Tooltip>
        ) : (
          <NotAvailable note={t('noSnapshot')} />
        )}
      </span>
      <span role="cell" className="e-right k-acc-cell-act">
        <span className="num">{t('act.trades', { n: formatWhole(closed) })}</span>
        <span className="secondary num">
          {a.openTradeCount > 0 ? `${t('act.open', { n: formatWhole(a.openTradeCount) })} · ` : ''}
          {t('act.execs', { n: formatWhole(a.executionCount) })}
        </span>
      </span>
      <span role="cell" className="k-acc-cell-actions" onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
        {canSync(a) &&
          (running ? (
            <Button size="sm" variant="ghost" iconOnly icon={<CancelIcon />} label={t('cancelSync')} title={t('cancelSync')} onClick={() => actions.cancel(a)} />
          ) : (
            <Button size="sm" variant="ghost" iconOnly icon={<SyncIcon />} label={t('syncNow')} title={t('syncNow')} onClick={() => actions.sync(a)} />
          ))}
        <Button size="sm" variant="ghost" iconOnly icon={<MoreIcon />} label={t('moreActions')} aria-haspopup="menu" aria-expanded={menuOpen} onClick={(e) => ctx.toggleMenu(a.id, e.currentTarget)} />
      </span>
    </div>
  );
});

// ---------------------------------------------------------------- groups

function GroupsTab() {
  const t = useAccT();
  const qc = useQueryClient();
  const groups = useGroups();
  const accounts = useAccountList();
  const [editing, setEditing] = useState<Group | null>(null);
  const [deleting, setDeleting] = useState<Group | null>(null);
  const [busy, setBusy] = useState(false);
  const byId = useMemo(() => new Map((accounts.data ?? []).map((a) => [a.id, a])), [accounts.data]);
  const del = async () => {
    if (!deleting) return;
    setBusy(true);
    try {
      await core.deleteGroup(deleting.id);
      toast.success(t('groups.deleted'), deleting.name);
      void qc.invalidateQueries({ queryKey: ['groups'] });
      setDeleting(null);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  const list = (groups.data ?? []) as unknown as Group[];
  return (
    <Card
      title={t('groups.title')}
      stale={groups.isFetching && !!groups.data}
      actions={
        <Button variant="primary" icon={<Plus size={14} />} onClick={() => setEditing({ id: 0, name: '', accountIds: [], color: null })}>
          {t('groups.new')}
        </Button>
      }
    >
      <p className="secondary">{t('groups.hint')}</p>
      {groups.isPending ? (
        <Spinner />
      ) : groups.isError ? (
        <ErrorState error={groups.error} onRetry={() => void groups.refetch()} />
      ) : list.length === 0 ? (
        <EmptyState title={t('groups.empty')} />
      ) : (
        <ul className="k-acc-groups">
          {list.map((g) => {
            const members = g.accountIds.map((id) => byId.get(id)).filter((a): a is AccountItem => !!a);
            return (
              <li key={g.id} data-group={g.name}>
                <span className="k-dot" aria-hidden="true" style={{ width: 10, height: 10, background: g.color || 'var(--series-other)' }} />
                <b>{g.name}</b>
                <span className="k-acc-chips">
                  {members.length === 0 ? (
                    <span className="secondary">{t('groups.n', { n: 0 })}</span>
                  ) : (
                    members.map((a) => (
                      <span key={a.id} className="k-chip">
                        <ColourDot color={a.color} slot={a.colorSlot} /> {a.name}
                      </span>
                    ))
                  )}
                </span>
                <Button size="sm" variant="ghost" iconOnly icon={<Pencil size={13} />} label={t('groups.edit')} onClick={() => setEditing(g)} />
                <Button size="sm" variant="ghost" iconOnly icon={<Trash2 size={13} />} label={t('delete')} onClick={() => setDeleting(g)} />
              </li>
            );
          })}
        </ul>
      )}
      {editing && <GroupEditor group={editing} accounts={accounts.data ?? []} onClose={() => setEditing(null)} />}
      {deleting && (
        <Modal
          open
          onClose={() => setDeleting(null)}
          title={t('groups.delTitle')}
          footer={
            <>
              <Button onClick={() => setDeleting(null)}>{t('cancel')}</Button>
              <Button variant="danger" loading={busy} onClick={() => void del()}>
                {t('delete')}
              </Button>
            </>
          }
        >
          <p>{t('groups.delText', { name: deleting.name })}</p>
        </Modal>
      )}
    </Card>
  );
}

function GroupEditor({ group, accounts, onClose }: { group: Group; accounts: AccountItem[]; onClose: () => void }) {
  const t = useAccT();
  const qc = useQueryClient();
  const isNew = !group.id;
  const [name, setName] = useState(group.name);
  const [color, setColor] = useState<string | null>(group.color ?? null);
  const [ids, setIds] = useState<string[]>(group.accountIds);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    if (!groupNameValid(name)) {
      setError(t('groups.nameError'));
      return;
    }
    setError(null);
    setBusy(true);
    try {
      await core.saveGroup({ id: group.id || 0, name: name.trim(), accountIds: ids, color });
      toast.success(t('groups.saved'), name.trim());
      void qc.invalidateQueries({ queryKey: ['groups'] });
      void qc.invalidateQueries({ queryKey: ['filter_options'] });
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
      title={isNew ? t('groups.new') : t('groups.edit')}
      footer={
        <>
          <Button onClick={onClose}>{t('cancel')}</Button>
          <Button variant="primary" loading={busy} onClick={() => void save()}>
            {t('groups.save')}
          </Button>
        </>
      }
    >
      <div className="k-acc-stack">
        <Field label={t('groups.name')} error={error ?? undefined}>
          <TextInput
            autoFocus
            value={name}
            invalid={!!error}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void save();
            }}
          />
        </Field>
        <div>
          <span className="k-acc-label">{t('groups.colour')}</span>
          <ColourPicker value={color} onChange={setColor} label={t('groups.colour')} />
        </div>
        <fieldset className="k-acc-members">
          <legend>{t('groups.members')}</legend>
          {accounts.map((a) => (
            <Checkbox
              key={a.id}
              checked={ids.includes(a.id)}
              onChange={(v) => setIds((s) => (v ? [...s, a.id] : s.filter((x) => x !== a.id)))}
              label={
                <>
                  <ColourDot color={a.color} slot={a.colorSlot} /> {a.name} <span className="secondary">{providerLabel(a.provider)}</span>
                </>
              }
            />
          ))}
        </fieldset>
      </div>
    </Modal>
  );
}

// ---------------------------------------------------------------- compatibility

function CompatTab({ onConnect }: { onConnect: (connectorId: string) => void }) {
  const t = useAccT();
  const lang = useLang();
  const catalog = useCatalog();
  const [open, setOpen] = useState<Descriptor | null>(null);
  if (catalog.isPending) return <Spinner />;
  if (catalog.isError) return <ErrorState error={catalog.error} onRetry={() => void catalog.refetch()} />;
  const all = catalog.data ?? [];
  const groups = groupProviders(all, providerLabel);
  const cats = (['exchange', 'broker', 'file'] as const).filter((c) => groups[c].length > 0);
  const rowProps = (d: Descriptor) => ({
    tabIndex: 0,
    className: 'k-acc-clickrow',
    onClick: () => setOpen(d),
    onKeyDown: (e: React.KeyboardEvent) => {
      if (e.key === 'Enter') setOpen(d);
    },
  });
  const nameCell = (d: Descriptor) => (
    <td>
      <b>{providerLabel(d.provider)}</b>
      <br />
      <span className="secondary">{d.displayName}</span>
    </td>
  );
  return (
    <div className="k-acc-stack">
      <Card title={t('compat.title')} subtitle={t('compat.sub', { n: all.length })}>
        <p>{t('compat.text')}</p>
        <p className="secondary">
          {t('compat.legend')}: <AvailMark kind="fills" row={{ availability: 'available' }} /> {t('avail.available')} · <AvailMark kind="fills" row={{ availability: 'partial' }} /> {t('avail.partial')} ·{' '}
          <AvailMark kind="fills" row={{ availability: 'not_implemented' }} /> {t('avail.not_implemented')} · <AvailMark kind="fills" row={{ availability: 'not_supported_by_provider' }} /> {t('avail.not_supported_by_provider')}
        </p>
      </Card>
      {all.length === 0 ? (
        <Card>
          <EmptyState title={t('compat.empty')} />
        </Card>
      ) : (
        <>
          <Card title={t('compat.data')} flush>
            <div className="k-acc-scroll" tabIndex={0} role="region" aria-label={t('compat.data')}>
              <table className="k-acc-matrix">
                <thead>
                  <tr>
                    <th scope="col">{t('compat.connector')}</th>
                    {DATA_KINDS.map((k) => (
                      <th key={k} scope="col">
                        {label('data', k, lang)}
                      </th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {cats.map((c) => [
                    <tr key={c} className="k-acc-catrow">
                      <th colSpan={DATA_KINDS.length + 1} scope="colgroup">
                        {t(`cat.${c}`)}
                      </th>
                    </tr>,
                    ...groups[c].map((d) => (
                      <tr key={d.connectorId} {...rowProps(d)}>
                        {nameCell(d)}
                        {DATA_KINDS.map((k) => (
                          <td key={k} className="k-acc-center">
                            <AvailMark kind={k} row={d.data?.find((r) => r.kind === k)} />
                          </td>
                        ))}
                      </tr>
                    )),
                  ])}
                </tbody>
              </table>
            </div>
          </Card>
          <Card title={t('compat.details')} flush>
            <div className="k-acc-scroll" tabIndex={0} role="region" aria-label={t('compat.details')}>
              <table className="k-acc-matrix">
                <thead>
                  <tr>
                    <th scope="col">{t('compat.connector')}</th>
                    <th scope="col">{t('compat.method')}</th>
                    <th scope="col">{t('compat.status')}</th>
                    <th scope="col">{t('compat.perm')}</th>
                    <th scope="col">{t('compat.depth')}</th>
                  </tr>
                </thead>
                <tbody>
                  {cats.flatMap((c) =>
                    groups[c].map((d) => (
                      <tr key={d.connectorId} {...rowProps(d)}>
                        {nameCell(d)}
                        <td>
                          {label('method', d.method, lang)}
                          <br />
                          <span className="secondary">{(d.markets ?? []).map((m) => label('market', m, lang)).join(', ')}</span>
                        </td>
                        <td>
                          <ImplBadge status={d.status} />
                        </td>
                        <td>{d.method === 'file_import' ? t('perm.read_only_by_design') : <PermBadge check={d.permissionCheck} />}</td>
                        <td>{d.historyDepth}</td>
                      </tr>
                    )),
                  )}
                </tbody>
              </table>
            </div>
          </Card>
        </>
      )}
      {open && (
        <Drawer open onClose={() => setOpen(null)} title={providerLabel(open.provider)}>
          <ConnectorDrawerBody
            d={open}
            onConnect={() => {
              const id = open.connectorId;
              setOpen(null);
              onConnect(id);
            }}
          />
        </Drawer>
      )}
    </div>
  );
}

function ConnectorDrawerBody({ d, onConnect }: { d: Descriptor; onConnect: () => void }) {
  const t = useAccT();
  const lang = useLang();
  return (
    <div className="k-acc-stack">
      <p className="secondary">{d.displayName}</p>
      {isUsableStatus(d.status) && (
        <div>
          <Button variant="primary" onClick={onConnect}>
            {d.method === 'file_import' ? t('importFile') : t('compat.connect')}
          </Button>
        </div>
      )}
      <div className="k-acc-badges">
        <ImplBadge status={d.status} />
        {d.method !== 'file_import' && <PermBadge check={d.permissionCheck} />}
      </div>
      <dl className="k-acc-kv">
        <dt>{t('compat.method')}</dt>
        <dd>{label('method', d.method, lang)}</dd>
        <dt>{t('compat.markets')}</dt>
        <dd>{(d.markets ?? []).map((m) => label('market', m, lang)).join(', ')}</dd>
        <dt>{t('compat.depth')}</dt>
        <dd>{d.historyDepth}</dd>
        <dt>{t('compat.freq')}</dt>
        <dd>{d.syncFrequency}</dd>
      </dl>
      <h4>{t('compat.data')}</h4>
      <ul className="k-acc-list">
        {DATA_KINDS.map((k) => {
          const r = d.data?.find((x) => x.kind === k);
          return (
            <li key={k}>
              <AvailMark kind={k} row={r} /> {label('data', k, lang)} — <span className="secondary">{r ? r.note || t(`avail.${r.availability}`) : t('avail.undeclared')}</span>
            </li>
          );
        })}
      </ul>
      {(d.limitations ?? []).length > 0 && (
        <>
          <h4>{t('guide.limits')}</h4>
          <ul className="k-acc-list selectable">
            {(d.limitations ?? []).map((l, i) => (
              <li key={i}>{l}</li>
            ))}
          </ul>
        </>
      )}
      {(d.setupSteps ?? []).length > 0 && (
        <>
          <h4>{d.method === 'local_bridge' || d.method === 'file_import' ? t('guide.mt') : t('guide.keys')}</h4>
          <ol className="selectable">
            {(d.setupSteps ?? []).map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ol>
        </>
      )}
      {d.docsUrl && (
        <p className="secondary">
          {t('guide.docs')}: <span className="mono selectable">{d.docsUrl}</span>
        </p>
      )}
    </div>
  );
}


