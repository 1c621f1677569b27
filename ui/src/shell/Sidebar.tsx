import { Fragment, useState } from 'react';
import { NavLink, useLocation } from 'react-router';
import clsx from 'clsx';
import { PanelLeftClose, PanelLeftOpen, ShieldCheck } from 'lucide-react';
import { useT } from '../i18n/shared';
import { Tooltip } from '../ui/overlay';
import { NAV, isActive } from './nav';
import { readLocal, writeLocal } from './stores';

function Mark() {
  return (
    <svg width="26" height="26" viewBox="0 0 26 26" aria-hidden="true">
      <rect x="1" y="1" width="24" height="24" rx="6" fill="#141a24" stroke="#2f3846" />
      <path d="M8 7v12M8 13l7-6M10.5 11l5 8" stroke="#e7ebf1" strokeWidth="2" strokeLinecap="round" fill="none" />
      <circle cx="19" cy="18" r="2.2" fill="#4c8dff" />
    </svg>
  );
}

export function Sidebar() {
  const t = useT();
  const { pathname } = useLocation();
  const [collapsed, setCollapsed] = useState(() => readLocal('kavro.sidebar') === 'collapsed');
  const toggle = () => {
    const next = !collapsed;
    setCollapsed(next);
    writeLocal('kavro.sidebar', next ? 'collapsed' : 'open');
  };
  const badge = (
    <span className="k-side__badge">
      <ShieldCheck aria-hidden="true" />
      {!collapsed && <span>{t('common.readOnly')}</span>}
    </span>
  );
  return (
    <aside className={clsx('k-side', collapsed && 'k-side--collapsed')}>
      <div className="k-side__brand">
        <Mark />
        {!collapsed && <span className="k-side__word">Kavro</span>}
      </div>
      <nav className="k-side__nav" aria-label={t('nav.label')}>
        {NAV.map((e) => {
          const active = isActive(e.path, pathname);
          const Icon = e.icon;
          const link = (
            <NavLink to={e.path} end={e.path === '/'} className={clsx('k-side__link', active && 'k-side__link--active')} aria-current={active ? 'page' : undefined} aria-label={collapsed ? t(e.label) : undefined}>
              <Icon aria-hidden="true" />
              {!collapsed && <span>{t(e.label)}</span>}
            </NavLink>
          );
          return (
            <Fragment key={e.path}>
              {e.section && !collapsed && <div className="k-side__section">{t(e.section)}</div>}
              {collapsed ? <Tooltip content={t(e.label)}>{link}</Tooltip> : link}
            </Fragment>
          );
        })}
      </nav>
      <div className="k-side__foot">
        <Tooltip content={t('common.readOnly.tip')}>
          <span tabIndex={0}>{badge}</span>
        </Tooltip>
        <button type="button" className="e-btn e-btn--ghost e-btn--sm e-btn--icon" onClick={toggle} aria-label={collapsed ? t('nav.expand') : t('nav.collapse')} title={collapsed ? t('nav.expand') : t('nav.collapse')}>
          {collapsed ? <PanelLeftOpen /> : <PanelLeftClose />}
        </button>
      </div>
    </aside>
  );
}
