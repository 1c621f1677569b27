import { getLang } from '../i18n/lang';
import { platformTexts } from '../platform';
import { localCoreText, withLocalCoreTexts } from './coreTexts';

/** The invoke bridge the program injects into its own pages. */
export interface KavroBridge {
  invoke(cmd: string, args: unknown, options?: unknown): Promise<unknown>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
}

declare global {
  interface Window {
    __KAVRO_IPC__?: KavroBridge;
  }
}

export class AppError extends Error {
  code: string;
  declare remediation?: string;
  details: unknown;
  constructor(code: string, message: string, remediation?: string, details: unknown = null) {
    super(message);
    this.name = 'AppError';
    this.code = code;
    if (remediation !== undefined) this.remediation = remediation;
    this.details = details;
  }
}

function bridge(): KavroBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const b = window.__KAVRO_IPC__;
  if (b && typeof b.invoke === 'function' && typeof b.transformCallback === 'function') return b;
  return undefined;
}

export function isDesktop(): boolean {
  return bridge() !== undefined;
}

export function normalizeError(x: unknown): AppError {
  if (x instanceof AppError) return x;
  if (x !== null && typeof x === 'object' && 'code' in x && 'message' in x) {
    const o = x as { code: unknown; message: unknown; remediation?: unknown; details?: unknown };
    const remediation = o.remediation === undefined || o.remediation === null ? undefined : String(o.remediation);
    return new AppError(String(o.code), String(o.message), remediation, o.details === undefined ? null : o.details);
  }
  return new AppError('unknown', String(x));
}

export function errorMessage(x: unknown): string {
  if (x instanceof Error) return x.message;
  if (x !== null && typeof x === 'object' && 'message' in x) return String((x as { message: unknown }).message);
  return String(x);
}

// Answers that are documents in a language of their own (a report is
// written in the language chosen for it, whatever the page's): the core has
// put their texts in that language and form already.
const OWN_LANGUAGE = new Set(['report_data', 'report_job_data']);

export async function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) throw new AppError('not_desktop', platformTexts.notDesktopError);
  try {
    const v = (await b.invoke(name, args ?? {})) as T;
    return OWN_LANGUAGE.has(name) ? v : withLocalCoreTexts(v, getLang());
  } catch (e) {
    const err = normalizeError(e);
    const lang = getLang();
    err.message = localCoreText(err.message, lang);
    if (err.remediation !== undefined) err.remediation = localCoreText(err.remediation, lang);
    throw err;
  }
}

export type Unlisten = () => void;

/** Subscribes to a core event; the handler gets the payload, not the envelope. */
export function listen<P = unknown>(event: string, handler: (payload: P) => void): Unlisten {
  const b = bridge();
  if (!b) return () => {};
  const id = b.transformCallback((env) => handler((env as { payload: P } | null)?.payload as P));
  let eventId: unknown = null;
  let stopped = false;
  const registered = b.invoke('plugin:event|listen', { event, target: 'any', handler: id }).then(
    (v) => {
      eventId = v;
      if (stopped) void b.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
    },
    () => {},
  );
  void registered;
  return () => {
    if (stopped) return;
    stopped = true;
    if (eventId !== null) void b.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

export const EVENTS = {
  dataChanged: 'kavro://data-changed',
  sync: 'kavro://sync',
  updateProgress: 'kavro://update-progress',
  webAccess: 'kavro://web-access',
} as const;
