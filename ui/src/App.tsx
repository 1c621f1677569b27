import { lazy, Suspense } from 'react';
import { HashRouter, Navigate, Outlet, Route, Routes, useLocation, useParams, useSearchParams } from 'react-router';
import { QueryClientProvider } from '@tanstack/react-query';
import { queryClient } from './query/client';
import { prefetchOverview } from './pages/overview/query';
import { Shell } from './shell/Shell';
import { journalAddress, replayAddress } from './filter/links';
import { pageModule } from './shell/pageModule';

// The Overview is the first screen: its module (and the chart library) starts
// loading with the shell instead of after app_info answers.
const overviewModule = typeof window !== 'undefined' && window.__KAVRO_IPC__ ? import('./pages/overview/OverviewPage') : null;
// Its answer is asked for at the same time, next to the shell's own first commands.
if (typeof window !== 'undefined') prefetchOverview(queryClient, window.location.hash);
const OverviewPage = pageModule(() => overviewModule ?? import('./pages/overview/OverviewPage'));
const PrintReport = lazy(() => import('./pages/PrintReport'));
const Onboarding = lazy(() => import('./pages/onboarding/Page'));
// Each page lives in its own folder and loads on first visit.
const PortfolioPage = pageModule(() => import('./pages/portfolio/Page'));
const AccountsPage = pageModule(() => import('./pages/accounts/Page'));
const AccountDetailPage = pageModule(() => import('./pages/accounts/DetailPage'));
const ExplorerPage = pageModule(() => import('./pages/explorer/Page'));
const CalendarPage = pageModule(() => import('./pages/calendar/Page'));
const AnalyticsPage = pageModule(() => import('./pages/analytics/Page'));
const RiskPage = pageModule(() => import('./pages/risk/Page'));
const PropPage = pageModule(() => import('./pages/prop/Page'));
const SettingsPage = pageModule(() => import('./pages/settings/Page'));
const IntelligencePage = pageModule(() => import('./pages/intelligence/Page'));
const ReportsPage = pageModule(() => import('./pages/reports/Page'));

/** A page whose module has not been built yet: the shell with an empty content area. */
function Pending() {
  return null;
}

function ReplayRedirect() {
  const { key } = useParams();
  const [p] = useSearchParams();
  return <Navigate to={replayAddress(key, p)} replace />;
}

function JournalRedirect() {
  const [p] = useSearchParams();
  return <Navigate to={journalAddress(p)} replace />;
}

function ShellRoute() {
  useLocation();
  return (
    <Shell onboarding={<Onboarding />}>
      <Outlet />
    </Shell>
  );
}

export function AppRoutes() {
  return (
    <Routes>
      <Route
        path="/print/report"
        element={
          <Suspense fallback={null}>
            <PrintReport />
          </Suspense>
        }
      />
      <Route element={<ShellRoute />}>
        <Route index element={<OverviewPage />} />
        <Route path="portfolio" element={<Suspense fallback={null}><PortfolioPage /></Suspense>} />
        <Route path="accounts" element={<Suspense fallback={null}><AccountsPage /></Suspense>} />
        <Route path="accounts/:id" element={<Suspense fallback={null}><AccountDetailPage /></Suspense>} />
        <Route path="explorer" element={<Suspense fallback={null}><ExplorerPage /></Suspense>} />
        <Route path="explorer/:key" element={<Suspense fallback={null}><ExplorerPage /></Suspense>} />
        <Route path="replay" element={<ReplayRedirect />} />
        <Route path="replay/:key" element={<ReplayRedirect />} />
        <Route path="journal" element={<JournalRedirect />} />
        <Route path="calendar" element={<Suspense fallback={null}><CalendarPage /></Suspense>} />
        <Route path="analytics" element={<Suspense fallback={null}><AnalyticsPage /></Suspense>} />
        <Route path="risk" element={<Suspense fallback={null}><RiskPage /></Suspense>} />
        <Route path="prop" element={<Suspense fallback={null}><PropPage /></Suspense>} />
        <Route path="intelligence" element={<Suspense fallback={null}><IntelligencePage /></Suspense>} />
        <Route path="reports" element={<Suspense fallback={null}><ReportsPage /></Suspense>} />
        <Route path="settings" element={<Suspense fallback={null}><SettingsPage /></Suspense>} />
        <Route path="*" element={<Pending />} />
      </Route>
    </Routes>
  );
}

export function App() {
  return (
    <QueryClientProvider client={queryClient}>
      <HashRouter>
        <AppRoutes />
      </HashRouter>
    </QueryClientProvider>
  );
}
