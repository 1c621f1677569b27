import { lazy, Suspense } from 'react';
import { HashRouter, Navigate, Outlet, Route, Routes, useLocation, useParams, useSearchParams } from 'react-router';
import { QueryClientProvider } from '@tanstack/react-query';
import { queryClient } from './query/client';
import { Shell } from './shell/Shell';
import { journalAddress, replayAddress } from './filter/links';

// The Overview is the first screen: its module (and the chart library) starts
// loading with the shell instead of after app_info answers.
const overviewModule = typeof window !== 'undefined' && window.__KAVRO_IPC__ ? import('./pages/overview/OverviewPage') : null;
const OverviewPage = lazy(() => overviewModule ?? import('./pages/overview/OverviewPage'));
const PrintReport = lazy(() => import('./pages/PrintReport'));
const Onboarding = lazy(() => import('./pages/Onboarding'));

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
        <Route path="portfolio" element={<Pending />} />
        <Route path="accounts" element={<Pending />} />
        <Route path="accounts/:id" element={<Pending />} />
        <Route path="explorer" element={<Pending />} />
        <Route path="explorer/:key" element={<Pending />} />
        <Route path="replay" element={<ReplayRedirect />} />
        <Route path="replay/:key" element={<ReplayRedirect />} />
        <Route path="journal" element={<JournalRedirect />} />
        <Route path="calendar" element={<Pending />} />
        <Route path="analytics" element={<Pending />} />
        <Route path="risk" element={<Pending />} />
        <Route path="prop" element={<Pending />} />
        <Route path="intelligence" element={<Pending />} />
        <Route path="reports" element={<Pending />} />
        <Route path="settings" element={<Pending />} />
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
