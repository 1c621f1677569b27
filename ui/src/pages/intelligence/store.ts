// The assistant's conversation: kept for the whole run of the application
// (leaving the page keeps it), never written to storage.
import { create } from 'zustand';
import { normalizeError } from '../../commands/ipc';
import type { AnswerTable, Insight } from './model';
import { plannerOf } from './model';
import type { FilterFields } from '../../filter/model';

export interface Answer {
  textIt: string;
  table: AnswerTable | null;
  plan: { intent: string } | null;
  insights: Insight[];
  notesIt: string[];
  evidence: { sampleSize: number; tradeKeys: string[]; metricId: string | null; methodIt: string | null; filter: FilterFields | null } | null;
  hypothetical: boolean;
}

export interface AskResult {
  conversationId: number | null;
  answer: Answer | null;
  notUnderstood: { messageIt: string; suggestions: string[] } | null;
  disclosure: { endpoint: string; payload: unknown; masked: boolean } | null;
  planner: 'rules' | 'local_llm' | 'api_llm';
  notesIt: string[];
}

export interface Exchange {
  id: string;
  question: string;
  status: 'pending' | 'done' | 'error';
  result?: AskResult;
  error?: { message: string; code: string; remediation?: string };
  fromHistory: boolean;
}

export interface Message {
  role: string;
  content: unknown;
}

export type AskFn = (question: string, conversationId: number | null) => Promise<unknown>;
export type OpenFn = (id: number) => Promise<Message[]>;

interface State {
  conversationId: number | null;
  items: Exchange[];
  loadingHistory: boolean;
  savedVersion: number;
  /** Rises on every reset and open: an answer asked in an earlier conversation never adopts its id. */
  epoch: number;
  seq: number;
  ask: (question: string, send: AskFn) => Promise<void>;
  open: (id: number, read: OpenFn) => Promise<void>;
  reset: () => void;
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export function normalizeResult(raw: unknown): AskResult {
  const r = (raw ?? {}) as Record<string, unknown>;
  return {
    conversationId: typeof r.conversationId === 'number' ? r.conversationId : null,
    answer: (r.answer as Answer | null) ?? null,
    notUnderstood: (r.notUnderstood as AskResult['notUnderstood']) ?? null,
    disclosure: (r.disclosure as AskResult['disclosure']) ?? null,
    planner: plannerOf(r.planner),
    notesIt: strings(r.notesIt),
  };
}

/** A message's content: an object, or a string holding one; anything else is skipped. */
export function contentOf(c: unknown): Record<string, unknown> | null {
  let v = c;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

/** Rebuilds the exchanges of a stored conversation. */
export function rebuild(messages: Message[]): Exchange[] {
  const out: Exchange[] = [];
  let question: string | null = null;
  messages.forEach((m, pos) => {
    const c = contentOf(m.content);
    if (!c) return;
    if (m.role === 'user') {
      if (typeof c.text === 'string') question = c.text;
      return;
    }
    if (m.role !== 'assistant' || question === null) return;
    if (!c.answer && !c.notUnderstood) return;
    out.push({
      id: `h${pos}`,
      question,
      status: 'done',
      fromHistory: true,
      result: {
        conversationId: null,
        answer: (c.answer as Answer) ?? null,
        notUnderstood: (c.notUnderstood as AskResult['notUnderstood']) ?? null,
        disclosure: null,
        planner: plannerOf(c.planner),
        notesIt: strings(c.notes),
      },
    });
    question = null;
  });
  return out;
}

export function createConversationStore() {
  return create<State>()((set, get) => ({
    conversationId: null,
    items: [],
    loadingHistory: false,
    savedVersion: 0,
    epoch: 0,
    seq: 0,
    ask: async (raw, send) => {
      const question = raw.trim();
      const s = get();
      if (!question || s.items.some((x) => x.status === 'pending')) return;
      const id = `q${s.seq + 1}`;
      const epoch = s.epoch;
      set({ seq: s.seq + 1, items: [...s.items, { id, question, status: 'pending', fromHistory: false }] });
      const patch = (e: Partial<Exchange>) => set((st) => ({ items: st.items.map((x) => (x.id === id ? { ...x, ...e } : x)) }));
      try {
        const result = normalizeResult(await send(question, s.conversationId));
        const now = get();
        const still = now.epoch === epoch && now.items.some((x) => x.id === id);
        if (still && result.conversationId !== null) set({ conversationId: result.conversationId });
        patch({ status: 'done', result });
        set((st) => ({ savedVersion: st.savedVersion + 1 }));
      } catch (e) {
        const err = normalizeError(e);
        patch({ status: 'error', error: { message: err.message, code: err.code || 'unknown', remediation: err.remediation } });
      }
    },
    open: async (id, read) => {
      const epoch = get().epoch + 1;
      set({ loadingHistory: true, epoch });
      try {
        const messages = await read(id);
        if (get().epoch !== epoch) return;
        set({ items: rebuild(Array.isArray(messages) ? messages : []), conversationId: id, loadingHistory: false });
      } catch (e) {
        if (get().epoch === epoch) set({ loadingHistory: false });
        throw e;
      }
    },
    reset: () => set((s) => ({ conversationId: null, items: [], loadingHistory: false, epoch: s.epoch + 1 })),
  }));
}

export const useConversation = createConversationStore();
