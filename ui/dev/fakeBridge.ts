// A stand-in for the program's bridge, answering from typed fixtures. Used by
// the dev server (VITE_KAVRO_FAKE=1) and by unit tests; never part of a build.
import * as fx from './fixtures';

export const FAKE_BRIDGE_MARKER = 'kavro-fake-bridge';

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  invoke(cmd: string, args: unknown, options?: unknown): Promise<unknown>;
  transformCallback(fn: (payload: unknown) => void): number;
  calls: { cmd: string; args: Record<string, unknown> }[];
  handlers: Record<string, Handler>;
  emit(event: string, payload: unknown): void;
  marker: string;
}

export function defaultHandlers(): Record<string, Handler> {
  return {
    app_info: () => fx.appInfo,
    get_settings: () => fx.settings,
    list_accounts: () => fx.accounts,
    list_groups: () => fx.groups,
    filter_options: () => fx.filterOptions,
    metric_catalog: () => fx.metricCatalog,
    dashboard: (a) => fx.dashboard(((a.view as { currency?: string }) ?? {}).currency),
    dev_initial_route: () => null,
    update_check: () => ({ currentVersion: '1.4.0', available: null }),
    sync_all: () => 0,
  };
}

export function createFakeBridge(handlers: Record<string, Handler> = defaultHandlers()): FakeBridge {
  const callbacks = new Map<number, (p: unknown) => void>();
  const subs = new Map<number, { event: string; cb: number }>();
  let nextCb = 1;
  let nextSub = 1;
  const bridge: FakeBridge = {
    calls: [],
    handlers,
    marker: FAKE_BRIDGE_MARKER,
    transformCallback(fn) {
      const id = nextCb++;
      callbacks.set(id, fn);
      return id;
    },
    async invoke(cmd, args) {
      const a = (args ?? {}) as Record<string, unknown>;
      bridge.calls.push({ cmd, args: a });
      if (cmd === 'plugin:event|listen') {
        const id = nextSub++;
        subs.set(id, { event: String(a.event), cb: Number(a.handler) });
        return id;
      }
      if (cmd === 'plugin:event|unlisten') {
        subs.delete(Number(a.eventId));
        return null;
      }
      const h = bridge.handlers[cmd];
      if (!h) throw `Command ${cmd} not found`;
      return h(a);
    },
    emit(event, payload) {
      for (const [id, s] of subs) if (s.event === event) callbacks.get(s.cb)?.({ event, id, payload });
    },
  };
  return bridge;
}

export function installFakeBridge(handlers?: Record<string, Handler>): FakeBridge {
  const b = createFakeBridge(handlers);
  (window as unknown as { __KAVRO_IPC__: FakeBridge }).__KAVRO_IPC__ = b;
  return b;
}
