// Checks the built interface: sizes (Brotli for scripts and styles), no
// development bridge, and an entry page the security policy accepts.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = process.argv[2] ?? 'dist';
const KB = 1024;
const LIMITS = { firstLoad: 480 * KB, chart: 260 * KB, allJs: 1200 * KB, css: 40 * KB, fonts: 300 * KB };

function walk(dir) {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? walk(p) : [p];
  });
}

const files = walk(dist);
const rel = (p) => relative(dist, p).replaceAll('\\', '/');
const br = (p) => brotliCompressSync(readFileSync(p), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const failures = [];

const js = files.filter((f) => f.endsWith('.js'));
const size = new Map(js.map((f) => [rel(f), br(f)]));
const byName = (part) => [...size.keys()].filter((k) => k.includes(part));

// Static imports between chunks, to follow what a route loads.
function staticImports(file) {
  const text = readFileSync(join(dist, file), 'utf8');
  const out = new Set();
  for (const m of text.matchAll(/(?:import|export)\s*(?:[\w${}\s,*]*?from\s*)?["'](\.\/[^"']+\.js)["']/g)) out.add('assets/' + m[1].slice(2));
  return [...out];
}
function closure(start) {
  const seen = new Set();
  const todo = [...start];
  while (todo.length) {
    const f = todo.pop();
    if (seen.has(f) || !size.has(f)) continue;
    seen.add(f);
    todo.push(...staticImports(f));
  }
  return seen;
}

const html = readFileSync(join(dist, 'index.html'), 'utf8');
const entry = [...html.matchAll(/<script type="module"[^>]*src="\/([^"]+)"/g)].map((m) => m[1]);
const preloads = [...html.matchAll(/rel="modulepreload"[^>]*href="\/([^"]+)"/g)].map((m) => m[1]);
const overview = byName('OverviewPage-');
const first = closure([...entry, ...preloads, ...overview]);
const sum = (keys) => [...keys].reduce((a, k) => a + (size.get(k) ?? 0), 0);

const report = [];
const check = (name, value, limit) => {
  report.push(`${name.padEnd(22)} ${(value / KB).toFixed(1).padStart(8)} KB  (limit ${limit / KB} KB)`);
  if (value > limit) failures.push(`${name} is ${(value / KB).toFixed(1)} KB, over ${limit / KB} KB`);
};
check('first load of / (br)', sum(first), LIMITS.firstLoad);
check('chart chunk (br)', sum(byName('charts-')), LIMITS.chart);
check('all scripts (br)', sum(size.keys()), LIMITS.allJs);
check('styles (br)', files.filter((f) => f.endsWith('.css')).reduce((a, f) => a + br(f), 0), LIMITS.css);
check('fonts', files.filter((f) => /\.(woff2?|ttf|otf)$/.test(f)).reduce((a, f) => a + statSync(f).size, 0), LIMITS.fonts);

if (entry.length !== 1 || overview.length !== 1) failures.push('expected one entry script and one Overview chunk');
for (const f of files) {
  const text = readFileSync(f, 'latin1');
  if (text.includes('kavro-fake-bridge') || /fakeBridge/i.test(rel(f))) failures.push(`${rel(f)} contains the development bridge`);
}
const head = html.slice(html.indexOf('<head>') + 6).trimStart();
if (!/^<script\s+src="\/kavro-bridge\.js"><\/script>/.test(head)) failures.push('index.html: /kavro-bridge.js must be the first element of <head>');
for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
  if (!/\bsrc=/.test(m[1]) || m[2].trim() !== '') failures.push('index.html: inline script');
}
if (/\son\w+=/i.test(html)) failures.push('index.html: inline event attribute');

console.log(report.join('\n'));
if (failures.length) {
  console.error('bundle check failed:\n  ' + failures.join('\n  '));
  process.exit(1);
}
console.log('bundle check: ok');
