// Interface timings in Debian's Chromium (never run by CI):
//   cold load of #/ to the `kavro:overview-ready` mark, median of 5 (target 1.0 s);
//   a period change redrawn (target 400 ms), median of 5.
// With the program (KAVRO_BIN, else build/release/bin/kavro) on a temporary
// data folder: demo data plus 10,000 round-trip trades imported from a seeded
// CSV. Commands the core does not answer yet are named and the run falls back
// to the built page with the fixture core, which times the page alone.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, median, programBin, root, startProgram, ui } from './common.mjs';

const { startStatic, fixtureBridgeSource } = await import(join(ui, 'e2e', 'server.mjs'));

const RUNS = 5;

/** `open()` gives a page loading `#/` afresh and a function that ends it. */
async function timeRuns(open) {
  const cold = [];
  const period = [];
  for (let i = 0; i < RUNS; i++) {
    const { page, done } = await open();
    await page.waitForFunction(() => performance.getEntriesByName('kavro:overview-ready').length > 0, null, { timeout: 60000 });
    cold.push(await page.evaluate(() => performance.getEntriesByName('kavro:overview-ready')[0].startTime));
    await page.getByRole('button', { name: 'Ultimi 90 giorni' }).click();
    await page.getByRole('button', { name: 'Ultimi 30 giorni' }).waitFor();
    // Timed inside the page: from the click to two frames after the fresh
    // figures replaced the dimmed ones (browser automation adds its own waits).
    const took = await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const btn = [...document.querySelectorAll('.e-popover button')].find((b) => b.textContent.includes('Ultimi 30 giorni'));
          const t0 = performance.now();
          let stale = false;
          const poll = () => {
            const s = document.querySelector('.k-ov')?.hasAttribute('data-stale');
            if (s) stale = true;
            if (stale && !s) return requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t0)));
            if (performance.now() - t0 > 20000) return reject(new Error('no redraw within 20 s'));
            setTimeout(poll, 0);
          };
          btn.click();
          poll();
        }),
    );
    period.push(took);
    await done();
  }
  return { cold, period };
}

function report(label, { cold, period }) {
  console.log(`== ${label}`);
  console.log(`cold load of #/ to kavro:overview-ready: median ${median(cold).toFixed(0)} ms (target 1000 ms) runs ${cold.map((x) => x.toFixed(0)).join(', ')}`);
  console.log(`period change redrawn: median ${median(period).toFixed(0)} ms (target 400 ms) runs ${period.map((x) => x.toFixed(0)).join(', ')}`);
}

async function withProgram(bin, browser) {
  const run = await startProgram(bin, browser);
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
    report(`program ${bin}, demo data + 10,000 imported trades`, times);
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
