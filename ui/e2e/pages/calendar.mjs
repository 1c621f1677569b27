// The calendar's day panel (its trades opening the trade sheet, the day
// journal's screenshots), the analytics breakeven tab and the statistics
// charts against the program on demo data.
import { mkdtempSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSession, dismissToasts, go } from '../session.mjs';

// A 1×1 PNG, as a screenshot of the day.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

const hashOf = (page) => page.evaluate(() => window.location.hash);

const VIEW = (dayBasis) => ({ filter: {}, currency: 'USD', timezone: 'Europe/Rome', dayBasis });

/** The demo's busiest day by the core's own count, under the given basis. */
async function busiestDay(x, dayBasis) {
  const cal = await x.call('calendar', { view: VIEW(dayBasis) });
  return [...cal.days].sort((a, b) => b.trades - a.trades)[0].key;
}

export async function real(kit) {
  const { check, assert, clean, shot, needs, present } = kit;
  const skip = (cmds) => {
    const m = present.size ? needs(cmds) : [];
    return m.length ? `needs ${m.join(', ')} from the core` : undefined;
  };

  await check(
    'calendar day panel: the day’s trades as the core lists them open the trade sheet in the drawer, back returns to the day; day mode keeps the inline panel under the sheet',
    async () => {
      const x = await openSession(kit);
      try {
        const { page, problems } = x;
        const day = await busiestDay(x, 'close_time');
        const d = await x.call('calendar_day', { view: VIEW('close_time'), date: day });
        assert(d.trades.length > 1, `busiest day ${day} lists ${d.trades.length} trades`);
        await go(page, `/calendar?m=month&d=${day}&day=${day}`);
        const panel = page.locator(`.e-drawer [data-day-panel="${day}"]`);
        await panel.locator(`[data-day-trades="${d.trades.length}"]`).waitFor({ timeout: 20000 });
        assert((await panel.getAttribute('data-day-tab')) === 'day', 'a day with trades does not open on Giornata');
        const rows = panel.locator('tr.k-day-trade');
        assert((await rows.count()) === d.trades.length, `${await rows.count()} rows for ${d.trades.length} trades`);
        assert((await rows.evaluateAll((r) => r.map((x) => x.dataset.tradeKey))).join() === d.trades.map((t) => t.key).join(), 'rows not in the order received');
        for (const title of ['Costi del giorno', 'Per conto', 'Per simbolo', 'Statistiche delle operazioni', 'Equity intraday']) await panel.getByRole('heading', { name: title }).first().waitFor();
        assert((await panel.locator('th', { hasText: 'Nel giorno' }).count()) === 0, '"Nel giorno" shown with the close basis');
        await dismissToasts(page);
        clean(await kit.pageHealth(page, problems), 'day panel');
        await shot(page, 'calendar-day-panel');
        // Enter on a row opens that trade; the back arrow returns to the day.
        const key = d.trades[1].key;
        await rows.nth(1).focus();
        await page.keyboard.press('Enter');
        await page.waitForFunction((k) => new URLSearchParams(window.location.hash.split('?')[1]).get('trade') === k, key, { timeout: 10000 });
        await page.locator('.e-drawer .x-sheet').waitFor({ timeout: 15000 });
        assert((await page.locator('.e-drawer [data-day-panel]').count()) === 0, 'the day panel stayed under the trade');
        await page.locator('.e-drawer .x-sheet__top').getByRole('button', { name: 'Indietro' }).click();
        await panel.locator('[data-day-trades]').waitFor({ timeout: 15000 });
        assert(!(await hashOf(page)).includes('trade='), 'back left the trade in the address');
        assert((await hashOf(page)).includes(`day=${day}`), 'back closed the day');
        // Day mode: the sheet opens over the inline panel, whose editor stays.
        await go(page, `/calendar?m=day&d=${day}&tab=journal`);
        const inline = page.locator(`.k-cal-panel[data-day-panel="${day}"]`).first();
        const plan = inline.getByRole('textbox', { name: 'Piano della giornata', exact: true });
        await plan.waitFor({ timeout: 15000 });
        await plan.fill('piano ancora da salvare');
        await inline.getByRole('tab', { name: /Giornata/ }).click();
        await inline.locator('tr.k-day-trade').first().click();
        await page.locator('.e-drawer .x-sheet').waitFor({ timeout: 15000 });
        assert((await page.getByRole('heading', { name: 'Modifiche non salvate' }).count()) === 0, 'opening a trade from day mode was guarded');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !window.location.hash.includes('trade='), null, { timeout: 10000 });
        await inline.getByRole('tab', { name: /Diario/ }).click();
        assert((await plan.inputValue()) === 'piano ancora da salvare', 'the inline draft was lost under the sheet');
        assert((await inline.locator('[role="tab"] [aria-label="Modifiche non salvate"]').count()) === 1, 'the journal tab shows no unsaved dot');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['calendar', 'calendar_day', 'trade_detail']) },
  );

  await check(
    'calendar day panel: switching to the realisation basis adds "Nel giorno" with a value for every listed trade',
    async () => {
      const x = await openSession(kit);
      try {
        const { page } = x;
        const day = await busiestDay(x, 'realization');
        const d = await x.call('calendar_day', { view: VIEW('realization'), date: day });
        await go(page, `/calendar?m=day&d=${day}`);
        const panel = page.locator(`[data-day-panel="${day}"]`).first();
        await panel.locator('[data-day-trades]').waitFor({ timeout: 20000 });
        await page.getByRole('button', { name: 'Realizzazione' }).click();
        await panel.locator('th', { hasText: 'Nel giorno' }).waitFor({ timeout: 15000 });
        assert(d.dayBasis === 'realization', `basis ${d.dayBasis}`);
        const cells = await panel.locator('tr.k-day-trade').evaluateAll((rows) => rows.map((r) => r.children[7].textContent.trim()));
        assert(cells.length === d.trades.length && cells.every((c) => c !== ''), `cells ${JSON.stringify(cells)}`);
      } finally {
        await x.close();
      }
    },
    { skip: skip(['calendar', 'calendar_day', 'save_settings']) },
  );

  await check(
    'day journal: a note saved, a screenshot picked through the file dialog shows only as an image blob and is deleted, then an emptied note is deleted; a day with only a note opens on Diario',
    async () => {
      const dir = mkdtempSync(join(tmpdir(), 'kavro-shot-'));
      const png = join(dir, 'grafico.png');
      writeFileSync(png, PNG);
      const script = join(dir, 'dialogs.jsonl');
      writeFileSync(script, JSON.stringify(png) + '\n');
      const x = await openSession(kit, { args: ['--dialog-script', script] });
      try {
        const { page, problems } = x;
        // A future day: no trades, so the panel opens on the journal.
        const day = '2031-06-02';
        await go(page, `/calendar?m=month&d=${day}&day=${day}`);
        const panel = page.locator(`.e-drawer [data-day-panel="${day}"]`);
        await panel.locator('[data-journal-editor]').waitFor({ timeout: 20000 });
        assert((await panel.getAttribute('data-day-tab')) === 'journal', 'an empty day does not open on Diario');
        await panel.getByText('Giorno futuro: puoi già scrivere il piano.').waitFor();
        await panel.getByRole('textbox', { name: 'Piano della giornata', exact: true }).fill('  comprare solo rotture  ');
        await panel.getByRole('radio', { name: '4 · Positivo' }).click();
        await panel.getByRole('combobox', { name: 'Tag', exact: true }).fill('x'.repeat(40));
        await page.keyboard.press('Enter');
        await panel.getByRole('button', { name: 'Salva', exact: true }).click();
        await page.getByText('Nota del giorno salvata').waitFor({ timeout: 15000 });
        const stored = await x.call('day_note_get', { day });
        assert(stored.plan === 'comprare solo rotture' && stored.mood === 4 && stored.tags.join() === 'x'.repeat(32), `stored ${JSON.stringify(stored)}`);
        await panel.getByRole('button', { name: 'Aggiungi', exact: true }).click();
        await page.getByText('Screenshot aggiunto').waitFor({ timeout: 15000 });
        const req = readFileSync(`${script}.requests`, 'utf8');
        assert(req.includes('Scegli uno screenshot del giorno') && req.includes('webp'), `dialog request ${req}`);
        const img = panel.locator('[data-shot] img');
        await img.waitFor({ timeout: 15000 });
        assert((await img.getAttribute('src')).startsWith('blob:'), 'the screenshot is not an object URL');
        await dismissToasts(page);
        clean(await kit.pageHealth(page, problems), 'journal with a screenshot');
        await shot(page, 'calendar-day-journal');
        await panel.getByRole('button', { name: 'Elimina screenshot' }).click();
        await page.getByRole('dialog', { name: 'Elimina screenshot' }).getByRole('button', { name: 'Elimina screenshot' }).click();
        await panel.getByText('Nessuno screenshot.').waitFor({ timeout: 15000 });
        assert((await x.call('day_note_get', { day })).attachments.length === 0, 'the screenshot is still stored');
        // Emptied without screenshots: saving deletes the note.
        await panel.getByRole('textbox', { name: 'Piano della giornata', exact: true }).fill('');
        await panel.getByRole('radio', { name: '4 · Positivo' }).click();
        await panel.getByRole('button', { name: `Rimuovi ${'x'.repeat(32)}` }).click();
        await panel.getByRole('button', { name: 'Salva', exact: true }).click();
        await page.getByText('Nota del giorno eliminata').waitFor({ timeout: 15000 });
        assert((await x.call('day_note_get', { day })) === null, 'the emptied note is still stored');
        // A screenshot without a stored note is the core's refusal, shown as a toast.
        writeFileSync(script, JSON.stringify(png) + '\n');
        await panel.getByRole('button', { name: 'Aggiungi', exact: true }).click();
        await page.locator('.e-toast').first().waitFor({ timeout: 15000 });
        assert((await panel.getByText('Nessuno screenshot.').count()) === 1, 'a screenshot appeared without a note');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['day_note_save', 'day_note_add_attachment', 'day_note_attachment', 'day_note_delete_attachment', 'day_note_delete', 'pick_file']) },
  );

  await check(
    'analytics breakeven tab on demo data: the figures are those of breakeven_review and a row opens its trade in the explorer',
    async () => {
      const x = await openSession(kit);
      try {
        const { page, problems } = x;
        const view = { ...VIEW('close_time'), filter: { includeDemo: true } };
        await go(page, '/analytics?tab=breakeven');
        await page.locator('[data-page="analytics"][data-tab="breakeven"]').waitFor({ timeout: 20000 });
        const count = page.locator('.e-kpi', { hasText: 'Uscite sullo stop a pareggio' });
        await count.waitFor({ timeout: 30000 });
        const shown = Number((await count.locator('.e-kpi__value').innerText()).replace(/\D/g, ''));
        const rows = page.locator('table[aria-label="Operazioni"] tbody tr');
        const n = await rows.count();
        assert(n > 0, 'no breakeven exits listed on demo data');
        assert(shown === n, `count tile ${shown} against ${n} rows`);
        // The whole history of the view as the core answers it holds the same exits.
        const review = await x.call('breakeven_review', { view });
        assert(review.beStopTrades === n && review.items.length === n, `core ${review.beStopTrades} / ${review.items.length} against ${n} on the page`);
        await page.locator('.e-kpi', { hasText: 'Effetto netto' }).getByText(/R$/).waitFor();
        await dismissToasts(page);
        clean(await kit.pageHealth(page, problems), 'breakeven tab');
        await shot(page, 'analytics-breakeven');
        await rows.first().getByRole('link').click();
        await page.waitForFunction(() => window.location.hash.startsWith('#/explorer/'), null, { timeout: 10000 });
        await page.locator('.x-sheet').waitFor({ timeout: 20000 });
      } finally {
        await x.close();
      }
    },
    { skip: skip(['breakeven_review', 'trade_detail']) },
  );

  await check(
    'analytics statistics charts on demo data: strategy intervals, rolling by trades and by days, the distribution switch, durations and the Monte Carlo drawdown histogram',
    async () => {
      const x = await openSession(kit);
      try {
        const { page, problems } = x;
        await go(page, '/analytics?tab=stats');
        await page.locator('[data-strategy-rows]').waitFor({ timeout: 30000 });
        await page.locator('[data-rolling="trades"] canvas').nth(3).waitFor({ timeout: 15000 });
        const rolling = page.locator('.e-card', { hasText: 'Statistiche mobili' });
        await rolling.getByRole('button', { name: 'per giorni' }).click();
        await page.locator('[data-rolling="days"] canvas, .e-card:has-text("Statistiche mobili") .e-empty').first().waitFor({ timeout: 15000 });
        const dist = page.locator('.e-card', { hasText: 'Distribuzione dei risultati' });
        const n = Number(await dist.locator('[data-dist-n]').getAttribute('data-dist-n'));
        assert(n > 0, 'no net observations');
        await dist.getByRole('button', { name: 'Multiplo R' }).click();
        await dist.locator('[data-dist="r"]').waitFor();
        assert((await page.locator('[data-durations]').getAttribute('data-durations')) !== '0', 'no duration buckets');
        await page.locator('[data-dispersion]').getByText('Intervallo interquartile').waitFor();
        await page.locator('[data-mc-paths="2000"]').waitFor({ timeout: 60000 });
        assert(Number(await page.locator('[data-mc-ddhist]').getAttribute('data-mc-ddhist')) > 0, 'no drawdown histogram bins');
        await dismissToasts(page);
        clean(await kit.pageHealth(page, problems), 'statistics charts');
        await shot(page, 'analytics-stats-charts');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['stats_report', 'monte_carlo']) },
  );
}

