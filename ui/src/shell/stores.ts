import { create } from 'zustand';
import { update as updateCmd } from '../commands';
import { errorMessage } from '../commands/ipc';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'upToDate' | 'installing' | 'error' | 'unconfigured';

export interface UpdateInfo {
  version: string;
  date?: string | null;
  notes?: string | null;
}

export interface UpdateState {
  status: UpdateStatus;
  currentVersion: string | null;
  available: UpdateInfo | null;
  progress: { downloaded: number; total?: number | null } | null;
  error: string | null;
  checkedAt: number | null;
}

/** First letter upper-cased (Italian rules: the locale's own upper case). */
export function capitalize(s: string): string {
  return s ? s.charAt(0).toLocaleUpperCase('it-IT') + s.slice(1) : s;
}

export function progressPercent(p: UpdateState['progress']): number | null {
  if (!p || typeof p.total !== 'number' || !(p.total > 0)) return null;
  return Math.min(100, Math.max(0, Math.round((p.downloaded / p.total) * 100)));
}

export const useUpdateStore = create<UpdateState>()(() => ({
  status: 'idle',
  currentVersion: null,
  available: null,
  progress: null,
  error: null,
  checkedAt: null,
}));

export async function checkForUpdate(silent: boolean): Promise<void> {
  const s = useUpdateStore.getState();
  if (s.status === 'checking' || s.status === 'installing') return;
  const previous = s.status;
  useUpdateStore.setState({ status: 'checking', error: null });
  try {
    const r = await updateCmd.check<{ currentVersion?: string; available?: UpdateInfo | null }>();
    useUpdateStore.setState({
      status: r?.available ? 'available' : 'upToDate',
      currentVersion: r?.currentVersion ?? null,
      available: r?.available ?? null,
      checkedAt: Date.now(),
    });
  } catch (e) {
    // A build without an update service answers every check so: that is a
    // fact of the installation, not a failure of the check.
    if (updatesUnconfigured(e)) useUpdateStore.setState({ status: 'unconfigured', checkedAt: Date.now() });
    else if (silent) useUpdateStore.setState({ status: previous });
    else useUpdateStore.setState({ status: 'error', error: capitalize(errorMessage(e)), checkedAt: Date.now() });
  }
}

export function updatesUnconfigured(e: unknown): boolean {
  return /servizio aggiornamenti non configurato/.test(errorMessage(e));
}

export async function installUpdate(): Promise<void> {
  const s = useUpdateStore.getState();
  if (!s.available || s.status === 'installing') return;
  useUpdateStore.setState({ status: 'installing', error: null, progress: null });
  try {
    await updateCmd.install(s.available.version);
  } catch (e) {
    useUpdateStore.setState({ status: 'error', error: capitalize(errorMessage(e)), progress: null });
  }
}

export interface SyncProgress {
  accountId: string;
  runId?: string;
  status: string;
  stage?: string;
  done?: number;
  total?: number;
  message?: string;
  remediation?: string;
  warnings?: unknown[];
}

export const useSyncProgress = create<{ byAccount: Record<string, SyncProgress>; put: (p: SyncProgress) => void }>()((set) => ({
  byAccount: {},
  put: (p) => set((s) => ({ byAccount: { ...s.byAccount, [p.accountId]: p } })),
}));

export function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* storage full or refused: the choice lasts for this visit */
  }
}
