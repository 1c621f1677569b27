// Interface timings in Debian's Chromium (never run by CI), medians of 5:
//   cold load of #/ (the default last 90 days) to the `kavro:overview-ready`
//   mark (target 400 ms); the whole history redrawn (target 1.0 s); a period
//   change redrawn (target 400 ms).
// With the program (KAVRO_BIN, else build/release/bin/kavro) on a temporary
// data folder: demo data plus round-trip trades imported from a seeded CSV
// that ends now (KAVRO_BENCH_TRADES, 10,000 unless set), so the default view
// holds the last of them. Commands the core does not answer yet are named and the run falls back
// to the built page with the fixture core, which times the page alone.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, median, programBin, root, startProgram, ui } from './common.mjs';

const { startStatic, fixtureBridgeSource } = await import(join(ui, 'e2e', 'server.mjs'));

const RUNS = 5;

/**
 * Picks `to` in the period menu (now showing `from`) and resolves with the
 * time, inside the page, from the click to two frames after the fresh
 * figures replaced the dimmed ones (browser automation adds its own waits).
 */
async function switchPeriod(page, from, to) {
  await page.getByRole('button', { name: from }).click();
  await page.getByRole('button', { name: to }).waitFor();
  return page.evaluate(
    (label) =>
      new Promise((resolve, reject) => {
        const btn = [...document.querySelectorAll('.e-popover button')].find((b) => b.textContent.includes(label));
        const t0 = performance.now();
        let stale = false;
        const poll = () => {
          const s = document.querySelector('.k-ov')?.hasAttribute('data-stale');
          if (s) stale = true;
          if (stale && !s) return requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t0)));
          if (performance.now() - t0 > 60000) return reject(new Error(`no redraw within 60 s (${label})`));
          setTimeout(poll, 0);
        };
        btn.click();
        poll();
      }),
    to,
  );
}

/** `open()` gives a page loading `#/` afresh and a function that ends it. */
async function timeRuns(open) {
  const cold = [];
  const whole = [];
  const period = [];
  for (let i = 0; i < RUNS; i++) {
    const { page, done } = await open();
    await page.waitForFunction(() => performance.getEntriesByName('kavro:overview-ready').length > 0, null, { timeout: 60000 });
    cold.push(await page.evaluate(() => performance.getEntriesByName('kavro:overview-ready')[0].startTime));
    // The whole history: every imported trade, not only the last 90 days'.
    whole.push(await switchPeriod(page, 'Ultimi 90 giorni', 'Tutto lo storico'));
    period.push(await switchPeriod(page, 'Tutto lo storico', 'Ultimi 30 giorni'));
    await done();
  }
  return { cold, whole, period };
}

function report(label, { cold, whole, period }) {
  console.log(`== ${label}`);
  console.log(`cold load of #/ (last 90 days) to kavro:overview-ready: median ${median(cold).toFixed(0)} ms (target 400 ms) runs ${cold.map((x) => x.toFixed(0)).join(', ')}`);
  console.log(`whole history redrawn: median ${median(whole).toFixed(0)} ms (target 1000 ms) runs ${whole.map((x) => x.toFixed(0)).join(', ')}`);
  console.log(`period change redrawn: median ${median(period).toFixed(0)} ms (target 400 ms) runs ${period.map((x) => x.toFixed(0)).join(', ')}`);
}

async function withProgram(bin, browser) {
  const run = await startProgram(bin, browser, { trades: Number(process.env.KAVRO_BENCH_TRADES ?? 10_000) });
  if (!run) return false;
  try {
    const { page } = run;
    const times = await timeRuns(async () => {
      // The period chosen in the last run is forgotten; the session survives the reload.
      await page.evaluate(() => {
        window.localStorage.removeItem('kavro.view.v1');
        window.location.hash = '/';
      });
      await page.reload();
      return { page, done: async () => {} };
    });
    report(`program ${bin}, demo data + ${process.env.KAVRO_BENCH_TRADES ?? 10_000} imported trades`, times);
    return true;
  } finally {
    await run.stop();
  }
}

async function withFixture(browser) {
  const shellBridge = readFileSync(join(root, 'shell', 'bridge', 'kavro-bridge.js'), 'utf8');
  const fixture = await fixtureBridgeSource(ui);
  const server = await startStatic(dist, () => `${shellBridge}\n${fixture}`);
  try {
    const times = await timeRuns(async () => {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      const page = await context.newPage();
      await page.goto(`${server.url}#/`);
      return { page, done: () => context.close() };
    });
    report('built page with the fixture core (page cost alone)', times);
  } finally {
    await server.close();
  }
}

const dist = process.env.KAVRO_UI_DIST ?? join(ui, 'dist');
if (!existsSync(join(dist, 'index.html'))) {
  console.error(`bench ui: run scripts/ui first (${dist} is missing)`);
  process.exit(1);
}
const browser = await launch();
try {
  const bin = programBin();
  const done = bin ? await withProgram(bin, browser) : false;
  if (!done) await withFixture(browser);
} finally {
  await browser.close();
}
