// A user who counts in GBP: the demo beside an IBKR Flex statement in EUR, an
// MT5 report in USD and a NinjaTrader 8 CSV, ECB rates from a loopback
// server with a three-week hole. Every page's marks of trades left out equal
// the commands' counts, in both languages and at 1280×800 and 1024×700; one
// is said in the singular; no raw key; the calendar's empty-period button
// goes where it says; a day without rates reads its costs and trades as
// unknown; account names and the top bar's search fit. The scan of the
// English pages for Italian lists what is left by page (the core's texts
// until they have their English).
import { openSession, setLook, go, watchCalls, dismissToasts } from '../session.mjs';
import { pageText, italianSentences } from '../languageRules.mjs';
import { startRates, fillGbpFolder, gbpViewInPage, FX_ROUTES, scanRoutes, exclusionMarksInPage, oneAsMany, rawKeys, slashPairs, searchRoomInPage, cutAccountNamesInPage } from '../fxPages.mjs';

const SIZES = [
  [1280, 800],
  [1024, 700],
];
const DAY = 86_400_000;
const iso = (ms) => new Date(ms).toISOString().slice(0, 10);
const addDays = (d, n) => iso(Date.parse(`${d}T00:00:00Z`) + n * DAY);
const shortDay = (d, lang) => new Intl.DateTimeFormat(lang === 'it' ? 'it-IT' : 'en-GB', { day: '2-digit', month: '2-digit', year: 'numeric', timeZone: 'UTC' }).format(Date.parse(`${d}T00:00:00Z`));
const forms = (n, lang) => [String(n), new Intl.NumberFormat(lang === 'it' ? 'it-IT' : 'en-GB').format(n)];

async function settle(page, route) {
  await page.waitForFunction(() => !!document.querySelector('.k-content .e-page, .k-content [data-page]'), null, { timeout: 30000 }).catch(() => {
    throw new Error(`${route}: no page drawn`);
  });
  await page.waitForFunction(() => !document.querySelector('.e-skeleton, .e-stale, [data-stale]'), null, { timeout: 90000 }).catch(() => {
    throw new Error(`${route}: still loading after 90 s`);
  });
  await page.waitForFunction(() => !document.querySelector('.e-spinner, [aria-busy="true"]'), null, { timeout: 8000 }).catch(() => {});
  await page.waitForTimeout(300);
}

/** What each page's marks must say, from the command the page itself sent. */
async function expected(route, sent, call, cache) {
  const ask = async (cmd, pick) => {
    let args;
    try {
      args = sent.last(cmd);
    } catch {
      return null;
    }
    const k = `${cmd} ${JSON.stringify(args)}`;
    if (!cache.has(k)) cache.set(k, await call(cmd, args));
    return pick(cache.get(k));
  };
  const dash = (r) => ({ n: r.metrics.excludedTrades ?? 0, counted: r.metrics.netPnl?.sampleSize ?? null, pairs: r.missingRates.length });
  switch (route.split('?')[0] + (route.includes('view=stats') ? '#stats' : route.includes('tab=') ? `#${route.split('tab=')[1]}` : '')) {
    case '/':
    case '/explorer':
      return ask('dashboard', dash);
    case '/explorer#stats':
      return ask('journal_stats', (r) => ({ n: r.excludedTrades ?? 0 }));
    case '/calendar':
      return ask('calendar_view', (r) => ({ n: r.excludedTrades ?? 0 }));
    case '/analytics#time':
      return ask('breakdowns', (r) => ({ n: r[0].excludedTrades ?? 0 }));
    case '/analytics#stats':
      return ask('stats_report', (r) => ({ n: r.excludedTrades ?? 0 }));
    case '/risk':
      return ask('risk_report', (r) => (typeof r.excludedTrades === 'number' ? { n: r.excludedTrades } : { lacking: 'risk_report has no excludedTrades' }));
    default:
      return null;
  }
}

export async function real(kit) {
  const { check, assert, needs, present } = kit;
  const lack = present.size ? needs(['fx_update', 'dashboard', 'calendar_view', 'calendar_day', 'journal_stats', 'import_commit', 'demo_enable']) : [];
  const skip = lack.length ? `needs ${lack.join(', ')} from the core` : undefined;
  if (skip) {
    await check('GBP folder with a rate hole: every page', async () => {}, { skip });
    return;
  }
  const rates = await startRates();
  let x;
  let folder;
  const italian = [];
  const slashed = [];
  const coreMany = [];
  const lacking = new Set();
  try {
    await check('GBP folder: the demo, a Flex statement in EUR, an MT5 report in USD, an NT8 CSV; ECB rates with a three-week hole stored by fx_update', async () => {
      x = await openSession(kit, { env: rates.env, demo: false });
      folder = await fillGbpFolder(x.call, kit.root, rates);
      const ecb = folder.reports.find((r) => r.source === 'ecb');
      assert(ecb && ecb.latestDate, `fx_update: ${JSON.stringify(folder.reports).slice(0, 300)}`);
      await x.page.evaluate(gbpViewInPage);
      return `history ${folder.first} … ${folder.last}, rates from ${folder.from}, hole ${folder.hole.from} … ${folder.hole.to}`;
    });
    if (!folder) return;
    const { page } = x;
    const sent = await watchCalls(page);
    const cache = new Map();

    await check('GBP folder: every mark of trades left out on every page equals the command’s count (it, en; 1280×800, 1024×700); no raw key, no one as many', async () => {
      const problems = [];
      let marks = 0;
      for (const lang of ['it', 'en']) {
        await setLook(x, 'dark', lang);
        for (const [w, h] of SIZES) {
          await page.setViewportSize({ width: w, height: h });
          for (const route of FX_ROUTES) {
            await go(page, route);
            await settle(page, `${lang} ${route}`);
            const at = `${lang} ${w}×${h} ${route}`;
            const text = await pageText(page);
            for (const s of oneAsMany(text)) problems.push(`${at}: one as many "${s}"`);
            for (const k of rawKeys(text)) problems.push(`${at}: raw key ${k}`);
            for (const p of slashPairs(text)) slashed.push(`${route}: ${p}`);
            if (lang === 'en') for (const s of italianSentences(text)) italian.push(`${route}: ${s}`);
            const want = await expected(route, sent, x.call, cache);
            const got = await page.evaluate(exclusionMarksInPage);
            marks += got.length;
            if (want?.lacking) {
              lacking.add(want.lacking);
              continue;
            }
            if (!want) continue;
            if (want.n > 0 && got.length === 0 && (want.pairs ?? 1) > 0) problems.push(`${at}: the command left out ${want.n}, the page says nothing`);
            for (const m of got) {
              if (m.n !== want.n) problems.push(`${at}: a ${m.where} mark says ${m.n}, the command ${want.n}`);
              if (!forms(m.n, lang).some((f) => m.text.includes(f))) problems.push(`${at}: the ${m.where} mark's text lacks ${m.n}: "${m.text.slice(0, 120)}"`);
              if (m.counted !== null && want.counted !== undefined && want.counted !== null && m.counted !== want.counted) problems.push(`${at}: the ${m.where} mark counts ${m.counted} trades, the command ${want.counted}`);
            }
          }
        }
      }
      await page.setViewportSize({ width: 1440, height: 900 });
      for (const lang of ['it', 'en']) {
        await setLook(x, 'dark', lang);
        for (const route of scanRoutes(folder.accounts)) {
          await go(page, route);
          await settle(page, `${lang} ${route}`);
          const text = await pageText(page);
          for (const s of oneAsMany(text)) problems.push(`${lang} ${route}: one as many "${s}"`);
          for (const k of rawKeys(text)) problems.push(`${lang} ${route}: raw key ${k}`);
          for (const p of slashPairs(text)) slashed.push(`${route}: ${p}`);
          if (lang === 'en') for (const s of italianSentences(text)) italian.push(`${route}: ${s}`);
        }
      }
      await setLook(x, 'dark', 'it');
      assert(marks > 0, 'no mark of trades left out on any page');
      assert(problems.length === 0, `${problems.length} problems:\n  ${[...new Set(problems)].slice(0, 80).join('\n  ')}`);
      return `${marks} marks${lacking.size ? `; not compared: ${[...lacking].join(', ')}` : ''}`;
    });

    await check('GBP folder: one account with one trade left out says it in the singular (it, en)', async () => {
      const { page: p } = x;
      await p.evaluate((id) => {
        const v = JSON.parse(localStorage.getItem('kavro.view.v1'));
        v.state.scope = { kind: 'accounts', ids: [id] };
        localStorage.setItem('kavro.view.v1', JSON.stringify(v));
      }, folder.accounts.ib);
      await p.reload();
      const probe = await x.call('dashboard', { view: { filter: { accountIds: [folder.accounts.ib] }, currency: 'GBP', timezone: 'UTC', dayBasis: 'close_time' } });
      assert(probe.metrics.excludedTrades === 1, `the Flex account left out ${probe.metrics.excludedTrades}`);
      const seen = [];
      const singular = { it: /(?<![\d.,])1 (?:operazione chiusa è esclusa|esclusa|operazione chiusa esclusa)/, en: /(?<![\d.,])1 (?:closed trade is excluded|excluded|closed trade is left out|closed trade excluded)/ };
      for (const lang of ['it', 'en']) {
        await setLook(x, 'dark', lang);
        for (const route of ['/', '/explorer', '/analytics?tab=stats', `/calendar?m=month&d=${folder.first}`]) {
          await go(p, route);
          await settle(p, `${lang} ${route}`);
          const text = await pageText(p);
          const marks = await p.evaluate(exclusionMarksInPage);
          // The page's own texts; the core's notes are read apart below.
          const own = await p.evaluate(() => [...document.querySelectorAll('[data-excluded-trades], .e-stat__meta, .e-kpi__meta, .x-summary, .k-cal-summary')].map((e) => e.innerText).join('\n'));
          const many = oneAsMany(own);
          assert(many.length === 0, `${lang} ${route}: ${many.join(' | ')}`);
          for (const m of oneAsMany(text)) if (!many.includes(m)) coreMany.push(`${route}: ${m}`);
          assert(marks.length > 0, `${lang} ${route}: no mark`);
          for (const m of marks) assert(m.n === 1 && singular[lang].test(m.text), `${lang} ${route}: "${m.text.slice(0, 140)}"`);
          seen.push(`${lang} ${route} ${marks.length}`);
        }
      }
      await p.evaluate(() => {
        const v = JSON.parse(localStorage.getItem('kavro.view.v1'));
        v.state.scope = { kind: 'all' };
        localStorage.setItem('kavro.view.v1', JSON.stringify(v));
      });
      await setLook(x, 'dark', 'it', { reload: true });
      return seen.join('; ');
    });

    await check('GBP folder: the calendar’s empty-period button goes where its label says; with every trade unconvertible the rate fix stands alone (it, en)', async () => {
      const { page: p } = x;
      // The first and last days with trades as the page's own calendar asks for them.
      await go(p, '/calendar');
      await p.locator('[data-page="calendar"][data-fresh]').waitFor({ timeout: 30000 });
      const asked = sent.last('calendar_view');
      const view = asked.view;
      const cv = (from, to) => x.call('calendar_view', { view, from, to });
      const bounds = await cv(asked.from, asked.to);
      const first = bounds.firstDate;
      const last = bounds.lastDate;
      assert(first && last, `calendar_view: first ${first}, last ${last}`);
      // An empty day between the first and the last day with trades.
      const traded = new Set((await x.call('calendar', { view })).days.map((d) => d.key.slice(0, 10)));
      let gap = null;
      for (let d = addDays(first, 1); d < last && !gap; d = addDays(d, 1)) {
        if (traded.has(d)) continue;
        const r = await cv(d, d);
        if ((!r.total || r.total.trades === 0) && r.excludedTrades === 0) gap = d;
      }
      assert(gap, 'no empty day between the first and the last day');
      // A period whose trades all lack a rate: the history's first month, before the rates start.
      const firstMonth = `${first.slice(0, 7)}-01`;
      const fm = await cv(firstMonth, addDays(`${addDays(firstMonth, 32).slice(0, 7)}-01`, -1));
      assert(fm.excludedTrades > 0 && (!fm.total || fm.total.trades === 0), `first month: ${fm.total?.trades} counted, ${fm.excludedTrades} left out`);
      const after = addDays(last, 62);
      const before = addDays(first, -400);
      const cases = [
        ['an empty day before the last day', `/calendar?m=custom&from=${gap}&to=${gap}`, 'last', last, `to=${last}`],
        ['a month after the last day', `/calendar?m=month&d=${after}`, 'last', last, `d=${last}`],
        ['a month before the first day', `/calendar?m=month&d=${before}`, 'first', first, `d=${first}`],
        ['the first month, every trade unconvertible', `/calendar?m=month&d=${first}`, null, null, null],
      ];
      const labels = { it: { last: "Vai all'ultimo giorno con operazioni", first: 'Vai al primo giorno con operazioni' }, en: { last: 'Go to the last day with trades', first: 'Go to the first day with trades' } };
      for (const lang of ['it', 'en']) {
        await setLook(x, 'dark', lang);
        for (const [what, route, kind, date, lands] of cases) {
          await go(p, route);
          await p.locator('[data-page="calendar"] .k-cal-summary').waitFor({ timeout: 30000 });
          await settle(p, route);
          const button = p.locator('.k-cal-summary [data-jump]');
          if (kind === null) {
            assert((await button.count()) === 0, `${lang} ${what}: a jump is offered`);
            assert((await p.locator('.k-cal-summary .k-cal-ratefix').count()) === 1, `${lang} ${what}: no rate fix`);
            continue;
          }
          assert((await button.count()) === 1, `${lang} ${what}: no jump`);
          const label = await button.innerText();
          assert((await button.getAttribute('data-jump')) === kind && label.includes(labels[lang][kind]) && label.includes(shortDay(date, lang)), `${lang} ${what}: "${label}"`);
          await button.click();
          await p.waitForFunction((l) => window.location.hash.includes(l), lands, { timeout: 10000 }).catch(() => {
            throw new Error(`${lang} ${what}: the button went to ${p.url()}`);
          });
        }
      }
      await setLook(x, 'dark', 'it');
      return `first ${first}, last ${last}, empty day ${gap}`;
    });

    await check('GBP folder: a day without rates reads its costs as unknown everywhere and marks its trades without a result (it, en)', async () => {
      const { page: p } = x;
      const view = { filter: {}, currency: 'GBP', timezone: 'UTC', dayBasis: 'close_time' };
      const fm = await x.call('calendar_view', { view, from: `${folder.first.slice(0, 7)}-01`, to: addDays(`${addDays(`${folder.first.slice(0, 7)}-01`, 32).slice(0, 7)}-01`, -1) });
      const day = fm.days.find((d) => d.excludedTrades > 0 && d.trades === 0);
      assert(day, 'no day whose trades all lack a rate');
      const d = await x.call('calendar_day', { view: { ...view, filter: { from: null, to: null } }, date: day.date });
      const unconverted = d.trades.filter((tr) => !(d.converted.find((c) => c.tradeId === tr.id)?.net ?? null)).length;
      for (const lang of ['it', 'en']) {
        await setLook(x, 'dark', lang);
        await go(p, `/calendar?m=day&d=${day.date}&tab=day`);
        await p.locator(`[data-day-figures="${day.date}"]`).waitFor({ timeout: 30000 });
        await settle(p, day.date);
        const seen = await p.evaluate(() => {
          const root = document.querySelector('[data-day-figures]');
          const total = (root.querySelector('.k-day-total')?.innerText ?? '').replace(/^[^\d—]*/, '');
          const tables = [...root.querySelectorAll('.e-minitable table')].filter((t) => !t.closest('.k-day-trades'));
          const feeCells = tables.flatMap((t) => {
            const i = [...t.querySelectorAll('thead th')].findIndex((h) => /Costi|Costs/.test(h.textContent));
            return i < 0 ? [] : [...t.querySelectorAll('tbody tr')].map((r) => r.children[i]?.innerText.trim());
          });
          const rows = [...root.querySelectorAll('.k-day-trades tbody tr')];
          return { total, feeCells, unconverted: rows.filter((r) => r.querySelector('[data-unconverted]')).length, ticks: rows.filter((r) => r.querySelector('[data-unconverted]') && r.innerText.includes('✓')).length, tickedDash: rows.filter((r) => r.innerText.includes('✓') && [...r.children].some((c) => c.innerText.trim() === '—')).length };
        });
        // Costs shown at all are shown unknown: no amount beside a "—".
        if (seen.total !== '' || seen.feeCells.length > 0) {
          assert(/—/.test(seen.total) && !/\d/.test(seen.total), `${lang}: total costs "${seen.total}" (cell ${JSON.stringify(d.cell)})`);
          assert(seen.feeCells.every((c) => c === '—'), `${lang}: cost cells ${JSON.stringify(seen.feeCells)}`);
        }
        assert(seen.unconverted === unconverted && seen.ticks === 0 && seen.tickedDash === 0, `${lang}: ${JSON.stringify(seen)} / ${unconverted} without a result`);
      }
      await setLook(x, 'dark', 'it');
      return `${day.date}: ${unconverted} of ${d.trades.length} listed trades without a result, cell ${d.cell.trades} counted / ${d.cell.excludedTrades ?? '-'} left out`;
    });

    await check('GBP folder: the explorer cuts account names with an ellipsis; the top bar’s search keeps its room beside Ctrl+K (1280×800, 1024×700)', async () => {
      const { page: p } = x;
      const out = [];
      for (const [w, h] of SIZES) {
        await p.setViewportSize({ width: w, height: h });
        await go(p, '/explorer');
        await p.locator('.e-dt__td .x-account').first().waitFor({ timeout: 30000 });
        await settle(p, '/explorer');
        const cut = await p.evaluate(cutAccountNamesInPage);
        assert(cut.length === 0, `${w}×${h}: ${cut.slice(0, 5).join(' | ')}`);
        const room = await p.evaluate(searchRoomInPage);
        assert(room && room.room >= 100 && room.overflow <= 0, `${w}×${h}: ${JSON.stringify(room)}`);
        out.push(`${w}×${h}: ${Math.round(room.room)} px`);
      }
      await p.setViewportSize({ width: 1440, height: 900 });
      await dismissToasts(p);
      return out.join(', ');
    });

    // The core's notes that still say one as many, listed by page.
    await check('GBP folder: one in the singular in the notes beside the page’s own texts (one account, one trade left out)', async () => {
      const list = [...new Set(coreMany)];
      assert(list.length === 0, `${list.length} notes say one as many:\n  ${list.join('\n  ')}`);
    });

    // The pages write a pair with an arrow; the core's notes that still
    // write it with a slash are listed by page, and fail, until they change.
    await check('GBP folder: every pair of currencies written one way, with an arrow (every page above)', async () => {
      const byPage = new Map();
      for (const line of slashed) {
        const [route, ...rest] = line.split(': ');
        if (!byPage.has(route)) byPage.set(route, new Set());
        byPage.get(route).add(rest.join(': '));
      }
      assert(byPage.size === 0, `pairs with a slash:\n  ${[...byPage].map(([r, s]) => `${r}\n    ${[...s].join('\n    ')}`).join('\n  ')}`);
    });

    // The core's texts stay Italian until their English arrives: listed by
    // page, and failing, until then.
    await check('GBP folder: no Italian sentence on an English page (every page above)', async () => {
      const byPage = new Map();
      for (const line of italian) {
        const [route, ...rest] = line.split(': ');
        if (!byPage.has(route)) byPage.set(route, new Set());
        byPage.get(route).add(rest.join(': '));
      }
      const list = [...byPage].map(([r, s]) => `${r}\n    ${[...s].join('\n    ')}`);
      assert(byPage.size === 0, `${[...byPage.values()].reduce((n, s) => n + s.size, 0)} Italian texts on English pages:\n  ${list.join('\n  ')}`);
    });
  } finally {
    if (x) await x.close();
    await rates.close();
  }
}
