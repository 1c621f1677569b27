// Bundled by the e2e harness into a classic script served after the shell's
// own bridge, when no program binary is at hand: the built page then runs
// under the real prototype freeze and security policy, against fixtures.
import { createFakeBridge, defaultHandlers } from '../dev/fakeBridge';

const handlers = defaultHandlers();
const delays: Record<string, number> = {};
const overrides: Record<string, unknown> = {};
const wrapped: typeof handlers = {};
const stored = (() => {
  try {
    return JSON.parse(sessionStorage.getItem('kavro.e2e.fixture') ?? '{}') as Record<string, unknown>;
  } catch {
    return {};
  }
})();
Object.assign(overrides, stored);

for (const name of Object.keys(handlers)) {
  wrapped[name] = async (a) => {
    const ms = delays[name] ?? 0;
    if (ms) await new Promise((r) => setTimeout(r, ms));
    if (Object.prototype.hasOwnProperty.call(overrides, name)) {
      const o = overrides[name] as { reject?: unknown; value?: unknown };
      if (o && typeof o === 'object' && 'reject' in o) throw o.reject;
      return o && typeof o === 'object' && 'value' in o ? o.value : o;
    }
    return handlers[name](a);
  };
}

const bridge = createFakeBridge(wrapped);
(window as unknown as Record<string, unknown>).__KAVRO_IPC__ = bridge;
(window as unknown as Record<string, unknown>).__KAVRO_FIXTURE__ = {
  bridge,
  delay(cmd: string, ms: number) {
    delays[cmd] = ms;
  },
  /** Answers `cmd` with {value} or {reject}; `persist` keeps it across reloads of this tab. */
  answer(cmd: string, answer: unknown, persist = false) {
    overrides[cmd] = answer;
    if (persist) {
      stored[cmd] = answer;
      sessionStorage.setItem('kavro.e2e.fixture', JSON.stringify(stored));
    }
  },
  emit: (event: string, payload: unknown) => bridge.emit(event, payload),
};
