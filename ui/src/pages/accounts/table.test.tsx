// The accounts table: its icons match the icon library's, and the one shared
// more-actions menu behaves as one menu per row did.
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { AlertTriangle, Check, MoreHorizontal, RefreshCw, Square, type LucideIcon, type LucideProps } from 'lucide-react';
import { frozenIcon, prepareIcons } from './icons';
import { AccountsTable } from './Page';
import type { AccountActions } from './actions';
import type { AccountItem } from './components';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let mounted: { root: Root; el: HTMLElement }[] = [];
function mount(node: React.ReactNode): HTMLElement {
  const el = document.createElement('div');
  document.body.appendChild(el);
  const root = createRoot(el);
  act(() => root.render(node));
  mounted.push({ root, el });
  return el;
}
afterEach(() => {
  for (const m of mounted) {
    act(() => m.root.unmount());
    m.el.remove();
  }
  mounted = [];
});

describe('frozen icons', () => {
  const cases: [string, LucideIcon, LucideProps][] = [
    ['refresh 13', RefreshCw, { size: 13 }],
    ['square 13', Square, { size: 13 }],
    ['more 15', MoreHorizontal, { size: 15 }],
    ['check 12 hidden', Check, { size: 12, 'aria-hidden': 'true' }],
    ['alert 12 hidden', AlertTriangle, { size: 12, 'aria-hidden': 'true' }],
    ['check with class and stroke', Check, { size: 20, className: 'x y', strokeWidth: 3, color: 'red' }],
  ];
  it.each(cases)('%s draws the same nodes as the library', (_, Icon, props) => {
    const Frozen = frozenIcon(Icon, props);
    const before = mount(<Frozen />).firstElementChild!;
    act(() => prepareIcons());
    const lib = mount(<Icon {...props} />).firstElementChild!;
    const copy = mount(<Frozen />).firstElementChild!;
    // Before preparing, the library draws it; after, the copy must be node for node the same.
    expect(before.isEqualNode(lib)).toBe(true);
    expect(copy.isEqualNode(lib)).toBe(true);
    expect(copy.childNodes.length).toBeGreaterThan(0);
    expect(copy.firstChild).not.toBe(lib.firstChild);
  });

  it('two copies do not share nodes', () => {
    const Frozen = frozenIcon(RefreshCw, { size: 13 });
    act(() => prepareIcons());
    const el = mount(
      <>
        <Frozen />
        <Frozen />
      </>,
    );
    const [a, b] = Array.from(el.children);
    expect(a.isEqualNode(b)).toBe(true);
    expect(a.firstChild).not.toBe(b.firstChild);
  });
});

const item = (i: number, over: Partial<AccountItem> = {}): AccountItem => ({
  id: `a${i}`,
  name: `Conto ${i}`,
  provider: 'binance',
  connection: 'api_key',
  kind: 'personal',
  baseCurrency: 'USDT',
  markets: ['spot'],
  positionMode: null,
  externalRef: null,
  tags: [],
  color: null,
  nominalCapital: null,
  status: 'ok',
  lastSyncAt: null,
  lastSyncError: null,
  archived: false,
  hasCredentials: true,
  createdAt: 0,
  settings: {},
  notes: null,
  connectorId: 'binance-api',
  connectorName: null,
  colorSlot: 0,
  latestEquity: null,
  balances: [],
  tradeCount: 0,
  openTradeCount: 0,
  executionCount: 0,
  openPositions: 0,
  firstTradeAt: null,
  lastTradeAt: null,
  syncRunning: false,
  ...over,
});

describe('accounts table menu', () => {
  const calls: string[] = [];
  const actions: AccountActions = {
    sync: (a, full) => calls.push(`sync ${a.id} ${full ? 'full' : ''}`.trim()),
    cancel: (a) => calls.push(`cancel ${a.id}`),
    unlink: (a) => calls.push(`unlink ${a.id}`),
    remove: (a) => calls.push(`remove ${a.id}`),
    replace: (a) => calls.push(`replace ${a.id}`),
    importInto: (a) => calls.push(`import ${a?.id}`),
    add: () => calls.push('add'),
    dialogs: null,
  };
  const draw = (rows: AccountItem[]) =>
    mount(
      <QueryClientProvider client={new QueryClient()}>
        <MemoryRouter>
          <AccountsTable rows={rows} actions={actions} />
        </MemoryRouter>
      </QueryClientProvider>,
    );
  const moreButton = (el: HTMLElement, name: string) => el.querySelector(`[data-account="${name}"] button[aria-haspopup="menu"]`) as HTMLButtonElement;
  const menuItems = () => Array.from(document.querySelectorAll('[role="menuitem"]')).map((b) => b.textContent);

  it('opens one menu at a time, for the row pressed, with that row’s items', () => {
    const el = draw([item(1), item(2, { connection: 'file_import', hasCredentials: false }), item(3, { archived: true })]);
    expect(menuItems()).toEqual([]);
    act(() => moreButton(el, 'Conto 2').click());
    expect(moreButton(el, 'Conto 2').getAttribute('aria-expanded')).toBe('true');
    expect(moreButton(el, 'Conto 1').getAttribute('aria-expanded')).toBe('false');
    expect(menuItems()).toEqual(['Importa file in questo conto', 'Apri dettagli', 'Scollega', 'Elimina']);
    act(() => moreButton(el, 'Conto 3').click());
    expect(moreButton(el, 'Conto 2').getAttribute('aria-expanded')).toBe('false');
    expect(moreButton(el, 'Conto 3').getAttribute('aria-expanded')).toBe('true');
    expect(menuItems()).toEqual(['Ricollega con nuove credenziali', 'Apri dettagli', 'Elimina']);
    // Pressing the same button again closes it.
    act(() => moreButton(el, 'Conto 3').click());
    expect(menuItems()).toEqual([]);
  });

  it('an item closes the menu, then acts on its own row', () => {
    calls.length = 0;
    const el = draw([item(1), item(2)]);
    act(() => moreButton(el, 'Conto 2').click());
    const full = Array.from(document.querySelectorAll('[role="menuitem"]')).find((b) => b.textContent === 'Risincronizzazione completa') as HTMLButtonElement;
    act(() => full.click());
    expect(calls).toEqual(['sync a2 full']);
    expect(menuItems()).toEqual([]);
    expect(moreButton(el, 'Conto 2').getAttribute('aria-expanded')).toBe('false');
  });

  it('a row that leaves the list takes its open menu with it', () => {
    const rows = [item(1), item(2)];
    const el = document.createElement('div');
    document.body.appendChild(el);
    const root = createRoot(el);
    mounted.push({ root, el });
    const tree = (r: AccountItem[]) => (
      <QueryClientProvider client={new QueryClient()}>
        <MemoryRouter>
          <AccountsTable rows={r} actions={actions} />
        </MemoryRouter>
      </QueryClientProvider>
    );
    act(() => root.render(tree(rows)));
    act(() => moreButton(el, 'Conto 2').click());
    expect(menuItems().length).toBeGreaterThan(0);
    act(() => root.render(tree([rows[0]])));
    expect(menuItems()).toEqual([]);
    act(() => root.render(tree(rows)));
    expect(menuItems()).toEqual([]);
  });
});
