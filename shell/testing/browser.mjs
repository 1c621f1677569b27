// Checks that need a real page: Debian's chromium driven by playwright-core.
import fs from 'node:fs';
import { chromium } from 'playwright-core';
import { assert, eq, sleep, startKavro, stopKavro, readLogs } from './lib.mjs';

const chromiumPath = process.env.KAVRO_CHROMIUM || '/usr/bin/chromium';

async function launch() {
  const args = ['--disable-gpu', '--no-first-run', '--disable-dev-shm-usage'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath, headless: true, args });
}

async function freshUrl(page, label) {
  return page.evaluate((l) => window.__KAVRO_IPC__.invoke('test_code', { label: l }), label);
}

async function ready(page) {
  await page.waitForFunction(() => window.__KAVRO_IPC__ !== undefined || document.body.innerText.length > 0, null, { timeout: 15000 });
}

export async function runBrowserChecks(t, { exe, k }) {
  if (!fs.existsSync(chromiumPath)) {
    await t.check('browser available', async () => { throw new Error(`${chromiumPath} missing`); });
    return;
  }
  const browser = await launch();
  const ctx = await browser.newContext();
  const page = await ctx.newPage();
  const consoleErrors = [];
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  // A fresh code through the running copy, as `kavro --open-url` would give.
  const { spawnSync } = await import('node:child_process');
  const url = spawnSync(exe, ['--open-url'], { env: { ...process.env, KAVRO_DATA_DIR: k.dir }, encoding: 'utf8' }).stdout.trim();

  await t.check('6 the page renders with the bridge; code stripped; prototype frozen', async () => {
    await page.goto(url);
    await ready(page);
    assert(await page.evaluate(() => typeof window.__KAVRO_IPC__ === 'object'), 'bridge');
    eq(await page.evaluate(() => location.search), '');
    eq(await page.evaluate(() => location.hash), '#/');
    eq(await page.evaluate(() => Object.isFrozen(Object.prototype)), true);
    eq(await page.evaluate(() => { 'use strict'; const o = {}; o.constructor = 5; o.toString = 1; return [o.constructor, o.toString, Object.keys(o)]; }),
      [5, 1, ['constructor', 'toString']], 'own assignment works');
    eq(await page.evaluate(() => { try { Object.prototype.toString = 1; return 'assigned'; } catch (e) { return e instanceof TypeError; } }), true);
    eq(await page.evaluate(() => { try { Object.prototype.polluted = 1; } catch { /* strict */ } return ({}).polluted; }), undefined);
    eq(await page.evaluate(() => Object.prototype.toString.call([])), '[object Array]');
    eq(await page.evaluate(() => sessionStorage.getItem('kavro.ipc.token').length), 43);
    // Rendered: text, or a page mounted (a fresh data folder opens the onboarding
    // page, whose content comes with its own work).
    await page.waitForFunction(() => document.body.innerText.length > 0 || document.querySelector('#root [data-page]') !== null);
    if (fs.existsSync(`${process.env.KAVRO_UI_DIST || ''}/assets`) === false) {
      await page.waitForFunction(() => window.__fixtureReady === true);
      eq(await page.evaluate(() => window.__fixtureProbe), true, 'fixture library-style assignment');
      eq(await page.textContent('#status'), 'Kavro 1.4.0');
    }
  });

  const inv = (cmd, args) => page.evaluate(([c, a]) => window.__KAVRO_IPC__.invoke(c, a).then(
    (v) => ({ ok: true, v }), (e) => ({ ok: false, v: e })), [cmd, args]);

  await t.check('7 semantics through the bridge keep JSON types', async () => {
    for (const n of ['app_inf', 'App_info', 'app_info ', 'test_ech']) eq(await inv(n, {}), { ok: false, v: `Command ${n} not found` });
    eq(await inv('test_blob', {}), { ok: false, v: 'invalid args `bytes` for command `test_blob`: command test_blob missing required key bytes' });
    const typed = await inv('test_echo', { n: 1, f: 1.5, s: 'x', z: null, a: [true], o: { k: 'v' } });
    eq(typed, { ok: true, v: { a: [true], f: 1.5, n: 1, o: { k: 'v' }, s: 'x', z: null } });
    eq(await inv('test_echo', []), { ok: true, v: [] }, 'non-object args pass through');
    const e = await inv('test_panic', {});
    eq(e.ok, false);
    eq(typeof e.v, 'object', 'AppError stays an object');
    eq(e.v.code, 'internal');
    eq(await inv('plugin:app|version', {}), { ok: true, v: '1.4.0' });
    eq(await inv('plugin:window|set_theme', { theme: 'dark' }), { ok: true, v: null });
  });

  await t.check('8 events: listen, emit, unlisten', async () => {
    const got = await page.evaluate(async () => {
      const ipc = window.__KAVRO_IPC__;
      window.__got = [];
      const handler = ipc.transformCallback((env) => window.__got.push(env.payload));
      const eventId = await ipc.invoke('plugin:event|listen', { event: 'kavro://data-changed', target: { kind: 'Any' }, handler });
      await ipc.invoke('test_emit', { event: 'kavro://data-changed', payload: { version: 3, reason: 'journal' } });
      await ipc.invoke('test_emit', { event: 'kavro://other', payload: 1 });
      await new Promise((r) => setTimeout(r, 200));
      const before = window.__got.slice();
      await ipc.invoke('plugin:event|unlisten', { event: 'kavro://data-changed', eventId });
      await ipc.invoke('test_emit', { event: 'kavro://data-changed', payload: { version: 4, reason: 'x' } });
      await new Promise((r) => setTimeout(r, 200));
      return { before, after: window.__got.slice(), same: eventId === handler };
    });
    eq(got.before, [{ version: 3, reason: 'journal' }]);
    eq(got.after, got.before, 'nothing after unlisten');
    eq(got.same, true, 'event id is the handler id');
  });

  await t.check('9 ACL: four grants in main, none in report-print; the print page calls only its own job', async () => {
    eq(await inv('plugin:window|set_title', { title: 'x' }), { ok: false, v: 'Command plugin:window|set_title not allowed by ACL' });
    eq(await inv('plugin:shell|open', {}), { ok: false, v: 'plugin shell not found' });
    const printUrl = await freshUrl(page, 'report-print');
    const p2 = await ctx.newPage();
    await p2.goto(`${printUrl}#/print/report?job=0`);
    await ready(p2);
    const r = await p2.evaluate(() => window.__KAVRO_IPC__.invoke('plugin:event|listen', { event: 'kavro://sync', target: { kind: 'Any' }, handler: 1 })
      .then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: e })));
    eq(r, { ok: false, v: 'Command plugin:event|listen not allowed by ACL' });
    const calls = await p2.evaluate(async () => {
      const ipc = window.__KAVRO_IPC__;
      const out = {};
      for (const [name, a] of [['test_echo', { job: 0 }], ['get_settings', {}], ['report_job_data', { job: 0 }], ['report_job_data', { job: 1 }]]) {
        out[`${name} ${JSON.stringify(a)}`] = await ipc.invoke(name, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: e.code ?? e }));
      }
      return out;
    });
    eq(calls, {
      'test_echo {"job":0}': { ok: false, v: 'Command test_echo not allowed by ACL' },
      'get_settings {}': { ok: false, v: 'Command get_settings not allowed by ACL' },
      'report_job_data {"job":0}': { ok: false, v: 'not_found' },
      'report_job_data {"job":1}': { ok: false, v: 'not_found' },
    }, 'only the print commands of its own job');
    await p2.close();
  });

  await t.check('10 runtime CSP: no fetch outside the channel, no inline script', async () => {
    const r = await page.evaluate(async () => {
      const out = {};
      for (const u of ['/index.html', 'http://example.invalid/']) {
        try { await fetch(u); out[u] = 'fetched'; } catch (e) { out[u] = 'refused'; }
      }
      window.__inline = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inline = true;';
      document.head.appendChild(s);
      await new Promise((res) => setTimeout(res, 100));
      out.inline = window.__inline;
      out.echo = await window.__KAVRO_IPC__.invoke('test_echo', { still: 1 });
      return out;
    });
    eq(r, { '/index.html': 'refused', 'http://example.invalid/': 'refused', inline: false, echo: { still: 1 } });
  });

  await t.check('11 a long call does not hold the others', async () => {
    const order = await page.evaluate(async () => {
      const ipc = window.__KAVRO_IPC__;
      const seen = [];
      const long = ipc.invoke('test_sleep', { ms: 1500 }).then(() => seen.push('long'));
      await Promise.all([
        ipc.invoke('test_echo', {}).then(() => seen.push('echo')),
        ipc.invoke('test_sleep', { ms: 10 }).then(() => seen.push('short1')),
        ipc.invoke('test_sleep', { ms: 20 }).then(() => seen.push('short2')),
      ]);
      const early = seen.slice();
      await long;
      return { early, all: seen };
    });
    eq(order.early.sort(), ['echo', 'short1', 'short2']);
    eq(order.all[3], 'long');
  });

  await t.check('12 reconnect after a drop and after a reload', async () => {
    const r = await page.evaluate(async () => {
      const ipc = window.__KAVRO_IPC__;
      window.__dc = [];
      const handler = ipc.transformCallback((env) => window.__dc.push(env.payload));
      await ipc.invoke('plugin:event|listen', { event: 'kavro://data-changed', target: { kind: 'Any' }, handler });
      const dropped = await ipc.invoke('test_drop', {}).then(() => 'answered', (e) => e);
      await new Promise((res) => setTimeout(res, 1500));
      const synthetic = window.__dc.slice();
      await ipc.invoke('test_emit', { event: 'kavro://data-changed', payload: { version: 9, reason: 'after' } });
      await new Promise((res) => setTimeout(res, 200));
      return { dropped, synthetic, after: window.__dc.slice() };
    });
    eq(r.dropped, 'connessione con Kavro interrotta', 'call in flight refused');
    eq(r.synthetic, [{ version: null, reason: 'reconnected' }], 'exactly one synthetic data-changed');
    eq(r.after[1], { version: 9, reason: 'after' }, 'subscription survives');
    await page.reload();
    await ready(page);
    eq(await page.evaluate(() => window.__KAVRO_IPC__.invoke('test_echo', { reloaded: true })), { reloaded: true });
    const tab = await ctx.newPage();
    await tab.goto(k.origin + '/#/');
    await tab.waitForLoadState('load');
    eq(await tab.evaluate(() => typeof window.__KAVRO_IPC__), 'undefined', 'a new tab without code has no bridge');
    if (fs.existsSync(`${process.env.KAVRO_UI_DIST || ''}/assets`) === false) {
      await tab.waitForFunction(() => document.body.innerText.includes('Kavro funziona come applicazione desktop.'));
    }
    await tab.close();
  });

  await t.check('18b without --serve: closing the last page ends the program with 0', async () => {
    const run = await startIdle(exe);
    const p = await ctx.newPage();
    await p.goto(run.url);
    await ready(p);
    await p.close();
    const t0 = Date.now();
    const res = await Promise.race([run.exited, sleep(20000).then(() => ({ code: 'timeout' }))]);
    eq(res.code, 0, 'exit');
    const took = Date.now() - t0;
    assert(took > 8000 && took < 15000, `ended after ${took} ms`);
    assert(/no interface page left: exiting/.test(readLogs(run.dir)), 'logged');
  });

  void consoleErrors;
  await browser.close();
}

async function startIdle(exe) {
  const { tempDir } = await import('./lib.mjs');
  const dir = tempDir('idle');
  return startKavro(exe, { dir, args: ['--port', '0', '--url-file', `${dir}/url`, '--no-open'] });
}
