export function winRateExBe(wins: number | null | undefined, losses: number | null | undefined): number | null {
  if (typeof wins !== 'number' || typeof losses !== 'number') return null;
  if (!Number.isFinite(wins) || !Number.isFinite(losses) || wins < 0 || losses < 0) return null;
  const sum = wins + losses;
  if (sum === 0) return null;
  return (wins / sum) * 100;
}
