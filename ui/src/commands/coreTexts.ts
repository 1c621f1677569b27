// The core writes its own texts (the fields ending in "It", error messages)
// in Italian only, numbers included. An English page keeps the words but
// shows the numbers in English forms, so "1.234,56 $" inside a core note
// reads as the page's own "1,234.56 $" beside it.
import { englishNumberForms } from '../format/text';

const CORE_TEXT = /It$/;

function rewrite(v: unknown): unknown {
  if (typeof v === 'string') return englishNumberForms(v);
  if (Array.isArray(v)) return v.map(rewrite);
  return v;
}

/** Rewrites, in place, a freshly parsed core answer's core texts with their numbers in English forms; other fields stay. */
export function withEnglishNumbers<T>(v: T): T {
  if (v === null || typeof v !== 'object') return v;
  if (Array.isArray(v)) {
    for (const x of v) if (x !== null && typeof x === 'object') withEnglishNumbers(x);
    return v;
  }
  const o = v as Record<string, unknown>;
  for (const k of Object.keys(o)) {
    const x = o[k];
    if (CORE_TEXT.test(k)) o[k] = rewrite(x);
    else if (x !== null && typeof x === 'object') withEnglishNumbers(x);
  }
  return v;
}
