import { useEffect, useRef } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { useQueryClient } from '@tanstack/react-query';
import { EVENTS, invoke, isDesktop, listen } from '../commands/ipc';
import { getLang, setLang } from '../i18n/lang';
import { useSettings, type Settings } from '../query/shared';
import { CURRENCIES, DAY_BASES, useViewStore, type DayBasis } from '../view/store';
import { isValidZone } from '../view/zone';
import { firstSegment } from './nav';
import { checkForUpdate, readLocal, useSyncProgress, useUpdateStore, writeLocal, type SyncProgress } from './stores';

export function useCoreEvents() {
  const qc = useQueryClient();
  useEffect(() => {
    if (!isDesktop()) return;
    const offs = [
      listen(EVENTS.dataChanged, () => void qc.invalidateQueries()),
      listen<SyncProgress>(EVENTS.sync, (p) => {
        if (!p || typeof p !== 'object' || typeof p.accountId !== 'string') return;
        useSyncProgress.getState().put(p);
        if (p.status !== 'running') void qc.invalidateQueries({ queryKey: ['accounts'] });
      }),
      listen<{ downloaded: number; total?: number }>(EVENTS.updateProgress, (p) => useUpdateStore.setState({ progress: p ?? null })),
    ];
    return () => offs.forEach((o) => o());
  }, [qc]);
}

export function applySettings(s: Settings, prefersLight: () => boolean) {
  const root = document.documentElement;
  const theme = s.theme === 'system' ? (prefersLight() ? 'light' : 'dark') : s.theme === 'light' ? 'light' : 'dark';
  root.dataset.theme = theme;
  if (s.accessiblePnlColors) root.dataset.pnl = 'accessible';
  else delete root.dataset.pnl;
  setLang(s.language === 'en' ? 'en' : 'it');
  if (readLocal('kavro.view.initialized') === null) {
    const v = useViewStore.getState();
    if (typeof s.referenceCurrency === 'string' && (CURRENCIES as readonly string[]).includes(s.referenceCurrency)) v.setCurrency(s.referenceCurrency);
    if (isValidZone(s.timezone)) v.setTimezone(s.timezone);
    if (typeof s.dayBasis === 'string' && (DAY_BASES as readonly string[]).includes(s.dayBasis)) v.setDayBasis(s.dayBasis as DayBasis);
    writeLocal('kavro.view.initialized', '1');
  }
}

export function useSettingsApplication() {
  const settings = useSettings();
  const data = settings.data;
  const qc = useQueryClient();
  useEffect(() => {
    if (!data) return;
    const before = getLang();
    applySettings(data, () => window.matchMedia?.('(prefers-color-scheme: light)').matches ?? false);
    // Answers hold their core texts in the language they were asked in: drop
    // them rather than show the other language's while they are asked again.
    if (getLang() !== before) void qc.resetQueries();
  }, [data, qc]);
  // One silent check per page load, 4 s after settings that allow it.
  const checked = useRef(false);
  useEffect(() => {
    if (!data?.autoUpdateCheck || checked.current) return;
    const h = window.setTimeout(() => {
      checked.current = true;
      void checkForUpdate(true);
    }, 4000);
    return () => window.clearTimeout(h);
  }, [data]);
}

let devRouteAsked = false;

export function useDevInitialRoute() {
  const nav = useNavigate();
  useEffect(() => {
    if (devRouteAsked || !isDesktop()) return;
    devRouteAsked = true;
    invoke<string | null>('dev_initial_route').then(
      (r) => {
        if (typeof r === 'string' && r !== '') nav(r);
      },
      () => {},
    );
  }, [nav]);
}

export function useScrollReset(ref: React.RefObject<HTMLElement | null>) {
  const { pathname } = useLocation();
  const seg = firstSegment(pathname);
  useEffect(() => {
    ref.current?.scrollTo?.({ top: 0 });
  }, [seg, ref]);
}

/** Window listeners for the page's lifetime: no native menu, no reload keys, no file drops. */
export function installWindowGuards(win: Window = window): () => void {
  const menu = (e: MouseEvent) => {
    const t = e.target as Element | null;
    if (t && typeof t.closest === 'function' && t.closest('input, textarea, .selectable')) return;
    e.preventDefault();
  };
  const key = (e: KeyboardEvent) => {
    if (e.key === 'F5' || (e.ctrlKey && (e.key === 'r' || e.key === 'R'))) e.preventDefault();
  };
  const drop = (e: DragEvent) => e.preventDefault();
  win.addEventListener('contextmenu', menu);
  win.addEventListener('keydown', key);
  win.addEventListener('dragover', drop);
  win.addEventListener('drop', drop);
  return () => {
    win.removeEventListener('contextmenu', menu);
    win.removeEventListener('keydown', key);
    win.removeEventListener('dragover', drop);
    win.removeEventListener('drop', drop);
  };
}
