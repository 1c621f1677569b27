// What a trader trips over, against the program: lists that follow the data
// after changes on another page, a journal edit never lost between two tabs,
// the journal pane hidden under other tabs, the P&L histogram as counts,
// missing rates shown as missing, numbers in the language's format, the ways
// in when there is no account, file dialogs in browser mode through zenity,
// and calendar cells named by what they show.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSession, dismissToasts, go } from '../session.mjs';

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

const VIEW = (currency = 'USD') => ({ filter: {}, currency, timezone: 'Europe/Rome', dayBasis: 'close_time' });
const ALL_TIME = (currency) => JSON.stringify({ state: { period: 'all', filter: {}, currency }, version: 0 });

/** Opens a session whose view is the whole history in `currency`. */
async function session(kit, { currency = 'USD', demo = true, args = [], env = {} } = {}) {
  const x = await openSession(kit, { demo, args, env });
  await x.page.evaluate((v) => localStorage.setItem('kavro.view.v1', v), ALL_TIME(currency));
  await x.page.reload();
  await x.page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object', null, { timeout: 15000 });
  return x;
}

/** A second tab on the same program, with a login link of its own. */
async function secondTab(kit, x) {
  const url = execFileSync(kit.bin, ['--open-url'], { env: { ...process.env, KAVRO_DATA_DIR: x.core.dataDir, ...kit.clockEnv() }, encoding: 'utf8' }).trim();
  const s = await kit.newPage();
  await s.page.goto(url);
  await s.page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object', null, { timeout: 15000 });
  await s.page.evaluate((v) => localStorage.setItem('kavro.view.v1', v), ALL_TIME('USD'));
  return s;
}

async function explorerTotal(page) {
  const sub = page.locator('.x-page .e-page__sub');
  await page.waitForFunction(() => /\d/.test(document.querySelector('.x-page .e-page__sub')?.textContent ?? ''), null, { timeout: 20000 });
  return Number((await sub.innerText()).replace(/\D/g, ''));
}

// Numbers written the other language's way: English grouping or decimals in
// Italian text, and the reverse. Versions ("1.4.0") and clock times are not numbers.
// One group of three after the separator reads as a decimal in the other
// language ("693,315" is an Italian price), so only the forms no language
// shares count: two groups, a group then a decimal, or a decimal part that
// is not three digits long.
const FOREIGN = {
  it: [/(?<![\d.,])\d{1,3}(,\d{3}){2,}(?![\d,])/, /(?<![\d.,])\d{1,3}(,\d{3})+\.\d+/, /(?<![\d.,])\d+\.\d{1,2}(?![\d.])/, /(?<![\d.,])\d+\.\d{4,}(?![\d.])/],
  en: [/(?<![\d.,])\d{1,3}(\.\d{3}){2,}(?![\d.])/, /(?<![\d.,])\d{1,3}(\.\d{3})+,\d+/, /(?<![\d.,])\d+,\d{1,2}(?![\d,])/, /(?<![\d.,])\d+,\d{4,}(?![\d,])/],
};
// The core's own Italian note on R coverage prints its share with a point, as its format fixes.
const CORE_NOTES = /Copertura: \d+ di \d+ operazioni con stop loss iniziale \(\d+(\.\d)?%\)/g;
const ISO_KEYS = /\b\d{4}-(W\d{2}|Q[1-4]|\d{2}-\d{2})\b/;

async function foreignNumbers(page, lang) {
  const text = await page.evaluate(() => {
    const parts = [document.querySelector('.k-content')?.innerText ?? ''];
    // Charts drawn as SVG carry their axis labels as text.
    for (const t of document.querySelectorAll('.k-content svg text')) parts.push(t.textContent ?? '');
    return parts.join('\n');
  });
  const lines = text
    .split('\n')
    .map((l) => l.replace(/Kavro \d+\.\d+\.\d+/g, '').replace(CORE_NOTES, '').replace(/\b\d{1,2}:\d{2}(:\d{2})?\b/g, ''))
    .filter((l) => FOREIGN[lang].some((r) => r.test(l)) || ISO_KEYS.test(l));
  return lines.slice(0, 5);
}

export async function real(kit) {
  const { check, assert, clean, shot, needs, present } = kit;
  const skip = (cmds) => {
    const m = present.size ? needs(cmds) : [];
    return m.length ? `needs ${m.join(', ')} from the core` : undefined;
  };

  await check(
    'lists follow the data: demo off and on from Settings, an import and its undo from Accounts, back to the explorer each time, the rows are what query_trades counts; with no account the explorer offers the ways in',
    async () => {
      const x = await session(kit);
      try {
        const { page, problems } = x;
        const total = async () => (await x.call('query_trades', { view: VIEW(), page: { sort: 'closeTime', desc: true, offset: 0, limit: 1 } })).total;
        await go(page, '/explorer');
        const before = await explorerTotal(page);
        assert(before === (await total()) && before > 0, `explorer ${before}, core ${await total()}`);
        await go(page, '/settings');
        await page.locator('[data-page="settings"]').waitFor({ timeout: 15000 });
        await page.evaluate(() => window.__KAVRO_IPC__.invoke('demo_disable', {}));
        await go(page, '/explorer');
        await page.locator('[data-no-accounts]').waitFor({ timeout: 15000 });
        assert((await page.locator('.e-dt__row').count()) === 0, 'deleted trades still listed');
        for (const name of ['Aggiungi conto', 'Importa file', 'Carica i dati demo']) await page.getByRole('button', { name }).waitFor();
        await go(page, '/settings');
        await page.evaluate(() => window.__KAVRO_IPC__.invoke('demo_enable', {}));
        await go(page, '/explorer');
        await page.locator('.e-dt__row').first().waitFor({ timeout: 20000 });
        const after = await explorerTotal(page);
        const core = await total();
        assert(after === core && after > 0, `explorer lists ${after}, the core counts ${core}`);
        const first = await page.locator('.e-dt__row').first().getAttribute('data-key');
        const page1 = await x.call('query_trades', { view: VIEW(), page: { sort: 'closeTime', desc: true, offset: 0, limit: 1 } });
        const firstKey = page1.rows?.[0]?.key ?? page1.rows?.[0]?.trade?.key;
        assert(first === null || first === firstKey, `first row ${first}, core ${firstKey}`);
        // An import and its undo, each on the accounts page, then back to the explorer.
        const back = async () => {
          await go(page, '/explorer');
          await page.locator('.e-dt__row').first().waitFor({ timeout: 20000 });
          const core = await total();
          await page.locator('.x-page .e-page__sub', { hasText: new Intl.NumberFormat('it-IT').format(core) }).waitFor({ timeout: 15000 });
          return core;
        };
        const file = join(kit.root, 'testdata/importers/mt4_statement.htm');
        await go(page, '/accounts');
        const best = (await x.call('import_inspect', { path: file })).candidates[0];
        const draft = { name: 'MT4 e2e', provider: best.provider, connectorId: best.importerId, connection: 'file_import', kind: 'personal', baseCurrency: 'USD',
          markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
        const account = await x.call('create_account', { draft, credentials: {}, startSync: false });
        const options = { timezone: 'UTC', dayFirst: false, accountCurrency: null, mapping: null, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: false };
        await x.call('import_commit', { accountId: account.id, path: file, importerId: best.importerId, options });
        const imported = await back();
        assert(imported > after, `the import added no trade (${after} → ${imported})`);
        await go(page, '/accounts');
        const batches = await x.call('import_batches', { accountId: account.id });
        const batchId = (Array.isArray(batches) ? batches : batches.batches ?? [])[0]?.id;
        await x.call('undo_import', { accountId: account.id, batchId });
        const undone = await back();
        assert(undone === after, `after the undo the explorer lists ${undone}, before the import ${after}`);
        await dismissToasts(page);
        clean(await kit.pageHealth(page, problems), 'explorer health');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['query_trades', 'demo_enable', 'demo_disable', 'import_inspect', 'import_commit', 'import_batches', 'undo_import']) },
  );

  await check(
    'two tabs on one journal: the older unsaved edit meets the newer save, both are shown, nothing is overwritten unasked; keeping mine stores mine',
    async () => {
      const x = await session(kit);
      let y;
      try {
        const key = (await x.call('query_trades', { view: VIEW(), page: { sort: 'closeTime', desc: true, offset: 0, limit: 1 } })).rows[0].key;
        y = await secondTab(kit, x);
        const open = async (page) => {
          await go(page, `/explorer/${encodeURIComponent(key)}?tab=journal`);
          const notes = page.getByRole('textbox', { name: 'Note' });
          await notes.waitFor({ timeout: 20000 });
          return notes;
        };
        const n1 = await open(x.page);
        await y.page.reload();
        const n2 = await open(y.page);
        await n1.fill('dalla prima scheda');
        await n2.fill('dalla seconda scheda');
        await y.page.getByRole('button', { name: /^Salva/ }).click();
        await y.page.getByText('Nota salvata').first().waitFor({ timeout: 15000 });
        await x.page.getByRole('button', { name: /^Salva/ }).click();
        const dialog = x.page.getByRole('dialog', { name: 'Salvato altrove nel frattempo' });
        await dialog.waitFor({ timeout: 15000 });
        const row = dialog.locator('tr[data-field="notes"]');
        assert((await row.locator('[data-side="stored"]').innerText()) === 'dalla seconda scheda', 'the stored version is not shown');
        assert((await row.locator('[data-side="mine"]').innerText()) === 'dalla prima scheda', 'my version is not shown');
        assert((await x.call('journal_get', { key })).notes === 'dalla seconda scheda', 'the newer save was overwritten before asking');
        clean(await kit.pageHealth(x.page, x.problems), 'conflict dialog');
        await shot(x.page, 'journal-conflict');
        await dialog.getByRole('button', { name: 'Salva le mie modifiche' }).click();
        await x.page.getByText('Nota salvata').first().waitFor({ timeout: 15000 });
        assert((await x.call('journal_get', { key })).notes === 'dalla prima scheda', 'keeping mine did not store it');
        // The pane stays mounted but hidden under another tab.
        await x.page.getByRole('tab', { name: /Panoramica/ }).click();
        await x.page.waitForTimeout(200);
        assert((await x.page.locator('.x-journal').count()) === 1, 'the journal pane was unmounted');
        assert(!(await x.page.locator('.x-journal').isVisible()), 'the journal pane shows under another tab');
      } finally {
        if (y) await y.context.close();
        await x.close();
      }
    },
    { skip: skip(['query_trades', 'journal_get', 'journal_save', 'demo_enable']) },
  );

  await check(
    'two tabs on one day note: the newer save is shown beside the older edit and kept when chosen',
    async () => {
      const x = await session(kit);
      let y;
      try {
        const day = '2031-06-03';
        y = await secondTab(kit, x);
        const open = async (page) => {
          await go(page, `/calendar?m=month&d=${day}&day=${day}`);
          const plan = page.locator(`.e-drawer [data-day-panel="${day}"]`).getByRole('textbox', { name: 'Piano della giornata', exact: true });
          await plan.waitFor({ timeout: 20000 });
          return plan;
        };
        const p1 = await open(x.page);
        await y.page.reload();
        const p2 = await open(y.page);
        await p1.fill('piano della prima scheda');
        await p2.fill('piano della seconda scheda');
        await y.page.locator('.e-drawer').getByRole('button', { name: 'Salva', exact: true }).click();
        await y.page.getByText('Nota del giorno salvata').waitFor({ timeout: 15000 });
        await x.page.locator('.e-drawer').getByRole('button', { name: 'Salva', exact: true }).click();
        const dialog = x.page.getByRole('dialog', { name: 'Salvato altrove nel frattempo' });
        await dialog.waitFor({ timeout: 15000 });
        assert((await dialog.locator('tr[data-field="plan"] [data-side="stored"]').innerText()) === 'piano della seconda scheda', 'stored plan not shown');
        assert((await x.call('day_note_get', { day })).plan === 'piano della seconda scheda', 'the newer note was overwritten before asking');
        await dialog.getByRole('button', { name: 'Usa la versione salvata' }).click();
        await x.page.waitForFunction(
          (d) => document.querySelector(`.e-drawer [data-day-panel="${d}"] textarea`)?.value === 'piano della seconda scheda',
          day,
          { timeout: 10000 },
        );
      } finally {
        if (y) await y.context.close();
        await x.close();
      }
    },
    { skip: skip(['day_note_get', 'day_note_save', 'demo_enable']) },
  );

  await check(
    'the P&L distribution is a histogram of counts: each bar is as tall as its count',
    async () => {
      const x = await session(kit);
      try {
        const { page } = x;
        const d = await x.call('dashboard', { view: VIEW() });
        const counts = (d.distribution?.bins ?? []).map((b) => b.count).filter((c) => c > 0);
        assert(counts.length > 3, `only ${counts.length} bins`);
        await go(page, '/');
        await page.waitForFunction(() => performance.getEntriesByName('kavro:overview-ready').length > 0, null, { timeout: 30000 });
        const svg = page.locator('div[aria-label="Distribuzione del P&L per operazione"] svg').first();
        await svg.waitFor({ timeout: 15000 });
        // The bars: filled paths, left to right, one per non-empty bin.
        const bars = await svg.evaluate((s) =>
          [...s.querySelectorAll('path')]
            .filter((p) => p.getAttribute('fill') && p.getAttribute('fill') !== 'none' && !p.getAttribute('stroke'))
            .map((p) => p.getBBox())
            .filter((b) => b.height > 0 && b.width > 0 && b.width < 60)
            .sort((a, b) => a.x - b.x)
            .map((b) => b.height),
        );
        assert(bars.length === counts.length, `${bars.length} bars for ${counts.length} non-empty bins`);
        const unit = bars[counts.indexOf(Math.max(...counts))] / Math.max(...counts);
        const off = counts.map((c, i) => [c, bars[i]]).filter(([c, h]) => Math.abs(h - c * unit) > 1.5);
        assert(off.length === 0, `bars not proportional to counts: ${JSON.stringify(off.slice(0, 4))}`);
      } finally {
        await x.close();
      }
    },
    { skip: skip(['dashboard', 'demo_enable']) },
  );

  await check(
    'a view without rates: the headline is not available, never 0,00 €, and the calendar names the missing rate as the fix',
    async () => {
      const x = await session(kit, { currency: 'EUR' });
      try {
        const { page, problems } = x;
        await go(page, '/');
        await page.waitForFunction(() => performance.getEntriesByName('kavro:overview-ready').length > 0, null, { timeout: 30000 });
        const hero = page.locator('.k-ov .e-card').first();
        await hero.getByText('Dato non disponibile').first().waitFor({ timeout: 10000 });
        assert(!(await hero.innerText()).includes('0,00 €'), 'the headline shows 0,00 €');
        // The year of the demo's last trading day: its history ends today, whatever the day.
        const cal = await x.call('calendar', { view: VIEW() });
        await go(page, `/calendar?m=year&d=${cal.days[cal.days.length - 1].key}`);
        await page.locator('.k-cal-ratefix').waitFor({ timeout: 20000 });
        const fix = await page.locator('.k-cal-ratefix').innerText();
        assert(/USDT?→EUR/.test(fix) && !/filtri/.test(fix), `calendar fix: ${fix}`);
        assert(!/\d\s*pareggi/.test(await page.locator('.k-content').innerText()), 'trades without a rate counted as breakevens');
        await dismissToasts(page);
        clean(await kit.pageHealth(page, problems), 'no-rate health');
        await shot(page, 'calendar-no-rate');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['dashboard', 'calendar_view', 'demo_enable']) },
  );

  await check(
    'numbers and dates in the language on every page, Italian and English, dark and light',
    async () => {
      const x = await session(kit);
      try {
        const { page, problems } = x;
        const key = (await x.call('query_trades', { view: VIEW(), page: { sort: 'closeTime', desc: true, offset: 0, limit: 1 } })).rows[0].key;
        const cal = await x.call('calendar', { view: VIEW() });
        const last = cal.days[cal.days.length - 1].key;
        const routes = ['/', '/portfolio', '/explorer', `/explorer/${encodeURIComponent(key)}?tab=executions`, `/calendar?m=month&d=${last}`, '/analytics', '/risk', '/accounts'];
        const found = [];
        for (const lang of ['it', 'en']) {
          // The stored settings carry the language the page follows.
          const st = await x.call('get_settings');
          await x.call('save_settings', { settings: { ...st, language: lang } });
          await page.reload();
          await page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object');
          for (const r of routes) {
            await go(page, r);
            await page.waitForTimeout(1500);
            for (const l of await foreignNumbers(page, lang)) found.push(`${lang} ${r}: ${l}`);
          }
          // A count in the explorer's subtitle, as the platform writes it.
          await go(page, '/explorer');
          const total = (await x.call('query_trades', { view: VIEW(), page: { sort: 'closeTime', desc: true, offset: 0, limit: 1 } })).total;
          const want = new Intl.NumberFormat(lang === 'en' ? 'en-GB' : 'it-IT').format(total);
          await page.locator('.x-page .e-page__sub', { hasText: want }).waitFor({ timeout: 15000 });
          for (const theme of ['dark', 'light']) {
            await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
            await shot(page, `numbers-${lang}-${theme}`);
          }
        }
        assert(found.length === 0, `numbers in the other language's format:\n${found.slice(0, 12).join('\n')}`);
        await dismissToasts(page);
        clean(await kit.pageHealth(page, problems, { axe: false }), 'numbers health');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['query_trades', 'dashboard', 'demo_enable']) },
  );

  await check(
    'no account at all: each page that reads trades offers the ways in, and the demo button loads the data',
    async () => {
      const x = await session(kit, { demo: false });
      try {
        const { page, problems } = x;
        for (const r of ['/', '/portfolio', '/explorer', '/calendar', '/analytics', '/risk']) {
          await go(page, r);
          const start = page.locator('[data-no-accounts]');
          await start.waitFor({ timeout: 15000 });
          for (const name of ['Aggiungi conto', 'Importa file', 'Carica i dati demo']) assert((await start.getByRole('button', { name }).count()) === 1, `${r}: no "${name}"`);
          assert(!/modifica il periodo|modifica i conti|filtri/i.test(await page.locator('.k-content').innerText()), `${r} asks to change the filters`);
        }
        clean(await kit.pageHealth(page, problems), 'empty health');
        await shot(page, 'no-accounts');
        await page.locator('[data-no-accounts]').getByRole('button', { name: 'Importa file' }).click();
        await page.waitForFunction(() => window.location.hash.startsWith('#/accounts'), null, { timeout: 10000 });
        await page.getByRole('dialog').first().waitFor({ timeout: 10000 });
        await page.keyboard.press('Escape');
        await go(page, '/');
        await page.locator('[data-no-accounts]').getByRole('button', { name: 'Carica i dati demo' }).click();
        await page.waitForFunction(() => performance.getEntriesByName('kavro:overview-ready').length > 0, null, { timeout: 30000 });
        assert((await page.locator('[data-no-accounts]').count()) === 0, 'the ways in stay after loading the demo');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['list_accounts', 'demo_enable']) },
  );

  await check(
    'file dialogs in browser mode: a zenity on PATH picks the screenshot; without any dialog the message says what to install',
    async () => {
      const dir = mkdtempSync(join(tmpdir(), 'kavro-zenity-'));
      const png = join(dir, 'grafico.png');
      writeFileSync(png, PNG);
      writeFileSync(join(dir, 'zenity'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${dir}/zenity.calls'\nprintf '%s\\n' '${png}'\n`, { mode: 0o755 });
      const noBus = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${dir}/no-bus` };
      const x = await session(kit, { env: { ...noBus, DISPLAY: ':97', PATH: `${dir}:${process.env.PATH}` } });
      try {
        const { page, problems } = x;
        const key = (await x.call('query_trades', { view: VIEW(), page: { sort: 'closeTime', desc: true, offset: 0, limit: 1 } })).rows[0].key;
        await go(page, `/explorer/${encodeURIComponent(key)}?tab=journal`);
        await page.getByRole('button', { name: 'Aggiungi immagine' }).click();
        await page.getByText('Screenshot aggiunto').first().waitFor({ timeout: 15000 });
        const stored = await x.call('journal_get', { key });
        assert(stored?.attachments?.length === 1 && stored.attachments[0].fileName === 'grafico.png', `attachments ${JSON.stringify(stored?.attachments)}`);
        clean(await kit.pageHealth(page, problems, { axe: false }), 'zenity health');
      } finally {
        await x.close();
      }
      // No portal, no display: nothing can show a dialog.
      const y = await session(kit, { env: { ...noBus, DISPLAY: undefined, WAYLAND_DISPLAY: undefined } });
      try {
        const key = (await y.call('query_trades', { view: VIEW(), page: { sort: 'closeTime', desc: true, offset: 0, limit: 1 } })).rows[0].key;
        await go(y.page, `/explorer/${encodeURIComponent(key)}?tab=journal`);
        await y.page.getByRole('button', { name: 'Aggiungi immagine' }).click();
        const toastEl = y.page.locator('.e-toast', { hasText: 'finestra di dialogo non disponibile' });
        await toastEl.waitFor({ timeout: 15000 });
        assert(/zenity/.test(await toastEl.innerText()), `the message says nothing to install: ${await toastEl.innerText()}`);
      } finally {
        await y.close();
      }
    },
    { skip: skip(['journal_add_attachment', 'pick_file', 'demo_enable']) },
  );

  await check(
    'calendar day cells: the accessible name holds the visible text (axe label-content-name-mismatch)',
    async () => {
      const x = await session(kit);
      try {
        const { page } = x;
        const cal = await x.call('calendar', { view: VIEW() });
        await go(page, `/calendar?m=month&d=${cal.days[cal.days.length - 1].key}`);
        await page.locator('.k-cal-cell[data-date]').first().waitFor({ timeout: 20000 });
        await page.waitForTimeout(500);
        // The page check loads axe-core into the page; the rule is then run alone.
        await kit.pageHealth(page, [], { axe: true });
        const left = await page.evaluate(async () => {
          const r = await window.axe.run(document, { runOnly: { type: 'rule', values: ['label-content-name-mismatch'] }, resultTypes: ['violations'] });
          return r.violations.flatMap((v) => v.nodes.map((n) => n.target.join(' ')));
        });
        assert(left.length === 0, `label-content-name-mismatch: ${left.slice(0, 4).join(', ')}`);
      } finally {
        await x.close();
      }
    },
    { skip: skip(['calendar_view', 'demo_enable']) },
  );
}
