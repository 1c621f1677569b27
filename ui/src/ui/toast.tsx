import { useEffect } from 'react';
import { create } from 'zustand';
import { CircleCheck, Info, OctagonAlert } from 'lucide-react';
import { errorMessage } from '../commands/ipc';

export interface Toast {
  id: number;
  kind: 'info' | 'success' | 'error';
  text: string;
  detail?: string;
}

interface ToastState {
  toasts: Toast[];
  next: number;
  push: (t: Omit<Toast, 'id'>) => void;
  remove: (id: number) => void;
}

export const useToasts = create<ToastState>()((set) => ({
  toasts: [],
  next: 1,
  push: (t) => set((s) => ({ toasts: [...s.toasts, { ...t, id: s.next }].slice(-4), next: s.next + 1 })),
  remove: (id) => set((s) => ({ toasts: s.toasts.filter((x) => x.id !== id) })),
}));

export const toast = {
  info: (text: string, detail?: string) => useToasts.getState().push({ kind: 'info', text, detail }),
  success: (text: string, detail?: string) => useToasts.getState().push({ kind: 'success', text, detail }),
  error: (error: unknown, context?: string) => {
    const msg = errorMessage(error);
    const remediation = (error as { remediation?: string } | null)?.remediation;
    useToasts.getState().push({ kind: 'error', text: context ? `${context}: ${msg}` : msg, detail: remediation });
  },
};

export const TOAST_MS = { error: 9000, other: 4500 };

function ToastItem({ t }: { t: Toast }) {
  const remove = useToasts((s) => s.remove);
  useEffect(() => {
    const h = window.setTimeout(() => remove(t.id), t.kind === 'error' ? TOAST_MS.error : TOAST_MS.other);
    return () => window.clearTimeout(h);
  }, [t.id, t.kind, remove]);
  const Icon = t.kind === 'error' ? OctagonAlert : t.kind === 'success' ? CircleCheck : Info;
  return (
    <button type="button" className={`e-toast e-toast--${t.kind}`} onClick={() => remove(t.id)} role={t.kind === 'error' ? 'alert' : 'status'}>
      <Icon aria-hidden="true" />
      <span>
        {t.text}
        {t.detail && <span className="e-toast__detail">{'\n' + t.detail}</span>}
      </span>
    </button>
  );
}

export function ToastHost() {
  const toasts = useToasts((s) => s.toasts);
  return (
    <div className="e-toasts" aria-live="polite">
      {toasts.map((t) => (
        <ToastItem key={t.id} t={t} />
      ))}
    </div>
  );
}
