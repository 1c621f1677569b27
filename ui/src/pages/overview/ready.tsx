import { createContext, useContext, useLayoutEffect, useRef } from 'react';

// Charts that have not drawn their first frame yet; the page marks itself
// ready once the dashboard is in and this set is empty.
export interface ReadyTracker {
  pending: Set<string>;
  changed: () => void;
}

/**
 * The page is ready once an answer (not the previous one kept on screen) is
 * shown and every chart has drawn it; `onReady` runs once. Checked when the
 * answer lands and when a chart reports its first frame, so the page is not
 * re-rendered to find out.
 */
export function createReadyTracker(onReady: () => void): ReadyTracker & { answered: (shown: boolean) => void } {
  let marked = false;
  let shown = false;
  const t = {
    pending: new Set<string>(),
    changed: () => {
      if (marked || !shown || t.pending.size > 0) return;
      marked = true;
      onReady();
    },
    answered: (s: boolean) => {
      shown = s;
      t.changed();
    },
  };
  return t;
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
