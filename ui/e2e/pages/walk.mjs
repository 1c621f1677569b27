// A walk through the figures the analysis pages draw from the core, on demo
// data over the whole history: the Monte Carlo card, the prop meters, the
// exposure groups, the concentration by account and the calendar's quality dots, each compared with what
// the core answers for the same view; then each page in both themes and
// languages.
import { join } from 'node:path';
import { openSession, dismissToasts, looks as looksAs, setLook, go, wholeHistory } from '../session.mjs';

// Counts as the page prints them: a dot between every three digits, four-digit numbers
// included (Node's Italian locale leaves those ungrouped).
const grouped = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '.');

const VIEW = { filter: {}, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' };

/** The four looks of a page, saved as walk-*; back to dark Italian for the next step. */
async function looks(kit, x, name, ready) {
  await looksAs(kit, x, `walk-${name}`, ready);
  await setLook(x, 'dark', 'it');
}

/** "12,3 %" for 0.1234: the page's percent of a fraction with one decimal, Italian. */
const pct1 = (f) => `${(Math.round(f * 1000) / 10).toFixed(1).replace('.', ',')} %`;

export async function real(kit) {
  const { check, assert, needs } = kit;
  const eq = (got, want, what) => assert(JSON.stringify(got) === JSON.stringify(want), `${what}: ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);

  await check(
    'walk: Monte Carlo card on the statistics tab: trades per path, absolute drawdown threshold, its probability, max drawdown % and the header equal the core',
    async () => {
      const x = await openSession(kit);
      try {
        const { page } = x;
        await wholeHistory(page);
        await go(page, '/analytics?tab=stats');
        const card = page.locator('.k-an-mc');
        await card.locator('[data-mc-paths="2000"]').waitFor({ timeout: 90000 });
        const form = card.locator('[data-mc-form]');
        // A field's hint is part of its label, so those two are found by their start.
        for (const label of ['Simulazioni', 'Seed', 'Soglia drawdown (USD)', 'Soglia drawdown %']) await form.getByLabel(label, { exact: true }).waitFor();
        for (const label of ['Operazioni per percorso', 'Capitale iniziale (USD)']) await form.getByLabel(label).waitFor();
        await form.getByText('vuoto = numero di operazioni osservate').waitFor();
        await form.getByLabel('Simulazioni', { exact: true }).fill('50001');
        assert(await form.getByRole('button', { name: 'Esegui simulazione' }).isDisabled(), '50001 simulations accepted');
        await form.getByLabel('Simulazioni', { exact: true }).fill('1000');
        await form.getByLabel('Operazioni per percorso').fill('40');
        await form.getByLabel('Capitale iniziale (USD)').fill('10.000');
        await form.getByLabel('Soglia drawdown (USD)', { exact: true }).fill('500');
        await form.getByLabel('Soglia drawdown %', { exact: true }).fill('5');
        await form.getByRole('button', { name: 'Esegui simulazione' }).click();
        await card.locator('[data-mc-paths="1000"][data-mc-per-path="40"]').waitFor({ timeout: 90000 });
        const options = { source: 'net_pnl', paths: 1000, tradesPerPath: 40, seed: 42, initialCapital: '10000', drawdownThreshold: '500', drawdownThresholdPct: 5 };
        const mc = await x.call('monte_carlo', { view: VIEW, options });
        const header = (await card.locator('[data-mc-header]').innerText()).trim();
        const want = `${grouped(mc.paths)} × ${mc.tradesPerPath} · n = ${mc.sampleSize} · seed ${mc.seed}`;
        assert(header === want, `header "${header}", core "${want}"`);
        assert((await card.locator('[data-mc-prob-loss]').innerText()).trim() === pct1(mc.probLoss), `probability of loss vs core ${mc.probLoss}`);
        assert(mc.probDrawdownThreshold !== null, 'the core gave no probability for the absolute threshold');
        const dd = (await card.locator('[data-mc-prob-dd]').innerText()).trim();
        assert(dd === pct1(mc.probDrawdownThreshold), `threshold probability "${dd}", core ${mc.probDrawdownThreshold}`);
        assert(mc.maxDrawdownPct !== null && (await card.locator('[data-mc-dd-pct] tbody tr').count()) === 6, 'max drawdown % table missing');
        const median = (await card.locator('[data-mc-dd-pct] tbody tr').nth(2).innerText()).split('\t').pop().trim();
        assert(median === `${mc.maxDrawdownPct.p50.toFixed(2).replace('.', ',')} %`, `median max drawdown % "${median}", core ${mc.maxDrawdownPct.p50}`);
        await card.getByText('Distribuzione del drawdown massimo').waitFor();
        await card.getByText(mc.methodologyIt.slice(0, 40)).first().waitFor();
        await looks(kit, x, 'stats', () => card.locator('[data-mc-paths]').waitFor({ timeout: 90000 }));
      } finally {
        await x.close();
      }
    },
    { skip: needs(['monte_carlo', 'stats_report']).length ? 'needs monte_carlo from the core' : undefined },
  );

  await check('walk: risk page exposure groups, the not-valued callout and the ruin header equal the core', async () => {
    const x = await openSession(kit);
    try {
      const { page } = x;
      await wholeHistory(page);
      await go(page, '/risk');
      await page.locator('[data-page="risk"] [data-risk-ready]').waitFor({ timeout: 60000 });
      const rk = await x.call('risk_report', { view: VIEW, capital: null, ruin: null });
      const ex = rk.exposure;
      const card = page.locator('.e-card', { hasText: 'Esposizione delle posizioni aperte' });
      if (ex.positions.length === 0 && (ex.missing ?? []).length === 0) {
        await card.getByText('Nessuna posizione aperta riportata dai conti selezionati.').waitFor();
      } else {
        for (const [by, label] of [
          ['byAsset', 'per asset'],
          ['byMarket', 'per mercato'],
          ['byCurrency', 'per valuta'],
          ['byAccount', 'per conto'],
        ]) {
          await card.getByRole('button', { name: label, exact: true }).click();
          await card.locator(`[data-exposure="${by}"]`).waitFor();
          const shares = await card.locator('[data-gross-share]').evaluateAll((els) => els.map((e) => e.getAttribute('data-gross-share')));
          const want = ex[by].map((g) => g.grossSharePct ?? '');
          assert(JSON.stringify(shares) === JSON.stringify(want), `${by}: shares ${JSON.stringify(shares)} vs core ${JSON.stringify(want)}`);
        }
        if ((ex.missing ?? []).length > 0) {
          const items = await card.locator('[data-exposure-missing] li').allInnerTexts();
          assert(JSON.stringify(items) === JSON.stringify(ex.missing.map((m) => `${m.symbol}: ${m.reasonIt}`)), `not valued ${JSON.stringify(items)}`);
          await card.getByText('Non valutabili').waitFor();
        }
      }
      // The ruin form with a capital: hints, then the result header from the core's own figures.
      await page.getByLabel('Capitale di riferimento (USD)').fill('10.000');
      await page.getByRole('button', { name: 'Applica' }).click();
      await page.locator('[data-page="risk"][data-capital="10000"] [data-ruin-form]').waitFor({ timeout: 60000 });
      await page.getByText('vuoto = rischio medio storico / capitale').waitFor();
      await page.getByText('vuoto = operazioni osservate').waitFor();
      await page.locator('[data-ruin-form]').getByLabel('Percorsi').fill('1000');
      await page.getByRole('button', { name: 'Calcola' }).click();
      await page.locator('[data-ruin-header]').waitFor({ timeout: 90000 });
      const ruin = { capital: '10000', ruinThresholdPct: 50, model: 'fixed_amount', riskPerTradePct: null, horizonTrades: null, paths: 1000, seed: 42 };
      const ro = (await x.call('risk_report', { view: VIEW, capital: '10000', ruin })).riskOfRuin;
      const header = (await page.locator('[data-ruin-header]').innerText()).trim();
      const want = `${grouped(ro.paths)} percorsi × ${grouped(ro.horizonTrades)} operazioni · campione ${grouped(ro.sampleSize)}`;
      assert(header === want, `ruin header "${header}", core "${want}"`);
      await looks(kit, x, 'risk', () => page.locator('[data-page="risk"] [data-risk-ready]').waitFor({ timeout: 60000 }));
    } finally {
      await x.close();
    }
  });

  await check('walk: risk page concentration by account on the demo and an imported MT5 report: each account by its name, largest share first, as risk_report and list_accounts tell (it, en)', async () => {
    const x = await openSession(kit);
    try {
      const { page } = x;
      const file = join(kit.root, 'testdata', 'importers', 'mt5_report.html');
      const best = (await x.call('import_inspect', { path: file })).candidates[0];
      const draft = { name: 'MT5 importato', provider: best.provider, connectorId: best.importerId, connection: 'file_import', kind: 'personal', baseCurrency: 'USD',
        markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
      const account = await x.call('create_account', { draft, credentials: {}, startSync: false });
      await x.call('import_commit', { accountId: account.id, path: file, importerId: best.importerId,
        options: { timezone: 'UTC', dayFirst: false, accountCurrency: null, mapping: null, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: false } });
      await wholeHistory(page);
      const rk = await x.call('risk_report', { view: VIEW, capital: null, ruin: null });
      const names = new Map((await x.call('list_accounts', { includeArchived: true })).map((a) => [a.id, a.name]));
      const share = (g) => (g.pnlSharePct === null ? -Infinity : Number(g.pnlSharePct));
      const order = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
      const groups = rk.concentrationAccount.groups;
      assert(groups.length === 3 && groups.every((g) => names.has(g.key)), `concentration by account ${JSON.stringify(groups.map((g) => [g.key, g.pnlSharePct]))}`);
      const named = [...groups].sort((a, b) => share(b) - share(a) || order(names.get(a.key), names.get(b.key)) || order(a.key, b.key)).map((g) => [g.key, names.get(g.key)]);
      assert(share(groups.find((g) => g.key === named[0][0])) > share(groups.find((g) => g.key === named.at(-1)[0])), 'the shares are all equal: the order is not shown');
      for (const [lang, label] of [['it', 'per conto'], ['en', 'by account']]) {
        await setLook(x, 'dark', lang);
        await go(page, '/risk');
        await page.locator('[data-page="risk"] [data-risk-ready] [data-conc-key]').first().waitFor({ timeout: 60000 });
        const conc = page.locator('.e-chartcard').filter({ has: page.locator('[data-conc-key]') });
        await conc.getByRole('button', { name: label, exact: true }).click();
        await conc.locator(`[data-conc-key="${named[0][0]}"]`).waitFor({ timeout: 10000 });
        const rows = await conc.locator('[data-conc-key]').evaluateAll((els) => els.map((e) => [e.getAttribute('data-conc-key'), e.textContent.trim()]));
        eq(rows, named, `concentration by account (${lang})`);
        await dismissToasts(page);
        kit.clean(await kit.pageHealth(page, x.problems), `risk by account ${lang}`);
        await kit.shot(page, `walk-risk-by-account-${lang}`);
        await conc.getByRole('button', { name: lang === 'it' ? 'per strumento' : 'by instrument', exact: true }).click();
      }
      await setLook(x, 'dark', 'it');
    } finally {
      await x.close();
    }
  });

  await check('walk: prop meters (today\'s daily loss, maximum loss, trading days, consistency) equal the core evaluation', async () => {
    const x = await openSession(kit);
    try {
      const { page } = x;
      await wholeHistory(page);
      await go(page, '/prop');
      await page.locator('[data-page="prop"] [data-prop-ready]').waitFor({ state: 'attached', timeout: 60000 });
      await page.locator('[data-meter="prop_daily_loss"]').waitFor({ timeout: 30000 });
      const accounts = await x.call('list_accounts', { includeArchived: true });
      const prop = accounts.find((a) => a.kind === 'prop_challenge');
      const ev = (await x.call('prop_overview', { view: VIEW })).find((e) => e.account.id === prop.id).evaluation;
      const today = ev.dailyLossDays[ev.dailyLossDays.length - 1];
      const daily = page.locator('[data-meter="prop_daily_loss"]');
      if (ev.dailyLoss.configured && ev.dailyLossDistance !== null && today) {
        const line = daily.locator('[data-daily-floor]');
        assert((await line.getAttribute('data-daily-floor')) === (today.floor ?? '') && (await line.getAttribute('data-daily-distance')) === ev.dailyLossDistance, `daily floor/distance ${await line.getAttribute('data-daily-floor')} / ${await line.getAttribute('data-daily-distance')} vs ${today.floor} / ${ev.dailyLossDistance}`);
        assert((await line.innerText()).startsWith('Soglia di oggi'), 'daily floor text');
      } else {
        await daily.getByText('Nessun giorno di trading oggi o limite non configurato.').waitFor();
      }
      await page.locator('.e-card__title', { hasText: 'Perdita giornaliera (oggi)' }).waitFor();
      assert(((await page.locator('[data-max-locked]').count()) === 1) === !!ev.maxLossLocked, `locked mark shown ${await page.locator('[data-max-locked]').count()}, core ${ev.maxLossLocked}`);
      if (!(ev.tradingDays.configured && ev.tradingDays.limit !== null)) await page.getByText(`${ev.tradingDaysCompleted} completati · nessun minimo`).waitFor();
      assert(((await page.locator('[data-meter="prop_consistency"]').count()) === 1) === ev.consistency.configured, 'consistency meter against its configuration');
      // The figures stay on one line in their tiles.
      const wrapped = await page.locator('.k-pr-kpis .e-kpi__value').evaluateAll((els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getClientRects().length > 1).map((e) => e.textContent));
      assert(wrapped.length === 0, `figures overflow their tiles: ${JSON.stringify(wrapped)}`);
      await looks(kit, x, 'prop', () => page.locator('[data-page="prop"] [data-prop-ready]').waitFor({ state: 'attached', timeout: 60000 }));
    } finally {
      await x.close();
    }
  });

  await check('walk: calendar quality dots on the days the core marks partial or estimated; the breakeven day names itself', async () => {
    const x = await openSession(kit);
    try {
      const { page } = x;
      const cal = await x.call('calendar', { view: VIEW });
      const last = cal.days[cal.days.length - 1].key;
      const month = last.slice(0, 7);
      await go(page, `/calendar?m=month&d=${last}`);
      await page.locator('[data-page="calendar"][data-fresh] .k-cal-grid').waitFor({ timeout: 30000 });
      const [from, to] = (await page.locator('.k-cal-title').getAttribute('data-period')).split('/');
      const cv = await x.call('calendar_view', { view: VIEW, from, to });
      const total = cv.total?.quality ?? null;
      const want = cv.days.filter((d) => d.trades > 0 && d.quality !== 'complete' && d.quality !== total && d.date.startsWith(month)).map((d) => d.date).sort();
      const shown = (await page.locator('.k-cal-grid .k-cal-cell:has([data-quality-dot])').evaluateAll((els) => els.map((e) => e.getAttribute('data-date')))).filter((d) => d.startsWith(month)).sort();
      assert(JSON.stringify(shown) === JSON.stringify(want), `dots on ${JSON.stringify(shown)}, core marks ${JSON.stringify(want)}`);
      const be = cv.days.find((d) => d.trades > 0 && d.wins === 0 && d.losses === 0 && d.breakevens > 0 && d.date.startsWith(month));
      if (be) {
        const name = await page.locator(`.k-cal-cell[data-date="${be.date}"]`).getAttribute('aria-label');
        assert(name.includes('giornata in pareggio'), `breakeven day's name: ${name}`);
        await page.locator(`.k-cal-cell[data-date="${be.date}"]`).hover();
        await page.getByRole('tooltip').getByText('Giornata in pareggio: tutte le operazioni sono pareggi.').waitFor({ timeout: 5000 });
      }
      if (want.length) {
        await page.locator(`.k-cal-cell[data-date="${want[0]}"]`).hover();
        await page.getByRole('tooltip').getByText('Dati del giorno non completi').waitFor({ timeout: 5000 });
        // A press opens the day: the tip goes with it.
        await page.locator(`.k-cal-cell[data-date="${want[0]}"]`).click();
        await page.locator('.e-drawer').waitFor({ timeout: 15000 });
        assert((await page.getByRole('tooltip').count()) === 0, 'tooltip left over the day panel');
        await page.keyboard.press('Escape');
      }
      // The same marks on the week cards and on the year's mini months.
      const marked = (d, total) => d.trades > 0 && d.quality !== 'complete' && d.quality !== total;
      const beOnly = (d) => d.trades > 0 && d.wins === 0 && d.losses === 0 && d.breakevens > 0;
      const sample = want[0] ?? be?.date ?? last;
      for (const [mode, layout, cellOf] of [
        ['week', '.k-cal-week', '.k-cal-cell'],
        ['year', '.k-cal-months', '.k-cal-mini'],
      ]) {
        await go(page, `/calendar?m=${mode}&d=${sample}`);
        await page.locator(`[data-page="calendar"][data-fresh] ${layout}`).waitFor({ timeout: 30000 });
        const [f, t] = (await page.locator('.k-cal-title').getAttribute('data-period')).split('/');
        const v = await x.call('calendar_view', { view: VIEW, from: f, to: t });
        const q = v.total?.quality ?? null;
        const wantDots = v.days.filter((d) => marked(d, q)).map((d) => d.date).sort();
        const dots = (await page.locator(`${layout} ${cellOf}:has([data-quality-dot])`).evaluateAll((els) => els.map((e) => e.getAttribute('data-date')))).sort();
        assert(JSON.stringify(dots) === JSON.stringify(wantDots), `${mode}: dots on ${JSON.stringify(dots)}, core marks ${JSON.stringify(wantDots)}`);
        const bes = v.days.filter(beOnly).map((d) => d.date);
        const named = await page.locator(`${layout} ${cellOf}[data-date]`).evaluateAll((els) => els.filter((e) => e.getAttribute('aria-label').includes('giornata in pareggio')).map((e) => e.getAttribute('data-date')));
        assert(JSON.stringify(named.sort()) === JSON.stringify(bes.sort()), `${mode}: breakeven names on ${JSON.stringify(named)}, core ${JSON.stringify(bes)}`);
        const tipDay = v.days.find((d) => d.trades > 0 && d.quality !== 'complete');
        if (tipDay) {
          await page.locator(`${layout} ${cellOf}[data-date="${tipDay.date}"]`).hover();
          await page.getByRole('tooltip').getByText('Dati del giorno non completi').waitFor({ timeout: 5000 });
        }
        if (bes.length) {
          await page.locator(`${layout} ${cellOf}[data-date="${bes[0]}"]`).hover();
          await page.getByRole('tooltip').getByText('Giornata in pareggio: tutte le operazioni sono pareggi.').waitFor({ timeout: 5000 });
        }
        await page.mouse.move(0, 0);
        await looks(kit, x, `calendar-${mode}`, () => page.locator(`[data-page="calendar"][data-fresh] ${layout}`).waitFor({ timeout: 30000 }));
      }
      await go(page, `/calendar?m=month&d=${last}`);
      await looks(kit, x, 'calendar', () => page.locator('[data-page="calendar"][data-fresh] .k-cal-grid').waitFor({ timeout: 30000 }));
    } finally {
      await x.close();
    }
  });

  await settingsGuard(kit);
}

async function settingsGuard(kit) {
  const { check, assert } = kit;
  await check('walk: leaving Settings with an unsaved change asks first; staying keeps the change, leaving drops it', async () => {
    const x = await openSession(kit, { demo: false });
    try {
      const { page } = x;
      const texts = {
        it: { field: 'Tasso privo di rischio (annuo, %)', title: 'Modifiche non salvate', leave: 'Esci senza salvare', stay: 'Annulla' },
        en: { field: 'Risk-free rate (annual, %)', title: 'Unsaved changes', leave: 'Leave without saving', stay: 'Cancel' },
      };
      for (const lang of ['it', 'en']) {
        for (const theme of ['dark', 'light']) {
          await setLook(x, theme, lang);
          const w = texts[lang];
          await go(page, '/settings?section=data');
          const risk = page.getByRole('textbox', { name: w.field });
          await risk.waitFor({ timeout: 15000 });
          await risk.fill(lang === 'it' ? '3,5' : '3.5');
          await page.locator('nav a[href="#/"]').click();
          const dialog = page.getByRole('dialog', { name: w.title });
          await dialog.waitFor({ timeout: 5000 });
          assert((await page.evaluate(() => window.location.hash)).startsWith('#/settings'), 'left Settings before the answer');
          await dismissToasts(page);
          kit.clean(await kit.pageHealth(page, x.problems), `settings guard ${theme}/${lang}`);
          await kit.shot(page, `walk-settings-guard-${theme}-${lang}`);
          await dialog.getByRole('button', { name: w.stay, exact: true }).click();
          assert((await risk.inputValue()) === (lang === 'it' ? '3,5' : '3.5'), 'staying lost the change');
          await page.locator('nav a[href="#/"]').click();
          await dialog.getByRole('button', { name: w.leave }).click();
          await page.waitForFunction(() => window.location.hash === '#/', null, { timeout: 5000 });
          assert((await x.call('get_settings')).riskFreeRate === '0', 'leaving saved the change');
        }
      }
      await setLook(x, 'dark', 'it');
    } finally {
      await x.close();
    }
  });
}
