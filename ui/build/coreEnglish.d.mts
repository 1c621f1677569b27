import type { Plugin } from 'vite';

export interface CoreEnglish {
  /** Whole texts: Italian → English. */
  exact: [string, string][];
  /** Texts with values, "{}" for each: Italian → English. */
  templates: [string, string][];
}

/** The pairs of every `constexpr Pair kName[] = { {"it", "en"}, … };` of a C++ source, by array name. */
export function parsePairArrays(source: string): Map<string, [string, string][]>;
/** The core's tables as the page uses them: whole texts and templates. */
export function coreEnglishOf(source: string): CoreEnglish;
/** `import coreEnglish from 'virtual:core-english'` gives the core's table, read when the page is built. */
export function coreEnglishPlugin(file: string): Plugin;
