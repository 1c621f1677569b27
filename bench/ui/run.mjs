// Interface timings in Debian's Chromium (never run by CI), medians of 5:
//   cold load of #/ (the default last 90 days) to the `kavro:overview-ready`
//   mark (target 400 ms); cold load of the whole history to the mark (target
//   1.0 s); the whole history redrawn after a period change (target 1.0 s);
//   a period change redrawn (target 400 ms). Each cold load is also split at
//   the moment the dashboard answer came off the socket: the core's time and
//   the page's own. KAVRO_BENCH_KEEP=DIR seeds DIR once and reuses it;
//   KAVRO_BENCH_PROFILE=FILE adds a CPU profile of one whole-history load.
// With the program (KAVRO_BIN, else build/release/bin/kavro) on a temporary
// data folder: demo data plus round-trip trades imported from a seeded CSV
// that ends now (KAVRO_BENCH_TRADES, 10,000 unless set), so the default view
// holds the last of them. Commands the core does not answer yet are named and the run falls back
// to the built page with the fixture core, which times the page alone.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ANSWER_TIMES, launch, median, programBin, root, startProgram, ui } from './common.mjs';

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

const READY = 'kavro:overview-ready';
const readyAt = (page) =>
  page
    .waitForFunction((m) => performance.getEntriesByName(m).length > 0, READY, { timeout: 60000 })
    .then(() => page.evaluate((m) => ({ ready: performance.getEntriesByName(m)[0].startTime, answered: window.__kavroAnswered?.dashboard ?? null }), READY));

/**
 * `open(period)` gives a page loading `#/` afresh on that period (null: the
 * default) and a function that ends it. Each cold load is split into the
 * time the dashboard answer came off the socket and the page's own time
 * after it (reading, rendering, drawing) when the answer is timed.
 */
async function timeRuns(open) {
  const cold = [];
  const coldWhole = [];
  const whole = [];
  const period = [];
  for (let i = 0; i < RUNS; i++) {
    const w = await open('all');
    coldWhole.push(await readyAt(w.page));
    await w.done();
    const { page, done } = await open(null);
    cold.push(await readyAt(page));
    // The whole history: every imported trade, not only the last 90 days'.
    whole.push(await switchPeriod(page, 'Ultimi 90 giorni', 'Tutto lo storico'));
    period.push(await switchPeriod(page, 'Tutto lo storico', 'Ultimi 30 giorni'));
    await done();
  }
  return { cold, coldWhole, whole, period };
}

function coldLine(label, xs, target) {
  const ready = xs.map((x) => x.ready);
  let split = '';
  if (xs.every((x) => x.answered !== null)) {
    const core = xs.map((x) => x.answered);
    const own = xs.map((x) => x.ready - x.answered);
    split = `; dashboard answer in at median ${median(core).toFixed(0)} ms, the page's own time after it ${median(own).toFixed(0)} ms`;
  }
  console.log(`${label}: median ${median(ready).toFixed(0)} ms (target ${target} ms) runs ${ready.map((x) => x.toFixed(0)).join(', ')}${split}`);
}

function report(label, { cold, coldWhole, whole, period }) {
  console.log(`== ${label}`);
  coldLine('cold load of #/ (last 90 days) to kavro:overview-ready', cold, 400);
  coldLine('cold load of #/ (whole history) to kavro:overview-ready', coldWhole, 1000);
  console.log(`whole history redrawn after a period change: median ${median(whole).toFixed(0)} ms (target 1000 ms) runs ${whole.map((x) => x.toFixed(0)).join(', ')}`);
  console.log(`period change redrawn: median ${median(period).toFixed(0)} ms (target 400 ms) runs ${period.map((x) => x.toFixed(0)).join(', ')}`);
}

/**
 * With KAVRO_BENCH_PROFILE=FILE: one more cold load of the whole history
 * under the DevTools CPU profiler, saved to FILE (.cpuprofile, opens in
 * DevTools) with the heaviest functions by self time printed.
 */
async function profileWhole(page, file) {
  const cdp = await page.context().newCDPSession(page);
  await page.evaluate(() => window.localStorage.setItem('kavro.view.v1', JSON.stringify({ state: { period: 'all' }, version: 0 })));
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  await page.reload();
  const t = await readyAt(page);
  const { profile } = await cdp.send('Profiler.stop');
  writeFileSync(file, JSON.stringify(profile));
  const self = new Map();
  const dt = profile.timeDeltas;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  });
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  console.log(`== profile of a cold whole-history load (ready at ${t.ready.toFixed(0)} ms, answer in at ${t.answered?.toFixed(0)} ms), ${file}; self time:`);
  for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`${v.toFixed(1).padStart(8)} ms ${((100 * v) / total).toFixed(1).padStart(5)} %  ${k}`);
  await cdp.detach();
}

async function withProgram(bin, browser) {
  const run = await startProgram(bin, browser, { trades: Number(process.env.KAVRO_BENCH_TRADES ?? 10_000), initScript: ANSWER_TIMES, keep: process.env.KAVRO_BENCH_KEEP ?? null });
  if (!run) return false;
  try {
    const { page } = run;
    const times = await timeRuns(async (period) => {
      // The period chosen in the last run is forgotten; the session survives the reload.
      await page.evaluate((p) => {
        if (p === null) window.localStorage.removeItem('kavro.view.v1');
        else window.localStorage.setItem('kavro.view.v1', JSON.stringify({ state: { period: p }, version: 0 }));
        window.location.hash = '/';
      }, period);
      await page.reload();
      return { page, done: async () => {} };
    });
    report(`program ${bin}${process.env.KAVRO_BENCH_DIST ? ` with the pages of ${process.env.KAVRO_BENCH_DIST}` : ''}, ${run.what}`, times);
    if (process.env.KAVRO_BENCH_PROFILE) await profileWhole(page, process.env.KAVRO_BENCH_PROFILE);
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
    const times = await timeRuns(async (period) => {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      if (period !== null) await context.addInitScript((p) => window.localStorage.setItem('kavro.view.v1', JSON.stringify({ state: { period: p }, version: 0 })), period);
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
