import { Suspense, useRef, type ReactNode } from 'react';
import { useLocation } from 'react-router';
import { PageErrorBoundary, errorText } from '../chart/PageErrorBoundary';
import { isDesktop } from '../commands/ipc';
import { useT } from '../i18n/shared';
import { NoAccountsStart, useAccountsPending, useNoAccounts } from '../pages/accounts/NoAccounts';
import { useAppInfo } from '../query/shared';
import { EmptyState, ErrorState, PageHeader, Spinner } from '../ui/basic';
import { ToastHost } from '../ui/toast';
import { platformTexts } from '../platform';
import { shellT } from './dict';
import { FilterStrip } from './FilterStrip';
import { useCoreEvents, useDevInitialRoute, useScrollReset, useSettingsApplication } from './hooks';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';
import { UpdatePill } from './UpdatePill';

function GlobalHooks() {
  useCoreEvents();
  useSettingsApplication();
  useDevInitialRoute();
  return null;
}

export function PageSpinner() {
  return (
    <div className="k-pagespin">
      <Spinner />
    </div>
  );
}

// Pages that read trades: with no account at all they show the ways in.
const START_PAGES: Record<string, string> = {
  '': 'nav.overview',
  portfolio: 'nav.portfolio',
  explorer: 'nav.explorer',
  calendar: 'nav.calendar',
  analytics: 'nav.analytics',
  risk: 'nav.risk',
  intelligence: 'nav.intelligence',
  reports: 'nav.reports',
};

function StartInstead({ children }: { children: ReactNode }) {
  const t = useT();
  const segment = useLocation().pathname.split('/')[1] ?? '';
  const none = useNoAccounts();
  const pending = useAccountsPending();
  const label = Object.prototype.hasOwnProperty.call(START_PAGES, segment) ? START_PAGES[segment] : null;
  // Until the list is known a page that reads trades is not drawn: with no
  // account it would show its empty view for a moment, then the ways in.
  if (label !== null && pending) return null;
  if (!none || label === null) return <>{children}</>;
  return (
    <div className="e-page" data-page={segment || 'overview'}>
      <PageHeader title={t(label)} />
      <NoAccountsStart />
    </div>
  );
}

// A page that fails to draw shows its error in its own place: the sidebar,
// the top bar and every other page go on working, and moving to another page
// clears it.
function pageFailure(error: unknown, retry: () => void) {
  return (
    <div className="e-page" data-page-error>
      <ErrorState error={{ message: errorText(error) }} onRetry={retry} />
    </div>
  );
}

function Layout({ children }: { children: ReactNode }) {
  const content = useRef<HTMLElement>(null);
  const { pathname } = useLocation();
  useScrollReset(content);
  return (
    <div className="k-shell">
      <Sidebar />
      <TopBar />
      <main className="k-content" ref={content}>
        <FilterStrip />
        <PageErrorBoundary resetKey={pathname} fallback={pageFailure}>
          <Suspense fallback={<PageSpinner />}>
            <StartInstead>{children}</StartInstead>
          </Suspense>
        </PageErrorBoundary>
      </main>
      <UpdatePill />
      <ToastHost />
    </div>
  );
}

function Gate({ children, onboarding }: { children: ReactNode; onboarding: ReactNode }) {
  const info = useAppInfo();
  if (info.isPending) {
    return (
      <div className="k-full">
        <Spinner size={22} />
      </div>
    );
  }
  if (info.isError && !info.data) {
    return (
      <div className="k-full">
        <ErrorState error={info.error} onRetry={() => void info.refetch()} />
      </div>
    );
  }
  if (info.data && info.data.onboardingCompleted === false) return <Suspense fallback={null}>{onboarding}</Suspense>;
  return <Layout>{children}</Layout>;
}

export function Shell({ children, onboarding }: { children: ReactNode; onboarding: ReactNode }) {
  if (!isDesktop()) {
    return (
      <div className="k-full">
        <EmptyState
          title={shellT('desktop.title')}
          hint={
            platformTexts.notDesktopHow ? (
              <>
                <span>{platformTexts.notDesktopHint}</span>
                <br />
                <span>{platformTexts.notDesktopHow}</span>
              </>
            ) : (
              platformTexts.notDesktopHint
            )
          }
        />
      </div>
    );
  }
  return (
    <>
      <GlobalHooks />
      <Gate onboarding={onboarding}>{children}</Gate>
    </>
  );
}
