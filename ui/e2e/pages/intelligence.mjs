// Intelligence page against the program: the insight cards are the core's
// answer for the page's view, the small-sample card on an empty folder, an
// insight opens the explorer on its filter, and the assistant's questions
// once the core answers them.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSession, dismissToasts, go, setLook } from '../session.mjs';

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

const VIEW = { filter: { from: null, to: null, timeBasis: 'close_time' }, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' };

/** A stand-in local model server: /api/tags lists one model, /api/chat answers with a plan. */
function modelStub() {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      requests.push({ url: req.url, body });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      if (req.url.startsWith('/api/tags')) res.end(JSON.stringify({ models: [{ name: 'llama3:8b' }] }));
      else res.end(JSON.stringify({ message: { role: 'assistant', content: '', tool_calls: [{ function: { name: 'build_query_plan', arguments: { intent: 'metric', metric: 'trade_count', period: 'all' } } }] } }));
    });
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r({ server, requests, port: server.address().port })));
}

async function saveIntel(x, intelligence) {
  const st = await x.call('get_settings');
  await x.call('save_settings', { settings: { ...st, intelligence: { ...(st.intelligence ?? {}), ...intelligence } } });
}

/** A port nothing listens on. */
async function closedPort() {
  const s = http.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const port = s.address().port;
  await new Promise((r) => s.close(r));
  return port;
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
        // The first card whose filter narrows more than the period and the accounts opens the explorer
        // with that filter merged into the view. Which insights the history yields depends on how the
        // demo's days fall, so the card is the core's, and a filter set by hand stands in when none has one.
        const narrowing = (f) => Object.entries(f ?? {}).filter(([k, v]) => !['from', 'to', 'timeBasis', 'accountIds'].includes(k) && v !== null && v !== false && !(Array.isArray(v) && v.length === 0)).map(([k]) => k);
        const at = want.findIndex((i) => narrowing(i.filter).length > 0);
        if (at >= 0) {
          await page.locator('.k-in-insights .k-in-card').nth(at).getByRole('button', { name: 'Vedi le operazioni' }).click();
          await page.waitForFunction(() => window.location.hash.startsWith('#/explorer'), null, { timeout: 10000 });
          const st = await pageView(page);
          for (const k of narrowing(want[at].filter)) assert(JSON.stringify(st.filter?.[k]) === JSON.stringify(want[at].filter[k]), `explorer filter ${JSON.stringify(st.filter)} vs the card's ${JSON.stringify(want[at].filter)}`);
        } else {
          await page.evaluate(() => {
            const v = JSON.parse(window.localStorage.getItem('kavro.view.v1'));
            v.state.filter = { ...v.state.filter, direction: 'long' };
            window.localStorage.setItem('kavro.view.v1', JSON.stringify(v));
          });
          await page.reload();
          await page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object', null, { timeout: 15000 });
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
            if (lang === 'en') await page.getByRole('heading', { name: 'Automatic insights' }).waitFor();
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
    'intelligence and reports: with no account at all they offer add account, import and demo, and the demo fills the page',
    async () => {
      const x = await openSession(kit, { demo: false });
      try {
        const { page } = x;
        for (const route of ['/reports', '/intelligence']) {
          await go(page, route);
          const start = page.locator('[data-no-accounts]');
          await start.waitFor({ timeout: 20000 });
          for (const name of ['Aggiungi conto', 'Importa file', 'Carica i dati demo']) await start.getByRole('button', { name }).waitFor();
          assert((await page.getByRole('button', { name: 'Usa tutto lo storico' }).count()) === 0, `${route}: the full-history button shows with no account`);
          clean(await kit.pageHealth(page, x.problems), `${route} with no account`);
        }
        await page.locator('[data-no-accounts]').getByRole('button', { name: 'Carica i dati demo' }).click();
        await page.locator('[data-no-accounts]').waitFor({ state: 'detached', timeout: 30000 });
        await page.getByText('Chiedi ai tuoi dati').waitFor({ timeout: 20000 });
      } finally {
        await x.close();
      }
    },
    { skip: skip(['insights', 'ai_status']) },
  );

  await check(
    'intelligence: an example question in rules mode answers with text, planner line, sample and "Apri {n} operazioni"; history reopens, new conversation, delete',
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
        await ex.getByRole('button', { name: /Apri \d+ operazion[ei]/ }).waitFor();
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
  await check(
    'intelligence: the fee-savings answer lists its excluded trades in the drawer (rows = intel_related_trades), a row opens the explorer on its trade',
    async () => {
      const x = await openSession(kit);
      try {
        const { page } = x;
        await allHistory(page);
        const q = 'Quanto avrei risparmiato in commissioni riducendo il numero di operazioni?';
        const direct = await x.call('ask_question', { question: q, view: VIEW, conversationId: null });
        const keys = direct.answer.evidence.tradeKeys;
        assert(direct.answer.hypothetical && keys.length > 0, 'no hypothetical answer with excluded trades');
        const related = await x.call('intel_related_trades', { keys: keys.slice(0, 200) });
        await go(page, '/intelligence');
        await page.getByRole('button', { name: q }).click();
        const ex = page.locator('.k-in-exchange[data-exchange="q1"][data-status="done"]');
        await ex.waitFor({ timeout: 30000 });
        await ex.getByText('Scenario ipotetico').waitFor();
        await ex.getByRole('button', { name: `Operazioni escluse nell'ipotesi (${keys.length})` }).click();
        const drawer = page.getByRole('dialog', { name: 'Operazioni collegate' });
        await drawer.locator('tr[data-trade]').first().waitFor({ timeout: 15000 });
        const shown = await drawer.locator('tr[data-trade]').evaluateAll((els) => els.map((e) => e.dataset.trade));
        const newest = [...related].sort((a, b) => (b.closeTime ?? b.openTime) - (a.closeTime ?? a.openTime)).map((r) => r.key);
        assert(JSON.stringify(shown) === JSON.stringify(newest), `drawer rows ${shown.length} vs ${newest.length}`);
        clean(await kit.pageHealth(page, x.problems), 'related drawer');
        await shot(page, 'intelligence-drawer');
        await drawer.locator('tr[data-trade]').first().click();
        await page.waitForFunction((k) => window.location.hash === `#/explorer/${encodeURIComponent(k)}`, shown[0], { timeout: 10000 });
      } finally {
        await x.close();
      }
    },
    { skip: skip(['ask_question', 'intel_related_trades']) },
  );

  await check(
    'intelligence: a loopback model answers with the disclosure block; reopened from history its detail is not kept',
    async () => {
      const stub = await modelStub();
      const x = await openSession(kit);
      try {
        const { page } = x;
        await saveIntel(x, { mode: 'local', localLlmEnabled: true, localLlmUrl: `http://127.0.0.1:${stub.port}`, localLlmModel: 'llama3:8b', maskIdentifiers: true });
        await go(page, '/intelligence');
        await page.locator('.k-in-mode[data-mode="mode.localLlm"]').waitFor({ timeout: 15000 });
        await page.locator('textarea').fill('Quante operazioni ho fatto?');
        await page.keyboard.press('Enter');
        const ex = page.locator('.k-in-exchange[data-exchange="q1"][data-status="done"]');
        await ex.waitFor({ timeout: 30000 });
        await ex.getByText('Interpretazione: modello locale (Ollama)').waitFor();
        await ex.getByRole('button', { name: 'Dati inviati al modello' }).click();
        await ex.getByText('Nomi dei conti mascherati').waitFor();
        const pre = await ex.locator('pre.k-in-payload').textContent();
        const posted = stub.requests.filter((r) => r.url.startsWith('/api/chat')).at(-1);
        assert(posted && pre === JSON.stringify(JSON.parse(posted.body), null, 2), 'payload is not the posted body, two-space indented');
        assert((await ex.locator('pre.k-in-payload *').count()) === 0, 'payload holds markup');
        clean(await kit.pageHealth(page, x.problems), 'disclosure');
        await shot(page, 'intelligence-disclosure');
        await page.getByRole('button', { name: 'Nuova conversazione' }).click();
        await page.getByRole('button', { name: 'Cronologia' }).click();
        await page.locator('.k-in-histitem').first().click();
        const h = page.locator('.k-in-exchange[data-exchange^="h"]').first();
        await h.waitFor({ timeout: 10000 });
        await h.getByText('Il dettaglio dei dati inviati non è conservato nella cronologia.').waitFor();
      } finally {
        await x.close();
        stub.server.close();
      }
    },
    { skip: skip(['ask_question', 'ai_conversation']) },
  );

  await check(
    'settings: the API key refuses 7 bytes without a command, sends "éééé", shows stored and deleted states, never reaches storage; local model status against a stub and a closed port',
    async () => {
      const secrets = mkdtempSync(join(tmpdir(), 'kavro-e2e-secrets-'));
      const stub = await modelStub();
      const x = await openSession(kit, { env: { KAVRO_SECRETS_DIR: secrets } });
      try {
        const { page } = x;
        await saveIntel(x, { mode: 'api' });
        await go(page, '/settings?section=intel');
        const row = page.locator('[data-row="apiKey"]');
        await row.locator('[data-key-state="none"]').waitFor({ timeout: 15000 });
        const input = row.getByLabel('Chiave API');
        await input.fill('abcdefg');
        await row.getByRole('button', { name: 'Salva chiave' }).click();
        await row.getByText('La chiave deve avere tra 8 e 400 caratteri.').waitFor();
        assert((await x.call('ai_status')).apiKeyPresent === false, 'a 7-byte key was sent');
        await input.fill('éééé');
        await row.getByRole('button', { name: 'Salva chiave' }).click();
        await row.locator('[data-key-state="stored"]').waitFor({ timeout: 15000 });
        assert((await input.inputValue()) === '', 'field not cleared');
        assert((await row.getByText('La chiave deve avere tra 8 e 400 caratteri.').count()) === 0, 'error kept');
        assert((await x.call('ai_status')).apiKeyPresent === true, 'key not stored');
        const leak = await page.evaluate(() => {
          const all = [window.location.href, document.title];
          for (const st of [window.localStorage, window.sessionStorage]) for (let i = 0; i < st.length; i++) all.push(st.key(i), st.getItem(st.key(i)));
          all.push(...[...document.querySelectorAll('.e-toast')].map((e) => e.textContent));
          return all.some((v) => (v ?? '').includes('éééé'));
        });
        assert(!leak, 'the key reached storage, the address or a toast');
        await shot(page, 'settings-api-key');
        await dismissToasts(page);
        await row.getByRole('button', { name: 'Elimina chiave' }).click();
        await row.locator('[data-key-state="none"]').waitFor({ timeout: 15000 });
        assert((await x.call('ai_status')).apiKeyPresent === false, 'key not deleted');
        await dismissToasts(page);
        clean(await kit.pageHealth(page, x.problems), 'settings api key');

        await saveIntel(x, { mode: 'local', localLlmEnabled: true, localLlmUrl: `http://127.0.0.1:${stub.port}`, localLlmModel: 'llama3:8b' });
        await page.reload();
        const status = page.locator('[data-row="localStatus"]');
        await status.getByRole('button', { name: 'Verifica' }).click();
        await status.locator('[data-local-state="ok"]', { hasText: 'Raggiungibile · 1 modello installato' }).waitFor({ timeout: 15000 });
        await status.getByText('llama3:8b').waitFor();
        await saveIntel(x, { localLlmUrl: `http://127.0.0.1:${await closedPort()}` });
        await page.reload();
        await status.getByRole('button', { name: 'Verifica' }).click();
        await status.locator('[data-local-state="down"]', { hasText: "Non raggiungibile all'indirizzo salvato" }).waitFor({ timeout: 15000 });
        clean(await kit.pageHealth(page, x.problems), 'settings local model');
      } finally {
        await x.close();
        stub.server.close();
        rmSync(secrets, { recursive: true, force: true });
      }
    },
    { skip: skip(['ai_status', 'ai_set_api_key', 'ai_delete_api_key']) },
  );
}
