import { create } from 'zustand';
import { persist, createJSONStorage } from 'zustand/middleware';
import { useMemo } from 'react';
import { fullFilter, sanitizeFilter, type FilterFields, type TradeFilter } from '../filter/model';
import { PERIODS, periodBounds, type Period } from './period';
import { isValidZone, platformZone } from './zone';

export const CURRENCIES = ['USD', 'EUR', 'GBP', 'CHF', 'JPY', 'AUD', 'CAD', 'USDT', 'USDC', 'BTC'] as const;
export const DAY_BASES = ['close_time', 'open_time', 'realization'] as const;
export type DayBasis = (typeof DAY_BASES)[number];

export type Scope =
  | { kind: 'all' }
  | { kind: 'accounts'; ids: string[] }
  | { kind: 'group'; groupId: string }
  | { kind: 'provider'; providers: string[] }
  | { kind: 'market'; markets: string[] }
  | { kind: 'accountKind'; kinds: string[] };

export interface ViewFields {
  scope: Scope;
  period: Period;
  customFrom: number | null;
  customTo: number | null;
  currency: string;
  timezone: string;
  dayBasis: DayBasis;
  filter: FilterFields;
}

export interface ViewContext {
  filter: TradeFilter;
  currency: string;
  timezone: string;
  dayBasis: DayBasis;
}

interface ViewState extends ViewFields {
  setScope: (s: Scope) => void;
  setPeriod: (p: Period, from?: number | null, to?: number | null) => void;
  setCurrency: (c: string) => void;
  setTimezone: (z: string) => void;
  setDayBasis: (d: DayBasis) => void;
  setFilter: (f: FilterFields) => void;
  patchFilter: (f: FilterFields) => void;
  resetFilter: () => void;
}

export function defaultView(): ViewFields {
  return {
    scope: { kind: 'all' },
    period: '90d',
    customFrom: null,
    customTo: null,
    currency: 'USD',
    timezone: platformZone(),
    dayBasis: 'close_time',
    filter: {},
  };
}

const strings = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === 'string');

export function validScope(v: unknown): Scope | null {
  if (!v || typeof v !== 'object') return null;
  const s = v as Record<string, unknown>;
  switch (s.kind) {
    case 'all':
      return { kind: 'all' };
    case 'accounts':
      return strings(s.ids) ? { kind: 'accounts', ids: [...s.ids] } : null;
    case 'group':
      return typeof s.groupId === 'string' ? { kind: 'group', groupId: s.groupId } : null;
    case 'provider':
      return strings(s.providers) ? { kind: 'provider', providers: [...s.providers] } : null;
    case 'market':
      return strings(s.markets) ? { kind: 'market', markets: [...s.markets] } : null;
    case 'accountKind':
      return strings(s.kinds) ? { kind: 'accountKind', kinds: [...s.kinds] } : null;
    default:
      return null;
  }
}

const msOrNull = (v: unknown): v is number | null => v === null || (typeof v === 'number' && Number.isFinite(v));

/**
 * Restores a stored view field by field: whatever fails its check falls back
 * to the default, so one bad value never breaks every view command.
 */
export function restoreView(raw: unknown): ViewFields {
  const d = defaultView();
  if (!raw || typeof raw !== 'object') return d;
  const r = raw as Record<string, unknown>;
  const out: ViewFields = { ...d };
  out.scope = validScope(r.scope) ?? d.scope;
  if (typeof r.period === 'string' && (PERIODS as readonly string[]).includes(r.period)) out.period = r.period as Period;
  if (msOrNull(r.customFrom)) out.customFrom = r.customFrom;
  if (msOrNull(r.customTo)) out.customTo = r.customTo;
  if (out.period === 'custom' && (out.customFrom === null || out.customTo === null || out.customTo <= out.customFrom)) {
    out.period = d.period;
    out.customFrom = null;
    out.customTo = null;
  }
  if (typeof r.currency === 'string' && (CURRENCIES as readonly string[]).includes(r.currency)) out.currency = r.currency;
  if (isValidZone(r.timezone)) out.timezone = r.timezone;
  if (typeof r.dayBasis === 'string' && (DAY_BASES as readonly string[]).includes(r.dayBasis)) out.dayBasis = r.dayBasis as DayBasis;
  out.filter = sanitizeFilter(r.filter);
  return out;
}

function storage() {
  return createJSONStorage(() => {
    try {
      const s = window.localStorage;
      return s;
    } catch {
      return undefined as unknown as Storage;
    }
  });
}

export const useViewStore = create<ViewState>()(
  persist(
    (set) => ({
      ...defaultView(),
      setScope: (scope) => set({ scope }),
      setPeriod: (period, customFrom = null, customTo = null) => set({ period, customFrom, customTo }),
      setCurrency: (currency) => set({ currency }),
      setTimezone: (timezone) => set({ timezone }),
      setDayBasis: (dayBasis) => set({ dayBasis }),
      setFilter: (filter) => set({ filter: sanitizeFilter(filter) }),
      patchFilter: (f) => set((s) => ({ filter: sanitizeFilter({ ...s.filter, ...f }) })),
      resetFilter: () => set({ filter: {} }),
    }),
    {
      name: 'kavro.view.v1',
      version: 0,
      storage: storage(),
      partialize: (s): ViewFields => ({
        scope: s.scope,
        period: s.period,
        customFrom: s.customFrom,
        customTo: s.customTo,
        currency: s.currency,
        timezone: s.timezone,
        dayBasis: s.dayBasis,
        filter: s.filter,
      }),
      merge: (persisted, current) => ({ ...current, ...restoreView(persisted) }),
    },
  ),
);

export function deriveViewContext(v: ViewFields, now: number = Date.now()): ViewContext {
  const filter = { ...fullFilter({}), ...sanitizeFilter(v.filter) } as TradeFilter;
  switch (v.scope.kind) {
    case 'accounts':
      filter.accountIds = [...v.scope.ids];
      break;
    case 'group':
      filter.groupIds = [v.scope.groupId];
      break;
    case 'provider':
      filter.providers = [...v.scope.providers];
      break;
    case 'market':
      filter.markets = [...v.scope.markets];
      break;
    case 'accountKind':
      filter.accountKinds = [...v.scope.kinds];
      break;
  }
  const b = periodBounds(v.period, v.timezone, now, v.customFrom, v.customTo);
  if (filter.from === null) filter.from = b.from;
  if (filter.to === null) filter.to = b.to;
  filter.timeBasis = v.dayBasis === 'open_time' ? 'open_time' : 'close_time';
  return { filter, currency: v.currency, timezone: v.timezone, dayBasis: v.dayBasis };
}

/** The current view context; relative periods follow the clock at each render. */
export function useViewContext(): ViewContext {
  const scope = useViewStore((s) => s.scope);
  const period = useViewStore((s) => s.period);
  const customFrom = useViewStore((s) => s.customFrom);
  const customTo = useViewStore((s) => s.customTo);
  const currency = useViewStore((s) => s.currency);
  const timezone = useViewStore((s) => s.timezone);
  const dayBasis = useViewStore((s) => s.dayBasis);
  const filter = useViewStore((s) => s.filter);
  // Bounds move only at day starts, so a per-minute bucket keeps the key stable.
  const minute = Math.floor(Date.now() / 60_000);
  return useMemo(
    () => deriveViewContext({ scope, period, customFrom, customTo, currency, timezone, dayBasis, filter }, minute * 60_000),
    [scope, period, customFrom, customTo, currency, timezone, dayBasis, filter, minute],
  );
}
