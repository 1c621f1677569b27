// The English of the core's Italian-only texts is kept once, beside the
// Italian, in the core (kavro/reports/english_texts.cpp, which the reports
// use). The page reads the same pairs from that file when it is built, so a
// text the core learns to say in English reads the same on a page and in a
// report.
import { readFileSync } from 'node:fs';

const ESCAPES = { n: '\n', t: '\t', '"': '"', "'": "'", '\\': '\\' };

/** The pairs of every `constexpr Pair kName[] = { {"it", "en"}, … };` of a C++ source, by array name. */
export function parsePairArrays(source) {
  const out = new Map();
  const head = /constexpr\s+Pair\s+(\w+)\[\]\s*=\s*\{/g;
  for (let m = head.exec(source); m; m = head.exec(source)) {
    const pairs = [];
    let i = head.lastIndex;
    let depth = 1;
    let args = [];
    let cur = null;
    while (i < source.length && depth > 0) {
      const c = source[i];
      if (c === '/' && source[i + 1] === '/') {
        i = source.indexOf('\n', i);
        if (i < 0) break;
        continue;
      }
      if (c === '"') {
        let s = '';
        i++;
        while (i < source.length && source[i] !== '"') {
          if (source[i] === '\\') {
            const e = source[i + 1];
            if (!(e in ESCAPES)) throw new Error(`unsupported escape \\${e} in ${m[1]}`);
            s += ESCAPES[e];
            i += 2;
          } else s += source[i++];
        }
        i++;
        // Adjacent literals are one text.
        cur = (cur ?? '') + s;
        continue;
      }
      if (c === '{') {
        depth++;
        if (depth === 2) {
          args = [];
          cur = null;
        }
      } else if (c === ',' && depth === 2) {
        if (cur !== null) args.push(cur);
        cur = null;
      } else if (c === '}') {
        if (depth === 2) {
          if (cur !== null) args.push(cur);
          if (args.length !== 2) throw new Error(`${m[1]}: an entry with ${args.length} texts`);
          pairs.push([args[0], args[1]]);
          cur = null;
        }
        depth--;
      }
      i++;
    }
    out.set(m[1], pairs);
  }
  return out;
}

/** The core's tables as the page uses them: whole texts and templates. */
export function coreEnglishOf(source) {
  const arrays = parsePairArrays(source);
  const exact = [];
  const templates = [];
  for (const [name, pairs] of arrays) (name === 'kTemplates' ? templates : exact).push(...pairs);
  if (exact.length === 0 || templates.length === 0) throw new Error('no English texts found in the core table');
  return { exact, templates };
}

const ID = 'virtual:core-english';

/** `import coreEnglish from 'virtual:core-english'` gives the core's table, read when the page is built. */
export function coreEnglishPlugin(file) {
  return {
    name: 'kavro-core-english',
    resolveId: (id) => (id === ID ? '\0' + ID : undefined),
    load(id) {
      if (id !== '\0' + ID) return undefined;
      this.addWatchFile(file);
      return `export default ${JSON.stringify(coreEnglishOf(readFileSync(file, 'utf8')))};`;
    },
  };
}
