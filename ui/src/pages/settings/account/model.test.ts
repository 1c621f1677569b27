import { describe, expect, it } from 'vitest';
import { browserLabel, codeOf, emailOk, passwordAccepted, passwordProblem, refreshDelay, REFRESH_MS } from './model';

describe('e-mail check', () => {
  it.each([
    ['anna@esempio.it', true],
    ['  anna.rossi+kavro@mail.example.com  ', true],
    ['a@b.co', true],
    ['', false],
    ['anna@@esempio.it', false],
    ['anna@x@esempio.it', false],
    ['anna@.esempio.it', false],
    ['anna@esempio.it.', false],
    ['anna@esempio..it', false],
    ['anna@esempio', false],
    ['an na@esempio.it', false],
    ['@esempio.it', false],
    [`${'a'.repeat(65)}@esempio.it`, false],
    [`${'a'.repeat(64)}@esempio.it`, true],
    [`a@${'b'.repeat(250)}.it`, false],
  ])('%s → %s', (email, ok) => {
    expect(emailOk(email)).toBe(ok);
  });
});

describe('code check', () => {
  it.each([
    ['123456', '123456'],
    ['123-456', '123456'],
    ['123 456', '123456'],
    [' 12 34-56 ', '123456'],
    ['12345', null],
    ['1234567', null],
    ['12a456', null],
    ['', null],
  ])('%s → %s', (raw, want) => {
    expect(codeOf(raw)).toBe(want);
  });
});

describe('new password check', () => {
  const email = 'Anna@Esempio.it';
  it.each([
    ['', '', null],
    ['corta', '', { field: 'password', key: 'pwMin', n: 12 }],
    ['x'.repeat(65), '', { field: 'password', key: 'pwMax', n: 64 }],
    ['  anna@esempio.IT ', '', { field: 'password', key: 'pwEmail' }],
    ['aaaaaaaaaaaaaa', '', { field: 'password', key: 'pwRepeated' }],
    ['una frase lunga e sicura', '', null],
    ['una frase lunga e sicura', 'una frase lunga e sicur', { field: 'repeat', key: 'pwMismatch' }],
    ['una frase lunga e sicura', 'una frase lunga e sicura', null],
    ['ééééééééééé€', '', null],
    ['éééééééééé€', '', { field: 'password', key: 'pwMin', n: 12 }],
  ])('%s / %s', (password, repeat, want) => {
    expect(passwordProblem(password, repeat, email, 12, 64)).toEqual(want);
  });

  it('is accepted only with the repetition typed and equal', () => {
    expect(passwordAccepted('una frase lunga e sicura', '', email, 12, 64)).toBe(false);
    expect(passwordAccepted('una frase lunga e sicura', 'una frase lunga e sicura', email, 12, 64)).toBe(true);
  });
});

describe('browser label and refresh', () => {
  it.each([
    ['Windows · Chrome', 'it', 'Chrome su Windows'],
    ['Windows · Chrome', 'en', 'Chrome on Windows'],
    ['iOS · Safari · mobile', 'it', 'Safari · mobile su iOS'],
    ['Firefox', 'it', 'Firefox'],
  ] as const)('%s in %s → %s', (ua, lang, want) => {
    expect(browserLabel(ua, lang)).toBe(want);
  });

  it.each([
    [null, null, 0],
    [1_000, null, REFRESH_MS],
    [null, 1_000, REFRESH_MS],
    [1_000 - REFRESH_MS - 1, 1_000, 0],
    [1_000 - REFRESH_MS, null, REFRESH_MS],
  ])('attempt %s, check %s → %s', (attempt, check, want) => {
    expect(refreshDelay(attempt, check, 1_000)).toBe(want);
  });
});
