import { useQuery } from '@tanstack/react-query';
import { core, invoke, isDesktop } from '../commands';

export interface AppInfo {
  onboardingCompleted: boolean;
  demoMode: boolean;
  version?: string;
  [k: string]: unknown;
}

export interface Settings {
  theme?: string;
  accessiblePnlColors?: boolean;
  language?: string;
  referenceCurrency?: string;
  timezone?: string;
  dayBasis?: string;
  autoUpdateCheck?: boolean;
  [k: string]: unknown;
}

export interface Account {
  id: string;
  name: string;
  provider: string;
  kind: string;
  /** How the account is linked: `api_key`, `oauth`, `report_token`, `local_bridge`, `file_import`, `manual` or `demo`. */
  connection?: string;
  archived?: boolean;
  color?: string | null;
  colorSlot?: number | null;
  markets?: string[];
  status?: string;
  syncRunning?: boolean;
  lastSyncAt?: number | null;
  lastSyncError?: string | null;
  hasCredentials?: boolean;
  [k: string]: unknown;
}

/** An account's name from the accounts list; undefined for an id the list does not hold. */
export function accountName(accounts: Account[] | undefined, id: string): string | undefined {
  return accounts?.find((a) => a.id === id)?.name;
}

export interface Group {
  id: string;
  name: string;
  accountIds: string[];
}

export interface MetricDef {
  id: string;
  nameIt?: string;
  nameEn?: string;
  formula?: string;
  descriptionIt?: string;
  limitsIt?: string;
}

export const useAppInfo = () => useQuery({ queryKey: ['app_info'], queryFn: () => core.appInfo<AppInfo>(), enabled: isDesktop() });
export const useSettings = () => useQuery({ queryKey: ['settings'], queryFn: () => core.getSettings<Settings>(), enabled: isDesktop() });
export const accountsQuery = { queryKey: ['accounts'], queryFn: () => core.listAccounts<Account[]>() };
export const useAccounts = () => useQuery({ ...accountsQuery, enabled: isDesktop() });
export const useGroups = () => useQuery({ queryKey: ['groups'], queryFn: () => core.listGroups<Group[]>(), enabled: isDesktop() });
export const useFilterOptions = () =>
  useQuery({
    queryKey: ['filter_options'],
    queryFn: () => core.filterOptions<{ symbols?: { value: string; count: number }[]; [k: string]: unknown }>(),
    enabled: isDesktop(),
  });
export const useProviderCatalog = () =>
  useQuery({ queryKey: ['provider_catalog'], queryFn: () => core.providerCatalog(), enabled: isDesktop(), staleTime: Infinity });
export const useMetricCatalog = () =>
  useQuery({
    queryKey: ['metric_catalog'],
    queryFn: () => invoke<MetricDef[] | { metrics: MetricDef[] }>('metric_catalog'),
    enabled: isDesktop(),
    staleTime: Infinity,
    select: (d) => (Array.isArray(d) ? d : (d?.metrics ?? [])),
  });
