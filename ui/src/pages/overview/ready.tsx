import { createContext, useContext, useLayoutEffect, useRef } from 'react';

// Charts that have not drawn their first frame yet; the page marks itself
// ready once the dashboard is in and this set is empty.
export interface ReadyTracker {
  pending: Set<string>;
  changed: () => void;
}

export const ReadyContext = createContext<ReadyTracker | null>(null);

export function useFirstFrame(id: string, active: boolean): () => void {
  const tracker = useContext(ReadyContext);
  const done = useRef(false);
  useLayoutEffect(() => {
    if (!tracker || !active || done.current) return;
    tracker.pending.add(id);
    return () => {
      tracker.pending.delete(id);
    };
  }, [tracker, id, active]);
  return () => {
    if (done.current || !tracker) return;
    done.current = true;
    tracker.pending.delete(id);
    tracker.changed();
  };
}
