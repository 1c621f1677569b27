// Linking through the MetaTrader bridge and the cTrader authorisation against
// the program: an export tree laid out as on Windows under APPDATA, written by
// kavro-dev's export writer; a stub xdg-open first on PATH recording the
// address it is asked to open; the browser's return sent to the loopback wait.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { openSession, dismissToasts, go, watchCalls } from '../session.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** kavro-dev next to the program: KAVRO_DEV, else the build's tools folder. */
function findDev(bin) {
  const build = dirname(dirname(bin));
  return [process.env.KAVRO_DEV, join(build, 'tools', 'kavro-dev', 'kavro-dev')].filter(Boolean).find((p) => existsSync(p)) ?? null;
}

/**
 * Whether the program's build has the test hooks (the scripted connector that
 * serves accounts whose connector id is "fake"): read off its CMake cache; a
 * program found elsewhere is taken to have them.
 */
function hasTestHooks(bin) {
  const cache = join(dirname(dirname(bin)), 'CMakeCache.txt');
  if (!existsSync(cache)) return true;
  const text = readFileSync(cache, 'utf8');
  const set = /^KAVRO_TEST_HOOKS:BOOL=(\w+)$/m.exec(text);
  return set ? ['ON', 'TRUE', '1'].includes(set[1].toUpperCase()) : /^CMAKE_BUILD_TYPE:STRING=Debug$/m.test(text);
}

/** Until the page shows no dimmed figures, no placeholders (a refetch after an account change) and no tip. */
const settled = async (page) => {
  // The pointer off the tip too: an open tip lies over the figures below it.
  await page.mouse.move(0, 0);
  await page.waitForFunction(() => !document.querySelector('.e-skeleton, .e-stale, [data-stale], [role=tooltip]'), null, { timeout: 60000 });
};

/** A port nothing listens on, for a token endpoint that is off line. */
const closedPort = () =>
  new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });

/** What the loopback listener answers to the browser's return. */
const browserReturn = (url) =>
  new Promise((resolve, reject) => {
    const u = new URL(url);
    const req = request({ host: u.hostname, port: u.port, path: u.pathname + u.search, method: 'GET' }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('error', reject);
    req.end();
  });

export async function real(kit) {
  const { check, assert, clean, shot, needs, present } = kit;
  const eq = (got, want, what) => assert(JSON.stringify(got) === JSON.stringify(want), `${what}: ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
  const skip = (cmds) => {
    const m = present.size ? needs(cmds) : [];
    return m.length ? `needs ${m.join(', ')} from the core` : undefined;
  };
  const dev = findDev(kit.bin);

  await check(
    'bridge: a fixture MT5 export folder lists its exports and "Collega tutti" creates accounts that sync to completeness',
    async () => {
      const appdata = mkdtempSync(join(tmpdir(), 'kavro-appdata-'));
      const exportsRoot = join(appdata, 'MetaQuotes', 'Terminal', 'Common', 'Files', 'Kavro');
      mkdirSync(exportsRoot, { recursive: true });
      const write = (...a) => execFileSync(dev, ['bridge', 'write-export', exportsRoot, ...a], { env: { ...process.env, ...kit.clockEnv() }, encoding: 'utf8' }).trim();
      write('--writer', 'e5', '--login', '51234', '--server', 'Demo Server:2', '--time-gmt', '1751364000');
      write('--writer', 's5', '--login', '777', '--server', 'Other-Live', '--time-gmt', '1751367600');
      write('--writer', 'e4', '--login', '4444', '--server', 'Demo Server:2');
      const x = await openSession(kit, { demo: false, env: { APPDATA: appdata } });
      try {
        const { page, problems } = x;
        await go(page, '/accounts?add=mt5-bridge');
        const flow = page.getByRole('dialog', { name: 'Aggiungi conto' });
        await flow.locator('[data-export="51234"]').waitFor({ timeout: 20000 });
        await flow.locator('[data-export="777"]').waitFor();
        assert((await flow.locator('[data-export="4444"]').count()) === 0, 'the MT4 export is listed for MT5');
        const link = flow.getByRole('button', { name: 'Collega tutti (2)' });
        await link.waitFor();
        await dismissToasts(page);
        clean(await kit.pageHealth(page, problems), 'bridge exports');
        await shot(page, 'bridge-exports');
        await link.click();
        await page.getByText('2 conti collegati: la prima sincronizzazione è in corso').waitFor({ timeout: 30000 });
        const linked = (await x.call('list_accounts', { includeArchived: true })).filter((a) => a.connection === 'local_bridge' || a.method === 'local_bridge' || String(a.provider).startsWith('metatrader'));
        assert(linked.length === 2, `linked ${JSON.stringify(linked.map((a) => a.name))}`);
        assert(linked.map((a) => a.externalRef).sort().join() === '51234,777', `logins ${JSON.stringify(linked.map((a) => a.externalRef))}`);
        // Each first sync runs to its end with the export's deals stored.
        for (const a of linked) {
          let runs = [];
          for (let i = 0; i < 300; i++) {
            runs = await x.call('sync_runs', { accountId: a.id });
            if (runs.length && runs.every((r) => r.status !== 'running' && r.finishedAt !== null)) break;
            await sleep(100);
          }
          assert(runs.length > 0 && runs[0].status === 'ok', `${a.name}: runs ${JSON.stringify(runs.map((r) => [r.status, r.error]))}`);
        }
        const after = (await x.call('list_accounts', { includeArchived: true })).filter((a) => linked.some((l) => l.id === a.id));
        assert(after.every((a) => a.executionCount > 0), `executions ${JSON.stringify(after.map((a) => [a.name, a.executionCount]))}`);
        // The scan now names the accounts linked to each export.
        const scan = await x.call('bridge_scan', { platform: 'mt5' });
        assert(scan.exports.every((e) => e.linkedAccount !== null), `unlinked exports ${JSON.stringify(scan.exports.map((e) => [e.login, e.linkedAccount]))}`);
      } finally {
        await x.close();
      }
    },
    { skip: !dev ? 'kavro-dev not built next to the program (bridge write-export writes the exports)' : skip(['bridge_scan', 'bridge_terminals', 'create_account', 'sync_runs']) },
  );

  await check(
    'top bar: with demo and file accounts only the sync control is not offered; with a key account and an MT5 bridge account a failed sync shows its error and a click runs sync_all for both',
    async () => {
      const dir = mkdtempSync(join(tmpdir(), 'kavro-connector-'));
      const script = join(dir, 'connector.json');
      const play = (steps) => writeFileSync(script, JSON.stringify(steps));
      play([]);
      const x = await openSession(kit, { env: { KAVRO_TEST_CONNECTOR_SCRIPT: script } });
      try {
        const { page, problems } = x;
        const draft = (over) => ({ kind: 'personal', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null, ...over });
        await x.call('create_account', { draft: draft({ name: 'Estratti MT5', provider: 'metatrader5', connectorId: 'mt5-report', connection: 'file_import', baseCurrency: 'EUR' }), credentials: {}, startSync: false });
        const calls = await watchCalls(page);
        // The accounts page under the top bar: the accounts as they come.
        await go(page, '/accounts');
        const state = page.locator('.k-top [data-sync-state]');
        const button = page.locator('.k-top button:has([data-sync-state])');
        await state.waitFor({ timeout: 20000 });
        const before = await x.call('list_accounts', { includeArchived: true });
        const synced = ['api_key', 'oauth', 'report_token', 'local_bridge'];
        assert(before.length > 1 && before.every((a) => typeof a.connection === 'string' && !synced.includes(a.connection)), `accounts ${JSON.stringify(before.map((a) => [a.name, a.connection]))}`);
        assert(await button.isDisabled(), 'the sync control is enabled with demo and file accounts only');
        await state.hover();
        await page.waitForTimeout(600);
        assert((await page.getByRole('tooltip').count()) === 0, `a tooltip over the sync control: ${await page.getByRole('tooltip').allInnerTexts()}`);

        // A key account whose first sync fails, and a bridge account not synced yet.
        play([{ op: 'check', externalRef: 'UID-42', markets: ['spot'], permissions: { rawPermissions: ['read'], canRead: true } }, { op: 'fail', kind: 'provider', text: 'servizio non disponibile' }]);
        const key = await x.call('create_account', { draft: draft({ name: 'Binance chiave', provider: 'binance', connectorId: 'fake', connection: 'api_key', baseCurrency: 'USDT' }), credentials: { apiKey: 'k', apiSecret: 's' } });
        const bridge = await x.call('create_account', { draft: draft({ name: 'MT5 ponte', provider: 'metatrader5', connectorId: 'fake', connection: 'local_bridge', baseCurrency: 'USD', settings: { server: 'Broker-Live' } }), credentials: {}, startSync: false });
        const finished = async (id, n) => {
          for (let i = 0; i < 400; i++) {
            const runs = await x.call('sync_runs', { accountId: id });
            if (runs.length >= n && runs.every((r) => r.finishedAt !== null)) return runs;
            await sleep(50);
          }
          throw new Error(`no ${n} finished runs of ${id}`);
        };
        eq((await finished(key.id, 1)).map((r) => r.status), ['error'], 'the first sync of the key account');
        await page.locator('.k-top [data-sync-state="error"]').waitFor({ timeout: 20000 });
        assert(await button.isEnabled(), 'the retry of a failed sync is not offered');
        // The pointer leaves and comes back: the tip opens as it enters.
        await page.mouse.move(0, 0);
        await state.hover();
        const tip = page.getByRole('tooltip');
        await tip.waitFor({ timeout: 5000 });
        const stored = (await x.call('list_accounts', { includeArchived: true })).find((a) => a.id === key.id);
        eq((await tip.innerText()).trim(), `Binance chiave: ${stored.lastSyncError}`, 'the failed account in the tooltip');
        assert(stored.lastSyncError.includes('servizio non disponibile'), `stored error ${stored.lastSyncError}`);
        await settled(page);
        await dismissToasts(page);
        clean(await kit.pageHealth(page, problems), 'sync errors');
        await shot(page, 'topbar-sync-error');

        // The retry: one click, sync_all, both accounts run and end ok.
        play([{ op: 'return' }]);
        await button.click();
        await page.locator('.k-top [data-sync-state="idle"]').waitFor({ timeout: 30000 });
        eq(calls.last('sync_all'), {}, 'the page sent sync_all');
        eq((await finished(key.id, 2)).map((r) => r.status), ['ok', 'error'], 'the key account after the retry');
        eq((await finished(bridge.id, 1)).map((r) => r.status), ['ok'], 'the bridge account after the click');
        assert((await state.innerText()).startsWith('Sincronizzato · '), `text "${await state.innerText()}"`);
        // Nothing failed now: the tooltip offers the sync, in each language.
        for (const [lang, want] of [['it', 'Sincronizza ora'], ['en', 'Sync now']]) {
          const st = await x.call('get_settings');
          await x.call('save_settings', { settings: { ...st, language: lang } });
          await page.waitForFunction((l) => document.documentElement.lang === l, lang);
          await page.mouse.move(0, 0);
          await state.hover();
          await page.getByRole('tooltip').getByText(want, { exact: true }).waitFor({ timeout: 5000 });
        }
        await settled(page);
        await dismissToasts(page);
        clean(await kit.pageHealth(page, problems), 'synced');
      } finally {
        await x.close();
      }
    },
    { skip: !hasTestHooks(kit.bin) ? 'needs a build with test hooks (the scripted connector serves the key and bridge accounts)' : skip(['create_account', 'sync_all', 'sync_runs']) },
  );

  await check(
    'cTrader: the recorded consent address, the browser’s return on 127.0.0.1:53682 answered by the wait, the offline exchange shown as "Autorizzazione non completata"',
    async () => {
      const stubDir = mkdtempSync(join(tmpdir(), 'kavro-stub-'));
      const callsDir = mkdtempSync(join(tmpdir(), 'kavro-stub-calls-'));
      writeFileSync(join(stubDir, 'xdg-open'), `#!/bin/sh\nf=$(/bin/mktemp '${callsDir}/c.XXXXXX')\nfor a in "$@"; do printf '%s\\n' "$a" >> "$f.part"; done\n/bin/mv "$f.part" "$f.done"\n`, { mode: 0o755 });
      const starts = () =>
        readdirSync(callsDir)
          .filter((f) => f.endsWith('.done'))
          .map((f) => readFileSync(join(callsDir, f), 'utf8').split('\n').filter((l) => l !== ''));
      const tokenPort = await closedPort();
      const x = await openSession(kit, { demo: false, env: { PATH: `${stubDir}:${process.env.PATH ?? '/usr/bin:/bin'}`, KAVRO_TEST_CTRADER_TOKEN_URL: `http://127.0.0.1:${tokenPort}` } });
      try {
        const { page, problems } = x;
        await go(page, '/accounts?add=ctrader-openapi');
        const flow = page.getByRole('dialog', { name: 'Aggiungi conto' });
        await flow.getByText('Autorizzazione cTrader (sola visualizzazione)').waitFor({ timeout: 15000 });
        await flow.locator('input[data-field="clientId"]').fill('e2e-app');
        await flow.locator('input[data-field="clientSecret"]').fill('e2e-secret-value');
        await flow.getByRole('button', { name: 'Autorizza nel browser' }).click();
        // Whatever the panel turns to, so a refused start or a wait that ends at once (the fixed port taken) says what it said.
        const panel = flow.locator('[data-ctrader-state]');
        await flow.locator(['waiting', 'paste', 'error'].map((s) => `[data-ctrader-state="${s}"]`).join(', ')).waitFor({ timeout: 15000 });
        const panelState = await panel.getAttribute('data-ctrader-state');
        assert(panelState === 'waiting', `the panel is "${panelState}", not waiting: ${(await panel.innerText()).replace(/\s+/g, ' ').slice(0, 300)}`);
        for (let i = 0; i < 100 && starts().length === 0; i++) await sleep(50);
        const launched = starts();
        assert(launched.length === 1 && launched[0].length === 1, `opener calls ${JSON.stringify(launched)}`);
        const consent = launched[0][0];
        assert(
          consent.startsWith('https://id.ctrader.com/my/settings/openapi/grantingaccess/?client_id=e2e-app&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Fkavro%2Fctrader&scope=accounts&product=web&state='),
          `consent address ${consent}`,
        );
        assert(!consent.includes('e2e-secret-value'), 'the client secret is in the consent address');
        const state = new URL(consent).searchParams.get('state');
        await dismissToasts(page);
        clean(await kit.pageHealth(page, problems), 'waiting');
        // The browser comes back: the listener answers it and the wait hands the address to the page.
        let back = null;
        for (let i = 0; i < 100 && back === null; i++) {
          back = await browserReturn(`http://127.0.0.1:53682/kavro/ctrader?code=e2e-code&state=${state}`).catch(() => null);
          if (back === null) await sleep(50);
        }
        assert(back && back.status === 200 && back.body.includes('Autorizzazione ricevuta. Puoi chiudere questa scheda e tornare a Kavro.'), `return page ${JSON.stringify(back)}`);
        const failed = flow.locator('[data-ctrader-state="error"]');
        await failed.waitFor({ timeout: 30000 });
        await failed.getByText('Autorizzazione non completata').waitFor();
        assert(!(await page.evaluate(() => window.location.href)).includes('e2e-secret-value'), 'the secret is in the address');
        assert(!(await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }))).includes('e2e-secret-value'), 'the secret is stored in the page');
        await flow.getByRole('button', { name: 'Autorizza nel browser' }).waitFor();
        await dismissToasts(page);
        clean(await kit.pageHealth(page, problems), 'exchange failed');
        await shot(page, 'ctrader-failed');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['ctrader_oauth_start', 'ctrader_oauth_wait', 'ctrader_oauth_exchange']) },
  );
}
