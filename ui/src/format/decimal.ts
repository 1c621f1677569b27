// Exact decimal arithmetic on texts: BigInt digits with a scale. Money, prices
// and quantities are added, compared and rounded here, never as floats.

export interface Dec {
  /** value = digits / 10^scale */
  digits: bigint;
  scale: number;
}

const PLAIN = /^([+-]?)(\d*)(?:\.(\d*))?$/;

/** Expands "1.5e-7" into a plain decimal text; returns null when not a number. */
export function expandExponent(text: string): string | null {
  const m = /^([+-]?)(\d*)(?:\.(\d*))?[eE]([+-]?\d+)$/.exec(text.trim());
  if (!m || (m[2] === '' && (m[3] ?? '') === '')) return null;
  const sign = m[1] === '-' ? '-' : '';
  const int = m[2] ?? '';
  const frac = m[3] ?? '';
  const exp = Number(m[4]);
  if (!Number.isFinite(exp) || Math.abs(exp) > 400) return null;
  const all = int + frac;
  const point = int.length + exp;
  let out: string;
  if (point <= 0) out = '0.' + '0'.repeat(-point) + all;
  else if (point >= all.length) out = all + '0'.repeat(point - all.length);
  else out = all.slice(0, point) + '.' + all.slice(point);
  return sign + out;
}

export function parseDecimal(text: string | null | undefined): Dec | null {
  if (text === null || text === undefined) return null;
  let s = String(text).trim();
  if (s === '') return null;
  if (/[eE]/.test(s)) {
    const e = expandExponent(s);
    if (e === null) return null;
    s = e;
  }
  const m = PLAIN.exec(s);
  if (!m) return null;
  const int = m[2] ?? '';
  const frac = m[3] ?? '';
  if (int === '' && frac === '') return null;
  const digits = BigInt((int || '0') + frac);
  return { digits: m[1] === '-' ? -digits : digits, scale: frac.length };
}

function align(a: Dec, b: Dec): [bigint, bigint, number] {
  const scale = Math.max(a.scale, b.scale);
  return [a.digits * 10n ** BigInt(scale - a.scale), b.digits * 10n ** BigInt(scale - b.scale), scale];
}

export function add(a: Dec, b: Dec): Dec {
  const [x, y, scale] = align(a, b);
  return { digits: x + y, scale };
}

export function sub(a: Dec, b: Dec): Dec {
  const [x, y, scale] = align(a, b);
  return { digits: x - y, scale };
}

export function mul(a: Dec, b: Dec): Dec {
  return { digits: a.digits * b.digits, scale: a.scale + b.scale };
}

export function compare(a: Dec, b: Dec): -1 | 0 | 1 {
  const [x, y] = align(a, b);
  return x < y ? -1 : x > y ? 1 : 0;
}

export function isZero(a: Dec): boolean {
  return a.digits === 0n;
}

/** Rounds half away from zero to `decimals` places. */
export function round(a: Dec, decimals: number): Dec {
  if (a.scale <= decimals) return { digits: a.digits * 10n ** BigInt(decimals - a.scale), scale: decimals };
  const neg = a.digits < 0n;
  const abs = neg ? -a.digits : a.digits;
  const div = 10n ** BigInt(a.scale - decimals);
  let q = abs / div;
  const r = abs % div;
  if (r * 2n >= div) q += 1n;
  return { digits: neg ? -q : q, scale: decimals };
}

export function toText(a: Dec): string {
  const neg = a.digits < 0n;
  let s = (neg ? -a.digits : a.digits).toString();
  if (a.scale > 0) {
    s = s.padStart(a.scale + 1, '0');
    s = s.slice(0, s.length - a.scale) + '.' + s.slice(s.length - a.scale);
  }
  return (neg ? '-' : '') + s;
}

/**
 * part / whole × 100 to `decimals` places, half away from zero, computed on
 * the exact quotient: a share rounded once, so a figure shown on two pages
 * reads the same. Null when either is missing or the whole is zero.
 */
export function shareText(part: string | null | undefined, whole: string | null | undefined, decimals: number): string | null {
  const p = parseDecimal(part);
  const w = parseDecimal(whole);
  if (!p || !w || isZero(w)) return null;
  // p.digits/10^p.scale × 100 × 10^decimals / (w.digits/10^w.scale)
  let num = p.digits * 100n * 10n ** BigInt(decimals + w.scale);
  let den = w.digits * 10n ** BigInt(p.scale);
  if (den < 0n) {
    num = -num;
    den = -den;
  }
  const neg = num < 0n;
  const abs = neg ? -num : num;
  let q = abs / den;
  if ((abs % den) * 2n >= den) q += 1n;
  return toText({ digits: neg ? -q : q, scale: decimals });
}

/** Sum of decimal texts; empty texts are skipped; null when none is present. */
export function sumTexts(texts: Iterable<string | null | undefined>): string | null {
  let acc: Dec | null = null;
  for (const t of texts) {
    const d = parseDecimal(t);
    if (!d) continue;
    acc = acc ? add(acc, d) : d;
  }
  return acc ? toText(acc) : null;
}

/**
 * Rounds a decimal text to `d` places on its digits, half away from zero.
 * Exponent input is first expanded with min(20, d + 2) places. The "-" stays
 * only when a non-zero digit remains, so -0.004 at 2 places is "0.00".
 */
export function roundDecimal(text: string, d: number): string {
  let s = String(text).trim();
  let neg = false;
  if (s.startsWith('-')) {
    neg = true;
    s = s.slice(1);
  } else if (s.startsWith('+')) s = s.slice(1);
  if (/[eE]/.test(s)) {
    const e = expandExponent(s);
    if (e !== null) {
      const p = parseDecimal(e);
      if (p) s = toText(round(p, Math.min(20, d + 2)));
    }
  }
  const [intRaw, fracRaw = ''] = s.split('.');
  const int = intRaw === '' ? '0' : intRaw;
  let out: string;
  if (fracRaw.length <= d) {
    const frac = fracRaw.padEnd(d, '0');
    out = d === 0 ? int : int + '.' + frac;
  } else {
    const kept = (int + fracRaw.slice(0, d)).split('');
    if (Number(fracRaw[d]) >= 5) {
      let i = kept.length - 1;
      for (; i >= 0; i--) {
        if (kept[i] === '9') kept[i] = '0';
        else {
          kept[i] = String(Number(kept[i]) + 1);
          break;
        }
      }
      if (i < 0) kept.unshift('1');
    }
    const all = kept.join('');
    const intPart = all.slice(0, all.length - d) || '0';
    const fracPart = all.slice(all.length - d);
    out = d === 0 ? intPart : intPart + '.' + fracPart;
  }
  out = out.replace(/^0+(?=\d)/, '');
  return neg && /[1-9]/.test(out) ? '-' + out : out;
}
