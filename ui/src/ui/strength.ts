// Strength of a password or passphrase, shared by the backup and the service
// account forms: 0 too short, 1 weak, 2 good, 3 strong.
export type Strength = 0 | 1 | 2 | 3;

export function strengthLevel(text: string): Strength {
  const len = [...text].length;
  if (len < 10) return 0;
  let classes = 0;
  if (/[a-z]/.test(text)) classes++;
  if (/[A-Z]/.test(text)) classes++;
  if (/[0-9]/.test(text)) classes++;
  if (/[^a-zA-Z0-9]/.test(text)) classes++;
  const trimmed = text.trim();
  const words = trimmed === '' ? 0 : trimmed.split(/\s+/).length;
  if (len >= 20 || (len >= 14 && (classes >= 3 || words >= 4))) return 3;
  if (len >= 14 || classes >= 3) return 2;
  return 1;
}

export const STRENGTH_LABELS: Record<Strength, { it: string; en: string }> = {
  0: { it: 'Troppo corta', en: 'Too short' },
  1: { it: 'Debole', en: 'Weak' },
  2: { it: 'Buona', en: 'Good' },
  3: { it: 'Forte', en: 'Strong' },
};
