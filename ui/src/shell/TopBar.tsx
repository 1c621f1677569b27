import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useNavigate } from 'react-router';
import { useQueryClient } from '@tanstack/react-query';
import { Calendar, Check, Coins, FileSearch, LayoutGrid, RefreshCw, Search, Settings, Tag, Wallet } from 'lucide-react';
import { core } from '../commands';
import { formatRelative, getLocale } from '../format';
import { useLangStore, type Params } from '../i18n/lang';
import { useT } from '../i18n/shared';
import { accountColor, accountKindLabel, marketShortLabel, providerLabel } from '../labels';
import { useAccounts, useAppInfo, useFilterOptions, useGroups, type Account } from '../query/shared';
import { Badge, Button, Spinner } from '../ui/basic';
import { Checkbox } from '../ui/form';
import { Popover, Tooltip } from '../ui/overlay';
import { toast } from '../ui/toast';
import { customRange } from '../view/period';
import { CURRENCIES, useViewStore, type Scope } from '../view/store';
import { dayText } from '../view/zone';
import { shellT } from './dict';
import { NAV, SEARCH_ONLY } from './nav';
import { searchAll } from './search';
import { useSyncProgress } from './stores';

type ScopeTab = 'accounts' | 'groups' | 'providers' | 'markets' | 'kinds';

export function scopeLabel(scope: Scope, accounts: Account[] | undefined, groups: { id: string; name: string }[] | undefined, t: (k: string, p?: Params) => string, lang: 'it' | 'en'): string {
  switch (scope.kind) {
    case 'all':
      return t('top.accounts.all');
    case 'accounts': {
      if (scope.ids.length === 1) {
        const a = accounts?.find((x) => x.id === scope.ids[0]);
        return a ? a.name : t('top.accounts.n', { n: 1 });
      }
      return t('top.accounts.n', { n: scope.ids.length });
    }
    case 'group':
      return t('top.accounts.group', { name: groups?.find((g) => g.id === scope.groupId)?.name ?? '?' });
    case 'provider':
      return t('top.accounts.provider', { name: scope.providers.map(providerLabel).join(', ') });
    case 'market':
      return t('top.accounts.market', { name: scope.markets.map((m) => marketShortLabel(m, lang)).join(', ') });
    case 'accountKind':
      return t('top.accounts.kind', { name: scope.kinds.map((k) => accountKindLabel(k, lang)).join(', ') });
  }
}

function ScopePicker() {
  const t = useT();
  const st = shellT.use();
  const lang = useLangStore((s) => s.lang);
  const scope = useViewStore((s) => s.scope);
  const setScope = useViewStore((s) => s.setScope);
  const accounts = useAccounts();
  const groups = useGroups();
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<ScopeTab>('accounts');
  const [sel, setSel] = useState<string[]>([]);
  const list = accounts.data ?? [];

  useEffect(() => {
    if (!accounts.data || scope.kind !== 'accounts') return;
    if (!scope.ids.some((id) => accounts.data.some((a) => a.id === id))) setScope({ kind: 'all' });
  }, [accounts.data, scope, setScope]);

  const openIt = () => {
    setTab('accounts');
    setSel(scope.kind === 'accounts' ? [...scope.ids] : []);
    setOpen(true);
  };
  const close = () => setOpen(false);
  const distinct = (f: (a: Account) => string[]) => [...new Set(list.flatMap(f))];
  const values: Record<Exclude<ScopeTab, 'accounts' | 'groups'>, { v: string; label: string }[]> = {
    providers: distinct((a) => [a.provider]).map((v) => ({ v, label: providerLabel(v) })),
    markets: distinct((a) => a.markets ?? []).map((v) => ({ v, label: marketShortLabel(v, lang) })),
    kinds: distinct((a) => [a.kind]).map((v) => ({ v, label: accountKindLabel(v, lang) })),
  };
  const apply = () => {
    if (tab === 'accounts') setScope({ kind: 'accounts', ids: sel });
    else if (tab === 'providers') setScope({ kind: 'provider', providers: sel });
    else if (tab === 'markets') setScope({ kind: 'market', markets: sel });
    else if (tab === 'kinds') setScope({ kind: 'accountKind', kinds: sel });
    close();
  };
  const toggle = (v: string) => setSel((s) => (s.includes(v) ? s.filter((x) => x !== v) : [...s, v]));
  const tabs: ScopeTab[] = ['accounts', 'groups', 'providers', 'markets', 'kinds'];
  return (
    <>
      <Button icon={<Wallet />} onClick={() => (open ? close() : openIt())} aria-haspopup="dialog" aria-expanded={open} ref={anchor}>
        {scopeLabel(scope, accounts.data, groups.data, t, lang)}
      </Button>
      <Popover anchor={anchor} open={open} onClose={close} width={380} label={t('top.accounts.all')}>
        <div className="e-tabs" role="tablist">
          {tabs.map((k) => (
            <button key={k} type="button" role="tab" aria-selected={tab === k} onClick={() => { setTab(k); setSel([]); }}>
              {t(`top.accounts.tab.${k}`)}
            </button>
          ))}
        </div>
        <div className="k-scope__list">
          {tab === 'accounts' &&
            (list.length === 0 ? (
              <p className="secondary">{t('top.accounts.none')}</p>
            ) : (
              list.map((a) => (
                <div key={a.id} className="k-scope__row">
                  <Checkbox
                    checked={sel.includes(a.id)}
                    onChange={() => toggle(a.id)}
                    label={
                      <>
                        <span className="k-dot" style={{ background: accountColor(a) }} /> {a.name}
                      </>
                    }
                  />
                  <span className="secondary">{a.archived ? st('scope.archived') : providerLabel(a.provider)}</span>
                </div>
              ))
            ))}
          {tab === 'groups' &&
            ((groups.data ?? []).length === 0 ? (
              <p className="secondary">{st('scope.noGroups')}</p>
            ) : (
              <ul className="e-menu">
                {(groups.data ?? []).map((g) => (
                  <li key={g.id}>
                    <button type="button" onClick={() => { setScope({ kind: 'group', groupId: g.id }); close(); }}>
                      <span style={{ width: 14 }}>{scope.kind === 'group' && scope.groupId === g.id && <Check />}</span>
                      <span>{g.name}</span>
                      <span className="secondary" style={{ marginLeft: 'auto' }}>
                        {st('scope.groupCount', { n: g.accountIds?.length ?? 0 })}
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            ))}
          {(tab === 'providers' || tab === 'markets' || tab === 'kinds') &&
            values[tab].map((x) => (
              <div key={x.v} className="k-scope__row">
                <Checkbox checked={sel.includes(x.v)} onChange={() => toggle(x.v)} label={x.label} />
              </div>
            ))}
        </div>
        <div className="k-pop__foot">
          <Button size="sm" variant="ghost" onClick={() => { setScope({ kind: 'all' }); close(); }}>
            {t('top.accounts.all')}
          </Button>
          <Button size="sm" variant="primary" disabled={sel.length === 0 || tab === 'groups'} onClick={apply}>
            {t('top.accounts.apply')}
          </Button>
        </div>
      </Popover>
    </>
  );
}

const MENU_PERIODS = ['today', '7d', '30d', '90d', 'mtd', 'ytd', '1y', 'all'] as const;

function PeriodPicker() {
  const t = useT();
  const { period, customFrom, customTo, timezone, setPeriod } = useViewStore();
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [from, setFrom] = useState<string | null>(null);
  const [to, setTo] = useState<string | null>(null);
  const [missing, setMissing] = useState<'from' | 'to' | null>(null);
  const curFrom = customFrom !== null ? dayText(customFrom, timezone) : '';
  const curTo = customTo !== null ? dayText(customTo - 1, timezone) : '';
  const label = period === 'custom' && customFrom !== null && customTo !== null ? `${curFrom} → ${curTo}` : t(`top.period.${period}`);
  const close = () => {
    setOpen(false);
    setFrom(null);
    setTo(null);
    setMissing(null);
  };
  const fromValue = from ?? curFrom;
  const toValue = to ?? curTo;
  const applyCustom = () => {
    const a = fromValue;
    const b = toValue;
    if (!a || !b) {
      setMissing(!a ? 'from' : 'to');
      return;
    }
    const r = customRange(a, b, timezone);
    if (!r) return;
    setPeriod('custom', r.from, r.to);
    close();
  };
  return (
    <>
      <Button icon={<Calendar />} onClick={() => (open ? close() : setOpen(true))} aria-haspopup="dialog" aria-expanded={open} ref={anchor}>
        {label}
      </Button>
      <Popover anchor={anchor} open={open} onClose={close} width={300} label={t('top.period.custom')}>
        <ul className="e-menu">
          {MENU_PERIODS.map((p) => (
            <li key={p}>
              <button type="button" onClick={() => { setPeriod(p); close(); }}>
                <span style={{ width: 14 }}>{period === p && <Check />}</span>
                {t(`top.period.${p}`)}
              </button>
            </li>
          ))}
        </ul>
        <div className="k-period__custom">
          <label className="e-field">
            <span>{t('top.period.from')}</span>
            <input className="e-input" type="date" value={fromValue} data-empty={fromValue === '' || undefined} aria-invalid={missing === 'from' || undefined} onChange={(e) => { setFrom(e.target.value); setMissing(null); }} />
          </label>
          <label className="e-field">
            <span>{t('top.period.to')}</span>
            <input className="e-input" type="date" value={toValue} data-empty={toValue === '' || undefined} aria-invalid={missing === 'to' || undefined} onChange={(e) => { setTo(e.target.value); setMissing(null); }} />
          </label>
          {missing && (
            <p className="e-field__error k-period__missing" role="alert" data-period-missing={missing}>
              {t(missing === 'from' ? 'top.period.noFrom' : 'top.period.noTo')}
            </p>
          )}
          <Button size="sm" onClick={applyCustom}>
            {t('top.period.custom')}
          </Button>
        </div>
      </Popover>
    </>
  );
}

function CurrencyPicker() {
  const t = useT();
  const currency = useViewStore((s) => s.currency);
  const setCurrency = useViewStore((s) => s.setCurrency);
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  return (
    <>
      <Tooltip content={t('top.currency')}>
        <Button icon={<Coins />} onClick={() => setOpen((o) => !o)} aria-haspopup="menu" aria-expanded={open} aria-label={`${t('top.currency')}: ${currency}`} ref={anchor}>
          {currency}
        </Button>
      </Tooltip>
      <Popover anchor={anchor} open={open} onClose={() => setOpen(false)} width={160} label={t('top.currency')}>
        <ul className="e-menu">
          {CURRENCIES.map((c) => (
            <li key={c}>
              <button type="button" onClick={() => { setCurrency(c); setOpen(false); }}>
                <span style={{ width: 14 }}>{currency === c && <Check />}</span>
                {c}
              </button>
            </li>
          ))}
        </ul>
      </Popover>
    </>
  );
}

type Entry =
  | { kind: 'page'; path: string; label: string }
  | { kind: 'account'; id: string; label: string }
  | { kind: 'symbol'; symbol: string; count: number }
  | { kind: 'trades'; q: string };

function GlobalSearch() {
  const t = useT();
  const st = shellT.use();
  useLangStore((s) => s.lang);
  const nav = useNavigate();
  const accounts = useAccounts();
  const options = useFilterOptions();
  const setScope = useViewStore((s) => s.setScope);
  const patchFilter = useViewStore((s) => s.patchFilter);
  const input = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [q, setQ] = useState('');
  const [open, setOpen] = useState(false);
  const [hi, setHi] = useState(0);

  useEffect(() => {
    const h = (e: globalThis.KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && (e.key === 'k' || e.key === 'K')) {
        e.preventDefault();
        e.stopPropagation();
        input.current?.focus();
        input.current?.select();
      }
    };
    window.addEventListener('keydown', h, true);
    return () => window.removeEventListener('keydown', h, true);
  }, []);

  const groups = useMemo(() => {
    const pages = [...NAV, ...SEARCH_ONLY].map((e) => ({ text: t(e.label), value: e.path }));
    const accs = (accounts.data ?? []).filter((a) => !a.archived).map((a) => ({ text: a.name, value: a.id }));
    const syms = (options.data?.symbols ?? []).map((s) => ({ text: s.value, value: s }));
    const r = searchAll(q, pages, accs, syms, getLocale());
    if (!r) return null;
    const list: { heading: string; items: Entry[] }[] = [];
    if (r.pages.length) list.push({ heading: st('search.pages'), items: r.pages.map((p) => ({ kind: 'page', path: p.value, label: p.text })) });
    if (r.accounts.length) list.push({ heading: st('search.accounts'), items: r.accounts.map((a) => ({ kind: 'account', id: a.value, label: a.text })) });
    if (r.symbols.length) list.push({ heading: st('search.symbols'), items: r.symbols.map((s) => ({ kind: 'symbol', symbol: s.value.value, count: s.value.count })) });
    list.push({ heading: st('search.trades'), items: [{ kind: 'trades', q: r.query }] });
    return list;
  }, [q, accounts.data, options.data, t, st]);
  const flat = groups?.flatMap((g) => g.items) ?? [];

  useEffect(() => setHi(0), [q]);

  const leave = () => {
    setQ('');
    setOpen(false);
    input.current?.blur();
  };
  const take = (e: Entry) => {
    if (e.kind === 'page') nav(e.path);
    else if (e.kind === 'account') setScope({ kind: 'accounts', ids: [e.id] });
    else if (e.kind === 'symbol') {
      patchFilter({ symbols: [e.symbol] });
      nav('/explorer');
    } else {
      patchFilter({ text: e.q ? e.q : null });
      nav('/explorer');
    }
    leave();
  };
  const key = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHi((h) => Math.min(h + 1, flat.length - 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHi((h) => Math.max(h - 1, 0));
    } else if (e.key === 'Enter') {
      const entry = flat[hi] ?? flat[flat.length - 1];
      if (entry) take(entry);
    } else if (e.key === 'Escape') {
      setOpen(false);
      input.current?.blur();
    }
  };
  let idx = -1;
  return (
    <div
      className="k-search"
      ref={box}
      onBlur={(e) => {
        if (!box.current?.contains(e.relatedTarget as Node)) setOpen(false);
      }}
    >
      <Search className="k-search__icon" aria-hidden="true" />
      <input
        ref={input}
        className="e-input k-search__input"
        placeholder={t('top.search')}
        aria-label={st('search.label')}
        role="combobox"
        aria-expanded={open && !!groups}
        aria-controls="k-search-list"
        value={q}
        onChange={(e) => {
          setQ(e.target.value);
          setOpen(true);
        }}
        onFocus={() => setOpen(true)}
        onKeyDown={key}
      />
      {q === '' && <kbd className="k-search__kbd">Ctrl+K</kbd>}
      {open && groups && (
        <div className="e-popover k-search__list" id="k-search-list" role="listbox" aria-label={st('search.label')}>
          {groups.map((g) => (
            <div key={g.heading} role="group" aria-label={g.heading}>
              <div className="k-search__heading">{g.heading}</div>
              {g.items.map((e) => {
                idx++;
                const i = idx;
                return (
                  <div
                    key={i}
                    role="option"
                    aria-selected={i === hi}
                    className="k-search__item"
                    data-active={i === hi}
                    onMouseEnter={() => setHi(i)}
                    onMouseDown={(ev) => {
                      ev.preventDefault();
                      take(e);
                    }}
                  >
                    {e.kind === 'page' && (
                      <>
                        <LayoutGrid aria-hidden="true" /> <span>{e.label}</span>
                      </>
                    )}
                    {e.kind === 'account' && (
                      <>
                        <Wallet aria-hidden="true" /> <span>{e.label}</span> <span className="secondary">{st('search.accountOnly')}</span>
                      </>
                    )}
                    {e.kind === 'symbol' && (
                      <>
                        <Tag aria-hidden="true" /> <span className="num">{e.symbol}</span> <span className="secondary">{st('search.symbolTrades', { n: e.count })}</span>
                      </>
                    )}
                    {e.kind === 'trades' && (
                      <>
                        <FileSearch aria-hidden="true" /> <span>{st('search.findTrades', { q: e.q })}</span>
                      </>
                    )}
                  </div>
                );
              })}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

// The connections a sync reaches; file, manual and demo accounts get their data otherwise.
const SYNCED_CONNECTIONS = ['api_key', 'oauth', 'report_token', 'local_bridge'];

export function syncSummary(accounts: Account[], progress: Record<string, { status: string }>) {
  const running = accounts.some((a) => a.syncRunning || progress[a.id]?.status === 'running');
  const failed = accounts.filter((a) => !a.archived && a.status === 'error');
  const last = accounts.reduce((m, a) => Math.max(m, a.lastSyncAt ?? 0), 0);
  const syncable = accounts.some((a) => !a.archived && SYNCED_CONNECTIONS.includes(a.connection ?? ''));
  return { running, failed, last, syncable };
}

function SyncControl() {
  const t = useT();
  useLangStore((s) => s.lang);
  const accounts = useAccounts();
  const progress = useSyncProgress((s) => s.byAccount);
  const qc = useQueryClient();
  const [busy, setBusy] = useState(false);
  const s = syncSummary(accounts.data ?? [], progress);
  const running = s.running || busy;
  const state = running ? 'running' : s.failed.length ? 'error' : s.last > 0 ? 'idle' : 'never';
  const text = state === 'idle' ? `${t('top.sync.idle')} · ${formatRelative(s.last)}` : t(`top.sync.${state}`);
  const tip = s.failed.length ? s.failed.map((a) => `${a.name}: ${a.lastSyncError ?? ''}`).join('\n') : s.syncable ? t('top.sync.now') : null;
  const click = async () => {
    setBusy(true);
    try {
      await core.syncAll();
      await qc.invalidateQueries({ queryKey: ['accounts'] });
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  const btn = (
    <Button
      variant="ghost"
      icon={running ? <Spinner size={14} /> : <RefreshCw style={s.failed.length ? { color: 'var(--status-critical)' } : undefined} />}
      disabled={!s.syncable || running}
      onClick={click}
    >
      <span className="k-top__synctext" data-sync-state={state}>
        {text}
      </span>
    </Button>
  );
  return tip ? (
    <Tooltip content={tip}>
      <span tabIndex={!s.syncable || running ? 0 : undefined}>{btn}</span>
    </Tooltip>
  ) : (
    btn
  );
}

export function TopBar() {
  const t = useT();
  const nav = useNavigate();
  const info = useAppInfo();
  return (
    <header className="k-top">
      <ScopePicker />
      <PeriodPicker />
      <CurrencyPicker />
      {info.data?.demoMode && (
        <Tooltip content={t('top.demo')}>
          <span tabIndex={0}>
            <Badge kind="warning">DEMO</Badge>
          </span>
        </Tooltip>
      )}
      <GlobalSearch />
      <SyncControl />
      <Tooltip content={t('top.settings')}>
        <Button variant="ghost" iconOnly icon={<Settings />} label={t('top.settings')} onClick={() => nav('/settings')} />
      </Tooltip>
    </header>
  );
}
