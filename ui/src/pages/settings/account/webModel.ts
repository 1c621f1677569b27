// The web-access wizard as a pure reducer, and the texts the panel derives
// from the core's web-access status.

export type WizardMode = 'activate' | 'reset' | 'recovery';

export interface PublishResult {
  changed: boolean;
  uploaded: number;
  totalBlobs: number;
  totalBytes: number;
  phoneEdits: { ops: number } | null;
}

export interface WebStatus {
  state: 'signed_out' | 'off' | 'join' | 'locked' | 'rewrap' | 'reset' | 'active';
  hasKey: boolean;
  publisher: boolean;
  otherPublisher: boolean;
  email: string | null;
  lastPublishAt: number | null;
  lastError: { at: number; message: string } | null;
  lastUpload: { blobs: number; bytes: number; durationMs: number } | null;
  usage: { used: number; quota: number } | null;
  imagesSkipped: number;
  publishing: boolean;
  progress: { phase: string; done: number; total: number } | null;
  passwordResetAt: number | null;
  resetAt: number | null;
  deletedAt: number | null;
}

export interface KeyResult {
  recoveryKey: string | null;
  group: number;
  joined: boolean;
  status: WebStatus;
}

export type Wizard =
  | { step: 'closed' }
  | { step: 'password'; mode: WizardMode; stepUp: boolean }
  | { step: 'key'; mode: WizardMode; recoveryKey: string; group: number; needPassword: boolean }
  | { step: 'publishing'; mode: WizardMode }
  | { step: 'done'; mode: WizardMode; report: PublishResult | null; publishError: string | null }
  | { step: 'joined'; reader: boolean };

export type WizardEvent =
  | { type: 'open'; mode: WizardMode }
  | { type: 'stepUp' }
  | { type: 'started'; result: KeyResult }
  | { type: 'passwordAgain' }
  | { type: 'confirmed' }
  | { type: 'published'; report: PublishResult }
  | { type: 'publishFailed'; message: string }
  | { type: 'close' };

export const CLOSED: Wizard = { step: 'closed' };

/** Each event moves only the step it belongs to; any other step stays as it is. */
export function wizardReducer(w: Wizard, e: WizardEvent): Wizard {
  switch (e.type) {
    case 'open':
      return w.step === 'closed' ? { step: 'password', mode: e.mode, stepUp: false } : w;
    case 'stepUp':
      return w.step === 'password' ? { ...w, stepUp: true } : w;
    case 'started':
      if (w.step !== 'password') return w;
      if (e.result.joined || !e.result.recoveryKey) return { step: 'joined', reader: !e.result.status.publisher };
      return { step: 'key', mode: w.mode, recoveryKey: e.result.recoveryKey, group: e.result.group, needPassword: false };
    case 'passwordAgain':
      return w.step === 'key' ? { ...w, needPassword: true } : w;
    case 'confirmed':
      if (w.step !== 'key') return w;
      return w.mode === 'recovery' ? { step: 'done', mode: w.mode, report: null, publishError: null } : { step: 'publishing', mode: w.mode };
    case 'published':
      return w.step === 'publishing' ? { step: 'done', mode: w.mode, report: e.report, publishError: null } : w;
    case 'publishFailed':
      return w.step === 'publishing' ? { step: 'done', mode: w.mode, report: null, publishError: e.message } : w;
    case 'close':
      return w.step === 'publishing' ? w : CLOSED;
  }
}

/** The group typed back: spaces and dashes dropped, O read as 0, I and L as 1; four characters. */
export function groupOk(raw: string): boolean {
  const s = raw
    .replace(/[\s\-\u2010-\u2015\u2212]/g, '')
    .toUpperCase()
    .replace(/O/g, '0')
    .replace(/[IL]/g, '1');
  return [...s].length === 4;
}

const nf = (lang: 'it' | 'en', decimals: number) => new Intl.NumberFormat(lang === 'en' ? 'en-GB' : 'it-IT', { minimumFractionDigits: decimals, maximumFractionDigits: decimals });

export function sizeText(bytes: number, lang: 'it' | 'en'): string {
  if (bytes < 1024) return `${bytes} B`;
  const kb = bytes / 1024;
  if (kb < 1024) return `${nf(lang, 0).format(Math.round(kb))} KB`;
  const mb = kb / 1024;
  return `${nf(lang, mb < 10 ? 1 : 0).format(mb)} MB`;
}

export function secondsText(ms: number, lang: 'it' | 'en'): string {
  const s = ms / 1000;
  return nf(lang, s < 10 ? 1 : 0).format(s);
}

/** The space meter: used over quota, held to 0–100 and drawn at least 1 % wide; none without a quota. */
export function spaceMeter(usage: { used: number; quota: number } | null): { pct: number; warn: boolean } | null {
  if (!usage || usage.quota <= 0) return null;
  const pct = Math.min(100, Math.max(0, (usage.used / usage.quota) * 100));
  return { pct: Math.max(1, pct), warn: pct >= 80 };
}

export type ProgressView = { key: 'progCommit' | 'progPrepare' | 'progUpload'; done: number; total: number; pct: number | null };

export function progressView(p: WebStatus['progress']): ProgressView {
  if (!p) return { key: 'progPrepare', done: 0, total: 0, pct: null };
  const pct = p.total > 0 ? Math.round((p.done / p.total) * 100) : null;
  if (p.phase === 'commit') return { key: 'progCommit', done: p.done, total: p.total, pct };
  if (p.phase === 'prepare' || p.total === 0) return { key: 'progPrepare', done: 0, total: 0, pct };
  return { key: 'progUpload', done: p.done, total: p.total, pct };
}

export const DELETE_WORD = 'ELIMINA';

export function deleteConfirmed(text: string): boolean {
  return text.trim() === DELETE_WORD;
}
