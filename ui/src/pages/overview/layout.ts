export type CardId = 'results' | 'capital' | 'trading' | 'equity' | 'drawdown' | 'daily' | 'monthly' | 'accounts' | 'winloss' | 'distribution' | 'duration' | 'heatmap';

export const CATALOGUE: { id: CardId; width: 'full' | 'half' }[] = [
  { id: 'results', width: 'full' },
  { id: 'capital', width: 'full' },
  { id: 'trading', width: 'full' },
  { id: 'equity', width: 'half' },
  { id: 'drawdown', width: 'half' },
  { id: 'daily', width: 'half' },
  { id: 'monthly', width: 'half' },
  { id: 'accounts', width: 'half' },
  { id: 'winloss', width: 'half' },
  { id: 'distribution', width: 'half' },
  { id: 'duration', width: 'half' },
  { id: 'heatmap', width: 'full' },
];

export interface LayoutEntry {
  id: CardId;
  visible: boolean;
}

export const LAYOUT_KEY = 'kavro.overview.layout.v1';

export function defaultLayout(): LayoutEntry[] {
  return CATALOGUE.map((c) => ({ id: c.id, visible: true }));
}

export function widthOf(id: CardId): 'full' | 'half' {
  return CATALOGUE.find((c) => c.id === id)!.width;
}

export function normalizeLayout(raw: unknown): LayoutEntry[] {
  if (!Array.isArray(raw)) return defaultLayout();
  const ids = new Set<string>(CATALOGUE.map((c) => c.id));
  const seen = new Set<string>();
  const out: LayoutEntry[] = [];
  for (const e of raw) {
    if (!e || typeof e !== 'object' || Array.isArray(e)) continue;
    const id = (e as { id?: unknown }).id;
    if (typeof id !== 'string' || !ids.has(id) || seen.has(id)) continue;
    seen.add(id);
    out.push({ id: id as CardId, visible: (e as { visible?: unknown }).visible !== false });
  }
  for (const c of CATALOGUE) if (!seen.has(c.id)) out.push({ id: c.id, visible: true });
  return out;
}

export function parseLayout(text: string | null): LayoutEntry[] {
  if (text === null) return defaultLayout();
  try {
    return normalizeLayout(JSON.parse(text));
  } catch {
    return defaultLayout();
  }
}

/** Rows of visible cards: a full card closes a pending half and stands alone. */
export function packRows(layout: LayoutEntry[]): CardId[][] {
  const rows: CardId[][] = [];
  let pending: CardId | null = null;
  for (const e of layout) {
    if (!e.visible) continue;
    if (widthOf(e.id) === 'full') {
      if (pending) rows.push([pending]);
      pending = null;
      rows.push([e.id]);
    } else if (pending) {
      rows.push([pending, e.id]);
      pending = null;
    } else pending = e.id;
  }
  if (pending) rows.push([pending]);
  return rows;
}

export function moveCard(layout: LayoutEntry[], index: number, dir: -1 | 1): LayoutEntry[] {
  const j = index + dir;
  if (index < 0 || index >= layout.length || j < 0 || j >= layout.length) return layout;
  const next = [...layout];
  [next[index], next[j]] = [next[j], next[index]];
  return next;
}
