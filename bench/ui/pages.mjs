// Every page on a large history in Debian's Chromium (never run by CI):
//   node bench/ui/pages.mjs [--trades N] [--keep DIR] [--runs R] [--pages a,b] [--period both|default|all]
// With the program (KAVRO_BIN, else build/release/bin/kavro) on demo data plus
// N seeded round trips (1,000,000 unless set) imported through the commands,
// each page is loaded afresh, on the default view and on the whole history,
// and timed to ready: no command of the page in
// flight, no skeleton, no dimmed figures, for a whole second. For each page it
// prints that time (median of R), the errors the page shows, script errors,
// its slowest answers (time and size off the socket), and whether the socket
// dropped (a reconnect is a fault: an answer too large must come back as an
// error the page shows). Ends with the core's resident memory, sampled
// throughout, and its peak. Exits 1 when a page never got ready, reconnected
// or threw.
// --keep DIR seeds DIR once and reuses it (a million trades take minutes).
import { readFileSync } from 'node:fs';
import { launch, median, programBin, startProgram } from './common.mjs';

const argv = process.argv.slice(2);
const opt = (name, d) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : d;
};
const trades = Number(opt('--trades', '1000000'));
const keep = opt('--keep', null);
const runs = Number(opt('--runs', '3'));
const only = opt('--pages', null)?.split(',');
// The views each page is loaded on: the default last 90 days and the whole history.
const periods = { both: [null, 'all'], default: [null], all: ['all'] }[opt('--period', 'both')];
const READY_TIMEOUT = Number(opt('--timeout', '180')) * 1000;
// A million trades spread at the 100k series' pace would span 170 years.
const gapScale = trades > 200_000 ? 100_000 / trades : 1;

/** Installed before the bridge: counts sockets and times every command. */
const PROBE = `(() => {
  const Native = window.WebSocket;
  const kb = (window.__kb = { sockets: 0, closes: [], pending: new Map(), answers: [] });
  const head = /^\\{"t":"(ok|err)","id":(\\d+)/;
  class Probe extends Native {
    constructor(...a) {
      super(...a);
      kb.sockets++;
      this.addEventListener('close', (e) => kb.closes.push({ code: e.code, at: performance.now() }));
      this.addEventListener('message', (m) => {
        if (typeof m.data !== 'string') return;
        const h = head.exec(m.data.slice(0, 64));
        if (!h) return;
        const p = kb.pending.get(h[2]);
        if (!p) return;
        kb.pending.delete(h[2]);
        kb.answers.push({ cmd: p.cmd, ms: performance.now() - p.t0, bytes: m.data.length, ok: h[1] === 'ok', at: performance.now() });
      });
    }
    send(text) {
      try {
        const f = JSON.parse(text);
        if (f.t === 'invoke' && !String(f.cmd).startsWith('plugin:')) kb.pending.set(String(f.id), { cmd: f.cmd, t0: performance.now() });
      } catch {}
      super.send(text);
    }
  }
  window.WebSocket = Probe;
})();`;

/** Resolves, inside the page, with when it became ready (or why it did not). */
function waitReady(timeout) {
  return new Promise((resolve) => {
    const kb = window.__kb;
    const t0 = performance.now();
    let since = null;
    const busyWhy = () => {
      const main = document.querySelector('main') ?? document.body;
      const why = [];
      if (kb.pending.size) why.push(`waiting for ${[...new Set([...kb.pending.values()].map((p) => p.cmd))].join(', ')}`);
      const sk = main.querySelectorAll('.e-skeleton, [aria-busy="true"]').length;
      if (sk) why.push(`${sk} skeletons`);
      if (main.querySelector('[data-stale], .e-stale')) why.push('dimmed figures');
      if (!document.querySelector('.e-page')) why.push('no page');
      return why;
    };
    let answered = kb.answers.length;
    const tick = () => {
      const now = performance.now();
      const why = busyWhy();
      // An answer that came and went between two looks still counts as work.
      const fresh = kb.answers.length !== answered;
      answered = kb.answers.length;
      if (why.length || fresh) since = null;
      else if (since === null) since = now;
      if (since !== null && now - since >= 1000) return resolve({ ready: since });
      if (now - t0 > timeout) return resolve({ ready: null, why });
      setTimeout(tick, 25);
    };
    tick();
  });
}

const PAGES = [
  ['overview', '/'],
  ['portfolio', '/portfolio'],
  ['accounts', '/accounts'],
  ['account', '/accounts/{account}'],
  ['explorer', '/explorer'],
  ['calendar', '/calendar'],
  ['analytics', '/analytics'],
  ['statistics', '/analytics?tab=stats'],
  ['risk', '/risk'],
  ['prop', '/prop'],
  ['intelligence', '/intelligence'],
  ['reports', '/reports'],
  ['settings', '/settings'],
];

const bin = programBin();
if (!bin) {
  console.error('bench ui pages: no program (KAVRO_BIN, or build/release/bin/kavro)');
  process.exit(1);
}
const browser = await launch();
let faults = 0;
try {
  const t0 = Date.now();
  const run = await startProgram(bin, browser, { trades, keep, gapScale, initScript: PROBE });
  console.log(`ready to browse after ${((Date.now() - t0) / 1000).toFixed(0)} s`);
  const rss = [];
  const status = () => {
    try {
      return Object.fromEntries(readFileSync(`/proc/${run.pid}/status`, 'utf8').split('\n').filter((l) => /^Vm(RSS|HWM)/.test(l)).map((l) => [l.split(':')[0], Number(l.split(/\s+/)[1]) / 1024]));
    } catch {
      return {};
    }
  };
  const sampler = setInterval(() => rss.push(status().VmRSS ?? 0), 250);
  try {
    const { page } = run;
    const shown = [];
    page.on('pageerror', (e) => shown.push(`script error: ${e.message}`));
    page.on('console', (m) => m.type() === 'error' && shown.push(`console: ${m.text().slice(0, 200)}`));
    // The imported account: the largest one.
    const accounts = await page.evaluate(() => window.__KAVRO_IPC__.invoke('list_accounts', { includeArchived: true }));
    const big = [...(accounts.accounts ?? accounts)].sort((a, b) => (b.tradeCount ?? 0) - (a.tradeCount ?? 0))[0];
    console.log(`== ${run.what}, program ${bin}${process.env.KAVRO_BENCH_DIST ? ` with the pages of ${process.env.KAVRO_BENCH_DIST}` : ""}; ready = nothing in flight, no skeleton, nothing dimmed for 1 s`);
    for (const period of periods) {
      console.log(`-- ${period === null ? 'default view (last 90 days)' : 'whole history'}`);
      for (const [name, route] of PAGES) {
        if (only && !only.includes(name)) continue;
        const times = [];
        let report = null;
        for (let i = 0; i < runs; i++) {
          shown.length = 0;
          await page.evaluate(
            ([r, p]) => {
              if (p === null) window.localStorage.removeItem('kavro.view.v1');
              else window.localStorage.setItem('kavro.view.v1', JSON.stringify({ state: { period: p }, version: 0 }));
              window.location.hash = r;
            },
            [route.replace('{account}', big?.id ?? ''), period],
          );
          await page.reload();
          const r = await page.evaluate(waitReady, READY_TIMEOUT);
          const after = await page.evaluate(() => ({
            sockets: window.__kb.sockets,
            closes: window.__kb.closes,
            answers: window.__kb.answers,
            alerts: [...document.querySelectorAll('[role="alert"]')].map((e) => e.textContent.trim().slice(0, 200)),
          }));
          times.push(r.ready);
          report = { ...r, ...after, shown: [...shown] };
          if (r.ready === null || after.sockets > 1 || after.closes.length) break;
        }
        const ok = times.every((x) => x !== null);
        const slow = [...report.answers].sort((a, b) => b.ms - a.ms).slice(0, 3).map((a) => `${a.cmd}${a.ok ? '' : ' (err)'} ${a.ms.toFixed(0)} ms ${(a.bytes / 1024).toFixed(0)} KiB`);
        const lastAnswer = report.answers.reduce((m, a) => Math.max(m, a.at), 0);
        const line = ok
          ? `${name.padEnd(13)} ready ${median(times).toFixed(0).padStart(6)} ms (runs ${times.map((x) => x.toFixed(0)).join(', ')}; last answer at ${lastAnswer.toFixed(0)} ms)`
          : `${name.padEnd(13)} NEVER READY within ${READY_TIMEOUT / 1000} s: ${report.why.join('; ')}`;
        console.log(line);
        console.log(`${''.padEnd(14)}slowest: ${slow.join(' | ') || 'none'}; ${report.answers.length} answers, ${(report.answers.reduce((s, a) => s + a.bytes, 0) / 1024).toFixed(0)} KiB`);
        for (const a of report.alerts) console.log(`${''.padEnd(14)}shows: ${a}`);
        for (const s of report.shown) console.log(`${''.padEnd(14)}${s}`);
        if (report.sockets > 1 || report.closes.length) console.log(`${''.padEnd(14)}FAULT: socket dropped ${report.closes.length} time(s) (codes ${report.closes.map((c) => c.code).join(', ')}), ${report.sockets} sockets opened`);
        if (!ok || report.sockets > 1 || report.closes.length || report.shown.some((s) => s.startsWith('script error'))) faults++;
      }
    }
  } finally {
    clearInterval(sampler);
    const s = status();
    console.log(`core resident memory: now ${s.VmRSS?.toFixed(0)} MB, median while browsing ${median(rss.length ? rss : [0]).toFixed(0)} MB, highest sample while browsing ${Math.max(0, ...rss).toFixed(0)} MB, peak of the whole process (VmHWM, with the import when it seeded) ${s.VmHWM?.toFixed(0)} MB`);
    await run.stop();
  }
} finally {
  await browser.close();
}
console.log(faults ? `${faults} page(s) at fault` : 'every page ready, no reconnect');
process.exit(faults ? 1 : 0);
