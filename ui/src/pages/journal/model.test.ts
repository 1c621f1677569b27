import { describe, expect, it } from 'vitest';
import { addChip, buildEntry, dataUrlToBlob, emotionLabels, emotionOptions, emptyEntry, formOf, formsEqual, formValid, groupEmotionCounts, hasEmotion, quickValues, readPrice, toggleChip, toggleEmotion } from './model';

describe('price rule', () => {
  it.each([
    ['1,2345', { valid: true, value: '1.2345' }],
    [' 100 ', { valid: true, value: '100' }],
    ['', { valid: true, value: null }],
    ['0', { valid: false }],
    ['0,000', { valid: false }],
    ['-5', { valid: false }],
    ['1.2.3', { valid: false }],
    ['1,2.3', { valid: false }],
    ['1e5', { valid: false }],
  ])('%j', (text, want) => expect(readPrice(text)).toEqual(want));
});

describe('form equality and validity', () => {
  const saved = { ...emptyEntry('k'), strategy: 'Breakout', tags: ['a', 'b'], manualSl: '1.5', rating: 3 };
  const base = formOf(saved);
  it.each([
    ['spaces around the strategy', { strategy: '  Breakout ' }, true],
    ['tags in another order', { tags: ['b', 'a', ' '] }, true],
    ['the level typed with a comma', { sl: '1,5' }, true],
    ['another strategy', { strategy: 'Range' }, false],
    ['a tag more', { tags: ['a', 'b', 'c'] }, false],
    ['the rating cleared', { rating: null }, false],
    ['an invalid level', { sl: 'abc' }, false],
    ['notes typed', { notes: 'x' }, false],
  ])('%s', (_n, change, equal) => expect(formsEqual(base, { ...base, ...change })).toBe(equal));

  it('validity follows the levels and the rating', () => {
    expect(formValid(base)).toBe(true);
    expect(formValid({ ...base, tp: '0' })).toBe(false);
    expect(formValid({ ...base, rating: 6 })).toBe(false);
  });
});

describe('entry for saving', () => {
  it('texts trimmed, empty ones null, lists cleaned, attachments kept', () => {
    const loaded = { ...emptyEntry('k'), notes: 'old', attachments: [{ id: 1, fileName: 'a.png', mime: 'image/png', size: 3, createdAt: 1 }], createdAt: 5, updatedAt: 6 };
    const form = { ...formOf(loaded), notes: '   ', strategy: ' Breakout ', tags: [' x ', '', 'y'], sl: '1,25', tp: '' };
    const e = buildEntry('k', loaded, form);
    expect(e).toMatchObject({ tradeKey: 'k', notes: null, strategy: 'Breakout', tags: ['x', 'y'], manualSl: '1.25', manualTp: null, createdAt: 5 });
    expect(e.attachments).toHaveLength(1);
    expect(buildEntry('n', null, formOf(emptyEntry('n')))).toEqual(emptyEntry('n'));
  });
});

describe('chips', () => {
  it('added once ignoring case; toggled; quick values by use', () => {
    expect(addChip(['FOMO'], ' fomo ')).toEqual(['FOMO']);
    expect(addChip(['a'], '  ')).toEqual(['a']);
    expect(addChip(['a'], ' b ')).toEqual(['a', 'b']);
    expect(toggleChip(['Calmo', 'FOMO'], 'calmo')).toEqual(['FOMO']);
    const used = [
      { value: 'b', count: 2 },
      { value: 'a', count: 2 },
      { value: 'c', count: 9 },
      { value: '', count: 50 },
      ...'defgh'.split('').map((v) => ({ value: v, count: 1 })),
    ];
    expect(quickValues(used, ['C'])).toEqual(['a', 'b', 'd', 'e', 'f', 'g']);
  });

  it('emotion options: chosen, presets, then the used ones, no duplicates ignoring case', () => {
    const opts = emotionOptions(['Nervoso', 'calmo'], 'it', [{ value: 'fomo', count: 3 }, { value: 'Euforico', count: 1 }]);
    expect(opts.slice(0, 3)).toEqual(['Nervoso', 'Calmo', 'Sicuro']);
    expect(opts.filter((x) => x.toLowerCase() === 'fomo')).toEqual(['FOMO']);
    expect(opts[opts.length - 1]).toBe('Euforico');
  });
});

describe('preset emotions across languages', () => {
  // Entries written under either language: the preset words are stored as typed.
  const stored = ['Calm', 'Nervoso', 'FOMO', 'concentrato'];

  it.each([
    ['it', ['Calmo', 'Nervoso', 'FOMO', 'Concentrato']],
    ['en', ['Calm', 'Nervoso', 'FOMO', 'Focused']],
  ] as const)('shown in %s with the trader’s own words as written', (lang, want) => {
    expect(emotionLabels(stored, lang)).toEqual(want);
    expect(emotionLabels(['Calm', 'Calmo'], lang)).toHaveLength(1);
  });

  it('an option of either language is pressed for the stored word, and turning it off removes every form', () => {
    expect(hasEmotion(['Calm'], 'Calmo')).toBe(true);
    expect(hasEmotion(['Calm'], 'Sicuro')).toBe(false);
    expect(toggleEmotion(['Calm', 'Calmo', 'FOMO'], 'Calmo')).toEqual(['FOMO']);
    // Turned on, it is stored in the page's words; the trader's own words stay case-insensitive.
    expect(toggleEmotion(['FOMO'], 'Calm')).toEqual(['FOMO', 'Calm']);
    expect(toggleEmotion(['Nervoso'], 'nervoso')).toEqual([]);
    const opts = emotionOptions(['Calm'], 'it', [{ value: 'Calmo', count: 2 }, { value: 'Focused', count: 1 }]);
    expect(opts.filter((x) => x === 'Calmo' || x === 'Calm')).toEqual(['Calmo']);
    expect(opts).not.toContain('Focused');
  });

  it('use counts of the two words of one emotion are one group, named in the page’s language', () => {
    const used = [
      { value: 'Calmo', count: 3 },
      { value: 'FOMO', count: 4 },
      { value: 'Calm', count: 2 },
      { value: 'Nervoso', count: 1 },
    ];
    expect(groupEmotionCounts(used, 'en')).toEqual([
      { value: 'Calm', count: 5 },
      { value: 'FOMO', count: 4 },
      { value: 'Nervoso', count: 1 },
    ]);
    expect(groupEmotionCounts(used, 'it')[0]).toEqual({ value: 'Calmo', count: 5 });
  });
});

describe('attachment images', () => {
  it('only the four image types become blobs', () => {
    expect(dataUrlToBlob('data:image/png;base64,iVBORw0KGgo=')?.type).toBe('image/png');
    expect(dataUrlToBlob('data:image/svg+xml;base64,PHN2Zz4=')).toBeNull();
    expect(dataUrlToBlob('javascript:alert(1)')).toBeNull();
    expect(dataUrlToBlob('data:text/html;base64,PGI+')).toBeNull();
  });
});
