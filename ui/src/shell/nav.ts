import { CalendarDays, ChartColumn, FileText, LayoutDashboard, Layers, Settings, ShieldAlert, Sparkles, Table2, Trophy, Wallet, type LucideIcon } from 'lucide-react';

export interface NavEntry {
  path: string;
  label: string;
  icon: LucideIcon;
  section?: string;
}

export const NAV: NavEntry[] = [
  { path: '/', label: 'nav.overview', icon: LayoutDashboard },
  { path: '/portfolio', label: 'nav.portfolio', icon: Layers },
  { path: '/accounts', label: 'nav.accounts', icon: Wallet },
  { path: '/explorer', label: 'nav.explorer', icon: Table2, section: 'nav.section.data' },
  { path: '/calendar', label: 'nav.calendar', icon: CalendarDays },
  { path: '/analytics', label: 'nav.analytics', icon: ChartColumn, section: 'nav.section.analysis' },
  { path: '/risk', label: 'nav.risk', icon: ShieldAlert },
  { path: '/prop', label: 'nav.prop', icon: Trophy },
  { path: '/intelligence', label: 'nav.intelligence', icon: Sparkles, section: 'nav.section.tools' },
  { path: '/reports', label: 'nav.reports', icon: FileText },
  { path: '/settings', label: 'nav.settings', icon: Settings },
];

/** Extra entries offered only by the global search. */
export const SEARCH_ONLY: { path: string; label: string }[] = [
  { path: '/explorer', label: 'nav.replay' },
  { path: '/explorer?view=stats', label: 'nav.journal' },
];

export function isActive(path: string, current: string): boolean {
  if (path === '/') return current === '/';
  return current === path || current.startsWith(path + '/');
}

export function firstSegment(pathname: string): string {
  return pathname.split('/')[1] ?? '';
}
