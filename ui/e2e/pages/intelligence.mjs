// Intelligence page against the program: the insight cards are the core's
// answer for the page's view, the small-sample card on an empty folder, an
// insight opens the explorer on its filter, and the assistant's questions
// once the core answers them.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openSession, dismissToasts } from '../session.mjs';

async function go(page, hash) {
  await page.evaluate((h) => (window.location.hash = h), hash);
}

async function setLook(x, theme, lang) {
  const st = await x.call('get_settings');
  await x.call('save_settings', { settings: { ...st, theme, language: lang } });
  await x.page.waitForFunction(([t, l]) => document.documentElement.dataset.theme === t && document.documentElement.lang === l, [theme, lang], { timeout: 15000 });
}

/** The stored global view of the page. */
async function pageView(page) {
  return page.evaluate(() => JSON.parse(window.localStorage.getItem('kavro.view.v1') ?? '{}').state ?? {});
}

/** Sets the page's view to all history in a fixed zone, so the test can ask the core for the same view. */
async function allHistory(page) {
  await page.evaluate(() => {
    const v = { scope: { kind: 'all' }, period: 'all', customFrom: null, customTo: null, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time', filter: {} };
    window.localStorage.setItem('kavro.view.v1', JSON.stringify({ state: v, version: 0 }));
  });
  await page.reload();
  await page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object', null, { timeout: 15000 });
}

export async function real(kit) {
  const { check, assert, clean, shot, needs, present } = kit;
  // A filtered run has no command survey: the expected-missing list stands in for it.
  const listed = new Set(readFileSync(join(kit.here, 'expected-missing.txt'), 'utf8').split('\n').map((l) => l.trim()));
  const skip = (cmds) => {
    const m = present.size ? needs(cmds) : cmds.filter((c) => listed.has(c));
    return m.length ? `needs ${m.join(', ')} from the core` : undefined;
  };

  await check(
    'intelligence: the cards are the insights answer for the view (titles, order, counts line); View trades opens the explorer on the filter',
    async () => {
      const x = await openSession(kit);
      try {
        const { page } = x;
        await allHistory(page);
        await go(page, '/intelligence');
        await page.locator('[data-page="intelligence"] .k-in-insights[data-fresh] .k-in-card').first().waitFor({ timeout: 30000 });
        const want = await x.call('insights', { view: { filter: { from: null, to: null, timeBasis: 'close_time' }, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' } });
        const titles = await page.locator('.k-in-insights .k-in-card .k-in-title').allTextContents();
        assert(JSON.stringify(titles) === JSON.stringify(want.map((i) => i.titleIt)), `titles ${JSON.stringify(titles)} vs ${JSON.stringify(want.map((i) => i.titleIt))}`);
        const tests = want.filter((i) => i.evidence.evidenceType === 'statistical_test').length;
        const line = await page.locator('.k-in-summary').textContent();
        assert(line.includes(`Insight: ${want.length} · test statistici: ${tests} · osservazioni: ${want.length - tests}`), `counts line: ${line}`);
        await page.getByText('Controlli eseguiti a ogni calcolo').waitFor();
        await dismissToasts(page);
        // The first card with a symbols filter opens the explorer with it merged into the view.
        const card = page.locator('.k-in-card[data-insight="best_assets"], .k-in-card[data-insight="worst_assets"]').first();
        if ((await card.count()) > 0) {
          await card.getByRole('button', { name: 'Vedi le operazioni' }).click();
          await page.waitForFunction(() => window.location.hash.startsWith('#/explorer'), null, { timeout: 10000 });
          const st = await pageView(page);
          assert(Array.isArray(st.filter?.symbols) && st.filter.symbols.length === 1, `explorer filter ${JSON.stringify(st.filter)}`);
        }
        // The banner of the extra filter clears it again.
        await go(page, '/intelligence');
        await page.getByRole('button', { name: 'Rimuovi i filtri' }).click();
        await page.waitForFunction(() => Object.keys(JSON.parse(window.localStorage.getItem('kavro.view.v1')).state.filter).length === 0, null, { timeout: 5000 });
        for (const lang of ['it', 'en']) {
          for (const theme of ['dark', 'light']) {
            await go(page, '/intelligence');
            await setLook(x, theme, lang);
            await page.locator('.k-in-insights[data-fresh] .k-in-card').first().waitFor({ timeout: 20000 });
            if (lang === 'en') await page.getByText('Insight and answer texts are generated in Italian by the analysis engine.').waitFor();
            await page.waitForTimeout(200);
            await dismissToasts(page);
            clean(await kit.pageHealth(page, x.problems), `intelligence ${theme}/${lang}`);
            await shot(page, `intelligence-${theme}-${lang}`);
          }
        }
      } finally {
        await x.close();
      }
    },
    { skip: skip(['insights', 'ai_status', 'list_accounts']) },
  );

  await check(
    'intelligence: an empty folder shows the small-sample card with its progress and the full-history button',
    async () => {
      const x = await openSession(kit, { demo: false });
      try {
        const { page } = x;
        await go(page, '/intelligence');
        const small = page.locator('.k-in-small[data-insight="sample_too_small"]');
        await small.waitFor({ timeout: 20000 });
        await small.getByText('Campione insufficiente per analisi statistiche').waitFor();
        await small.getByText(/0 di \d+ operazioni/).waitFor();
        await small.getByRole('button', { name: 'Usa tutto lo storico' }).click();
        await page.waitForFunction(() => JSON.parse(window.localStorage.getItem('kavro.view.v1')).state.period === 'all', null, { timeout: 5000 });
        await small.getByRole('button', { name: 'Usa tutto lo storico' }).waitFor({ state: 'detached', timeout: 10000 });
        assert((await page.locator('.k-in-checks').count()) === 0, 'the checks paragraph shows under the small-sample card');
        await page.getByText('Chiedi ai tuoi dati').waitFor();
        clean(await kit.pageHealth(page, x.problems), 'intelligence small sample');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['insights', 'ai_status']) },
  );

  await check(
    'intelligence: an example question in rules mode answers with text, planner line, sample and "Apri le {n} operazioni"; history reopens, new conversation, delete',
    async () => {
      const x = await openSession(kit);
      try {
        const { page } = x;
        await go(page, '/intelligence');
        await page.getByRole('button', { name: 'Quanto ho guadagnato negli ultimi 30 giorni?' }).click();
        const ex = page.locator('.k-in-exchange[data-exchange="q1"][data-status="done"]');
        await ex.waitFor({ timeout: 30000 });
        await ex.getByText('Interpretazione: interprete locale a regole').waitFor();
        await ex.locator('.k-in-text').waitFor();
        await ex.getByText(/Campione: \d+ operazioni/).waitFor();
        await ex.getByRole('button', { name: /Apri le \d+ operazioni/ }).waitFor();
        // History: the conversation is listed, reopens from it, then is deleted.
        await page.getByRole('button', { name: 'Nuova conversazione' }).click();
        await page.getByText('Chiedi ai tuoi dati').waitFor();
        await page.getByRole('button', { name: 'Cronologia' }).click();
        await page.locator('.k-in-history li').first().waitFor({ timeout: 10000 });
        await page.locator('.k-in-histitem').first().click();
        await page.locator('.k-in-exchange[data-exchange^="h"]').first().waitFor({ timeout: 10000 });
        await page.getByRole('button', { name: 'Cronologia' }).click();
        await page.locator('.k-in-history li').first().getByRole('button', { name: 'Elimina conversazione' }).click();
        await page.getByRole('dialog').getByRole('button', { name: 'Elimina conversazione' }).click();
        await page.getByText('Conversazione eliminata').waitFor();
        await page.getByText('Chiedi ai tuoi dati').waitFor();
        assert((await x.call('ai_conversations')).length === 0, 'conversation still stored');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['ask_question', 'ai_conversations', 'ai_conversation', 'ai_delete_conversation']) },
  );

  await check(
    'intelligence: API mode without a key answers config with "Apri le impostazioni"',
    async () => {
      const x = await openSession(kit);
      try {
        const { page } = x;
        const st = await x.call('get_settings');
        await x.call('save_settings', { settings: { ...st, intelligence: { ...(st.intelligence ?? {}), mode: 'api' } } });
        await go(page, '/intelligence');
        await page.locator('textarea').fill('Quanto ho guadagnato negli ultimi 30 giorni?');
        await page.keyboard.press('Enter');
        const ex = page.locator('.k-in-exchange[data-status="error"]');
        await ex.waitFor({ timeout: 30000 });
        await ex.getByRole('button', { name: 'Apri le impostazioni' }).click();
        await page.waitForFunction(() => window.location.hash.startsWith('#/settings'), null, { timeout: 10000 });
      } finally {
        await x.close();
      }
    },
    { skip: skip(['ask_question']) },
  );
}

