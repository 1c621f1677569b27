// The reduction every curve chart draws through: at most `limit` points, the
// first and the last kept, the points between split into (limit − 2) / 2
// buckets of equal share, and from each bucket its lowest and its highest
// point in their own order (one when they are the same point). The core sends
// long curves already reduced the same way, so reducing again changes nothing.
export const CURVE_POINTS = 900;

export function downsampleMinMax<T>(points: readonly T[], limit: number, value: (p: T) => number): T[] {
  const count = points.length;
  if (count <= limit || limit < 4) return points as T[];
  const inner = count - 2;
  const buckets = Math.floor((limit - 2) / 2);
  const out: T[] = [points[0]];
  for (let b = 0; b < buckets; b++) {
    const start = 1 + Math.floor((b * inner) / buckets);
    const end = 1 + Math.floor(((b + 1) * inner) / buckets);
    if (start >= end) continue;
    let lo = start;
    let hi = start;
    for (let i = start + 1; i < end; i++) {
      const v = value(points[i]);
      if (v < value(points[lo])) lo = i;
      if (v > value(points[hi])) hi = i;
    }
    if (lo === hi) out.push(points[lo]);
    else if (lo < hi) out.push(points[lo], points[hi]);
    else out.push(points[hi], points[lo]);
  }
  out.push(points[count - 1]);
  return out;
}
