import { makeT } from '../i18n/lang';

/** A dictionary written as [Italian, English] pairs. */
export function pairDict<K extends string>(pairs: Record<K, readonly [string, string]>) {
  const it = {} as Record<K, string>;
  const en = {} as Record<K, string>;
  for (const k of Object.keys(pairs) as K[]) {
    it[k] = pairs[k][0];
    en[k] = pairs[k][1];
  }
  return makeT<K>({ it, en });
}
