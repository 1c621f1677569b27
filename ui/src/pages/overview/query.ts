// The Overview's one request, shared by the page and the start-up prefetch so
// both name the same cache entry.
import type { QueryClient } from '@tanstack/react-query';
import { core, isDesktop } from '../../commands';
import { deriveViewContext, useViewStore, type ViewContext } from '../../view/store';
import { accountsQuery } from '../../query/shared';
import type { Dashboard } from './types';

export function dashboardQuery(view: ViewContext) {
  return { queryKey: ['dashboard', view] as const, queryFn: () => core.dashboard<Dashboard>(view) };
}

/** The view context the page will ask for now: the stored view at this minute. */
export function currentViewContext(now: number = Date.now()): ViewContext {
  return deriveViewContext(useViewStore.getState(), Math.floor(now / 60_000) * 60_000);
}

/**
 * Asks for the Overview's answer while the shell is still starting, so the
 * core computes it alongside the start-up commands instead of after them.
 * Only on the Overview's own address.
 */
export function prefetchOverview(client: QueryClient, hash: string): void {
  if (!isDesktop()) return;
  if (hash !== '' && hash !== '#' && hash !== '#/') return;
  void client.prefetchQuery(dashboardQuery(currentViewContext()));
  // The shell draws the page only once it knows whether there is an account.
  void client.prefetchQuery(accountsQuery);
}
