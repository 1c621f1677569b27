// The Reports page against the program on a large generated history (never
// run by CI): `node bench/ui/report_preview_check.mjs --trades N --out DIR [--keep DIR]`.
// Previews the monthly summary (and the other kinds with charts) over the
// whole history, writes each chart of the preview as an SVG file and the
// preview as a PNG into DIR, prints the same report to PDF through
// export_report, and says how long each took and how big report_data was.
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { mkdirSync, writeFileSync } from 'node:fs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const require = createRequire(join(root, 'ui', 'package.json'));
const { chromium } = require('playwright-core');
const { launch, programBin, startProgram } = await import('./common.mjs');

const argv = process.argv.slice(2);
const opt = (name, d) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : d; };
const trades = Number(opt('--trades', '10000'));
const out = opt('--out', '/tmp/kavro-report-preview');
const keep = opt('--keep', null);
const kinds = opt('--kinds', 'monthly_summary,drawdown,weekly_summary').split(',');
const lang = opt('--lang', 'it');
mkdirSync(out, { recursive: true });
void chromium;

const browser = await launch();
const run = await startProgram(programBin(), browser, { trades, keep });
if (!run) process.exit(1);
const { page } = run;
page.setDefaultTimeout(600_000);
try {
  await page.setViewportSize({ width: 1440, height: 2400 });
  await page.evaluate((lng) => {
    window.localStorage.setItem('kavro.view.v1', JSON.stringify({ state: { period: 'all' }, version: 0 }));
    window.location.hash = '/reports';
  }, lang);
  await page.reload();
  for (const kind of kinds) {
    const t0 = Date.now();
    await page.evaluate((k) => document.querySelector(`.k-rp-kind[data-kind="${k}"]`)?.click(), kind);
    await page.waitForFunction((k) => {
      const desk = document.querySelector(`.k-rp-desk[data-kind="${k}"]:not(.e-stale) article`);
      return desk && [...desk.querySelectorAll('img.rp-chart')].every((i) => i.complete);
    }, kind);
    const shown = Date.now() - t0;
    const charts = await page.evaluate((k) => [...document.querySelectorAll(`.k-rp-desk[data-kind="${k}"] article img.rp-chart`)].map((i) => ({
      alt: i.alt, src: i.src, drawn: i.naturalWidth > 0,
    })), kind);
    charts.forEach((c, n) => {
      const svg = decodeURIComponent(c.src.replace(/^data:image\/svg\+xml(;charset=utf-8)?,/, ''));
      writeFileSync(join(out, `${kind}-${n}.svg`), svg);
    });
    await page.locator(`.k-rp-desk[data-kind="${kind}"]`).screenshot({ path: join(out, `${kind}-preview.png`) });
    const size = await page.evaluate(async (k) => {
      const spec = { kind: k, view: { filter: {}, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' }, options: {} };
      const t = performance.now();
      const r = await window.__KAVRO_IPC__.invoke('report_data', { spec });
      return { bytes: JSON.stringify(r).length, ms: performance.now() - t, total: r.trades?.total ?? r.summary?.metrics.find((m) => m.id === 'closed_trades')?.value };
    }, kind);
    console.log(`${kind}: preview shown in ${shown} ms; ${charts.length} charts, drawn: ${charts.map((c) => c.drawn).join(',')}; report_data ${(size.bytes / 1e6).toFixed(2)} MB in ${size.ms.toFixed(0)} ms (closed trades ${size.total})`);
    const pdf = await page.evaluate(async ([k, file]) => {
      const spec = { kind: k, view: { filter: {}, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' }, options: {} };
      const t = performance.now();
      try {
        const r = await window.__KAVRO_IPC__.invoke('export_report', { spec, format: 'pdf', path: file });
        return { ok: true, bytes: r.bytes, ms: performance.now() - t };
      } catch (e) {
        return { ok: false, error: String(e?.message ?? e), ms: performance.now() - t };
      }
    }, [kind, join(out, `${kind}.pdf`)]);
    console.log(`${kind}: PDF ${pdf.ok ? `${pdf.bytes} bytes` : `failed: ${pdf.error}`} in ${pdf.ms.toFixed(0)} ms`);
  }
} finally {
  await run.stop();
  await browser.close();
}
