// Every page and tab of the interface in the program's own window (its
// WebKitGTK web view, driven over WebKitWebDriver on a virtual X display):
// on demo data loaded from the calendar's own button and on an imported
// MetaTrader report, in Italian and in English. Each stop must draw its page
// with content, show no error in its place, and leave no error on the web
// view's console. The calendar's day panel and its journal, the trade's
// journal, the prop rule editor and the account flows are opened on the way.
// Prints "N passed, N failed".
//
//   node page_walk.mjs --kavro EXE
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Tally, assert, importStatement, killWithArgument, readLogs, sleep, tempDir } from './lib.mjs';
import { freePort, newSession, programThreads, wd } from './webdriver.mjs';
import { ITALIAN_KIND, KIND_LABELS, LANGUAGE_ROUTES, PORTFOLIO_KINDS, italianSentences, machineForms, pageTextInPage } from '../../ui/e2e/languageRules.mjs';
import { startRates, fillGbpFolder, gbpViewInPage, FX_ROUTES, scanRoutes, exclusionMarksInPage, oneAsMany, rawKeys, slashPairs, searchRoomInPage, cutAccountNamesInPage } from '../../ui/e2e/fxPages.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const argv = process.argv.slice(2);
const exe = argv[argv.indexOf('--kavro') + 1];
if (!exe || argv.indexOf('--kavro') < 0) { console.error('usage: page_walk.mjs --kavro EXE'); process.exit(2); }

const t = new Tally();
// KAVRO_WALK_ONLY=<regex>: only the walks whose name matches (a check by hand, not a CI step).
const only = process.env.KAVRO_WALK_ONLY ? new RegExp(process.env.KAVRO_WALK_ONLY) : null;
if (only) {
  const whole = t.check.bind(t);
  t.check = (name, fn) => (only.test(name) ? whole(name, fn) : Promise.resolve());
}
const started = [];

// The web view writes its console to the program's output in a build with
// test hooks: "CONSOLE JS ERROR <text>" for an uncaught error or rejection,
// "CONSOLE ERROR <text>" for console.error.
const consoleErrors = (text) => text.split('\n').filter((l) => /\bCONSOLE (?:\S+ )?ERROR\b/.test(l) || /Kavro page error/.test(l));

async function waitFor(what, fn, ms, step = 150) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(step);
  }
}

// A program in its window on data folder dir, driven by a WebKitWebDriver session.
// A session start that hangs (seen on a loaded machine: the driver connected
// to itself, the inspector's port taken, or the program stalled before its
// automation session) is tried again, up to three times, on a fresh driver,
// after the driver before and whatever it launched are gone.
async function openWindow(dir, extraArgs = [], extraEnv = {}) {
  const rt = path.join(dir, 'rt');
  fs.mkdirSync(rt, { recursive: true, mode: 0o700 });
  const env = { ...process.env, KAVRO_DATA_DIR: dir, KAVRO_SECRETS_DIR: tempDir('walk-secrets'), XDG_RUNTIME_DIR: rt, ...extraEnv };
  for (let attempt = 1; ; attempt++) {
    const urlFile = path.join(dir, attempt === 1 ? 'url' : `url.${attempt}`);
    try {
      return await startSession(dir, env, urlFile, extraArgs);
    } catch (e) {
      killWithArgument(urlFile);
      if (attempt >= 3 || !/POST \/session: no answer/.test(e.message)) throw e;
      console.log(`note ${e.message.split(';')[0]}; once more on a fresh driver${e.threads ? `\n${e.threads}` : ''}`);
    }
  }
}

async function startSession(dir, env, urlFile, extraArgs) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  started.push(driver);
  let out = '';
  driver.stdout.on('data', (d) => { out += d; });
  driver.stderr.on('data', (d) => { out += d; });
  await waitFor('the driver', async () => { try { await wd(port, 'GET', '/status'); return true; } catch { return false; } }, 10000);
  // A cold start of the sanitizer build on a busy machine may take a while.
  const logStart = readLogs(dir).length;
  const s = await newSession(port, exe, ['--automation', '--port', '0', '--url-file', urlFile, ...extraArgs], urlFile, 90000,
                             { log: () => readLogs(dir).slice(logStart) })
    .catch((e) => {
      // A stalled program (not a port mix-up) shows where its threads stand.
      const threads = /no answer within|no automation session/.test(e.message) ? programThreads(urlFile) : '';
      try { process.kill(-driver.pid, 'SIGKILL'); } catch { /* gone */ }
      const err = new Error(`${e.message}; driver and program: ${out.slice(-1500)}; program's log: ${readLogs(dir).slice(-1500)}${threads ? `\n${threads}` : ''}`);
      err.threads = threads;
      throw err;
    });
  const base = `/session/${s.sessionId}`;
  const exec = (script, args = []) => wd(port, 'POST', `${base}/execute/sync`, { script, args });
  const w = {
    exec,
    get output() { return out; },
    async close() {
      await wd(port, 'DELETE', base).catch(() => {});
      try { process.kill(-driver.pid, 'SIGTERM'); } catch { /* gone */ }
    },
    // A command through the page's own bridge.
    async call(cmd, args = {}) {
      const r = await wd(port, 'POST', `${base}/execute/async`, { script: `const done = arguments[arguments.length - 1];
        window.__KAVRO_IPC__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: e && e.code ? e.code + ': ' + e.message : String(e) }));`, args: [cmd, args] });
      if (r.err !== undefined) throw new Error(`${cmd}: ${r.err}`);
      return r.ok;
    },
    bridge: () => waitFor('the bridge', () => exec('return typeof window.__KAVRO_IPC__ === "object" && document.readyState === "complete";'), 30000),
    async reload() {
      await exec('location.reload();');
      await sleep(300);
      await w.bridge();
    },
    // The page's own size: the window set, then corrected by what its frame takes.
    // Below the window's own minimum width (1100 px) the page is zoomed out
    // to lay itself out in `width` CSS pixels, as a smaller window would.
    async viewport(width, height) {
      await exec('document.documentElement.style.zoom = "";');
      let ask = [width, height];
      let inner = [0, 0];
      for (let i = 0; i < 6; i++) {
        await wd(port, 'POST', `${base}/window/rect`, { width: ask[0], height: ask[1] });
        await sleep(400);
        inner = await exec('return [window.innerWidth, window.innerHeight];');
        if (inner[0] === width && inner[1] === height) break;
        if (inner[0] > width && ask[0] <= width) break;
        ask = [ask[0] + width - inner[0], ask[1] + height - inner[1]];
      }
      if (inner[0] > width) {
        await exec('document.documentElement.style.zoom = String(arguments[0]);', [inner[0] / width]);
        await sleep(300);
      }
      return exec('const z = Number(document.documentElement.style.zoom || 1); return [Math.round(window.innerWidth / z), Math.round(window.innerHeight / z)];');
    },
    // Escape through the keyboard of the session.
    escape: () => wd(port, 'POST', `${base}/actions`, { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] }),
  };
  await w.bridge();
  // The console must reach this side, or a clean walk would prove nothing.
  const probe = `kavro walk probe ${Date.now()}`;
  await exec('console.error(arguments[0]);', [probe]);
  await waitFor('the web view\'s console in the output', () => consoleErrors(out).some((l) => l.includes(probe)), 10000)
    .catch((e) => { throw new Error(`${e.message}: ${out.slice(-1500)}`); });
  return w;
}

// Runs in the page: the state of the content area. A page is drawn when it
// is there with text, nothing in it is still loading, and `want` (a selector)
// is present when given.
function contentState([want]) {
  const c = document.querySelector('.k-content');
  if (!c) return { s: 'none' };
  const failed = c.querySelector('[data-page-error]');
  if (failed) return { s: 'error', text: failed.innerText };
  const page = c.querySelector('.e-page');
  if (!page) return { s: 'loading' };
  if (c.querySelector('.e-skeleton, .e-spinner, .k-pagespin, .e-stale, [data-stale]')) return { s: 'loading' };
  if (want && !document.querySelector(want)) return { s: 'loading' };
  const errors = [...c.querySelectorAll('.e-empty--error')].map((e) => e.innerText.trim());
  return { s: 'ready', errors, text: page.innerText.trim().length, title: page.querySelector('.e-page__title')?.textContent ?? '' };
}

// What a page may show in its error panel on a data set, because the core
// refuses it for that data: two imported trades are too few for the statistics.
let expectedRefusal = null;

async function drawn(w, what, want) {
  let last = null;
  let seen = 0;
  let gone = 0;
  await waitFor(`${what} drawn${want ? ` (${want})` : ''}`, async () => {
    last = await w.exec(`return (${contentState})(arguments[0]);`, [[want ?? null]]);
    if (last.s === 'error') throw new Error(`${what}: the page failed: ${last.text}`);
    // No content area for 3 s: the whole interface, sidebar included, is gone.
    gone = last.s === 'none' ? gone + 1 : 0;
    if (gone > 20) throw new Error(`${what}: the interface is gone (no sidebar, no page): ${consoleErrors(w.output).filter((l) => !l.includes('kavro walk probe')).slice(-2).join(' | ')}`);
    // Twice in a row: a query that starts just after the first look still counts.
    seen = last.s === 'ready' ? seen + 1 : 0;
    return seen >= 2;
  }, 60000);
  const errors = last.errors.filter((e) => !(expectedRefusal && expectedRefusal.test(e)));
  assert(errors.length === 0, `${what}: error shown: ${errors.join(' | ')}`);
  assert(last.text > 40, `${what}: the page is nearly empty (${last.text} characters)`);
  return last;
}

// Runs in the page: presses the last element of `sel` whose text is one of `texts` (any, when null).
function press([sel, texts]) {
  const els = [...document.querySelectorAll(sel)].filter((e) => texts === null || texts.includes(e.textContent.trim()));
  const el = els[els.length - 1];
  if (!el) return false;
  el.click();
  return true;
}
const click = (w, sel, texts = null) => waitFor(`${sel} ${texts ? texts.join('/') : ''}`, () => w.exec(`return (${press})(arguments[0]);`, [[sel, texts]]), 20000);

// The stops of the walk for a data set: [name, hash, selector that shows the
// content (optional), extra actions after it is drawn (optional)].
function stops(ids) {
  const list = [
    ['overview', '/', '.k-ov .e-card'],
    ['portfolio', '/portfolio'],
    ['accounts', '/accounts'],
    ['accounts: groups', '/accounts?tab=groups'],
    ['accounts: compatibility', '/accounts?tab=compat'],
    ['account detail', `/accounts/${encodeURIComponent(ids.account)}`],
    ['accounts: add-account flow', '/accounts?add=1', '[role=dialog]', async (w) => { await w.escape(); }],
    ['accounts: import flow', '/accounts?import=1', '[role=dialog]', async (w) => { await w.escape(); }],
    ['explorer', '/explorer', '.e-dt__row'],
    ['explorer: statistics', '/explorer?view=stats'],
    ['explorer: presets', '/explorer', '.e-dt__row', async (w, lang) => {
      if (lang === 'it') await w.call('save_preset', { name: 'Solo short', filter: { direction: 'short' } });
      await click(w, 'button[aria-expanded]', ['Preset', 'Presets']);
      await waitFor('the saved preset', () => w.exec('return !!document.querySelector(\'.x-presets__name[aria-pressed="false"]\');'), 20000);
      await w.escape();
    }],
  ];
  if (ids.trade) {
    for (const tab of ['overview', 'replay', 'journal', 'executions']) {
      list.push([`trade: ${tab}`, `/explorer/${encodeURIComponent(ids.trade)}?tab=${tab}`, tab === 'journal' ? '.x-sheet textarea' : '.x-sheet']);
    }
  }
  const d = ids.day;
  // As the sidebar opens it: the period around today, whatever the data.
  list.push(['calendar', '/calendar', '[data-page="calendar"][data-fresh]']);
  for (const m of ['day', 'week', 'month', 'year']) list.push([`calendar: ${m}`, `/calendar?m=${m}&d=${d}`, '[data-page="calendar"][data-fresh]']);
  list.push(['calendar: list', `/calendar?m=month&d=${d}&v=list`, '[data-page="calendar"][data-fresh]']);
  list.push(['calendar: custom range', `/calendar?m=custom&from=${d.slice(0, 8)}01&to=${d}`, '[data-page="calendar"][data-fresh]']);
  list.push(['calendar: day panel and day journal', `/calendar?m=month&d=${d}`, '[data-page="calendar"][data-fresh] .k-cal-grid', async (w, lang, what) => {
    // The last day of the month with trades, opened from its cell.
    const day = await w.exec('const c = [...document.querySelectorAll(".k-cal-grid .k-cal-cell[data-date]")].filter((e) => e.querySelector(".k-cal-cell__net")); const e = c[c.length - 1]; if (!e) return null; e.click(); return e.dataset.date;');
    assert(day, `${what}: no day with trades in the month of ${d}`);
    await waitFor('the day panel', () => w.exec('return !!document.querySelector(arguments[0]);', [`[data-day-panel="${day}"][data-day-tab]`]), 30000);
    await drawn(w, `${what}: the day panel`, `[data-day-panel="${day}"]`);
    await click(w, `[data-day-panel="${day}"] [role=tab]`, [lang === 'it' ? 'Diario' : 'Journal']);
    await waitFor('the day journal', () => w.exec('return !!document.querySelector(arguments[0]);', [`[data-day-panel="${day}"][data-day-tab="journal"] textarea`]), 30000);
    await drawn(w, `${what}: the day journal`);
  }]);
  for (const tab of ['time', 'instruments', 'costs', 'stats', 'breakeven']) list.push([`analytics: ${tab}`, `/analytics?tab=${tab}`, `[data-page="analytics"][data-tab="${tab}"]`]);
  list.push(['risk', '/risk']);
  list.push(['prop', '/prop']);
  if (ids.prop) {
    list.push(['prop: rule editor', '/prop', '[data-prop-ready]', async (w, lang) => {
      await click(w, '[data-page="prop"] button', lang === 'it' ? ['Modifica regole', 'Configura regole'] : ['Edit rules', 'Configure rules']);
      await waitFor('the rule editor', () => w.exec('return !!document.querySelector(".e-modal input");'), 20000);
      await w.escape();
    }]);
  }
  list.push(['intelligence', '/intelligence', '.k-in-insights[data-fresh]']);
  list.push(['reports', '/reports']);
  for (const s of ['general', 'account', 'data', 'security', 'backup', 'demo', 'intel', 'updates', 'about']) list.push([`settings: ${s}`, `/settings?section=${s}`]);
  return list;
}

async function setLanguage(w, lang) {
  const st = await w.call('get_settings');
  await w.call('save_settings', { settings: { ...st, language: lang } });
  await waitFor(`the page in ${lang}`, () => w.exec('return document.documentElement.lang === arguments[0];', [lang]), 15000);
}

async function idsOf(w) {
  const accounts = await w.call('list_accounts', { includeArchived: true });
  const st = await w.call('get_settings');
  const view = { filter: {}, currency: st.referenceCurrency ?? 'USD', timezone: st.timezone || 'UTC', dayBasis: 'close_time' };
  const trades = await w.call('query_trades', { view, page: { sort: 'closeTime', desc: true, offset: 0, limit: 1 } });
  const row = trades.rows?.[0];
  const cal = await w.call('calendar', { view });
  return {
    account: accounts[0].id,
    prop: accounts.find((a) => a.kind === 'prop_challenge')?.id ?? null,
    trade: row?.key ?? row?.trade?.key ?? null,
    day: cal.days[cal.days.length - 1].key,
  };
}

// Walks every stop in both languages; each stop is one check.
async function walk(w, data) {
  const ids = await idsOf(w);
  for (const lang of ['it', 'en']) {
    await setLanguage(w, lang);
    for (const [name, hash, want, then] of stops(ids)) {
      const what = `${data}, ${lang}: ${name}`;
      await t.check(`walk in the window: ${what}`, async () => {
        const mark = w.output.length;
        try {
          await w.exec('location.hash = arguments[0];', [hash]);
          await drawn(w, what, want);
          if (then) await then(w, lang, what);
          await sleep(150);
          const errs = consoleErrors(w.output.slice(mark));
          assert(errs.length === 0, `console: ${errs.slice(0, 3).join(' | ')}`);
        } catch (e) {
          // The next stop starts from a whole interface again.
          await w.reload().catch(() => {});
          throw e;
        }
      });
    }
  }
}

// Every page in both languages, read as the trader reads it: no Italian
// sentence of the core on an English page, no code, ISO day or point decimal
// on an Italian one.
async function languageWalk(w, data) {
  await t.check(`walk in the window: ${data}, each page's text in its language's form`, async () => {
    const found = [];
    for (const lang of ['it', 'en']) {
      await setLanguage(w, lang);
      for (const hash of LANGUAGE_ROUTES) {
        await w.exec('location.hash = arguments[0];', [hash]);
        await drawn(w, `${data}, ${lang}: ${hash}`);
        const text = await w.exec(`return (${pageTextInPage})();`);
        for (const h of lang === 'it' ? machineForms(text) : italianSentences(text)) found.push(`${lang} ${hash}: ${h}`);
      }
    }
    await setLanguage(w, 'it');
    assert(found.length === 0, `${found.length} texts out of their page's form:\n  ${found.slice(0, 40).join('\n  ')}`);
  });
}

const t0 = Date.now();
try {
  // Demo data, loaded from the calendar's own "no account" panel.
  await t.check('walk in the window: demo data from the calendar\'s own button', async () => {
    const w = await openWindow(tempDir('walk-demo'));
    try {
      // Which day the walk ran on, as the web view reads it (a clock moved by libfaketime shows here).
      console.log(`the window's clock: ${await w.exec('return new Date().toISOString();')}`);
      const st = await w.call('get_settings');
      await w.call('save_settings', { settings: { ...st, onboardingCompleted: true, language: 'it' } });
      await w.reload();
      const mark = w.output.length;
      await w.exec('location.hash = "/calendar";');
      await click(w, '[data-no-accounts] button', ['Carica i dati demo']);
      await waitFor('the demo accounts', () => w.exec('return !document.querySelector("[data-no-accounts]") && !!document.querySelector(\'[data-page="calendar"][data-fresh]\');'), 60000);
      await drawn(w, 'the calendar after the demo', '[data-page="calendar"][data-fresh]');
      const errs = consoleErrors(w.output.slice(mark));
      assert(errs.length === 0, `console: ${errs.slice(0, 3).join(' | ')}`);
      await walk(w, 'demo');
      await languageWalk(w, 'demo');
    } finally {
      await w.close();
    }
  });

  // One imported statement and nothing else.
  await t.check('walk in the window: an imported MetaTrader 5 report', async () => {
    const w = await openWindow(tempDir('walk-import'));
    try {
      const st = await w.call('get_settings');
      await w.call('save_settings', { settings: { ...st, onboardingCompleted: true, language: 'it' } });
      const file = path.join(root, 'testdata/importers/mt5_report.html');
      const best = (await w.call('import_inspect', { path: file })).candidates[0];
      const draft = { name: 'MT5 importato', provider: best.provider, connectorId: best.importerId, connection: 'file_import', kind: 'personal', baseCurrency: 'USD',
        markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
      const account = await w.call('create_account', { draft, credentials: {}, startSync: false });
      await w.call('import_commit', { accountId: account.id, path: file, importerId: best.importerId,
        options: { timezone: 'UTC', dayFirst: false, accountCurrency: null, mapping: null, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: false } });
      // The whole history: the report's trades are older than the default period.
      await w.exec('const v = JSON.parse(localStorage.getItem("kavro.view.v1") ?? \'{"state":{},"version":0}\'); v.state.period = "all"; localStorage.setItem("kavro.view.v1", JSON.stringify(v));');
      await w.reload();
      expectedRefusal = /^(?:Dati insufficienti: servono almeno \d+ operazioni \(disponibili: \d+\)|Not enough data: at least \d+ trades are needed \(available: \d+\))/;
      await walk(w, 'import');
      await languageWalk(w, 'import');
    } finally {
      await w.close();
    }
  });
  // A file imported before that reads more rows today: the import flow's
  // preview says how many are new, in both languages, and the commit stores them.
  await t.check('walk in the window: the import preview of a file imported before tells its new rows', async () => {
    const dir = tempDir('walk-reread');
    const nt8 = path.join(root, 'testdata/importers/nt8_executions_lone_quote.csv');
    const script = path.join(dir, 'dialogs.jsonl');
    fs.writeFileSync(script, `${JSON.stringify(nt8)}\n${JSON.stringify(nt8)}\n`);
    const w = await openWindow(dir, ['--dialog-script', script]);
    try {
      const st = await w.call('get_settings');
      await w.call('save_settings', { settings: { ...st, onboardingCompleted: true, language: 'it' } });
      const draft = { name: 'NinjaTrader', provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import', kind: 'personal', baseCurrency: 'USD',
        markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
      const account = await w.call('create_account', { draft, credentials: {}, startSync: false });
      // The quantity read from the position ("1 L", "-" once flat) the first time: the exits were refused.
      const mapping = { time: 'Time', symbol: 'Instrument', side: 'Action', qty: 'Position', price: 'Price', externalId: 'ID', entry: 'E/X', orderId: 'Order ID', fee: 'Commission' };
      const first = await w.call('import_commit', { accountId: account.id, path: nt8, importerId: 'generic-table',
        options: { timezone: 'UTC', dayFirst: false, accountCurrency: 'USD', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: false } });
      assert(first.executionsInserted === 10, `first import ${JSON.stringify(first)}`);
      const texts = {
        it: { choose: 'Scegli file…', next: 'Avanti', preview: 'Anteprima', rows: 'Righe nel file', existing: 'Aggiungi a un conto esistente', dayFirst: 'Date nel formato giorno/mese (01/02 = 1 febbraio)',
          notice: 'Questo file risulta già importato in questo conto, ma 10 righe lette oggi non sono salvate: confermando verranno aggiunte, senza duplicare i record già presenti.' },
        en: { choose: 'Choose file…', next: 'Next', preview: 'Preview', rows: 'Rows in the file', existing: 'Add to an existing account', dayFirst: 'Dates in day/month format (01/02 = 1 February)',
          notice: 'This file was already imported into this account, but 10 rows read today are not stored: confirming adds them without duplicating existing records.' },
      };
      const mark = w.output.length;
      const shown = (text) => waitFor(`"${text.slice(0, 60)}…"`, () => w.exec('const d = document.querySelector("[role=dialog]"); return !!d && d.innerText.includes(arguments[0]);', [text]), 30000);
      // The flow up to the preview into the account, in the page's language.
      for (const lang of ['it', 'en']) {
        const x = texts[lang];
        await setLanguage(w, lang);
        await w.reload();
        await w.exec('location.hash = "/accounts?import=1";');
        await click(w, '[role=dialog] button', [x.choose]);
        await shown('nt8_executions_lone_quote.csv');
        await click(w, '[role=dialog] button', [x.next]);
        await waitFor('the column mapping', () => w.exec('return !!document.querySelector(\'[data-map-field="side"] select\');'), 30000);
        // The export's dates are month first (3/4/2024 is 4 March).
        await click(w, '[role=dialog] label.e-check', [x.dayFirst]);
        assert(await w.exec('return [...document.querySelectorAll("[role=dialog] label.e-check")].some((l) => l.textContent.trim() === arguments[0] && !l.querySelector("input").checked);', [x.dayFirst]), 'day first still ticked');
        await click(w, '[role=dialog] button', [x.preview]);
        await shown(x.rows);
        await click(w, '[role=dialog] button', [x.existing]);
        await shown(x.notice);
      }
      await click(w, '[role=dialog] button', ['Import']);
      await waitFor('the import summary', () => w.exec('return !!document.querySelector("[data-import-summary]");'), 60000);
      const after = (await w.call('list_accounts', { includeArchived: true })).find((a) => a.id === account.id);
      assert(after.executionCount === 20, `stored ${after.executionCount} executions`);
      const errs = consoleErrors(w.output.slice(mark));
      assert(errs.length === 0, `console: ${errs.slice(0, 3).join(' | ')}`);
    } finally {
      await w.close();
    }
  });

  // Trades no stored rate reaches: the demo seen in EUR on a folder that
  // never went online, beside an EUR statement closing on the demo's last
  // days. The calendar's banner counts the month shown, as its cells do; the
  // Advanced Analytics tabs show the dashboard's notice with the core's count.
  await t.check('walk in the window: the calendar and Advanced Analytics in EUR tell the trades left out for want of a rate', async () => {
    const dir = tempDir('walk-excluded');
    const w = await openWindow(dir);
    try {
      const st = await w.call('get_settings');
      await w.call('save_settings', { settings: { ...st, onboardingCompleted: true, language: 'it', timezone: 'UTC' } });
      await w.call('demo_enable');
      const usd = { filter: {}, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' };
      const eur = { ...usd, currency: 'EUR' };
      const days = (await w.call('calendar', { view: usd })).days.map((d) => d.key.slice(0, 10)).slice(-3);
      const iso = (ms) => new Date(ms).toISOString().replace('T', ' ').slice(0, 19);
      const rows = ['open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl',
        ...days.map((d, i) => [iso(Date.parse(`${d}T10:00:00Z`)), iso(Date.parse(`${d}T10:30:00Z`)), 'DAX40', 'buy', '1', '18000', '18010', '0', i % 2 ? '-8.50' : '15.00'].join(','))];
      const file = path.join(dir, 'conto-eur.csv');
      fs.writeFileSync(file, rows.join('\n') + '\n');
      const account = await w.call('create_account', { draft: { name: 'Conto EUR', provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import', kind: 'personal', baseCurrency: 'EUR',
        markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null }, credentials: {}, startSync: false });
      const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
      await w.call('import_commit', { accountId: account.id, path: file, importerId: 'generic-table',
        options: { timezone: 'UTC', dayFirst: false, accountCurrency: 'EUR', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true } });
      await w.exec('const v = JSON.parse(localStorage.getItem("kavro.view.v1") ?? \'{"state":{},"version":0}\'); v.state.currency = "EUR"; v.state.timezone = "UTC"; v.state.period = "all"; localStorage.setItem("kavro.view.v1", JSON.stringify(v));');
      await w.reload();
      const last = days.at(-1);
      const from = `${last.slice(0, 7)}-01`;
      await w.exec('location.hash = arguments[0];', [`/calendar?m=month&d=${last}`]);
      await drawn(w, 'the calendar in EUR', `[data-page="calendar"][data-fresh] .k-cal-title[data-period^="${from}"]`);
      const to = (await w.exec('return document.querySelector(".k-cal-title").dataset.period;')).split('/')[1];
      const r = await w.call('calendar_view', { view: eur, from, to });
      assert(r.excludedTrades > 0 && r.total.trades === days.filter((d) => d >= from).length, `core: ${r.total.trades} counted, ${r.excludedTrades} left out`);
      const seen = await waitFor('the banner', () => w.exec(`const b = document.querySelector('[data-page="calendar"] [data-excluded-trades]');
        if (!b) return null;
        const cells = [...document.querySelectorAll('.k-cal-grid button[data-date]')].filter((e) => e.dataset.date >= arguments[0] && e.dataset.date <= arguments[1]);
        return { n: Number(b.dataset.excludedTrades), text: b.innerText, excluded: cells.reduce((s, e) => s + Number(e.dataset.excluded ?? 0), 0), trades: cells.reduce((s, e) => s + Number(e.dataset.trades ?? 0), 0) };`, [from, to]), 20000);
      assert(seen.n === r.excludedTrades && seen.text.includes(' operazioni chiuse sono escluse perché manca il tasso storico per convertirle in EUR'), `banner: ${JSON.stringify(seen)}`);
      assert(seen.excluded === r.excludedTrades && seen.trades === r.total.trades, `cells ${seen.trades}/${seen.excluded}, core ${r.total.trades}/${r.excludedTrades}`);
      await w.exec('location.hash = arguments[0];', ['/analytics?tab=time']);
      await drawn(w, 'Advanced Analytics in EUR', '.k-an-tab [data-excluded-trades]');
      const br = await w.call('breakdowns', { view: eur, dimensions: ['year'] });
      const notice = await w.exec('const b = document.querySelector(".k-an-tab [data-excluded-trades]"); return { n: Number(b.dataset.excludedTrades), text: b.innerText };');
      assert(notice.n === br[0].excludedTrades && notice.text.includes(' operazioni chiuse sono escluse dalle statistiche perché manca il tasso storico per convertirle in EUR'), `notice: ${JSON.stringify(notice)} / ${br[0].excludedTrades}`);
      await w.exec('location.hash = arguments[0];', ['/analytics?tab=stats']);
      await drawn(w, 'the statistics tab in EUR', '[data-excluded-trades]');
      const errs = consoleErrors(w.output).filter((l) => !l.includes('kavro walk probe'));
      assert(errs.length === 0, `console: ${errs.slice(0, 3).join(' | ')}`);
    } finally {
      await w.close();
    }
  });

  // The top bar's sync control as a trader meets it: not offered while only
  // the demo's and a statement's accounts exist; with a key account whose
  // first sync failed and an MT5 bridge account, the failure and its retry,
  // a click that syncs both through sync_all, then "Sync now" in each language.
  // The key and bridge accounts are served by the scripted connector.
  await t.check('walk in the window: the top bar\'s sync control with demo and file accounts, then a key and an MT5 bridge account (failed sync, retry by sync_all)', async () => {
    const dir = tempDir('walk-sync');
    const script = path.join(dir, 'connector.json');
    const play = (steps) => fs.writeFileSync(script, JSON.stringify(steps));
    play([]);
    const w = await openWindow(dir, [], { KAVRO_TEST_CONNECTOR_SCRIPT: script });
    try {
      const st = await w.call('get_settings');
      await w.call('save_settings', { settings: { ...st, onboardingCompleted: true, language: 'it' } });
      await w.call('demo_enable');
      const draft = (over) => ({ kind: 'personal', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null, ...over });
      await w.call('create_account', { draft: draft({ name: 'Estratti MT5', provider: 'metatrader5', connectorId: 'mt5-report', connection: 'file_import', baseCurrency: 'EUR' }), credentials: {}, startSync: false });
      await w.reload();
      const mark = w.output.length;
      await w.exec('location.hash = "/";');
      const control = () => w.exec(`const s = document.querySelector('.k-top [data-sync-state]');
        return s ? { state: s.dataset.syncState, text: s.textContent.trim(), disabled: s.closest('button').disabled } : null;`);
      // The tip the control shows once it has the focus (as from the keyboard),
      // or null when none opens within 4 s. The focus is given again every
      // second: a focus given while the page was still redrawing for a new
      // language opens nothing.
      const tip = async () => {
        for (let i = 0; i < 40; i++) {
          if (i % 10 === 0) await w.exec('document.activeElement?.blur(); document.querySelector(".k-top [data-sync-state]").closest("button").focus();');
          await sleep(100);
          const text = await w.exec('const t = document.querySelector("[role=tooltip]"); return t ? t.textContent.trim() : null;');
          if (text !== null) return text;
        }
        return null;
      };
      const first = await waitFor('the sync control', control, 30000);
      const before = await w.call('list_accounts', { includeArchived: true });
      const synced = ['api_key', 'oauth', 'report_token', 'local_bridge'];
      assert(before.length > 1 && before.every((a) => typeof a.connection === 'string' && !synced.includes(a.connection)), `accounts ${JSON.stringify(before.map((a) => [a.name, a.connection]))}`);
      assert(first.disabled, `offered with demo and file accounts only: ${JSON.stringify(first)}`);
      assert((await tip()) === null, 'a tip on a control that offers nothing');

      play([{ op: 'check', externalRef: 'UID-42', markets: ['spot'], permissions: { rawPermissions: ['read'], canRead: true } }, { op: 'fail', kind: 'provider', text: 'servizio non disponibile' }]);
      const key = await w.call('create_account', { draft: draft({ name: 'Binance chiave', provider: 'binance', connectorId: 'fake', connection: 'api_key', baseCurrency: 'USDT' }), credentials: { apiKey: 'k', apiSecret: 's' } });
      const bridge = await w.call('create_account', { draft: draft({ name: 'MT5 ponte', provider: 'metatrader5', connectorId: 'fake', connection: 'local_bridge', baseCurrency: 'USD', settings: { server: 'Broker-Live' } }), credentials: {}, startSync: false });
      const finished = (id, n) => waitFor(`${n} finished runs of ${id}`, async () => {
        const runs = await w.call('sync_runs', { accountId: id });
        return runs.length >= n && runs.every((r) => r.finishedAt !== null) ? runs : null;
      }, 30000);
      const failedRun = await finished(key.id, 1);
      assert(failedRun.length === 1 && failedRun[0].status === 'error', `first sync ${JSON.stringify(failedRun.map((r) => r.status))}`);
      const failed = await waitFor('the failed sync in the top bar', async () => { const c = await control(); return c && c.state === 'error' ? c : null; }, 30000);
      assert(!failed.disabled && failed.text === 'Errori di sincronizzazione', `after the failed sync: ${JSON.stringify(failed)}`);
      const stored = (await w.call('list_accounts', { includeArchived: true })).find((a) => a.id === key.id);
      assert(stored.lastSyncError.includes('servizio non disponibile'), `stored error ${stored.lastSyncError}`);
      const errorTip = await tip();
      assert(errorTip === `Binance chiave: ${stored.lastSyncError}`, `tip "${errorTip}"`);

      // The retry: a click, and both accounts run through sync_all.
      play([{ op: 'return' }]);
      await w.exec('document.querySelector(".k-top [data-sync-state]").closest("button").click();');
      const done = await waitFor('the retry', async () => { const c = await control(); return c && c.state === 'idle' ? c : null; }, 30000);
      assert(done.text.startsWith('Sincronizzato · ') && !done.disabled, `after the retry: ${JSON.stringify(done)}`);
      const keyRuns = await finished(key.id, 2);
      const bridgeRuns = await finished(bridge.id, 1);
      assert(JSON.stringify(keyRuns.map((r) => [r.trigger, r.status])) === JSON.stringify([['manual', 'ok'], ['initial', 'error']]), `key account runs ${JSON.stringify(keyRuns.map((r) => [r.trigger, r.status]))}`);
      assert(JSON.stringify(bridgeRuns.map((r) => [r.trigger, r.status])) === JSON.stringify([['manual', 'ok']]), `bridge account runs ${JSON.stringify(bridgeRuns.map((r) => [r.trigger, r.status]))}`);
      for (const [lang, want] of [['it', 'Sincronizza ora'], ['en', 'Sync now']]) {
        await setLanguage(w, lang);
        const seen = await tip();
        assert(seen === want, `${lang} tip "${seen}"`);
      }
      await setLanguage(w, 'it');
      const errs = consoleErrors(w.output.slice(mark));
      assert(errs.length === 0, `console: ${errs.slice(0, 3).join(' | ')}`);
    } finally {
      await w.close();
    }
  });

  // Words in the page's language: the account kinds wherever a page shows
  // one and the top bar's markets, with the demo's personal and prop accounts, a funded prop account
  // and a paper account; a sync run's warnings, one in the singular; the
  // Intelligence page's insights and answers, and what it says of them.
  // The key account is served by the scripted connector.
  await t.check('walk in the window: account kinds in English on every page that shows one, a sync run\'s one warning in both languages, the English Intelligence page', async () => {
    const dir = tempDir('walk-words');
    const script = path.join(dir, 'connector.json');
    const play = (steps) => fs.writeFileSync(script, JSON.stringify(steps));
    play([{ op: 'check', externalRef: 'UID-7', markets: ['spot'], permissions: { rawPermissions: ['read'], canRead: true } }, { op: 'warn', text: 'storico dei depositi non disponibile' }, { op: 'return' }]);
    const w = await openWindow(dir, [], { KAVRO_TEST_CONNECTOR_SCRIPT: script });
    try {
      const st = await w.call('get_settings');
      await w.call('save_settings', { settings: { ...st, onboardingCompleted: true, language: 'it' } });
      await w.call('demo_enable');
      const draft = (over) => ({ provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null, ...over });
      const prop = await w.call('create_account', { draft: draft({ name: 'FTMO 100K', kind: 'prop_funded', nominalCapital: '100000' }), credentials: {}, startSync: false });
      await w.call('create_account', { draft: draft({ name: 'Paper', kind: 'demo', markets: ['stocks', 'options'] }), credentials: {}, startSync: false });
      const key = await w.call('create_account', { draft: draft({ name: 'Binance avvisi', kind: 'personal', provider: 'binance', connectorId: 'fake', connection: 'api_key', baseCurrency: 'USDT' }), credentials: { apiKey: 'k', apiSecret: 's' } });
      const runs = (n) => waitFor(`${n} finished runs`, async () => {
        const r = await w.call('sync_runs', { accountId: key.id });
        return r.length >= n && r.every((x) => x.finishedAt !== null) ? r : null;
      }, 30000);
      const first = await runs(1);
      assert(first[0].status === 'partial' && first[0].warnings.length === 1, `first sync ${JSON.stringify(first.map((r) => [r.status, r.warnings]))}`);
      play([{ op: 'warn', text: 'storico dei depositi non disponibile' }, { op: 'warn', text: 'storico dei prelievi non disponibile' }, { op: 'return' }]);
      await w.call('sync_account', { accountId: key.id, full: false });
      const both = await runs(2);
      assert(JSON.stringify(both.map((r) => r.warnings.length)) === '[2,1]', `the two syncs, newest first: ${JSON.stringify(both.map((r) => [r.status, r.warnings.length]))}`);
      const accounts = await w.call('list_accounts', { includeArchived: true });
      const kinds = [...new Set(accounts.map((a) => a.kind))].sort();
      assert(JSON.stringify(kinds) === '["demo","personal","prop_challenge","prop_funded"]', `kinds ${kinds}`);
      await w.exec('const v = JSON.parse(localStorage.getItem("kavro.view.v1") ?? \'{"state":{},"version":0}\'); v.state.period = "all"; localStorage.setItem("kavro.view.v1", JSON.stringify(v));');
      await w.reload();
      const mark = w.output.length;
      const text = () => w.exec(`return (${pageTextInPage})();`);
      const problems = [];
      for (const lang of ['en', 'it']) {
        await setLanguage(w, lang);
        const want = KIND_LABELS[lang];
        // The Overview's capital, per account.
        await w.exec('location.hash = "/";');
        await drawn(w, `${lang} overview`, '.k-ov .e-card');
        const perAccount = lang === 'en' ? 'Per account' : 'Dettaglio per conto';
        await click(w, '.k-ov button[aria-expanded="false"]', [perAccount]);
        const rows = await waitFor('the capital per account', () => w.exec(`const t = document.querySelector('table[aria-label="' + arguments[0] + '"]');
          return t ? [...t.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].slice(0, 2).map((td) => td.innerText.trim())) : null;`, [perAccount]), 20000);
        const kindOf = new Map(accounts.map((a) => [a.name, a.kind]));
        if (rows.length !== accounts.length) problems.push(`${lang} capital: ${rows.length} lines for ${accounts.length} accounts`);
        for (const [name, kind] of rows) if (kind !== want[kindOf.get(name)]) problems.push(`${lang} capital: ${name} is "${kind}", not "${want[kindOf.get(name)]}"`);
        // The top bar's markets (the paper account's stocks and options),
        // its kinds, and the button once two kinds are applied.
        await w.exec('document.querySelector(\'.k-top button[aria-haspopup="dialog"]\').click();');
        await click(w, '[role=tab]', [lang === 'en' ? 'Markets' : 'Mercati']);
        const markets = await waitFor('the markets tab', async () => {
          const l = await w.exec('return [...document.querySelectorAll(".k-scope__list .k-scope__row")].map((r) => r.innerText.trim());');
          return l.length ? l : null;
        }, 10000);
        const [mine, theirs] = lang === 'en' ? [['Stocks', 'Options'], ['Azioni', 'Opzioni']] : [['Azioni', 'Opzioni'], ['Stocks', 'Options']];
        if (!mine.every((m) => markets.includes(m)) || theirs.some((m) => markets.includes(m))) problems.push(`${lang} markets tab: ${JSON.stringify(markets)}`);
        await click(w, '[role=tab]', [lang === 'en' ? 'Kinds' : 'Tipologia']);
        const offered = await waitFor('the kinds tab', async () => {
          const l = await w.exec('return [...document.querySelectorAll(".k-scope__list .k-scope__row")].map((r) => r.innerText.trim());');
          return l.length ? l : null;
        }, 10000);
        if (JSON.stringify([...offered].sort()) !== JSON.stringify(kinds.map((k) => want[k]).sort())) problems.push(`${lang} kinds tab: ${JSON.stringify(offered)}`);
        const ticked = await w.exec(`const rows = [...document.querySelectorAll('.k-scope__list .k-scope__row')];
          const picked = arguments[0].map((label) => rows.find((r) => r.innerText.trim() === label));
          if (picked.some((r) => !r)) return false;
          for (const r of picked) r.querySelector('input').click();
          return true;`, [[want.prop_funded, want.personal]]);
        if (ticked) {
          await click(w, '.k-pop__foot button', [lang === 'en' ? 'Apply' : 'Applica']);
          const button = (await w.exec('return document.querySelector(\'.k-top button[aria-haspopup="dialog"]\').innerText.trim();'));
          if (button !== `${lang === 'en' ? 'Type' : 'Tipo'}: ${want.prop_funded}, ${want.personal}`) problems.push(`${lang} scope button "${button}"`);
          await w.exec('document.querySelector(\'.k-top button[aria-haspopup="dialog"]\').click();');
        }
        await click(w, '.k-pop__foot button', [lang === 'en' ? 'All accounts' : 'Tutti i conti']);
        // The accounts list, the prop account's page and the portfolio.
        await w.exec('location.hash = "/accounts";');
        await drawn(w, `${lang} accounts`, '.k-acc-tr');
        const lines = await w.exec('return Object.fromEntries([...document.querySelectorAll(".k-acc-tr[data-account]")].map((r) => [r.dataset.account, r.querySelector(".k-acc-cell-name .secondary")?.textContent.trim() ?? ""]));');
        for (const a of accounts) if (!(lines[a.name] ?? '').split(' · ').includes(want[a.kind])) problems.push(`${lang} accounts list: ${a.name} "${lines[a.name]}"`);
        const pages = { accounts: await text() };
        await w.exec('location.hash = arguments[0];', [`/accounts/${encodeURIComponent(prop.id)}`]);
        await drawn(w, `${lang} account`, '[data-page="account-detail"]');
        pages.account = await text();
        if (!pages.account.includes(want.prop_funded)) problems.push(`${lang} account page lacks "${want.prop_funded}"`);
        await w.exec('location.hash = "/portfolio";');
        await drawn(w, `${lang} portfolio`);
        pages.portfolio = await text();
        for (const k of ['personal', 'prop_challenge']) if (!pages.portfolio.includes(PORTFOLIO_KINDS[lang][k])) problems.push(`${lang} portfolio lacks "${PORTFOLIO_KINDS[lang][k]}"`);
        if (lang === 'en') {
          for (const [where, s] of Object.entries(pages)) {
            const hit = s.match(ITALIAN_KIND);
            if (hit) problems.push(`en ${where}: "${hit[0]}" in "${s.slice(Math.max(0, hit.index - 60), hit.index + 60).replace(/\s+/g, ' ')}"`);
          }
        }
        // The key account's sync history: two runs, two warnings and one.
        await w.exec('location.hash = arguments[0];', [`/accounts/${encodeURIComponent(key.id)}`]);
        await drawn(w, `${lang} key account`, '[data-run-warnings]');
        const counts = await waitFor('both runs', async () => {
          const c = await w.exec('return [...document.querySelectorAll("[data-run-warnings]")].map((e) => e.innerText.trim());');
          return c.length === 2 ? c : null;
        }, 20000);
        const wantCounts = lang === 'en' ? ['2 warnings', '1 warning'] : ['2 avvisi', '1 avviso'];
        if (JSON.stringify(counts) !== JSON.stringify(wantCounts)) problems.push(`${lang} sync history: ${JSON.stringify(counts)}`);
      }
      // The English Intelligence page: the insight cards, then each example
      // question the page offers, in a conversation of its own.
      await setLanguage(w, 'en');
      await w.exec('location.hash = "/intelligence";');
      await drawn(w, 'en intelligence', '.k-in-insights[data-fresh] .k-in-card');
      const examples = await w.exec('return [...document.querySelectorAll(".k-in-example")].map((b) => b.textContent.trim());');
      assert(examples.length > 0, 'no example questions offered');
      const asked = new Set(examples.map((q) => `"${q}"`));
      const italian = new Set();
      for (const q of examples) {
        await click(w, '.k-in-example', [q]);
        const answer = await waitFor(`the answer to "${q}"`, () => w.exec('const x = document.querySelector(".k-in-exchange[data-status=done], .k-in-exchange[data-status=error]"); return x ? [x.dataset.status, x.querySelector(".k-in-text")?.innerText.trim() ?? ""] : null;'), 60000);
        if (answer[0] !== 'done' || answer[1] === '') problems.push(`en intelligence: "${q}" answered ${JSON.stringify(answer)}`);
        const s = await text();
        for (const l of italianSentences(s)) if (!asked.has(l)) italian.add(l);
        if (/generated in Italian/i.test(s)) problems.push('en intelligence: the page says its texts are generated in Italian');
        await w.exec('[...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === "New conversation").click();');
        await waitFor('a new conversation', () => w.exec('return !!document.querySelector(".k-in-example");'), 10000);
      }
      for (const l of italian) problems.push(`en intelligence: Italian "${l}"`);
      await setLanguage(w, 'it');
      assert(problems.length === 0, `${problems.length} problems:\n  ${problems.join('\n  ')}`);
      const errs = consoleErrors(w.output.slice(mark));
      assert(errs.length === 0, `console: ${errs.slice(0, 3).join(' | ')}`);
      console.log(`  ${examples.length} example questions answered in English; ${accounts.length} accounts of ${kinds.length} kinds`);
    } finally {
      await w.close();
    }
  });

  // The Risk page's concentration by account on the demo's accounts and an
  // imported MT5 report over the whole history: each by its name, the
  // largest P&L share first, equal shares by name and then by id, in both
  // languages.
  await t.check('walk in the window: the Risk page names the accounts of the demo and an MT5 report by concentration, largest share first, as risk_report and list_accounts tell (it, en)', async () => {
    const w = await openWindow(tempDir('walk-risk'));
    try {
      const st = await w.call('get_settings');
      await w.call('save_settings', { settings: { ...st, onboardingCompleted: true, language: 'it' } });
      await w.call('demo_enable');
      await importStatement((c, a) => w.call(c, a), path.join(root, 'testdata/importers/mt5_report.html'), 'MT5 importato', 'USD');
      await w.exec('const v = JSON.parse(localStorage.getItem("kavro.view.v1") ?? \'{"state":{},"version":0}\'); v.state.period = "all"; localStorage.setItem("kavro.view.v1", JSON.stringify(v));');
      await w.reload();
      const mark = w.output.length;
      const v = await w.exec('return JSON.parse(localStorage.getItem("kavro.view.v1")).state;');
      const view = { filter: {}, currency: v.currency ?? st.referenceCurrency ?? 'USD', timezone: v.timezone || st.timezone || 'UTC', dayBasis: v.dayBasis ?? 'close_time' };
      const rk = await w.call('risk_report', { view, capital: null, ruin: null });
      const names = new Map((await w.call('list_accounts', { includeArchived: true })).map((a) => [a.id, a.name]));
      const share = (g) => (g.pnlSharePct === null ? -Infinity : Number(g.pnlSharePct));
      const order = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
      const groups = rk.concentrationAccount.groups;
      assert(groups.length === 3 && groups.every((g) => names.has(g.key)), `concentration by account in ${view.currency}: ${JSON.stringify(groups.map((g) => g.key))}`);
      const want = [...groups].sort((a, b) => share(b) - share(a) || order(names.get(a.key), names.get(b.key)) || order(a.key, b.key)).map((g) => [g.key, names.get(g.key)]);
      for (const [lang, label] of [['it', 'per conto'], ['en', 'by account']]) {
        await setLanguage(w, lang);
        await w.exec('location.hash = "/risk";');
        await drawn(w, `the Risk page (${lang})`, '[data-page="risk"] [data-risk-ready] [data-conc-key]');
        await w.exec(`const card = [...document.querySelectorAll('.e-chartcard')].find((c) => c.querySelector('[data-conc-key]'));
          [...card.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]).click();`, [label]);
        const rows = await waitFor(`the accounts (${lang})`, async () => {
          const r = await w.exec(`const card = [...document.querySelectorAll('.e-chartcard')].find((c) => c.querySelector('[data-conc-key]'));
            return [...card.querySelectorAll('[data-conc-key]')].map((e) => [e.getAttribute('data-conc-key'), e.textContent.trim()]);`);
          return r.length && r[0][0] === want[0][0] ? r : null;
        }, 20000);
        assert(JSON.stringify(rows) === JSON.stringify(want), `${lang}: rows ${JSON.stringify(rows)}, not ${JSON.stringify(want)}`);
      }
      await setLanguage(w, 'it');
      const errs = consoleErrors(w.output.slice(mark));
      assert(errs.length === 0, `console: ${errs.slice(0, 3).join(' | ')}`);
    } finally {
      await w.close();
    }
  });

  // A user who counts in GBP: the demo, a Flex statement in EUR, an MT5
  // report in USD and an NT8 CSV, ECB rates from a loopback server with a
  // three-week hole. Every page's marks of trades left out against the
  // commands, in both languages and at both window sizes; the calendar's
  // empty-period button; account names and the top bar's search. The scan
  // of the English pages for Italian is its own check, listed by page.
  const rates = await startRates();
  const italian = new Map();
  const slashed = new Map();
  try {
    await t.check('walk in the window: GBP with a rate hole, every mark of trades left out equals the command’s (it, en; 1280×800, 1024×700), one in the singular, no raw key', async () => {
      const dir = tempDir('walk-gbp');
      const w = await openWindow(dir, [], rates.env);
      try {
        const folder = await fillGbpFolder((c, a) => w.call(c, a), root, rates);
        await w.exec(`(${gbpViewInPage})();`);
        await w.reload();
        const view = { filter: { timeBasis: 'close_time' }, currency: 'GBP', timezone: 'UTC', dayBasis: 'close_time' };
        const dash = await w.call('dashboard', { view });
        const e = dash.metrics.excludedTrades;
        const counted = dash.metrics.netPnl?.sampleSize ?? null;
        assert(e > 0, `the dashboard left out ${e}`);
        const js = await w.call('journal_stats', { view });
        const br = await w.call('breakdowns', { view, dimensions: ['year'] });
        assert(js.excludedTrades === e && br[0].excludedTrades === e, `journal ${js.excludedTrades}, breakdowns ${br[0].excludedTrades}, dashboard ${e}`);
        const risk = await w.call('risk_report', { view, capital: null, ruin: null });
        const problems = [];
        let marks = 0;
        for (const lang of ['it', 'en']) {
          await setLanguage(w, lang);
          for (const [width, height] of [[1280, 800], [1024, 700]]) {
            const got = await w.viewport(width, height);
            assert(Math.abs(got[0] - width) <= 1, `the page is ${got.join('×')} wide, not ${width}`);
            for (const hash of FX_ROUTES) {
              const at = `${lang} ${width}×${height} ${hash}`;
              await w.exec('location.hash = arguments[0];', [hash]);
              await drawn(w, at, hash === '/calendar' ? '[data-page="calendar"][data-fresh]' : undefined);
              const text = await w.exec(`return (${pageTextInPage})();`);
              for (const x of oneAsMany(text)) problems.push(`${at}: one as many "${x}"`);
              for (const k of rawKeys(text)) problems.push(`${at}: raw key ${k}`);
              for (const p of slashPairs(text)) { if (!slashed.has(hash)) slashed.set(hash, new Set()); slashed.get(hash).add(p); }
              if (lang === 'en') for (const x of italianSentences(text)) { if (!italian.has(hash)) italian.set(hash, new Set()); italian.get(hash).add(x); }
              let want = ['/', '/explorer', '/explorer?view=stats', '/analytics?tab=time', '/analytics?tab=stats'].includes(hash) ? e : null;
              if (hash === '/calendar') {
                const [from, to] = (await w.exec('return document.querySelector(".k-cal-title").dataset.period;')).split('/');
                want = (await w.call('calendar_view', { view: { ...view, filter: { ...view.filter, from: null, to: null } }, from, to })).excludedTrades;
              }
              if (hash === '/risk') want = typeof risk.excludedTrades === 'number' ? risk.excludedTrades : null;
              const seen = await w.exec(`return (${exclusionMarksInPage})();`);
              marks += seen.length;
              if (want === null) continue;
              if (want > 0 && seen.length === 0 && hash !== '/calendar') problems.push(`${at}: the command left out ${want}, the page says nothing`);
              for (const m of seen) {
                if (m.n !== want) problems.push(`${at}: a ${m.where} mark says ${m.n}, the command ${want}`);
                if (!m.text.includes(String(m.n)) && !m.text.includes(m.n.toLocaleString(lang === 'it' ? 'it-IT' : 'en-GB'))) problems.push(`${at}: the ${m.where} mark's text lacks ${m.n}: "${m.text.slice(0, 100)}"`);
                if (m.counted !== null && counted !== null && m.counted !== counted && hash !== '/calendar') problems.push(`${at}: the ${m.where} mark counts ${m.counted}, the command ${counted}`);
              }
              if (hash === '/explorer') {
                const cut = await w.exec(`return (${cutAccountNamesInPage})();`);
                for (const c of cut) problems.push(`${at}: account name cut without an ellipsis: ${c}`);
                const room = await w.exec(`return (${searchRoomInPage})();`);
                if (!room || room.room < 100 || room.overflow > 0) problems.push(`${at}: the top bar's search ${JSON.stringify(room)}`);
              }
            }
          }
        }
        await w.viewport(1440, 900);
        for (const lang of ['it', 'en']) {
          await setLanguage(w, lang);
          for (const hash of scanRoutes(folder.accounts)) {
            await w.exec('location.hash = arguments[0];', [hash]);
            await drawn(w, `${lang} ${hash}`);
            const text = await w.exec(`return (${pageTextInPage})();`);
            for (const x of oneAsMany(text)) problems.push(`${lang} ${hash}: one as many "${x}"`);
            for (const k of rawKeys(text)) problems.push(`${lang} ${hash}: raw key ${k}`);
            for (const p of slashPairs(text)) { if (!slashed.has(hash)) slashed.set(hash, new Set()); slashed.get(hash).add(p); }
            if (lang === 'en') for (const x of italianSentences(text)) { if (!italian.has(hash)) italian.set(hash, new Set()); italian.get(hash).add(x); }
          }
        }
        // The calendar's button on a month after the last day and on the
        // first month, whose trades all lack a rate.
        await setLanguage(w, 'it');
        const bounds = await w.call('calendar_view', { view: { ...view, filter: { ...view.filter, from: null, to: null } }, from: folder.first, to: folder.first });
        folder.first = bounds.firstDate;
        folder.last = bounds.lastDate;
        const after = new Date(Date.parse(`${folder.last}T00:00:00Z`) + 62 * 86_400_000).toISOString().slice(0, 10);
        await w.exec('location.hash = arguments[0];', [`/calendar?m=month&d=${after}`]);
        await drawn(w, 'the calendar after the last day', '[data-page="calendar"][data-fresh] .k-cal-summary [data-jump]');
        const jump = await w.exec('const b = document.querySelector(".k-cal-summary [data-jump]"); return [b.dataset.jump, b.dataset.date, b.innerText];');
        if (jump[0] !== 'last' || jump[1] !== folder.last) problems.push(`after the last day: ${JSON.stringify(jump)}`);
        await w.exec('location.hash = arguments[0];', [`/calendar?m=month&d=${folder.first}`]);
        await drawn(w, 'the calendar\'s first month', '[data-page="calendar"][data-fresh] .k-cal-summary');
        const first = await w.exec('return [!!document.querySelector(".k-cal-summary [data-jump]"), !!document.querySelector(".k-cal-summary .k-cal-ratefix")];');
        if (first[0] || !first[1]) problems.push(`first month, every trade unconvertible: jump ${first[0]}, rate fix ${first[1]}`);
        await w.viewport(1440, 900);
        assert(marks > 0, 'no mark of trades left out on any page');
        assert(problems.length === 0, `${problems.length} problems:\n  ${[...new Set(problems)].slice(0, 60).join('\n  ')}`);
        const errs = consoleErrors(w.output).filter((l) => !l.includes('kavro walk probe'));
        assert(errs.length === 0, `console: ${errs.slice(0, 3).join(' | ')}`);
        if (typeof risk.excludedTrades !== 'number') console.log('  risk_report has no excludedTrades: the Risk page\'s count is not compared');
      } finally {
        await w.close();
      }
    });
    // The core's notes that still write a pair with a slash, listed by page.
    await t.check('walk in the window: GBP with a rate hole, every pair of currencies written one way, with an arrow', async () => {
      assert(slashed.size === 0, `pairs with a slash:\n  ${[...slashed].map(([h, s]) => `${h}\n    ${[...s].join('\n    ')}`).join('\n  ')}`);
    });
    // The core's texts stay Italian until their English arrives: listed by page, and failing, until then.
    await t.check('walk in the window: GBP with a rate hole, no Italian sentence on an English page', async () => {
      const list = [...italian].map(([h, s]) => `${h}\n    ${[...s].join('\n    ')}`);
      assert(italian.size === 0, `${[...italian.values()].reduce((n, s) => n + s.size, 0)} Italian texts on English pages:\n  ${list.join('\n  ')}`);
    });
  } finally {
    await rates.close();
  }
} finally {
  for (const c of started) {
    if (c.exitCode === null && c.signalCode === null) { try { process.kill(-c.pid, 'SIGKILL'); } catch { /* gone */ } }
  }
}
console.log(`walk took ${Math.round((Date.now() - t0) / 1000)} s`);
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
