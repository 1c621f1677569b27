// Trade explorer timings in Debian's Chromium (never run by CI), on the built
// page with a scripted core holding 100,000 round-trip trades:
//   wheel-scrolling the table at 6,000 rows/s for 10 s, pages fetched as
//   reached: animation-frame interval p95 (target <= 16.7 ms), long tasks
//   (target none over 50 ms), row elements in the DOM (target <= visible + 24);
//   a data-changed refetch with 20,000 rows loaded (target no long task over 50 ms);
//   the trade sheet's header after a row click (target <= 250 ms);
//   the replay at 10x over 500 candles (target a step every 60 +- 5 ms).
// Run: node bench/ui/explorer.mjs (after `vite build` in ui/).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ui = join(root, 'ui');
const require = createRequire(join(ui, 'package.json'));
const { chromium } = require('playwright-core');
const { startStatic, fixtureBridgeSource } = await import(join(ui, 'e2e', 'server.mjs'));
const { installCore } = await import(join(ui, 'e2e', 'pages', 'explorer.mjs'));

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const line = (name, value, target, ok) => console.log(`${ok ? 'ok  ' : 'MISS'} ${name}: ${value} (target ${target})`);

const shellBridge = readFileSync(join(root, 'shell', 'bridge', 'kavro-bridge.js'), 'utf8');
const fixture = await fixtureBridgeSource(ui);
const server = await startStatic((process.env.KAVRO_UI_DIST ?? join(ui, 'dist')), () => `${shellBridge}\n${fixture}`);
const browser = await chromium.launch({
  executablePath: process.env.KAVRO_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  chromiumSandbox: process.getuid?.() !== 0,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'it-IT', timezoneId: 'Europe/Rome' });
  const page = await context.newPage();
  await page.goto(`${server.url}#/reports`);
  await page.waitForFunction(() => typeof window.__KAVRO_FIXTURE__ === 'object');
  await installCore(page, 100_000);
  // The replay case plays 500 candles: the trade's candles stretched to that many.
  await page.evaluate(() => {
    const h = window.__KAVRO_FIXTURE__.bridge.handlers;
    const some = h.trade_candles;
    h.trade_candles = (a) => {
      const set = some(a);
      const start = set.candles[0].time;
      const candles = Array.from({ length: 500 }, (_, i) => ({ time: start + i * 300_000, open: 65000 + (i % 40), high: 65020 + (i % 40), low: 64980 + (i % 40), close: 65005 + (i % 40), volume: null }));
      return { ...set, candles, to: start + 500 * 300_000 };
    };
  });
  await page.evaluate(() => (window.location.hash = '/explorer'));
  await page.locator('.e-dt__row').first().waitFor();

  const scroll = await page.evaluate(
    () =>
      new Promise((done) => {
        const el = document.querySelector('.e-dt');
        const rowH = 32;
        const long = [];
        const obs = new PerformanceObserver((l) => l.getEntries().forEach((e) => long.push(e.duration)));
        obs.observe({ type: 'longtask', buffered: false });
        const frames = [];
        let maxRows = 0;
        // Rows cut at both edges count as visible.
        const visible = Math.ceil(el.clientHeight / rowH) + 1;
        const t0 = performance.now();
        let last = t0;
        const step = (now) => {
          frames.push(now - last);
          el.scrollTop += ((now - last) / 1000) * 6000 * rowH;
          last = now;
          maxRows = Math.max(maxRows, document.querySelectorAll('.e-dt__row').length);
          if (now - t0 < 10_000) requestAnimationFrame(step);
          else {
            obs.disconnect();
            done({ frames: frames.slice(1), long, maxRows, visible, loaded: window.__KAVRO_FIXTURE__.bridge.calls.filter((c) => c.cmd === 'query_trades').length * 200 });
          }
        };
        requestAnimationFrame(step);
      }),
  );
  const p95 = pct(scroll.frames, 95);
  // The page's clock moves in steps of 0.1 ms or more, so frames drawn on
  // time read 16.6 or 16.8 ms: a frame on time is one within 0.2 ms of a
  // 60 Hz display frame, a dropped one lasts two or more.
  const frame = 1000 / 60;
  line('scroll frame interval p95', `${p95.toFixed(1)} ms over ${scroll.frames.length} frames`, '<= 16.7 ms, the clock rounding 0.2 ms', p95 <= frame + 0.2);
  const dropped = scroll.frames.filter((f) => f > frame * 1.5).length;
  line('scroll frames dropped', `${dropped} of ${scroll.frames.length} (${((100 * dropped) / scroll.frames.length).toFixed(1)} %)`, 'under 5 %', dropped < scroll.frames.length * 0.05);
  const worst = Math.max(0, ...scroll.long);
  line('scroll long tasks', `${scroll.long.length}, longest ${worst.toFixed(0)} ms`, 'none over 50 ms', worst <= 50);
  line('row elements in the DOM', `${scroll.maxRows} (visible ${scroll.visible})`, `<= ${scroll.visible + 24}`, scroll.maxRows <= scroll.visible + 24);
  console.log(`     rows loaded while scrolling: about ${scroll.loaded}`);

  // Enough rows loaded for the refetch case.
  await page.evaluate(async () => {
    const el = document.querySelector('.e-dt');
    while (window.__KAVRO_FIXTURE__.bridge.calls.filter((c) => c.cmd === 'query_trades').length < 100) {
      el.scrollTop = el.scrollHeight;
      await new Promise((r) => setTimeout(r, 20));
    }
  });
  const refetch = await page.evaluate(
    () =>
      new Promise((done) => {
        const long = [];
        const obs = new PerformanceObserver((l) => l.getEntries().forEach((e) => long.push(e.duration)));
        obs.observe({ type: 'longtask', buffered: false });
        const before = window.__KAVRO_FIXTURE__.bridge.calls.length;
        const t0 = performance.now();
        window.__KAVRO_FIXTURE__.emit('kavro://data-changed', { version: 9, reason: 'bench' });
        const wait = () => {
          const n = window.__KAVRO_FIXTURE__.bridge.calls.slice(before).filter((c) => c.cmd === 'query_trades').length;
          if (n >= 100 || performance.now() - t0 > 20_000) {
            setTimeout(() => {
              obs.disconnect();
              done({ long, pages: n, ms: performance.now() - t0 });
            }, 300);
          } else setTimeout(wait, 20);
        };
        wait();
      }),
  );
  const rw = Math.max(0, ...refetch.long);
  line('data-changed refetch of 20,000 rows', `${refetch.pages} pages in ${refetch.ms.toFixed(0)} ms, longest task ${rw.toFixed(0)} ms`, 'no long task over 50 ms', rw <= 50);

  const headMs = [];
  for (let i = 0; i < 5; i++) {
    await page.evaluate(() => (window.location.hash = '/explorer'));
    await page.locator('.e-dt__row').nth(3).waitFor();
    await page.waitForTimeout(200);
    // Timed inside the page: from the click to the frame after the header appears.
    headMs.push(
      await page.evaluate(
        (n) =>
          new Promise((done, fail) => {
            const row = document.querySelectorAll('.e-dt__row')[n];
            const t0 = performance.now();
            const seen = () => {
              if (document.querySelector('.x-head__symbol')) return requestAnimationFrame(() => done(performance.now() - t0));
              if (performance.now() - t0 > 20_000) return fail(new Error('no header within 20 s'));
              setTimeout(seen, 0);
            };
            row.click();
            seen();
          }),
        2 + i,
      ),
    );
  }
  const hm = pct(headMs, 50);
  line('trade sheet header after a row click, median of 5', `${hm.toFixed(0)} ms`, '<= 250 ms', hm <= 250);

  await page.getByRole('tab', { name: 'Replay' }).click();
  await page.getByRole('button', { name: '10×' }).click();
  await page.locator('.x-replay__chart').click();
  await page.keyboard.press('Home');
  const steps = await page.evaluate(
    () =>
      new Promise((done) => {
        const slider = document.querySelector('input[type="range"]');
        const times = [];
        let last = slider.value;
        const mo = setInterval(() => {
          if (slider.value !== last) {
            last = slider.value;
            times.push(performance.now());
          }
        }, 2);
        document.querySelector('button[aria-label="Riproduci (spazio)"]').click();
        const t0 = performance.now();
        // To the last candle (500 steps of 60 ms), or 60 s at most.
        const end = setInterval(() => {
          if (slider.value !== slider.max && performance.now() - t0 < 60_000) return;
          clearInterval(end);
          clearInterval(mo);
          done({ gaps: times.slice(1).map((t, i) => t - times[i]), candles: Number(slider.max) + 1, ms: times.length ? times[times.length - 1] - t0 : 0 });
        }, 50);
      }),
  );
  const med = pct(steps.gaps, 50);
  const mean = steps.gaps.length ? steps.gaps.reduce((a, b) => a + b, 0) / steps.gaps.length : NaN;
  line('replay at 10x, step interval median', `${med.toFixed(1)} ms over ${steps.gaps.length} steps of ${steps.candles} candles (mean ${mean.toFixed(1)}, p95 ${pct(steps.gaps, 95).toFixed(1)} ms)`, '60 +- 5 ms', Math.abs(med - 60) <= 5);
  await context.close();
} finally {
  await browser.close();
  await server.close?.();
}
