import { useLocation, useNavigate } from 'react-router';
import { Funnel, X } from 'lucide-react';
import { activeGroups, emptyExplorerFields } from '../filter/model';
import { useViewStore } from '../view/store';
import { shellT } from './dict';

const HIDDEN_UNDER = ['/explorer', '/accounts', '/settings'];

export function stripVisible(pathname: string, groups: string[]): boolean {
  if (groups.length === 0) return false;
  return !HIDDEN_UNDER.some((p) => pathname === p || pathname.startsWith(p + '/'));
}

export function FilterStrip() {
  const st = shellT.use();
  const { pathname } = useLocation();
  const nav = useNavigate();
  const filter = useViewStore((s) => s.filter);
  const patch = useViewStore((s) => s.patchFilter);
  const groups = activeGroups(filter);
  if (!stripVisible(pathname, groups)) return null;
  return (
    <div className="k-strip" role="status">
      <Funnel aria-hidden="true" />
      <span className="k-strip__text">
        <b>{st('strip.active')}</b> {groups.map((g) => st(`g.${g}`)).join(', ')} — <span className="secondary">{st('strip.note')}</span>
      </span>
      <button type="button" className="e-btn e-btn--sm e-btn--ghost" onClick={() => nav('/explorer')}>
        {st('strip.edit')}
      </button>
      <button type="button" className="e-btn e-btn--sm e-btn--ghost e-btn--icon" aria-label={st('strip.clear')} title={st('strip.clear')} onClick={() => patch(emptyExplorerFields())}>
        <X />
      </button>
    </div>
  );
}
