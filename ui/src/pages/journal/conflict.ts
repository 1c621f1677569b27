// Two pages may edit the same journal: an editor remembers the `updatedAt` of
// the stored version its form started from and, at save time, reads the
// stored one again. A newer stored version is never overwritten unasked.

export interface Stamped {
  updatedAt: number;
}

/** Whether the stored version is newer than the one the form started from. */
export function storedIsNewer(known: number | null | undefined, stored: Stamped | null | undefined): boolean {
  if (!stored) return false;
  return stored.updatedAt > (known ?? 0);
}

export interface ConflictRow {
  field: string;
  stored: string;
  mine: string;
}

/**
 * The fields where the stored version and the form differ, each written as
 * text by `show`; the rows a person compares before choosing.
 */
export function conflictRows<F extends object>(stored: F, mine: F, show: (field: keyof F, v: F[keyof F]) => string): ConflictRow[] {
  const rows: ConflictRow[] = [];
  for (const k of Object.keys(mine) as (keyof F)[]) {
    if (JSON.stringify(stored[k]) === JSON.stringify(mine[k])) continue;
    rows.push({ field: String(k), stored: show(k, stored[k]), mine: show(k, mine[k]) });
  }
  return rows;
}

/**
 * The fields changed both in the form and in a stored version that arrived
 * meanwhile, to different values: merging the stored version cannot keep both.
 */
export function clashingFields<F extends object>(base: F, mine: F, stored: F): (keyof F)[] {
  const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
  return (Object.keys(base) as (keyof F)[]).filter((k) => !same(base[k], mine[k]) && !same(base[k], stored[k]) && !same(mine[k], stored[k]));
}
