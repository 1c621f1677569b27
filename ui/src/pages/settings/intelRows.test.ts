import { describe, expect, it } from 'vitest';
import { apiKeyLengthOk } from './intelRows';

describe('API key length', () => {
  it.each([
    ['abcdefg', false],
    ['abcdefgh', true],
    ['éééé', true],
    ['ééé', false],
    ['  abcdefg  ', false],
    ['  sk-12345  ', true],
    ['x'.repeat(400), true],
    ['x'.repeat(401), false],
    ['€'.repeat(133), true],
    ['€'.repeat(134), false],
  ])('%s → %s', (key, ok) => {
    expect(apiKeyLengthOk(key)).toBe(ok);
  });
});
