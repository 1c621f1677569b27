// Closed trades left out for want of a rate, as the calendar and Advanced
// Analytics show them, against the program: the demo (USDT and USD, which no
// stored rate reaches in EUR on a folder that never went online) beside an
// imported EUR statement whose trades close on the demo's own last days.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSession, dismissToasts, go, watchCalls, wholeHistory } from '../session.mjs';

const USD = { filter: {}, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' };
const countIn = (text) => {
  const m = text.match(/([\d.]+) (?:operazioni chiuse sono escluse|operazione chiusa è esclusa|closed trades are excluded|closed trade is excluded)/);
  return m ? Number(m[1].replace(/\./g, '')) : null;
};

/** The EUR statement: two trades on each of the demo's last four trading days. */
async function withEurStatement(kit, x) {
  const cal = await x.call('calendar', { view: USD });
  const days = cal.days.map((d) => d.key.slice(0, 10)).slice(-4);
  const iso = (ms) => new Date(ms).toISOString().replace('T', ' ').slice(0, 19);
  const rows = ['open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl'];
  days.forEach((d, i) => {
    for (const h of [9, 13]) {
      const open = Date.parse(`${d}T${String(h).padStart(2, '0')}:00:00Z`);
      rows.push([iso(open), iso(open + 1_800_000), 'DAX40', 'buy', '1', '18000', '18010', '0', (i % 2 ? -12.5 : 20).toFixed(2)].join(','));
    }
  });
  const file = join(mkdtempSync(join(tmpdir(), 'kavro-e2e-eur-')), 'conto-eur.csv');
  writeFileSync(file, rows.join('\n') + '\n');
  const draft = { name: 'Conto EUR', provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import', kind: 'personal', baseCurrency: 'EUR', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
  const account = await x.call('create_account', { draft, credentials: {}, startSync: false });
  const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
  await x.call('import_commit', { accountId: account.id, path: file, importerId: 'generic-table', options: { timezone: 'UTC', dayFirst: false, accountCurrency: 'EUR', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true } });
  return days;
}

async function inEur(page) {
  await page.evaluate(() => {
    const v = JSON.parse(localStorage.getItem('kavro.view.v1') ?? '{"state":{},"version":0}');
    v.state.currency = 'EUR';
    v.state.timezone = 'UTC';
    localStorage.setItem('kavro.view.v1', JSON.stringify(v));
  });
}

export async function real(kit) {
  const { check, assert, clean, shot, needs, present } = kit;
  const skip = (cmds) => {
    const m = present.size ? needs(cmds) : [];
    return m.length ? `needs ${m.join(', ')} from the core` : undefined;
  };

  await check(
    'calendar in EUR without rates: each day and week says how many trades it left out, the banner counts the month shown',
    async () => {
      const x = await openSession(kit);
      try {
        const { page, problems } = x;
        const days = await withEurStatement(kit, x);
        await inEur(page);
        const last = days.at(-1);
        const from = `${last.slice(0, 7)}-01`;
        const sent = await watchCalls(page);
        await go(page, `/calendar?m=month&d=${last}`);
        await page.locator(`[data-page="calendar"][data-fresh] .k-cal-title[data-period^="${from}"]`).waitFor({ timeout: 30000 });
        await page.locator('[data-page="calendar"][data-fresh] .k-cal-grid').waitFor({ timeout: 30000 });
        const asked = sent.last('calendar_view');
        assert(asked.view.currency === 'EUR' && asked.from === from, `the page asked ${JSON.stringify(asked).slice(0, 200)}`);
        const r = await x.call('calendar_view', asked);
        assert(r.excludedTrades > 0 && r.total.trades > 0, `month ${from}: ${r.total.trades} counted, ${r.excludedTrades} left out`);
        const banner = page.locator('[data-page="calendar"] [data-excluded-trades]');
        await banner.waitFor({ timeout: 15000 });
        assert(Number(await banner.getAttribute('data-excluded-trades')) === r.excludedTrades, 'banner count');
        assert(countIn(await banner.innerText()) === r.excludedTrades, `banner text: ${await banner.innerText()}`);
        // Every day cell of the month as the core counts it.
        for (const d of r.days) {
          const cell = page.locator(`.k-cal-grid button[data-date="${d.date}"]`);
          const got = await cell.evaluate((e) => [Number(e.dataset.trades ?? 0), Number(e.dataset.excluded ?? 0), e.getAttribute('aria-label')]);
          assert(got[0] === d.trades && got[1] === d.excludedTrades, `${d.date}: page ${got[0]}/${got[1]}, core ${d.trades}/${d.excludedTrades}`);
          if (d.excludedTrades > 0) assert(got[2].includes(`${d.excludedTrades} ${d.excludedTrades === 1 ? 'esclusa' : 'escluse'}`), `${d.date}: ${got[2]}`);
        }
        for (const w of r.weeks) {
          const cell = page.locator(`.k-cal-weekcell[data-week="${w.key}"]`);
          if ((await cell.count()) === 0) continue;
          assert(Number((await cell.getAttribute('data-excluded')) ?? 0) === w.excludedTrades, `week ${w.key}`);
        }
        const mixed = r.days.find((d) => d.trades > 0 && d.excludedTrades > 0);
        assert(mixed, 'no day with both kinds');
        assert((await page.locator('.k-cal-summary').innerText()).includes(`${r.total.excludedTrades} ${r.total.excludedTrades === 1 ? 'esclusa' : 'escluse'}`), 'the summary does not tell the total left out');
        await dismissToasts(page);
        clean(await kit.pageHealth(page, problems), 'calendar exclusions');
        await shot(page, 'calendar-exclusions');
        // The list view: an "Escluse" column; a month with nothing traded has no banner.
        await go(page, `/calendar?m=month&d=${last}&v=list`);
        await page.getByRole('columnheader', { name: 'Escluse' }).waitFor({ timeout: 15000 });
        await go(page, '/calendar?m=month&d=2019-01-15');
        await page.locator('[data-page="calendar"][data-fresh] .k-cal-title[data-period^="2019-01-01"]').waitFor({ timeout: 30000 });
        await page.locator('[data-page="calendar"][data-fresh] .k-cal-grid').waitFor({ timeout: 30000 });
        assert((await page.locator('[data-page="calendar"] [data-excluded-trades]').count()) === 0, 'a banner on a month without trades');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['calendar', 'calendar_view', 'create_account', 'import_commit']) },
  );

  await check(
    'Advanced Analytics in EUR without rates: the breakdown and statistics tabs show the dashboard’s notice with the core’s count',
    async () => {
      const x = await openSession(kit);
      try {
        const { page, problems } = x;
        const eurDays = await withEurStatement(kit, x);
        await inEur(page);
        await wholeHistory(page);
        const sent = await watchCalls(page);
        await go(page, '/analytics?tab=time');
        const notice = page.locator('.k-an-tab [data-excluded-trades]');
        await notice.waitFor({ timeout: 30000 });
        const args = sent.last('breakdowns');
        const br = await x.call('breakdowns', args);
        const n = br[0].excludedTrades;
        assert(n > 0, 'the core left nothing out');
        assert(Number(await notice.getAttribute('data-excluded-trades')) === n && countIn(await notice.innerText()) === n, `notice: ${await notice.innerText()}`);
        const sample = br.find((b) => b.dimension === 'year').groups.reduce((s, g) => s + g.trades, 0);
        await page.locator(`.k-an-tab[data-sample="${sample}"]`).waitFor({ timeout: 15000 });
        await dismissToasts(page);
        clean(await kit.pageHealth(page, problems), 'analytics exclusions');
        await shot(page, 'analytics-exclusions');
        await go(page, '/analytics?tab=stats');
        const stats = page.locator('.k-an-stats [data-excluded-trades], .k-an-tab [data-excluded-trades]').first();
        await page.locator('[data-stats-sample]').waitFor({ timeout: 30000 });
        const report = await x.call('stats_report', sent.last('stats_report'));
        assert(Number(await stats.getAttribute('data-excluded-trades')) === report.excludedTrades && report.excludedTrades === n, `stats notice ${await stats.getAttribute('data-excluded-trades')} / ${report.excludedTrades}`);
        // In USD over a period before the EUR statement every trade converts
        // (USDT at par): no notice.
        const end = Date.parse(`${eurDays[0]}T00:00:00Z`) - 7 * 86_400_000;
        await page.evaluate((to) => {
          const v = JSON.parse(localStorage.getItem('kavro.view.v1'));
          Object.assign(v.state, { currency: 'USD', period: 'custom', customFrom: to - 120 * 86_400_000, customTo: to });
          localStorage.setItem('kavro.view.v1', JSON.stringify(v));
        }, end);
        await page.reload();
        await go(page, '/analytics?tab=time');
        await page.locator('.k-an-tab[data-sample]').waitFor({ timeout: 30000 });
        await page.waitForFunction(() => Number(document.querySelector('.k-an-tab')?.dataset.sample ?? 0) > 0, null, { timeout: 30000 });
        const usd = await x.call('breakdowns', sent.last('breakdowns'));
        assert(sent.last('breakdowns').view.currency === 'USD' && usd[0].excludedTrades === 0, `USD before the statement: ${usd[0].excludedTrades} left out`);
        assert((await page.locator('[data-excluded-trades]').count()) === 0, 'a notice in USD');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['breakdowns', 'stats_report', 'create_account', 'import_commit']) },
  );
}
