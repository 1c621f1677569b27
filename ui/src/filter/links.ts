// Explorer addresses: the list, a trade's detail and the redirects of the
// old replay and journal routes.

export const TABS = ['overview', 'replay', 'journal', 'executions'] as const;
export const MODES = ['normal', 'step', 'events', 'compare'] as const;
export type Tab = (typeof TABS)[number];
export type Mode = (typeof MODES)[number];

export interface DetailState {
  tab: Tab;
  mode: Mode;
  b: string | null;
}

export function readDetailState(p: URLSearchParams): DetailState {
  const tab = p.get('tab');
  const mode = p.get('mode');
  const b = p.get('b');
  return {
    tab: (TABS as readonly string[]).includes(tab ?? '') ? (tab as Tab) : 'overview',
    mode: (MODES as readonly string[]).includes(mode ?? '') ? (mode as Mode) : 'normal',
    b: b ? b : null,
  };
}

export function writeDetailState(p: URLSearchParams, changes: Partial<DetailState>): URLSearchParams {
  const next = new URLSearchParams(p);
  const cur = { ...readDetailState(p), ...changes };
  if (cur.tab === 'overview') next.delete('tab');
  else next.set('tab', cur.tab);
  if (cur.mode === 'normal') next.delete('mode');
  else next.set('mode', cur.mode);
  if (cur.b) next.set('b', cur.b);
  else next.delete('b');
  return next;
}

function withQuery(path: string, p: URLSearchParams): string {
  const q = p.toString();
  return q ? `${path}?${q}` : path;
}

export function tradeAddress(key: string, p: URLSearchParams): string {
  const next = new URLSearchParams(p);
  next.delete('view');
  if (next.get('b') === key) next.delete('b');
  return withQuery(`/explorer/${encodeURIComponent(key)}`, next);
}

export function listAddress(p: URLSearchParams): string {
  const next = new URLSearchParams(p);
  next.delete('tab');
  next.delete('mode');
  next.delete('b');
  return withQuery('/explorer', next);
}

export function viewAddress(view: 'list' | 'stats'): string {
  return view === 'stats' ? '/explorer?view=stats' : '/explorer';
}

/** Decodes a route key; a malformed escape keeps the raw text. */
export function decodeKey(raw: string): string {
  try {
    return decodeURIComponent(raw);
  } catch {
    return raw;
  }
}

export function replayAddress(rawKey: string | undefined, p: URLSearchParams): string {
  if (!rawKey) return '/explorer';
  let out = `/explorer/${encodeURIComponent(decodeKey(rawKey))}?tab=replay`;
  const mode = p.get('mode');
  if (mode && mode !== 'normal' && (MODES as readonly string[]).includes(mode)) out += `&mode=${encodeURIComponent(mode)}`;
  const b = p.get('b');
  if (b) out += `&b=${encodeURIComponent(b)}`;
  return out;
}

export function journalAddress(p: URLSearchParams): string {
  const trade = p.get('trade');
  if (trade) return `/explorer/${encodeURIComponent(trade)}?tab=journal`;
  return '/explorer?view=stats';
}
