import { useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { Download } from 'lucide-react';
import { useT } from '../i18n/shared';
import { readLocal, useUpdateStore, writeLocal } from './stores';

export function pillVisible(pathname: string, status: string, version: string | undefined, dismissed: string | null): boolean {
  return !pathname.startsWith('/settings') && status === 'available' && !!version && version !== dismissed;
}

export function UpdatePill() {
  const t = useT();
  const { pathname } = useLocation();
  const nav = useNavigate();
  const status = useUpdateStore((s) => s.status);
  const available = useUpdateStore((s) => s.available);
  const [dismissed, setDismissed] = useState(() => readLocal('kavro.update.dismissed'));
  if (!pillVisible(pathname, status, available?.version, dismissed)) return null;
  const version = available!.version;
  return (
    <div className="k-pill" role="status">
      <Download aria-hidden="true" />
      <span>{t('update.available', { version })}</span>
      <button type="button" className="e-btn e-btn--sm e-btn--primary" onClick={() => nav('/settings?section=updates')}>
        {t('update.open')}
      </button>
      <button
        type="button"
        className="e-btn e-btn--sm e-btn--ghost"
        onClick={() => {
          writeLocal('kavro.update.dismissed', version);
          setDismissed(version);
        }}
      >
        {t('update.later')}
      </button>
    </div>
  );
}
