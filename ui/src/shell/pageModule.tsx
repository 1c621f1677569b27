import { useEffect, useState, type ComponentType } from 'react';

/**
 * A page whose module loads on first use. Not `lazy`: React reveals a
 * suspended boundary no sooner than 300 ms after its fallback was shown, and
 * on a cold start that wait is longer than the page takes to load and draw.
 * Here the module's arrival is an ordinary update; a module that failed to
 * load is thrown to the nearest error boundary, as `lazy` does.
 */
export function pageModule(load: () => Promise<{ default: ComponentType }>): ComponentType & { load: () => Promise<void> } {
  let loaded: ComponentType | null = null;
  let failure: { error: unknown } | null = null;
  let loading: Promise<void> | null = null;
  const start = () =>
    (loading ??= load().then(
      (m) => {
        loaded = m.default;
      },
      (error: unknown) => {
        failure = { error };
      },
    ));
  function Page() {
    const [C, setC] = useState<{ c: ComponentType } | null>(() => (loaded ? { c: loaded } : null));
    const [failed, setFailed] = useState<{ error: unknown } | null>(null);
    useEffect(() => {
      if (C) return;
      let live = true;
      void start().then(() => {
        if (!live) return;
        if (loaded) setC({ c: loaded });
        else setFailed(failure);
      });
      return () => {
        live = false;
      };
    }, [C]);
    if (failed) throw failed.error;
    return C ? <C.c /> : null;
  }
  return Object.assign(Page, { load: start });
}
