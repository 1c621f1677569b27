import { describe, expect, it } from 'vitest';
import { strengthLevel } from '../../ui/strength';
import {
  autoSyncChoices,
  autoSyncLabel,
  auditText,
  backupSize,
  canonicalRule,
  checkRule,
  hasUnsaved,
  isLocalModelUrl,
  megabytes,
  normalDecimal,
  normalisedDraft,
  overlayEdited,
  passphraseCheck,
  readStoredRule,
  riskPercentText,
  shiftDecimal,
  shownTheme,
  validateSettings,
  type Settings,
} from './logic';

describe('decimal text', () => {
  it.each([
    ['007.50', '7.5'],
    ['3,0', '3'],
    [' 0,50 ', '0.5'],
    ['0.0', '0'],
    ['1 000', '1000'],
    ['-1', null],
    ['', null],
    ['1.', null],
    ['abc', null],
  ])('normal form of %j is %j', (t, n) => {
    expect(normalDecimal(t)).toBe(n);
  });

  it.each([
    ['3,5', -2, '0.035'],
    [' 4 ', -2, '0.04'],
    ['0.035', 2, '3.5'],
    ['0', 2, '0'],
    ['12.5', -3, '0.0125'],
    ['0.001', 4, '10'],
  ])('shift %j by %d → %j', (t, k, out) => {
    expect(shiftDecimal(t, k)).toBe(out);
  });
});

describe('breakeven rule', () => {
  const rule = (amount: string, r = '0.1', mode: 'gross' | 'net' | 'r' = 'gross') => ({ mode, amount, r });
  it.each([
    [rule('0,50'), false, false],
    [rule('-1'), true, false],
    [rule(''), true, false],
    [rule('0', '1'), false, false],
    [rule('0', '1.0'), false, false],
    [rule('0', '1.01'), false, true],
    [rule('-1', '2'), true, true],
  ])('%j flags amount %s, r %s', (r, a, rr) => {
    expect(checkRule(r)).toEqual({ breakevenAmount: a, breakevenR: rr });
  });

  it('canonical form', () => {
    expect(canonicalRule(rule('0,50', '0.10'))).toEqual(rule('0.5', '0.1'));
    expect(canonicalRule(rule('007'))).toEqual(rule('7'));
    expect(canonicalRule(rule('x'))).toEqual(rule('x'));
  });

  it.each([
    [{ amount: 5 }, { mode: 'net', amount: '5', r: '0.1' }],
    [{ mode: 'none' }, null],
    [[{ mode: 'net' }], null],
    [{ mode: 'r', amount: '1', r: '2' }, null],
    [{ mode: 'gross', amount: '0.50', r: 0.2 }, { mode: 'gross', amount: '0.5', r: '0.2' }],
    ['net', null],
  ])('stored %j reads as %j', (v, out) => {
    expect(readStoredRule(v)).toEqual(out);
  });
});

const saved: Settings = {
  language: 'it',
  theme: 'dark',
  referenceCurrency: 'USD',
  timezone: 'Europe/Rome',
  breakeven: { mode: 'gross', amount: '0', r: '0.1' },
  riskFreeRate: '0.035',
  demoMode: false,
  onboardingCompleted: true,
  intelligence: { mode: 'local', localLlmEnabled: false, localLlmUrl: 'http://127.0.0.1:11434', apiBaseUrl: 'https://openrouter.ai/api/v1' },
};
const zoneOk = (z: string) => z === 'Europe/Rome' || z === 'UTC';
const CCY = ['USD', 'EUR'];

describe('settings draft', () => {
  it('the risk rate travels as a fraction', () => {
    expect(riskPercentText('0.035')).toBe('3.5');
    expect(normalisedDraft(saved, '3,5').riskFreeRate).toBe('0.035');
    expect(normalisedDraft(saved, ' 4 ').riskFreeRate).toBe('0.04');
    expect(normalisedDraft(saved, 'abc').riskFreeRate).toBe('0.035');
  });

  it.each([
    ['nothing changed', {}, '3.5', false],
    ['amount 0 → 0.00', { breakeven: { mode: 'gross', amount: '0.00', r: '0.1' } }, '3.5', false],
    ['risk written differently', {}, '3,50', false],
    ['letters in the risk rate', {}, 'abc', true],
    ['theme', { theme: 'light' }, '3.5', true],
    ['demo mode set elsewhere', { demoMode: true }, '3.5', false],
    ['onboarding flag', { onboardingCompleted: false }, '3.5', false],
  ])('%s → unsaved %s', (_n, patch, risk, unsaved) => {
    expect(hasUnsaved(saved, { ...saved, ...patch } as Settings, risk)).toBe(unsaved);
  });

  it.each([
    ['valid', {}, '3.5', []],
    ['risk 100', {}, '100', ['risk']],
    ['risk 99.99', {}, '99.99', []],
    ['bad zone', { timezone: 'Mars/Base' }, '0', ['timezone']],
    ['bad currency', { referenceCurrency: 'XXX' }, '0', ['currency']],
    ['bad rule', { breakeven: { mode: 'net', amount: '-1', r: '3' } }, '0', ['breakevenAmount', 'breakevenR']],
    ['local address lookalike', { intelligence: { ...saved.intelligence, localLlmEnabled: true, localLlmUrl: 'http://127.0.0.1.example.org' } }, '0', ['localUrl']],
    ['api without https', { intelligence: { ...saved.intelligence, mode: 'api', apiBaseUrl: 'http://x' } }, '0', ['apiUrl']],
  ])('%s', (_n, patch, risk, errors) => {
    expect([...validateSettings({ ...saved, ...patch } as Settings, risk, CCY, zoneOk)].sort()).toEqual([...errors].sort());
  });

  it.each([
    ['http://127.0.0.1:11434', true],
    ['http://localhost:11434/v1', true],
    [' http://localhost ', true],
    ['http://127.0.0.1.example.org', false],
    ['http://localhost@example.org', false],
    ['http://user@localhost:11434', false],
    ['https://127.0.0.1:11434', false],
    ['localhost:11434', false],
  ])('local model address %s → %s', (u, ok) => {
    expect(isLocalModelUrl(u)).toBe(ok);
  });

  it('a save lays only the edited keys over the fresh document', () => {
    const fresh = { ...saved, demoMode: true, onboardingCompleted: true };
    const edited = { ...saved, theme: 'light', demoMode: false, onboardingCompleted: false };
    const out = overlayEdited(fresh, edited);
    expect(out.demoMode).toBe(true);
    expect(out.onboardingCompleted).toBe(true);
    expect(out.theme).toBe('light');
  });

  it('auto-sync list and labels', () => {
    expect(autoSyncChoices(45)).toEqual([0, 5, 15, 30, 45, 60, 120, 240, 720, 1440]);
    expect(autoSyncChoices(30)).toHaveLength(9);
    expect([0, 45, 60, 180, 1440].map((m) => autoSyncLabel(m, 'it'))).toEqual(['Solo manuale', 'Ogni 45 minuti', 'Ogni ora', 'Ogni 3 ore', 'Una volta al giorno']);
    expect(autoSyncLabel(180, 'en')).toBe('Every 3 hours');
    expect(shownTheme('sepia')).toBe('dark');
    expect(shownTheme('system')).toBe('system');
  });
});

describe('backup', () => {
  it.each([
    [1023, '1023 B'],
    [1536, '1,5 KB'],
    [5 * 1_048_576, '5,0 MB'],
    [3 * 1_073_741_824, '3,00 GB'],
  ])('size %d → %s', (b, t) => {
    expect(backupSize(b)).toBe(t);
  });

  it('passphrase check counts code points', () => {
    expect(passphraseCheck('123456789', '123456789')).toBe('short');
    expect(passphraseCheck('12345678😀', '12345678😀x')).toBe('short');
    expect(passphraseCheck('123456789😀', '123456789😀')).toBe('ok');
    expect(passphraseCheck('1234567890', '1234567891')).toBe('mismatch');
  });

  it('megabytes follow the locale', () => {
    expect(megabytes(1_572_864, 'it-IT')).toBe('1,5 MB');
    expect(megabytes(1_572_864, 'en-GB')).toBe('1.5 MB');
  });

  it.each([
    ['short', 0],
    ['abcdefghij', 1],
    ['abcdefghijklmn', 2],
    ['abcdeF1hij', 2],
    ['abcdeF1hijklmn', 3],
    ['one two three four', 3],
    ['abcdefghijklmnopqrst', 3],
    ['😀😀😀😀😀😀😀😀😀', 0],
  ])('strength of %j is %d', (t, level) => {
    expect(strengthLevel(t)).toBe(level);
  });
});

describe('security log lines', () => {
  const names: Record<string, string> = { file_import: 'Importazione file' };
  it.each([
    ['it', 'conto collegato: MT5 importato (MetaTrader 5, file_import)', 'conto collegato: MT5 importato (MetaTrader 5, Importazione file)'],
    ['en', 'conto collegato: MT5 (MetaTrader 5, file_import)', 'account linked: MT5 (MetaTrader 5, Importazione file)'],
    ['it', 'conto collegato: X (Y, unknown_code)', 'conto collegato: X (Y, unknown_code)'],
    ['en', 'importazione #12 annullata', 'import #12 undone'],
  ] as const)('%s: %s', (lang, message, want) => {
    expect(auditText(message, lang, (c) => names[c] ?? null)).toBe(want);
  });
});
