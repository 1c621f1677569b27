// Streak counts by length, from 1 to the longest length seen; a missing length counts 0.
export interface LengthCount {
  length: number;
  count: number;
}

export function streakRows(wins: LengthCount[], losses: LengthCount[]): { length: number; wins: number; losses: number }[] {
  const longest = Math.max(0, ...wins.map((w) => w.length), ...losses.map((l) => l.length));
  const count = (list: LengthCount[], n: number) => list.filter((x) => x.length === n).reduce((s, x) => s + x.count, 0);
  return Array.from({ length: longest }, (_, i) => ({ length: i + 1, wins: count(wins, i + 1), losses: count(losses, i + 1) }));
}
