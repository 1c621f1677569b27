// The folder of a user who counts in GBP, and what its pages may show, for
// the page checks in Chromium (e2e/pages/fxpages.mjs) and in the program's
// own window (shell/testing/page_walk.mjs): the demo beside an IBKR Flex
// statement in EUR, an MT5 report in USD and a NinjaTrader 8 CSV, with ECB
// rates from a loopback server that start a month after the first trade and
// miss three weeks in the middle of the history.
import http from 'node:http';
import { join } from 'node:path';

const DAY = 86_400_000;
const iso = (ms) => new Date(ms).toISOString().slice(0, 10);

/**
 * A loopback ECB server (and an empty candle venue). `serve({from, to,
 * hole})` fixes the days it answers (ISO days, the hole's bounds included
 * in the hole); before that it answers no day. Its `env` goes to a
 * test-hook build (KAVRO_TEST_ECB_URL, KAVRO_TEST_MARKET_URL).
 */
export async function startRates() {
  let days = [];
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    if (u.pathname.startsWith('/stats/eurofxref/')) {
      const cubes = [...days].reverse().map((e) => `<Cube time='${e.day}'><Cube currency='USD' rate='${e.USD}'/><Cube currency='GBP' rate='${e.GBP}'/><Cube currency='JPY' rate='${e.JPY}'/></Cube>`);
      res.writeHead(200, { 'Content-Type': 'text/xml' });
      return res.end(
        `<?xml version="1.0" encoding="UTF-8"?>\n<gesmes:Envelope xmlns:gesmes="http://www.gesmes.org/xml/2002-08-01" xmlns="http://www.ecb.int/vocabulary/2002-08-01/eurofxref">` +
          `<gesmes:subject>Reference rates</gesmes:subject><gesmes:Sender><gesmes:name>European Central Bank</gesmes:name></gesmes:Sender><Cube>\n${cubes.join('\n')}\n</Cube></gesmes:Envelope>\n`,
      );
    }
    if (u.pathname === '/api/v3/klines') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end('[]');
    }
    res.writeHead(404);
    res.end('{}');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    env: { KAVRO_TEST_ECB_URL: base, KAVRO_TEST_MARKET_URL: base },
    serve({ from, to, hole }) {
      days = [];
      let i = 0;
      for (let d = Date.parse(`${from}T00:00:00Z`); d <= Date.parse(`${to}T00:00:00Z`); d += DAY, i++) {
        const wd = new Date(d).getUTCDay();
        const day = iso(d);
        if (wd === 0 || wd === 6 || (day >= hole.from && day <= hole.to)) continue;
        days.push({ day, USD: (1.08 + 0.03 * Math.sin(i / 40)).toFixed(4), GBP: (0.86 + 0.01 * Math.cos(i / 55)).toFixed(4), JPY: (158 + 4 * Math.sin(i / 30)).toFixed(2) });
      }
      return days.length;
    },
    close: () => new Promise((r) => server.close(r)),
  };
}

const draft = (name, provider, connectorId, baseCurrency) => ({ name, provider, connectorId, connection: 'file_import', kind: 'personal', baseCurrency, markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null });
const plain = { timezone: 'UTC', dayFirst: false, accountCurrency: null, mapping: null, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: false };

/**
 * Fills the folder through `call` (a command through the page's bridge):
 * onboarding done, reference currency GBP, the demo, the three statements,
 * then the rates of `rates` (started before the program) stored by the
 * program's own update. Returns the history's and the rates' bounds.
 */
export async function fillGbpFolder(call, root, rates) {
  const st = await call('get_settings');
  await call('save_settings', { settings: { ...st, onboardingCompleted: true, referenceCurrency: 'GBP', timezone: 'UTC', language: 'it' } });
  await call('demo_enable');
  const dir = join(root, 'testdata', 'importers');
  const flex = join(dir, 'flex_statement.xml');
  const fb = (await call('import_inspect', { path: flex })).candidates[0];
  const ib = await call('create_account', { draft: draft('IBKR EUR', fb.provider, fb.importerId, 'EUR'), credentials: {}, startSync: false });
  await call('import_commit', { accountId: ib.id, path: flex, importerId: fb.importerId, options: plain });
  const mt5 = join(dir, 'mt5_report.html');
  const mb = (await call('import_inspect', { path: mt5 })).candidates[0];
  const mt = await call('create_account', { draft: draft('MT5 USD', mb.provider, mb.importerId, 'USD'), credentials: {}, startSync: false });
  await call('import_commit', { accountId: mt.id, path: mt5, importerId: mb.importerId, options: plain });
  const nt8 = join(dir, 'nt8_trades.csv');
  const nt = await call('create_account', { draft: draft('NinjaTrader 8', 'generic_import', 'generic-table', 'USD'), credentials: {}, startSync: false });
  await call('import_commit', { accountId: nt.id, path: nt8, importerId: 'generic-table', options: { ...plain, timezone: 'America/New_York', accountCurrency: 'USD', rowsAreRoundTrips: true } });
  // The history's bounds (no trade converts to GBP before the rates).
  const opts = await call('filter_options');
  const first = iso(opts.firstTradeAt);
  const last = iso(opts.lastTradeAt);
  if (first === null || last === null || !Number.isFinite(opts.firstTradeAt)) throw new Error(`filter_options: ${opts.firstTradeAt} … ${opts.lastTradeAt}`);
  const from = iso(Date.parse(`${first}T00:00:00Z`) + 35 * DAY);
  const mid = Date.parse(`${from}T00:00:00Z`) + Math.floor((Date.parse(`${last}T00:00:00Z`) - Date.parse(`${from}T00:00:00Z`)) / 2);
  const hole = { from: iso(mid), to: iso(mid + 20 * DAY) };
  const to = iso(Date.now() - DAY);
  rates.serve({ from, to, hole });
  const reports = await call('fx_update');
  return { first, last, from, to, hole, reports, accounts: { ib: ib.id, mt5: mt.id, nt8: nt.id } };
}

/** Runs in the page: the view store set to GBP, UTC and the whole history (reload the page after it). */
export function gbpViewInPage() {
  const v = JSON.parse(localStorage.getItem('kavro.view.v1') ?? '{"state":{},"version":0}');
  Object.assign(v.state, { currency: 'GBP', timezone: 'UTC', period: 'all' });
  localStorage.setItem('kavro.view.v1', JSON.stringify(v));
  localStorage.setItem('kavro.view.initialized', '1');
}

/** The pages walked. */
export const FX_ROUTES = ['/', '/portfolio', '/explorer', '/explorer?view=stats', '/calendar', '/analytics?tab=time', '/analytics?tab=stats', '/analytics?tab=costs', '/risk', '/prop', '/reports', '/intelligence'];

/** The other pages read for their language, raw keys and plurals: the accounts, the statements' own pages, settings. */
export const scanRoutes = (accounts) => ['/accounts', ...Object.values(accounts).map((id) => `/accounts/${encodeURIComponent(id)}`), '/settings?section=general', '/settings?section=data', '/settings?section=backup', '/settings?section=demo'];

/** Runs in the page: every shown mark of trades left out, with its count and text. */
export function exclusionMarksInPage() {
  return [...document.querySelectorAll('[data-excluded-trades]')]
    .filter((e) => e.getClientRects().length > 0)
    .map((e) => ({
      n: Number(e.getAttribute('data-excluded-trades')),
      counted: e.hasAttribute('data-counted-trades') ? Number(e.getAttribute('data-counted-trades')) : null,
      text: (e.innerText || e.textContent || '').trim(),
      where: e.closest('.x-summary') ? 'summary' : e.closest('.k-ov-results') ? 'results' : 'notice',
    }));
}

// One of something written as many: "1 escluse", "1 operazioni chiuse sono",
// "1 closed trades are", "1 trades". Not "1 di 5" nor a decimal ("1,5 trades").
const ONE_AS_MANY =
  /(?<![\d.,\u00a0])1[\u00a0 ](?:escluse|operazioni|conti|esecuzioni|vincite|perdite|candele|cifre|aperte|chiuse|modifiche|modelli|osservazioni|closed trades|open trades|trades|accounts|fills|executions|wins|losses|candles|figures|observations|models|edits|files|excluded trades)(?!\p{L})/gu;

/** The texts that say one as many, with their surroundings. */
export function oneAsMany(text) {
  return [...text.matchAll(ONE_AS_MANY)].map((m) => text.slice(Math.max(0, m.index - 30), m.index + m[0].length + 30).replace(/\s+/g, ' ').trim());
}

// A dictionary key shown in place of its text, or a placeholder left unfilled.
const RAW_KEY =
  /(?<![\p{L}\d./@-])(?:nav|top|common|sum|cell|empty|fx|notice|res|tr|st|cap|kpi|card|cust|ror|tail|mc|costs|dim|col|tab|sub|info|basis|bar|chart|tl|src|oc|led|ses|strip|foot|row|acc|imp|comp|act|ins|chat|drawer|mode|streak|week|month|legend|open|list|wr|aria|search|scope|quality|d|t|r|be)\.[a-z][A-Za-z]*(?:\.[A-Za-z]+)*(?![\p{L}\d(/@-])|\{[a-z]\w*(?:\|[^{}]*)?\}/gu;

/** Raw keys and unfilled placeholders in a page's text. */
export function rawKeys(text) {
  return [...text.matchAll(RAW_KEY)].map((m) => m[0]);
}

/** A currency pair written with a slash ("EUR/USD") where the pages write "EUR→USD". */
export function slashPairs(text) {
  return [...text.matchAll(/(?<![\w/])[A-Z]{3,4}\/[A-Z]{3,4}(?![\w/])/g)].map((m) => text.slice(Math.max(0, m.index - 40), m.index + m[0].length + 20).replace(/\s+/g, ' ').trim());
}

/** Runs in the page: the top bar search's room for text beside its badge, and how far the bar overflows. */
export function searchRoomInPage() {
  const input = document.querySelector('.k-search__input');
  const bar = document.querySelector('.k-top');
  if (!input || !bar) return null;
  const cs = getComputedStyle(input);
  return { room: input.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight), overflow: bar.scrollWidth - bar.clientWidth };
}

/** Runs in the page: account names of the trade table that run past their cell or are cut without an ellipsis. */
export function cutAccountNamesInPage() {
  const out = [];
  for (const s of document.querySelectorAll('.e-dt__td .x-account .x-ellipsis')) {
    const td = s.closest('.e-dt__td');
    const r = s.getBoundingClientRect();
    const c = td.getBoundingClientRect();
    const cs = getComputedStyle(s);
    const cut = s.scrollWidth > s.clientWidth + 0.5;
    const ellipsis = cs.textOverflow === 'ellipsis' && cs.overflow === 'hidden';
    if (r.right > c.right - parseFloat(getComputedStyle(td).paddingRight) + 0.5 || (cut && !ellipsis)) out.push(`${s.textContent} (${Math.round(r.right - c.right)} px past its cell)`);
  }
  return out;
}
