// Calendar, analytics, risk, prop and portfolio pages against the program on
// demo data: each page's main cards, its address state, and health in both
// themes and languages.
import { openSession, looks, setLook, go, watchCalls } from '../session.mjs';

const hashOf = (page) => page.evaluate(() => window.location.hash);

export async function real(kit) {
  const { check, assert } = kit;

  await check('calendar: modes, list view, reload keeps the place, arrows, day panel and journal guard on demo data', async () => {
    const x = await openSession(kit);
    try {
      const { page } = x;
      const cal = await x.call('calendar', { view: { filter: {}, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' } });
      const last = cal.days[cal.days.length - 1].key;
      await go(page, `/calendar?m=month&d=${last}`);
      await page.locator('[data-page="calendar"][data-fresh]').waitFor({ timeout: 20000 });
      await page.locator(`.k-cal-cell[data-date="${last}"]`).waitFor();
      const tinted = await page.locator('.k-cal-grid .k-cal-cell[class*="k-cal-p"], .k-cal-grid .k-cal-cell[class*="k-cal-n"]').count();
      assert(tinted > 0, 'no tinted days in the month of the last trade');
      const period = async () => page.locator('.k-cal-title').getAttribute('data-period');
      const month = `${last.slice(0, 7)}-01`;
      assert((await period()).startsWith(month), `month period ${await period()}`);
      await page.keyboard.press('ArrowLeft');
      await page.waitForFunction((m) => !document.querySelector('.k-cal-title').dataset.period.startsWith(m), month);
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction((m) => document.querySelector('.k-cal-title').dataset.period.startsWith(m), month);
      for (const [label, layout] of [
        ['Settimana', '.k-cal-week'],
        ['Anno', '.k-cal-months'],
        ['Intervallo', '.k-cal-months'],
        ['Mese', '.k-cal-grid'],
      ]) {
        await page.locator('.k-cal-bar').getByRole('button', { name: label, exact: true }).click();
        await page.locator(`[data-page="calendar"][data-fresh] ${layout}`).waitFor({ timeout: 15000 });
      }
      await page.getByRole('button', { name: 'Vista elenco' }).click();
      await page.locator('[data-page="calendar"][data-fresh] .k-cal-body table').waitFor({ timeout: 15000 });
      assert((await hashOf(page)).includes('v=list'), 'list view not in the address');
      await page.getByRole('button', { name: 'Vista calendario' }).click();
      // Reload restores the place.
      await go(page, `/calendar?m=week&d=${last}`);
      await page.locator('[data-page="calendar"][data-fresh] .k-cal-week').waitFor({ timeout: 15000 });
      const before = await period();
      await page.reload();
      await page.locator('[data-page="calendar"][data-fresh] .k-cal-week').waitFor({ timeout: 20000 });
      assert((await period()) === before, `reload moved the week: ${before} → ${await period()}`);
      // The day panel opens on its day tab.
      await page.locator(`.k-cal-cell[data-date="${last}"]`).click();
      await page.locator(`.e-drawer [data-day-panel="${last}"] .e-stat`).first().waitFor({ timeout: 15000 });
      assert((await page.locator('.e-drawer [role="tab"][aria-selected="true"]').innerText()) === 'Giornata', 'default tab is not the day');
      // Journal: an unsaved edit holds navigation; a stored change merges.
      await page.locator('.e-drawer [role="tab"]', { hasText: 'Diario' }).click();
      const plan = page.locator('.e-drawer').getByRole('textbox', { name: 'Piano della giornata', exact: true });
      await plan.waitFor({ timeout: 15000 });
      const note = await x.call('day_note_get', { day: last });
      await plan.fill('piano scritto nella pagina');
      await x.call('day_note_save', { note: { ...(note ?? { day: last, tags: [], attachments: [], createdAt: Date.now() }), review: 'revisione dal comando', updatedAt: Date.now() } });
      const review = page.locator('.e-drawer').getByRole('textbox', { name: "Com'è andata", exact: true });
      await page.waitForFunction(() => [...document.querySelectorAll('.e-drawer textarea')].some((t) => t.value === 'revisione dal comando'), null, { timeout: 20000 });
      assert((await review.inputValue()) === 'revisione dal comando', `stored review not merged: ${await review.inputValue()}`);
      assert((await plan.inputValue()) === 'piano scritto nella pagina', 'the draft lost the typed plan');
      await page.getByRole('button', { name: 'Giorno successivo' }).click();
      await page.getByRole('heading', { name: 'Modifiche non salvate' }).waitFor({ timeout: 5000 });
      await page.getByRole('button', { name: 'Continua a modificare' }).click();
      assert((await hashOf(page)).includes(`day=${last}`), 'the held step moved anyway');
      await page.getByRole('button', { name: 'Giorno successivo' }).click();
      await page.getByRole('button', { name: 'Salva e continua' }).click();
      await page.waitForFunction((d) => !window.location.hash.includes(`day=${d}`), last, { timeout: 10000 });
      const saved = await x.call('day_note_get', { day: last });
      assert(saved.plan === 'piano scritto nella pagina' && saved.review === 'revisione dal comando', `saved ${JSON.stringify(saved)}`);
      await page.keyboard.press('Escape');
      // Switching the day basis asks the core again.
      await page.getByRole('button', { name: 'Realizzazione' }).click();
      await page.locator('[data-page="calendar"][data-fresh]').waitFor({ timeout: 15000 });
      await go(page, `/calendar?m=day&d=${last}`);
      await page.locator(`[data-day-panel="${last}"] .e-stat`).first().waitFor({ timeout: 15000 });
      await go(page, `/calendar?m=month&d=${last}`);
      await looks(kit, x, 'calendar', () => page.locator('[data-page="calendar"][data-fresh] .k-cal-grid').waitFor({ timeout: 15000 }));
    } finally {
      await x.close();
    }
  });
  await check('analytics: tabs without new history entries, unknown tab reads Tempo, measure kept, Monte Carlo runs by itself on demo data', async () => {
    const x = await openSession(kit);
    try {
      const { page } = x;
      await go(page, '/analytics?tab=bogus');
      await page.locator('[data-page="analytics"][data-tab="time"] [data-sample]').waitFor({ timeout: 20000 });
      assert((await page.locator('[role="tab"][aria-selected="true"]').innerText()) === 'Tempo', 'unknown tab is not Tempo');
      const n = Number(await page.locator('[data-sample]').getAttribute('data-sample'));
      assert(n > 0, 'no sample on the time tab');
      assert((await page.locator('.k-an canvas').count()) >= 8, 'time tab charts missing');
      const length = await page.evaluate(() => history.length);
      await page.locator('.x-measure').getByRole('button', { name: 'Win rate' }).click();
      await page.getByRole('tab', { name: 'Strumenti' }).click();
      await page.locator('[data-page="analytics"][data-tab="instruments"] [data-sample]').waitFor({ timeout: 15000 });
      assert((await page.locator('.x-measure [aria-pressed="true"]').innerText()) === 'Win rate', 'measure lost on switching tabs');
      await page.getByRole('tab', { name: 'Costi' }).click();
      await page.locator('[data-costs-trades]').waitFor({ timeout: 15000 });
      assert(Number(await page.locator('[data-costs-trades]').getAttribute('data-costs-trades')) === n, 'cost sample differs from the breakdown sample');
      await page.getByRole('tab', { name: 'Statistiche' }).click();
      // The first simulation (2,000 paths) answers without any click.
      await page.locator('[data-mc-paths="2000"]').waitFor({ timeout: 60000 });
      assert((await page.evaluate(() => history.length)) === length, 'tab changes added history entries');
      // The parameters row: a 30-trade window at 95 % unless chosen otherwise, each choice asked again.
      const stats = page.locator('.k-an-stats:not(.e-stale)');
      await stats.first().waitFor({ timeout: 60000 });
      assert((await stats.getAttribute('data-stats-rolling')) === '30' && (await stats.getAttribute('data-stats-conf')) === '0.95', `default parameters ${await stats.getAttribute('data-stats-rolling')} / ${await stats.getAttribute('data-stats-conf')}`);
      const row = page.locator('[data-stats-options]');
      await row.getByLabel('Finestra (operazioni)').selectOption('50');
      await page.locator('.k-an-stats:not(.e-stale)[data-stats-rolling="50"]').waitFor({ timeout: 60000 });
      await page.locator('.e-card', { hasText: 'Statistiche mobili' }).getByText('50 per operazioni').waitFor({ timeout: 5000 });
      await row.getByLabel('Finestra (giorni)').selectOption('7');
      await page.locator('.k-an-stats:not(.e-stale)[data-stats-rolling-days="7"][data-stats-rolling="50"]').waitFor({ timeout: 60000 });
      await row.getByRole('button', { name: '99 %', exact: true }).click();
      await page.locator('.k-an-stats:not(.e-stale)[data-stats-conf="0.99"][data-stats-rolling-days="7"]').waitFor({ timeout: 60000 });
      await page.getByText('intervallo di confidenza 99 % (Wilson)').waitFor({ timeout: 5000 });
      assert((await hashOf(page)).includes('tab=stats'), 'tab not in the address');
      await page.getByRole('tab', { name: 'Tempo' }).click();
      assert(!(await hashOf(page)).includes('tab='), 'time tab keeps the parameter');
      for (const tab of ['costs', 'stats']) {
        await go(page, `/analytics?tab=${tab}`);
        await looks(kit, x, `analytics-${tab}`, () => page.locator(tab === 'costs' ? '[data-costs-trades]' : '[data-mc-paths]').waitFor({ timeout: 60000 }));
      }
      // The breakeven review: every row's time after the exit and estimated gross as the core gives them
      // (the demo's breakeven exits all fall inside the default period, so the whole history answers the same rows).
      const all = { filter: {}, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' };
      const be = await x.call('breakeven_review', { view: all });
      assert(be.items.some((i) => i.whatIf.reachedAt !== null && i.whatIf.hypotheticalGross !== null), 'demo data has no breakeven exit with a level reached');
      await go(page, '/analytics?tab=breakeven');
      const table = page.locator('[data-page="analytics"][data-tab="breakeven"] table');
      await table.waitFor({ timeout: 120000 });
      const heads = await table.locator('thead th').allInnerTexts();
      // The looks above leave the page in English.
      const wantHeads = [
        ['Chiusura', 'Strumento', 'Conto', "Dopo l'uscita", 'Dopo', 'Senza BE (R)', 'Senza BE (lordo, stima)'],
        ['Close', 'Instrument', 'Account', 'After the exit', 'After', 'Without BE (R)', 'Without BE (gross, estimate)'],
      ];
      assert(wantHeads.some((w) => JSON.stringify(w) === JSON.stringify(heads.map((h) => h.trim()))), `columns ${JSON.stringify(heads)}`);
      const cells = await table.locator('tbody tr').evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.innerText.trim())));
      assert(cells.length === be.items.length, `rows ${cells.length} of ${be.items.length}`);
      const dur = (ms) => {
        const s = Math.round(ms / 1000);
        const m = Math.floor(s / 60);
        const h = Math.floor(m / 60);
        return s < 60 ? `${s}s` : m < 60 ? `${m}m ${s % 60}s` : h < 24 ? `${h}h ${m % 60}m` : `${Math.floor(h / 24)}g ${h % 24}h`;
      };
      be.items.forEach((it, k) => {
        const [, , , , time, , gross] = cells[k];
        const w = it.whatIf;
        const wantTime = w.reachedAt !== null && it.closeTime !== null ? dur(w.reachedAt - it.closeTime) : '—';
        assert(time === wantTime, `row ${k} time ${time}, want ${wantTime}`);
        if (w.hypotheticalGross === null) assert(gross === '—', `row ${k} gross ${gross}`);
        else {
          const digits = (v) => v.replace(/[^0-9]/g, '');
          assert(digits(gross) === digits(Number(w.hypotheticalGross).toFixed(2)) && (gross.includes('-') || gross.includes('−')) === Number(w.hypotheticalGross) < 0, `row ${k} gross ${gross}, core ${w.hypotheticalGross}`);
        }
      });
      await go(page, '/analytics');
      await looks(kit, x, 'analytics-time', () => page.locator('[data-page="analytics"] [data-sample]').waitFor({ timeout: 20000 }));
    } finally {
      await x.close();
    }
  });
  await check('risk: report sections on demo data, capital read with the language separators, ambiguous entries refused, risk of ruin computed on request', async () => {
    const x = await openSession(kit);
    try {
      const { page } = x;
      await go(page, '/risk');
      await page.locator('[data-page="risk"] [data-risk-ready]').waitFor({ timeout: 30000 });
      for (const title of ['Curva underwater', 'Concentrazione', 'Serie consecutive', 'Perdite di coda e volatilità', 'Rischio di rovina', 'Simulazione Monte Carlo'])
        await page.locator('.e-card__title', { hasText: title }).first().waitFor({ timeout: 10000 });
      assert(await page.getByText('Indica un capitale di riferimento in alto').isVisible(), 'no capital callout without a capital');
      // Without a capital the form keeps its hints, cannot compute, and the callout sits below it.
      const ruinForm = page.locator('[data-ruin-form]');
      for (const hint of ['vuoto = rischio medio storico / capitale', 'vuoto = operazioni osservate'])
        assert(await ruinForm.getByText(hint).isVisible(), `ruin hint "${hint}" hidden without a capital`);
      assert(await ruinForm.getByRole('button', { name: 'Calcola' }).isDisabled(), '"Calcola" enabled without a capital');
      const formBox = await ruinForm.boundingBox();
      const calloutBox = await page.getByText('Indica un capitale di riferimento in alto').boundingBox();
      assert(formBox && calloutBox && calloutBox.y >= formBox.y + formBox.height - 1, 'capital callout not below the ruin form');
      // English: "," groups thousands; "20,5" is refused as ambiguous.
      await setLook(x, 'dark', 'en');
      const en = page.getByLabel('Reference capital (USD)');
      await en.fill('20,5');
      assert(await page.getByRole('button', { name: 'Apply' }).isDisabled(), '"20,5" accepted in English');
      await page.locator('[data-capital-error="ambiguous"]', { hasText: 'Ambiguous amount' }).waitFor();
      await en.fill('20,000.50');
      await page.getByRole('button', { name: 'Apply' }).click();
      await page.locator('[data-page="risk"][data-capital="20000.50"] [data-capital-base]').waitFor({ timeout: 30000 });
      await page.getByRole('button', { name: 'Remove' }).click();
      // Italian: "20.000" is twenty thousand, "20.5" is ambiguous.
      await setLook(x, 'dark', 'it');
      const input = page.getByLabel('Capitale di riferimento (USD)');
      await input.fill('20.5');
      assert(await page.getByRole('button', { name: 'Applica' }).isDisabled(), '"20.5" accepted in Italian');
      await page.locator('[data-capital-error="ambiguous"]', { hasText: 'Importo ambiguo' }).waitFor();
      await input.fill('0');
      await page.getByText('Inserisci un importo positivo.').waitFor();
      await input.fill('20.000');
      await page.getByRole('button', { name: 'Applica' }).click();
      await page.locator('[data-page="risk"][data-capital="20000"] [data-capital-base]').waitFor({ timeout: 30000 });
      await input.fill('10.000,5');
      await page.getByRole('button', { name: 'Applica' }).click();
      await page.locator('[data-page="risk"][data-capital="10000.5"] [data-capital-base]').waitFor({ timeout: 30000 });
      await page.locator('[data-ruin-form]').getByLabel('Percorsi').fill('99');
      assert(await page.getByRole('button', { name: 'Calcola' }).isDisabled(), '99 paths accepted');
      await page.locator('[data-ruin-form]').getByLabel('Percorsi').fill('1000');
      await page.getByRole('button', { name: 'Calcola' }).click();
      await page.locator('[data-ruin-result]').waitFor({ timeout: 60000 });
      await page.locator('[data-mc-paths="2000"]').waitFor({ timeout: 60000 });
      await looks(kit, x, 'risk', () => page.locator('[data-page="risk"] [data-risk-ready]').waitFor({ timeout: 30000 }));
    } finally {
      await x.close();
    }
  });
  await check('prop: demo prop account verdict, rules and history; the editor saves version 2 from a template', async () => {
    const x = await openSession(kit);
    try {
      const { page } = x;
      await go(page, '/prop');
      await page.locator('[data-page="prop"] [data-prop-ready]').waitFor({ state: 'attached', timeout: 30000 });
      await page.locator('[data-verdict]').waitFor();
      await page.locator('[data-version="1"]').waitFor({ timeout: 15000 });
      await page.getByRole('button', { name: 'Modifica regole' }).click();
      const ed = page.locator('[data-rule-editor]');
      await ed.waitFor();
      await ed.getByLabel('Modello').selectOption('2step2');
      await page.getByText('I modelli pre-compilano solo valori modificabili di esempio').waitFor();
      // Both an amount and a percentage: the error shows only after the first save click.
      await ed.getByLabel('Obiettivo di profitto — Importo').fill('5000');
      assert((await page.getByText('Indica un importo positivo o una percentuale tra 0 e 100 (non entrambi).').count()) === 0, 'error shown before the first save');
      await page.getByRole('button', { name: 'Salva nuova versione' }).click();
      await page.getByText('Indica un importo positivo o una percentuale tra 0 e 100 (non entrambi).').first().waitFor();
      await ed.getByLabel('Obiettivo di profitto — Importo').fill('');
      await page.getByRole('button', { name: 'Salva nuova versione' }).click();
      await page.locator('[data-version="2"]').waitFor({ timeout: 20000 });
      const accounts = await x.call('list_accounts', { includeArchived: true });
      const prop = accounts.find((a) => a.kind === 'prop_challenge');
      const versions = await x.call('prop_rule_versions', { accountId: prop.id });
      const v2 = versions.find((v) => v.version === 2);
      assert(v2 && v2.phase === 'evaluation_2' && v2.profitTarget.percent === '5' && v2.profitTarget.amount === null && v2.firmName === 'Prop firm DEMO', `version 2 ${JSON.stringify(v2)}`);
      // The daily table's observed minimum is the lowest balance or equity of the day, below the reference on a loss day.
      for (const lang of ['it', 'en']) {
        await setLook(x, 'dark', lang);
        await page.locator('[data-day-min]').first().waitFor({ timeout: 20000 });
        const shown = await page.locator('[data-day-min]').evaluateAll((els) => els.map((e) => e.getAttribute('data-day-min')));
        const view = { filter: {}, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' };
        const entry = (await x.call('prop_overview', { view })).find((e) => e.account.id === prop.id);
        const days = [...entry.evaluation.dailyLossDays].reverse();
        const lowest = (d) => (d.minEquity !== null && Number(d.minEquity) < Number(d.minBalance) ? d.minEquity : d.minBalance);
        assert(JSON.stringify(shown) === JSON.stringify(days.map(lowest)), `${lang}: observed minimum ${JSON.stringify(shown.slice(0, 5))} vs ${JSON.stringify(days.slice(0, 5).map(lowest))}`);
        const lossDays = days.filter((d) => Number(d.maxLoss) > 0);
        assert(lossDays.length > 0 && lossDays.every((d) => Number(lowest(d)) < Number(d.reference)), `${lang}: a loss day shows its reference as the minimum`);
      }
      await looks(kit, x, 'prop', () => page.locator('[data-page="prop"] [data-prop-ready]').waitFor({ state: 'attached', timeout: 30000 }));
    } finally {
      await x.close();
    }
  });
  await check('portfolio: figures, capital kept apart, contributions, curves, allocation and correlation on demo data', async () => {
    const x = await openSession(kit);
    try {
      const { page } = x;
      const calls = await watchCalls(page);
      await go(page, '/portfolio');
      await page.locator('[data-page="portfolio"] [data-portfolio-ready]').waitFor({ timeout: 30000 });
      for (const title of ['Segregazione del capitale', 'Performance e contributo per conto', 'P&L cumulato per conto', 'Drawdown del portafoglio', 'Allocazione del capitale posseduto', 'Correlazione tra conti'])
        await page.locator('.e-card__title', { hasText: title }).first().waitFor({ timeout: 15000 });
      await page.locator('[data-allocation]').waitFor({ timeout: 15000 });
      // The page's own view: its period ends today, so the figures are the core's answer for that view.
      const view = calls.last('portfolio').view;
      const pf = await x.call('portfolio', { view });
      const byNet = [...pf.contributions].sort((a, b) => Number(b.net) - Number(a.net));
      const rows = await page.locator('.e-card', { hasText: 'Performance e contributo per conto' }).locator('tbody tr').allInnerTexts();
      assert(rows.length === byNet.length && rows.length > 0 && rows.every((r, i) => r.includes(byNet[i].name)), `contribution rows ${JSON.stringify(rows)} vs core ${JSON.stringify(byNet.map((c) => c.name))}`);
      assert((await page.locator('[data-page="portfolio"] canvas').count()) >= 3, 'curves, drawdown and correlation charts missing');
      // Concentration: the first voice is the largest share the core reports for the page's view; an account is named.
      const rk = await x.call('risk_report', { view: calls.last('risk_report').view, capital: null, ruin: null });
      const top = (c) => c.groups.reduce((m, g) => (g.pnlSharePct !== null && (m === null || Number(g.pnlSharePct) > Number(m.pnlSharePct)) ? g : m), null);
      const accounts = await x.call('list_accounts', { includeArchived: true });
      const topAccount = accounts.find((a) => a.id === top(rk.concentrationAccount).key).name;
      const topSymbol = top(rk.concentrationSymbol).key;
      for (const [lang, word] of [['it', 'Prima voce'], ['en', 'Top item']]) {
        await setLook(x, 'dark', lang);
        await page.locator('[data-conc-top]').nth(1).waitFor({ timeout: 20000 });
        await page.locator('[data-conc-top]', { hasText: word }).nth(1).waitFor({ timeout: 20000 });
        const metas = await page.locator('[data-conc-top]').allInnerTexts();
        assert(metas.length === 2 && metas[0].startsWith(`${word}: ${topAccount} (`) && metas[1].startsWith(`${word}: ${topSymbol} (`), `${lang}: concentration ${JSON.stringify(metas)} vs ${topAccount}, ${topSymbol}`);
      }
      await looks(kit, x, 'portfolio', () => page.locator('[data-page="portfolio"] [data-portfolio-ready]').waitFor({ timeout: 30000 }));
    } finally {
      await x.close();
    }
  });
}
