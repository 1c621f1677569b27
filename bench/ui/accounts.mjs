// Accounts page timings in Debian's Chromium on the built page with the
// fixture core (never run by CI): `node bench/ui/accounts.mjs`.
//   navigation to #/accounts until 200 account rows are drawn (target 300 ms);
//   the provider picker over the full catalogue drawn after "Aggiungi conto"
//   (target 100 ms). Medians of 5, timed inside the page.
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ui = join(root, 'ui');
const require = createRequire(join(ui, 'package.json'));
const { chromium } = require('playwright-core');
const { startStatic, fixtureBridgeSource } = await import(join(ui, 'e2e', 'server.mjs'));
const { readFileSync, existsSync } = await import('node:fs');

const RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const shellBridgeFile = join(root, 'shell', 'bridge', 'kavro-bridge.js');
const shellBridge = existsSync(shellBridgeFile) ? readFileSync(shellBridgeFile, 'utf8') : '';
const fixture = await fixtureBridgeSource(ui);
const server = await startStatic((process.env.KAVRO_UI_DIST ?? join(ui, 'dist')), () => `${shellBridge}\n${fixture}`);
const browser = await chromium.launch({ executablePath: process.env.KAVRO_CHROMIUM ?? '/usr/bin/chromium', headless: true, chromiumSandbox: process.getuid?.() !== 0, args: ['--disable-gpu'] });

function install(page) {
  return page.evaluate(() => {
    const h = window.__KAVRO_FIXTURE__.bridge.handlers;
    const providers = ['binance', 'bybit', 'okx', 'kraken', 'coinbase', 'bitget', 'kucoin', 'interactive_brokers', 'ctrader', 'metatrader5'];
    const t = Date.UTC(2026, 11, 1);
    h.list_accounts = () =>
      Array.from({ length: 200 }, (_, i) => ({
        id: `a${i}`, name: `Conto ${i}`, provider: providers[i % 10], connection: i % 3 ? 'api_key' : 'file_import', kind: 'personal', baseCurrency: 'USDT', markets: ['spot'],
        positionMode: null, externalRef: null, tags: ['a', 'b', 'c', 'd', 'e'], color: null, nominalCapital: null, status: 'ok', lastSyncAt: t, lastSyncError: null,
        archived: false, hasCredentials: true, createdAt: t, settings: {}, notes: null, connectorId: 'binance-api', connectorName: null, colorSlot: i % 8,
        latestEquity: { time: t, currency: 'USDT', balance: '1000', equity: '1012.5', source: 'api', quality: 'complete' }, balances: [],
        tradeCount: 120, openTradeCount: 2, executionCount: 400, openPositions: 1, firstTradeAt: t, lastTradeAt: t, syncRunning: false,
      }));
    h.provider_catalog = () =>
      Array.from({ length: 60 }, (_, i) => ({
        connectorId: `c-${i}`, provider: providers[i % 10], displayName: `Connector ${i}`, method: i % 5 === 0 ? 'file_import' : 'api_key',
        status: ['implemented_verified', 'implemented_unverified', 'partial', 'not_implemented'][i % 4], permissionCheck: 'verified_by_endpoint', markets: ['spot', 'futures'],
      }));
    // What the first screen cached is read again from these answers.
    window.__KAVRO_FIXTURE__.emit('kavro://data-changed', null);
  });
}

const nav = [];
const picker = [];
for (let i = 0; i < RUNS; i++) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${server.url}#/settings`);
  await page.waitForFunction(() => typeof window.__KAVRO_FIXTURE__ === 'object');
  await page.locator('[data-page="settings"]').waitFor();
  await install(page);
  await page.waitForFunction(() => window.__KAVRO_FIXTURE__.bridge.calls.filter((c) => c.cmd === 'list_accounts').length > 1, null, { timeout: 10000 }).catch(() => {});
  await page.waitForTimeout(300);
  nav.push(
    await page.evaluate(
      () =>
        new Promise((done, fail) => {
          const t0 = performance.now();
          window.location.hash = '/accounts';
          const poll = () => {
            if (document.querySelectorAll('[data-account]').length >= 200) return requestAnimationFrame(() => done(performance.now() - t0));
            if (performance.now() - t0 > 20000) return fail(new Error('rows not drawn within 20 s'));
            setTimeout(poll, 0);
          };
          poll();
        }),
    ),
  );
  picker.push(
    await page.evaluate(
      () =>
        new Promise((done, fail) => {
          const btn = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Aggiungi conto');
          const t0 = performance.now();
          btn.click();
          const poll = () => {
            if (document.querySelectorAll('.k-acc-pcard').length >= 60) return requestAnimationFrame(() => done(performance.now() - t0));
            if (performance.now() - t0 > 20000) return fail(new Error('picker not drawn within 20 s'));
            setTimeout(poll, 0);
          };
          poll();
        }),
    ),
  );
  await context.close();
}
console.log(`accounts page, 200 accounts drawn after navigation: median ${median(nav).toFixed(0)} ms (target 300 ms) runs ${nav.map((x) => x.toFixed(0)).join(', ')}`);
console.log(`provider picker, 60 descriptors drawn: median ${median(picker).toFixed(0)} ms (target 100 ms) runs ${picker.map((x) => x.toFixed(0)).join(', ')}`);
await browser.close();
await server.close();
