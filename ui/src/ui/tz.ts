let zones: string[] | null = null;

export function zoneList(): string[] {
  if (zones) return zones;
  let all: string[] = [];
  try {
    const f = (Intl as unknown as { supportedValuesOf?: (k: string) => string[] }).supportedValuesOf;
    all = f ? f('timeZone') : [];
  } catch {
    all = [];
  }
  zones = all.length ? ['UTC', ...all.filter((z) => z !== 'UTC' && z !== 'Etc/UTC')] : ['UTC', 'Europe/Rome', 'Europe/London', 'America/New_York', 'Asia/Tokyo'];
  return zones;
}

export function searchZones(list: string[], query: string): string[] {
  const q = query.trim().toLowerCase().replace(/\s+/g, '_');
  const hits = q ? list.filter((z) => z.toLowerCase().includes(q)) : list;
  return hits.slice(0, 300);
}

const offsetCache = new Map<string, { at: number; label: string }>();

export function offsetLabel(zone: string, now: number = Date.now()): string {
  const c = offsetCache.get(zone);
  if (c && now - c.at < 600_000) return c.label;
  let label = '';
  try {
    const part = new Intl.DateTimeFormat('en-US', { timeZone: zone, timeZoneName: 'longOffset' }).formatToParts(now).find((p) => p.type === 'timeZoneName');
    const v = part?.value ?? '';
    const m = /^GMT([+-]\d{2}:\d{2})$/.exec(v);
    // Some ICU builds write a zero offset as GMT+00:00 rather than plain GMT.
    label = v === 'GMT' || m?.[1] === '+00:00' || m?.[1] === '-00:00' ? 'UTC±00:00' : m ? `UTC${m[1]}` : '';
  } catch {
    label = '';
  }
  offsetCache.set(zone, { at: now, label });
  return label;
}
