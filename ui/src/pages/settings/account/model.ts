// Checks of the account forms, made before anything is sent, and the labels
// the panel derives from the service's answers.

const cps = (s: string) => [...s];

/** One at sign, 1–64 characters before it, a dotted domain, no white space, at most 254 characters. */
export function emailOk(raw: string): boolean {
  const s = raw.trim();
  if (!s || cps(s).length > 254 || /\s/u.test(s)) return false;
  const parts = s.split('@');
  if (parts.length !== 2) return false;
  const [local, domain] = parts;
  const n = cps(local).length;
  if (n < 1 || n > 64) return false;
  return domain.includes('.') && !domain.startsWith('.') && !domain.endsWith('.') && !domain.includes('..');
}

/** The six digits of a typed code ("123-456", "123 456"), or null. */
export function codeOf(raw: string): string | null {
  const s = raw.replace(/[\s-]/g, '');
  return /^\d{6}$/.test(s) ? s : null;
}

export type PasswordProblem = { field: 'password' | 'repeat'; key: 'pwMin' | 'pwMax' | 'pwEmail' | 'pwRepeated' | 'pwMismatch'; n?: number } | null;

/** The first problem of a new password, in the order the form reports them. */
export function passwordProblem(password: string, repeat: string, email: string, min: number, max: number): PasswordProblem {
  if (password === '') return null;
  const chars = cps(password);
  if (chars.length < min) return { field: 'password', key: 'pwMin', n: min };
  if (chars.length > max) return { field: 'password', key: 'pwMax', n: max };
  if (password.trim().toLowerCase() === email.trim().toLowerCase()) return { field: 'password', key: 'pwEmail' };
  if (chars.every((c) => c === chars[0])) return { field: 'password', key: 'pwRepeated' };
  if (repeat !== '' && repeat !== password) return { field: 'repeat', key: 'pwMismatch' };
  return null;
}

/** A new password the form accepts: no problem and the repetition typed. */
export function passwordAccepted(password: string, repeat: string, email: string, min: number, max: number): boolean {
  return password !== '' && repeat === password && passwordProblem(password, repeat, email, min, max) === null;
}

/** "Windows · Chrome" reads "Chrome su Windows": the second part, " su " (" on "), then the first. */
export function browserLabel(uaFamily: string, lang: 'it' | 'en'): string {
  const i = uaFamily.indexOf(' · ');
  if (i < 0) return uaFamily;
  return `${uaFamily.slice(i + 3)}${lang === 'en' ? ' on ' : ' su '}${uaFamily.slice(0, i)}`;
}

/** When the periodic refresh is due: at once when 5 minutes passed since the last attempt (or check). */
export const REFRESH_MS = 300_000;

export function refreshDelay(lastAttemptAt: number | null, lastCheckAt: number | null, now: number): number {
  const last = lastAttemptAt ?? lastCheckAt;
  if (last === null) return 0;
  return now - last > REFRESH_MS ? 0 : REFRESH_MS;
}
