// End-to-end checks of the built interface in Debian's Chromium.
//
// With the program (KAVRO_BIN, else build/ci/bin/kavro or build/ci/shell/kavro): `kavro --serve
// --port 0 --url-file D/url --no-open` on a temporary data folder, and the
// page's own bridge. Without it: the built page from a small static server
// under the program's security policy, with the shell's bridge script (the
// prototype freeze) followed by a fixture bridge; checks that need the real
// core are then reported as skipped, with the reason.
//
// Prints one line per check and closes with "N passed, N failed, N skipped".
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { fixtureBridgeSource, startStatic } from './server.mjs';
import { sampleArgs, NOT_INVOKED } from './args.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '..');
const root = resolve(ui, '..');
const dist = join(ui, 'dist');
const artifacts = join(root, 'build', 'ui-artifacts');
const shellBridgeFile = join(root, 'shell', 'bridge', 'kavro-bridge.js');
const commandTable = JSON.parse(readFileSync(join(ui, 'src', 'commands', 'commandTable.json'), 'utf8'));
const expectedMissing = new Set(readFileSync(join(here, 'expected-missing.txt'), 'utf8').split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#')));
const axeExceptions = JSON.parse(readFileSync(join(here, 'axe-exceptions.json'), 'utf8'));
const only = process.env.KAVRO_E2E_ONLY ? new RegExp(process.env.KAVRO_E2E_ONLY) : null;
// KAVRO_E2E_CLOCK=2025-03-15T10:00:00Z runs the checks on that day: the run
// starts at that moment and its clock then moves on as the real one does, one
// clock for every page (its Date only) and every program it starts, the
// program, its second instances and the stand-ins alike (libfaketime, Debian's
// faketime package), so what one signs or stamps the other reads as now. A
// proof that the checks hold on any day, not a CI step.
const clock = process.env.KAVRO_E2E_CLOCK ? new Date(process.env.KAVRO_E2E_CLOCK) : null;
if (clock && Number.isNaN(clock.getTime())) throw new Error(`KAVRO_E2E_CLOCK is not a date: ${process.env.KAVRO_E2E_CLOCK}`);
const clockShiftMs = clock ? clock.getTime() - Date.now() : 0;
const FAKETIME_LIB = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1';
/** The environment that puts a program on the run's clock: nothing without KAVRO_E2E_CLOCK. */
function clockEnv() {
  if (!clock) return {};
  if (!existsSync(FAKETIME_LIB)) throw new Error(`KAVRO_E2E_CLOCK needs ${FAKETIME_LIB} (apt-get install faketime)`);
  // An offset, not a start time: a program started late in the run reads the
  // same time as the pages and programs started before it.
  const s = clockShiftMs / 1000;
  // The sanitizer run time must come first unless told it need not.
  const asan = `${process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:` : ''}verify_asan_link_order=0`;
  // The monotonic clocks move with it: the Chromium the program starts for a
  // PDF spins and never exits when only the wall clock is moved.
  return { FAKETIME: `${s < 0 ? '-' : '+'}${Math.abs(s).toFixed(3)}`, LD_PRELOAD: FAKETIME_LIB, ASAN_OPTIONS: asan };
}

const results = [];
function record(name, status, detail = '') {
  results.push({ name, status, detail });
  const mark = status === 'passed' ? 'ok  ' : status === 'failed' ? 'FAIL' : 'skip';
  console.log(`${mark} ${name}${detail ? ` — ${detail}` : ''}`);
}

function findChromium() {
  if (process.env.KAVRO_CHROMIUM && existsSync(process.env.KAVRO_CHROMIUM)) return process.env.KAVRO_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      const p = execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
      if (p) return p;
    } catch {
      /* not on PATH */
    }
  }
  return null;
}

function findKavro() {
  const candidates = [process.env.KAVRO_BIN, join(root, 'build', 'ci', 'bin', 'kavro'), join(root, 'build', 'ci', 'shell', 'kavro')].filter(Boolean);
  return candidates.find((p) => existsSync(p)) ?? null;
}

// ---------------------------------------------------------------- browser

const isRoot = process.getuid?.() === 0;
let browser;

async function newPage() {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'it-IT', timezoneId: 'Europe/Rome' });
  // Only the date moves: the pages' timers, frames and performance marks stay the browser's own.
  if (clock)
    await context.addInitScript((shift) => {
      const Real = Date;
      const now = () => Real.now() + shift;
      function Shifted(...a) {
        if (!new.target) return new Real(now()).toString();
        return a.length ? new Real(...a) : new Real(now());
      }
      Shifted.prototype = Real.prototype;
      Object.assign(Shifted, { now, UTC: Real.UTC, parse: Real.parse });
      globalThis.Date = Shifted;
    }, clockShiftMs);
  await context.addInitScript(() => {
    window.__kavroCsp = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__kavroCsp.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  return { context, page, problems };
}

let axeSource = null;
async function axeScan(page) {
  // Colours read mid-transition (a theme just switched) are neither theme's:
  // let finite transitions and animations end first, at most 2 s.
  await page.evaluate(() =>
    Promise.race([
      Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))),
      new Promise((r) => setTimeout(r, 2000)),
    ]),
  );
  axeSource ??= readFileSync(join(ui, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const r = await page.evaluate(async () => {
    const res = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa'] }, resultTypes: ['violations'] });
    return res.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => ({ sel: n.target.join(' '), html: n.html })) }));
  });
  // An exception names a class: axe's selector may be a shorter one (a page
  // with a single button gets ".e-btn"), so the element's own markup counts too.
  const excepted = (id, n) =>
    axeExceptions.some((x) => x.rule === id && (x.selector === '*' || n.sel.includes(x.selector) || (x.selector.startsWith('.') && new RegExp(`class="[^"]*\\b${x.selector.slice(1)}\\b`).test(n.html))));
  const left = [];
  for (const v of r) {
    const nodes = v.nodes.filter((n) => !excepted(v.id, n)).map((n) => n.sel);
    if (nodes.length) left.push(`${v.id}: ${nodes.slice(0, 3).join(', ')}`);
  }
  return left;
}

/** What every page check asserts: no console error, page error or policy violation, a frozen prototype, axe clean. */
async function pageHealth(page, problems, { axe = true } = {}) {
  const out = [...problems];
  const csp = await page.evaluate(() => window.__kavroCsp ?? []);
  for (const c of csp) out.push(`policy violation: ${c}`);
  const frozen = await page.evaluate(() => {
    try {
      Object.prototype.__kavroProbe = 1;
    } catch {
      /* strict refusal is fine too */
    }
    return Object.isFrozen(Object.prototype) && Object.prototype.__kavroProbe === undefined;
  });
  if (!frozen) out.push('Object.prototype is not frozen');
  // A table heading with nothing to read leaves its column unnamed (axe counts that as best practice only).
  const unnamed = await page.evaluate(() =>
    [...document.querySelectorAll('th, [role=columnheader], [role=rowheader]')]
      .filter((h) => !h.closest('[aria-hidden=true]') && !h.textContent.trim() && !h.getAttribute('aria-label')?.trim() && !h.getAttribute('aria-labelledby'))
      .map((h) => `${h.closest('table, [role=table], [role=grid]')?.className ?? ''} ${h.outerHTML.slice(0, 60)}`),
  );
  for (const h of unnamed.slice(0, 3)) out.push(`empty table heading: ${h}`);
  // A placeholder is the field's only hint while it is empty: it must be read whole.
  const cut = await page.evaluate(() => {
    const ctx = document.createElement('canvas').getContext('2d');
    return [...document.querySelectorAll('input[placeholder], textarea[placeholder]')]
      .filter((e) => e.value === '' && e.placeholder && e.getClientRects().length > 0 && !e.closest('[aria-hidden=true]'))
      .filter((e) => {
        const cs = getComputedStyle(e, '::placeholder');
        ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
        const own = getComputedStyle(e);
        const room = e.clientWidth - parseFloat(own.paddingLeft) - parseFloat(own.paddingRight);
        return ctx.measureText(e.placeholder).width > room + 0.5;
      })
      .map((e) => `"${e.placeholder}" in ${e.clientWidth} px`);
  });
  for (const c of cut.slice(0, 3)) out.push(`placeholder cut: ${c}`);
  if (axe) for (const v of await axeScan(page)) out.push(`axe ${v}`);
  return out;
}

async function shot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: false });
}

async function check(name, fn, { skip } = {}) {
  if (only && !only.test(name)) return;
  if (skip) return record(name, 'skipped', skip);
  try {
    const detail = await fn();
    record(name, 'passed', typeof detail === 'string' ? detail : '');
  } catch (e) {
    if (e instanceof ExpectedMissing) record(name, 'skipped', e.message);
    else record(name, 'failed', (e && e.message) || String(e));
  }
}

/** A command the core does not have yet and the expected-missing list names. */
class ExpectedMissing extends Error {}

function missing(cmd) {
  return expectedMissing.has(cmd) ? new ExpectedMissing(`${cmd} is not in the core yet (expected-missing list)`) : new Error('not found');
}

function assert(cond, msg) {
  if (!cond) throw new Error(msg);
}

function clean(list, what) {
  assert(list.length === 0, `${what}: ${list.join(' | ')}`);
}

// ------------------------------------------------------------ fixture mode

async function runFixtureChecks() {
  const shellBridge = existsSync(shellBridgeFile) ? readFileSync(shellBridgeFile, 'utf8') : '';
  const fixture = await fixtureBridgeSource(ui);
  let mode = 'none';
  const server = await startStatic(dist, () => (mode === 'fixture' ? `${shellBridge}\n${fixture}` : shellBridge));
  const open = async (hash, m = 'fixture') => {
    mode = m;
    const p = await newPage();
    await p.page.goto(`${server.url}#${hash}`);
    return p;
  };
  const waitOverview = (page) => page.waitForFunction(() => performance.getEntriesByName('kavro:overview-ready').length > 0, null, { timeout: 30000 });

  await check('not_desktop panel without the bridge', async () => {
    const { page, problems, context } = await open('/', 'none');
    await page.getByText('Kavro funziona come applicazione desktop.').waitFor();
    await page.getByText('Avvia Kavro: questa pagina non ha accesso ai dati.').waitFor();
    assert((await page.evaluate(() => typeof window.__KAVRO_IPC__)) === 'undefined', 'bridge defined');
    for (const theme of ['dark', 'light']) {
      await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      clean(await pageHealth(page, problems), theme);
      await shot(page, `not-desktop-${theme}`);
    }
    await context.close();
  });

  await check('overview: 12 cards, both themes and languages, accessible colours (fixture core)', async () => {
    const { page, problems, context } = await open('/');
    await waitOverview(page);
    const titles = await page.locator('.e-card__title').allInnerTexts();
    assert(titles.length >= 12, `only ${titles.length} cards`);
    const canvases = await page.locator('.k-ov canvas').count();
    assert(canvases >= 8, `only ${canvases} charts drawn`);
    assert((await page.getByText('+1.234,56 €').count()) > 0, 'Italian money format missing');
    for (const lang of ['it', 'en']) {
      if (lang === 'en') {
        await page.evaluate(() => {
          window.__KAVRO_FIXTURE__.answer('get_settings', { value: { theme: 'dark', language: 'en', referenceCurrency: 'EUR', timezone: 'Europe/Rome', dayBasis: 'close_time' } });
          window.__KAVRO_FIXTURE__.emit('kavro://data-changed', { version: 2, reason: 'settings' });
        });
        await page.getByText('+1,234.56 €').first().waitFor({ timeout: 5000 });
        assert((await page.getByText('+1.234,56 €').count()) === 0, 'Italian figures left after switching to English');
        assert((await page.evaluate(() => document.documentElement.lang)) === 'en', 'html lang not en');
      }
      for (const theme of ['dark', 'light']) {
        await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
        await page.waitForTimeout(150);
        clean(await pageHealth(page, problems), `${theme}/${lang}`);
        await shot(page, `overview-${theme}-${lang}`);
      }
    }
    await page.evaluate(() => (document.documentElement.dataset.pnl = 'accessible'));
    const pos = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--pos').trim());
    assert(pos === '#2160c4', `accessible light --pos is ${pos}`);
    await shot(page, 'overview-light-en-accessible');
    await context.close();
  });

  await check('frame redirects and unknown routes', async () => {
    const cases = [
      ['/replay/ABC%2F1?mode=step&b=X', '#/explorer/ABC%2F1?tab=replay&mode=step&b=X'],
      ['/replay?mode=bogus', '#/explorer'],
      ['/journal?trade=T1', '#/explorer/T1?tab=journal'],
      ['/journal', '#/explorer?view=stats'],
    ];
    const { page, problems, context } = await open('/');
    for (const [from, to] of cases) {
      await page.evaluate((h) => (window.location.hash = h), from);
      await page.waitForFunction((t) => window.location.hash === t, to, { timeout: 5000 });
    }
    await page.evaluate(() => (window.location.hash = '/nothing'));
    await page.locator('nav[aria-label="Navigazione principale"]').waitFor();
    assert((await page.locator('.k-content > *').count()) === 0, 'content area not empty on /nothing');
    clean(await pageHealth(page, problems, { axe: false }), 'health');
    await context.close();
  });

  await check('onboarding gate hides sidebar and top bar, also on /settings', async () => {
    mode = 'fixture';
    const { page, problems, context } = await newPage();
    await page.goto(`${server.url}#/settings`);
    await page.evaluate(() => {
      window.__KAVRO_FIXTURE__.answer('app_info', { value: { onboardingCompleted: false, demoMode: false } }, true);
    });
    await page.reload();
    await page.locator('[data-page="onboarding"]').waitFor();
    assert((await page.locator('nav[aria-label="Navigazione principale"]').count()) === 0, 'sidebar shown');
    assert((await page.locator('.k-top').count()) === 0, 'top bar shown');
    clean(await pageHealth(page, problems), 'health');
    await context.close();
  });

  await check('keyboard: F5, Ctrl+R and the context menu suppressed; Ctrl+K focuses the search', async () => {
    const { page, problems, context } = await open('/');
    await waitOverview(page);
    await page.evaluate(() => (window.__kavroStay = 1));
    for (const k of ['F5', 'Control+r', 'Control+Shift+R']) await page.keyboard.press(k);
    await page.waitForTimeout(300);
    assert((await page.evaluate(() => window.__kavroStay)) === 1, 'the page reloaded');
    const prevented = await page.evaluate(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector('.e-page__title').dispatchEvent(e);
      const i = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector('.k-search__input').dispatchEvent(i);
      return [e.defaultPrevented, i.defaultPrevented];
    });
    assert(prevented[0] && !prevented[1], `context menu prevented: ${prevented}`);
    await page.keyboard.press('Control+k');
    assert(await page.evaluate(() => document.activeElement?.classList.contains('k-search__input')), 'search not focused');
    await page.keyboard.type('eur');
    await page.getByRole('option', { name: /EUR\/USD/ }).waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Escape');
    clean(await pageHealth(page, problems, { axe: false }), 'health');
    await context.close();
  });

  await check('pickers change the view; the old figures stay dimmed, never blank', async () => {
    const { page, problems, context } = await open('/');
    await waitOverview(page);
    const before = await page.evaluate(() => window.__KAVRO_FIXTURE__.bridge.calls.filter((c) => c.cmd === 'dashboard').length);
    await page.evaluate(() => window.__KAVRO_FIXTURE__.delay('dashboard', 800));
    await page.getByRole('button', { name: 'Ultimi 90 giorni' }).click();
    await page.getByRole('button', { name: 'Ultimi 7 giorni' }).click();
    await page.locator('.k-ov[data-stale]').waitFor({ timeout: 2000 });
    assert((await page.locator('.k-ov .e-card').count()) >= 12, 'cards vanished while loading');
    await page.locator('.k-ov:not([data-stale])').waitFor({ timeout: 5000 });
    await page.getByRole('button', { name: /Valuta di riferimento/ }).click();
    await page.getByRole('button', { name: 'GBP', exact: true }).click();
    await page.locator('.k-ov:not([data-stale])').waitFor({ timeout: 5000 });
    const calls = await page.evaluate(() => window.__KAVRO_FIXTURE__.bridge.calls.filter((c) => c.cmd === 'dashboard').map((c) => c.args.view));
    assert(calls.length >= before + 2, 'no new dashboard requests');
    assert(calls.at(-1).currency === 'GBP', 'currency not in the view');
    const f = calls.at(-2).filter;
    assert(f.to - f.from <= 8 * 86_400_000 && f.to - f.from >= 6 * 86_400_000, 'period bounds not 7 days');
    clean(await pageHealth(page, problems, { axe: false }), 'health');
    await context.close();
  });

  await check('customise and the sidebar survive a reload', async () => {
    const { page, problems, context } = await open('/');
    await waitOverview(page);
    await page.getByRole('button', { name: 'Personalizza' }).click();
    const dialog = page.getByRole('dialog', { name: 'Personalizza la dashboard' });
    await dialog.getByRole('checkbox', { name: 'Attività per giorno e ora' }).uncheck();
    await dialog.getByRole('button', { name: 'Sposta giù' }).first().click();
    clean(await pageHealth(page, problems), 'dialog');
    await dialog.getByRole('button', { name: 'Fatto' }).click();
    await page.getByRole('button', { name: 'Comprimi barra laterale' }).click();
    await page.reload();
    await waitOverview(page);
    assert((await page.getByRole('button', { name: 'Espandi barra laterale' }).count()) === 1, 'sidebar not collapsed after reload');
    const titles = await page.locator('.e-card__title').allInnerTexts();
    assert(!titles.some((t) => t.includes('Attività per giorno e ora')), 'hidden card is back');
    assert(titles[0].startsWith('Capitale'), `first card is ${titles[0]}`);
    clean(await pageHealth(page, problems, { axe: false }), 'health');
    await context.close();
  });

  await check('active-filter strip and data-changed refresh', async () => {
    const { page, problems, context } = await open('/');
    await waitOverview(page);
    await page.keyboard.press('Control+k');
    await page.keyboard.type('BTCUSDT');
    await page.getByRole('option', { name: /^BTCUSDT/ }).click();
    await page.waitForFunction(() => window.location.hash === '#/explorer');
    assert((await page.locator('.k-strip').count()) === 0, 'strip shown on /explorer');
    await page.getByRole('link', { name: 'Overview' }).click();
    await page.locator('.k-strip').getByText('Simboli').waitFor();
    const n = await page.evaluate(() => window.__KAVRO_FIXTURE__.bridge.calls.filter((c) => c.cmd === 'dashboard').length);
    await page.evaluate(() => window.__KAVRO_FIXTURE__.emit('kavro://data-changed', { version: 9, reason: 'import' }));
    await page.waitForFunction((k) => window.__KAVRO_FIXTURE__.bridge.calls.filter((c) => c.cmd === 'dashboard').length > k, n);
    await page.getByRole('button', { name: 'Rimuovi tutti i filtri' }).click();
    assert((await page.locator('.k-strip').count()) === 0, 'strip still shown after clearing');
    clean(await pageHealth(page, problems), 'health');
    await context.close();
  });

  await check('update pill: after 4 s, never on /settings, "Più tardi" holds across reload (fixture core)', async () => {
    mode = 'fixture';
    const { page, problems, context } = await newPage();
    await page.goto(`${server.url}#/`);
    await page.evaluate(() => {
      const f = window.__KAVRO_FIXTURE__;
      f.answer('get_settings', { value: { theme: 'dark', language: 'it', referenceCurrency: 'EUR', timezone: 'Europe/Rome', dayBasis: 'close_time', autoUpdateCheck: true } }, true);
      f.answer('update_check', { value: { currentVersion: '1.4.0', available: { version: '1.5.0', date: null, notes: 'Note <b>' } } }, true);
    });
    await page.reload();
    const t0 = Date.now();
    await page.getByText('È disponibile Kavro 1.5.0').waitFor({ timeout: 20000 });
    assert(Date.now() - t0 >= 3500, 'pill before 4 s');
    clean(await pageHealth(page, problems), 'pill');
    await page.evaluate(() => (window.location.hash = '/settings?section=updates'));
    // Settings drawn first, then the pill must be gone; the updates section
    // names the same version in its own text, so the pill is looked up as
    // the pill.
    await page.locator('nav[aria-label="Settings"]').waitFor({ timeout: 15000 });
    await page.waitForTimeout(200);
    assert((await page.locator('.k-pill').count()) === 0, 'pill on /settings');
    await page.evaluate(() => (window.location.hash = '/'));
    await page.getByRole('button', { name: 'Più tardi' }).click();
    await page.reload();
    await page.waitForTimeout(5000);
    assert((await page.getByText('È disponibile Kavro 1.5.0').count()) === 0, 'dismissed version shown again');
    await context.close();
  });

  await check('every route smoke-loads', async () => {
    const { page, problems, context } = await open('/');
    await waitOverview(page);
    const routes = ['/portfolio', '/accounts', '/accounts/a1', '/explorer', '/explorer/K1', '/calendar', '/analytics', '/risk', '/prop', '/intelligence', '/reports', '/settings', '/print/report', '/'];
    for (const r of routes) {
      await page.evaluate((h) => (window.location.hash = h), r);
      await page.waitForTimeout(150);
      const shellShown = (await page.locator('nav[aria-label="Navigazione principale"]').count()) === 1;
      assert(shellShown === (r !== '/print/report'), `shell ${shellShown ? 'shown' : 'missing'} on ${r}`);
    }
    clean(await pageHealth(page, problems, { axe: false }), 'health');
    await context.close();
  });

  for (const mod of await pageModules()) {
    if (typeof mod.fixture === 'function') await mod.fixture({ ...kit, open, waitOverview });
  }

  await server.close();
}

// ------------------------------------------------------------- real mode

// A program on a fresh data folder (or `dataDir`), with extra arguments and
// environment for the page checks that need them (scripted dialogs, a stub
// opener, an export folder).
async function startKavro(bin, { args = [], env = {}, dataDir: given } = {}) {
  const d = mkdtempSync(join(tmpdir(), 'kavro-e2e-'));
  const dataDir = given ?? join(d, 'data');
  mkdirSync(dataDir, { recursive: true });
  const child = spawn(bin, ['--serve', '--port', '0', '--url-file', join(d, 'url'), '--no-open', ...args], {
    env: { ...process.env, KAVRO_DATA_DIR: dataDir, ...clockEnv(), ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (b) => (stderr += b));
  const deadline = Date.now() + 30000;
  while (!existsSync(join(d, 'url')) || readFileSync(join(d, 'url'), 'utf8').trim() === '') {
    if (child.exitCode !== null) throw new Error(`kavro exited with ${child.exitCode}: ${stderr.slice(-400)}`);
    if (Date.now() > deadline) throw new Error('kavro wrote no url within 30 s');
    await new Promise((r) => setTimeout(r, 100));
  }
  const url = readFileSync(join(d, 'url'), 'utf8').trim();
  return {
    url,
    dataDir,
    origin: new URL(url).origin + '/',
    stop: async () => {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      rmSync(d, { recursive: true, force: true });
    },
  };
}

async function runRealChecks(bin) {
  let core;
  try {
    core = await startKavro(bin);
  } catch (e) {
    record('program starts and writes its address', 'failed', e.message);
    return;
  }
  record('program starts and writes its address', 'passed', bin);

  const session = await newPage();
  await session.page.goto(core.url);
  const present = new Set();

  await check('the page holds the bridge of the program, under a frozen prototype', async () => {
    await session.page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object', null, { timeout: 10000 });
    const health = await pageHealth(session.page, [], { axe: false });
    clean(health, 'health');
  });

  for (const [cmd, keys] of Object.entries(commandTable)) {
    const name = `command ${cmd}: exists and takes its keys`;
    if (NOT_INVOKED[cmd] && !keys.length) {
      // Without an argument to refuse, any call runs the body (restart_app
      // would restart the program under the survey): its own suite checks it.
      await check(name, async () => {}, { skip: `${NOT_INVOKED[cmd]}; takes no argument, so the survey does not call it` });
      continue;
    }
    if (NOT_INVOKED[cmd]) {
      // Presence only: an empty argument object is refused before any body runs.
      await check(name, async () => {
        const r = await invokeIn(session.page, cmd, keys.length ? {} : null);
        if (r.notFound) throw missing(cmd);
        present.add(cmd);
        return `not invoked with values (${NOT_INVOKED[cmd]})`;
      });
      continue;
    }
    await check(name, async () => {
      const r = await invokeIn(session.page, cmd, sampleArgs(cmd, keys));
      if (r.notFound) throw missing(cmd);
      present.add(cmd);
      if (/missing required key|chiave mancante|argomento mancante/i.test(r.error ?? '')) throw new Error(`keys refused: ${r.error}`);
      return expectedMissing.has(cmd) ? 'present now: drop it from e2e/expected-missing.txt' : '';
    });
  }

  await check('not_desktop panel in a tab without a session', async () => {
    const { page, problems, context } = await newPage();
    await page.goto(core.origin);
    await page.getByText('Kavro funziona come applicazione desktop.').waitFor();
    clean(await pageHealth(page, problems), 'health');
    await shot(page, 'real-not-desktop');
    await context.close();
  });

  const needs = (cmds) => cmds.filter((c) => !present.has(c));
  const overviewNeeds = needs(['app_info', 'get_settings', 'list_accounts', 'dashboard', 'demo_enable', 'metric_catalog']);
  await check('overview with demo data: 12 cards and no errors', async () => {
    // What the onboarding page's last step does: the core then reports the
    // onboarding as completed and the shell replaces the onboarding page.
    await session.page.evaluate(async () => {
      const settings = await window.__KAVRO_IPC__.invoke('get_settings', {});
      await window.__KAVRO_IPC__.invoke('save_settings', { settings: { ...settings, onboardingCompleted: true } });
    });
    await session.page.evaluate(() => window.__KAVRO_IPC__.invoke('demo_enable', {}));
    await session.page.evaluate(() => (window.location.hash = '/'));
    await session.page.reload();
    await session.page.waitForFunction(() => performance.getEntriesByName('kavro:overview-ready').length > 0, null, { timeout: 20000 });
    assert((await session.page.locator('.e-card__title').count()) >= 12, 'fewer than 12 cards');
    clean(await pageHealth(session.page, session.problems), 'health');
    await shot(session.page, 'real-overview');
  }, { skip: overviewNeeds.length ? `needs ${overviewNeeds.join(', ')} from the core` : undefined });

  await session.context.close();
  await core.stop();

  // The pages' own checks, each module in e2e/pages/ with its own programs.
  for (const mod of await pageModules()) {
    if (typeof mod.real === 'function') await mod.real({ ...kit, bin, present, needs, invokeIn });
  }
}

/** What a page module's checks are given. */
const kit = { check, assert, clean, shot, newPage, pageHealth, startKavro, clockEnv, missing, root, ui, here };

async function pageModules() {
  const dir = join(here, 'pages');
  if (!existsSync(dir)) return [];
  const files = readdirSync(dir).filter((f) => f.endsWith('.mjs')).sort();
  return Promise.all(files.map((f) => import(pathToFileURL(join(dir, f)).href)));
}

async function invokeIn(page, cmd, args) {
  return page.evaluate(
    async ([c, a]) => {
      try {
        const v = await window.__KAVRO_IPC__.invoke(c, a ?? {});
        return { ok: true, value: typeof v };
      } catch (e) {
        const text = typeof e === 'string' ? e : e && typeof e === 'object' ? `${e.code}: ${e.message}` : String(e);
        return { ok: false, error: text, notFound: typeof e === 'string' && e === `Command ${c} not found` };
      }
    },
    [cmd, args],
  );
}

// ------------------------------------------------------------------ main

async function main() {
  if (!existsSync(join(dist, 'index.html'))) {
    record('built interface present (ui/dist)', 'failed', 'run scripts/ui first');
    return;
  }
  const exe = findChromium();
  if (!exe) {
    record('chromium present', 'failed', 'chromium is not on PATH (scripts/deps installs it)');
    return;
  }
  browser = await chromium.launch({
    executablePath: exe,
    headless: true,
    chromiumSandbox: !isRoot,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const bin = findKavro();
    if (bin) {
      console.log(`== e2e against the program ${bin}${clock ? ` on ${clock.toISOString()}` : ''}`);
      await runRealChecks(bin);
    } else {
      console.log('== e2e without the program: no build/ci/shell/kavro and no KAVRO_BIN');
      record('checks against the real core', 'skipped', 'no kavro binary: command existence, key acceptance, demo data and the update feed need it');
    }
    console.log('== e2e on the built page with the fixture core');
    await runFixtureChecks();
  } finally {
    await browser.close();
  }
}

try {
  await main();
} catch (e) {
  record('harness', 'failed', e.stack ?? String(e));
}
const n = (s) => results.filter((r) => r.status === s).length;
const skipped = results.filter((r) => r.status === 'skipped');
if (skipped.length) console.log(`skipped for lack of the core: ${skipped.length} (see the skip lines above)`);
console.log(`${n('passed')} passed, ${n('failed')} failed, ${n('skipped')} skipped`);
process.exit(n('failed') > 0 ? 1 : 0);
