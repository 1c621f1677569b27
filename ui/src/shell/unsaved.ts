// Editors with unsaved changes register here: the page asks before unload
// while any is dirty, and Ctrl+S goes to the top-most editor only.

interface Editor {
  id: number;
  dirty: () => boolean;
  save?: () => void;
}

const editors: Editor[] = [];
let nextId = 1;

export function registerEditor(dirty: () => boolean, save?: () => void): () => void {
  const e = { id: nextId++, dirty, save };
  editors.push(e);
  return () => {
    const i = editors.indexOf(e);
    if (i >= 0) editors.splice(i, 1);
  };
}

export function anyDirty(): boolean {
  return editors.some((e) => e.dirty());
}

/** Runs the save of the most recently opened editor that can save; true when one did. */
export function saveTopEditor(): boolean {
  for (let i = editors.length - 1; i >= 0; i--) {
    const s = editors[i].save;
    if (s) {
      s();
      return true;
    }
  }
  return false;
}

export function installUnsavedGuards(win: Window = window): () => void {
  const before = (e: BeforeUnloadEvent) => {
    if (anyDirty()) {
      e.preventDefault();
      e.returnValue = '';
    }
  };
  const key = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && (e.key === 's' || e.key === 'S')) {
      if (saveTopEditor()) e.preventDefault();
    }
  };
  win.addEventListener('beforeunload', before);
  win.addEventListener('keydown', key);
  return () => {
    win.removeEventListener('beforeunload', before);
    win.removeEventListener('keydown', key);
  };
}
