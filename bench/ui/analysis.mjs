// Analysis pages timed in Debian's Chromium against the program (never run by
// CI), demo data plus 10,000 imported round trips, each from the moment the
// command's answer comes off the socket to the frame after the page drew it:
//   calendar year mode, 365 mini cells, after `calendar_view` (target 300 ms);
//   analytics time tab, 8 charts, after `breakdowns` (target 400 ms);
//   the Monte Carlo card, 2,000 paths, after `monte_carlo` (target 150 ms);
//   the risk page's sections after `risk_report` (target 300 ms).
// The view covers the whole history. Medians of 5; each run reloads the tab,
// so nothing comes from the page's cache.
// Run: node bench/ui/analysis.mjs (KAVRO_BIN, else build/release/bin/kavro).
import { ANSWER_TIMES, launch, median, programBin, startProgram } from './common.mjs';

const RUNS = 5;

/**
 * Waits in the page until `min` elements match `sel` and none matches
 * `absent`, then for the frame after; gives the time since `cmd` was answered.
 */
function sinceAnswer(page, cmd, { sel, min = 1, absent = null }) {
  return page.evaluate(
    ({ cmd, sel, min, absent }) =>
      new Promise((done, fail) => {
        const t0 = performance.now();
        const poll = () => {
          const at = window.__kavroAnswered[cmd];
          if (at !== undefined && document.querySelectorAll(sel).length >= min && !(absent && document.querySelector(absent))) {
            return requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - at)));
          }
          if (performance.now() - t0 > 60_000) return fail(new Error(`${cmd}: not drawn within 60 s`));
          setTimeout(poll, 0);
        };
        poll();
      }),
    { cmd, sel, min, absent },
  );
}

const CASES = [
  {
    name: 'calendar year mode, 365 mini cells, after calendar_view',
    target: 300,
    hash: '/calendar?m=year&d=2024-06-15',
    cmd: 'calendar_view',
    ready: { sel: '.k-cal-mini', min: 365, absent: '.e-stale .k-cal-mini' },
  },
  {
    name: 'analytics time tab, 8 charts, after breakdowns',
    target: 400,
    hash: '/analytics?tab=time',
    cmd: 'breakdowns',
    ready: { sel: '.k-an-tab [role="img"] canvas', min: 8 },
  },
  {
    name: 'Monte Carlo card, 2,000 paths, after monte_carlo',
    target: 150,
    hash: '/analytics?tab=stats',
    cmd: 'monte_carlo',
    ready: { sel: '[data-mc-paths="2000"] [role="img"] canvas' },
  },
  {
    name: 'risk page sections after risk_report',
    target: 300,
    hash: '/risk',
    cmd: 'risk_report',
    ready: { sel: '[data-risk-ready]:not(.e-stale)' },
  },
];

const bin = programBin();
if (!bin) {
  console.error('bench ui analysis: no program (set KAVRO_BIN or build the release preset)');
  process.exit(1);
}
const browser = await launch();
try {
  const run = await startProgram(bin, browser, { initScript: ANSWER_TIMES });
  if (!run) process.exit(1);
  try {
    const { page } = run;
    for (const c of CASES) {
      const ms = [];
      let note = '';
      for (let i = 0; i < RUNS; i++) {
        // The whole history, so the imported trades (2023 onwards) are all in view.
        await page.evaluate((h) => {
          window.localStorage.setItem('kavro.view.v1', JSON.stringify({ state: { period: 'all' }, version: 0 }));
          window.location.hash = h;
        }, c.hash);
        await page.reload();
        await page.waitForFunction(() => typeof window.__kavroAnswered === 'object');
        ms.push(await sinceAnswer(page, c.cmd, c.ready));
        if (c.cmd === 'monte_carlo') note = await page.evaluate(() => ` (${document.querySelector('[data-mc-paths]')?.getAttribute('data-mc-paths')} paths)`);
      }
      const m = median(ms);
      console.log(`${m <= c.target ? 'ok  ' : 'MISS'} ${c.name}${note}: median ${m.toFixed(0)} ms (target ${c.target} ms) runs ${ms.map((x) => x.toFixed(0)).join(', ')}`);
    }
  } finally {
    await run.stop();
  }
} finally {
  await browser.close();
}
