// Words a trader reads in the page's language, against the program: account
// kinds wherever a page shows one (the Overview's capital per account, the
// top bar's kinds, its markets and its button, the accounts list, an
// account's page, the portfolio) with personal, prop and demo accounts; a sync run's warnings
// counted in the singular for one; the Intelligence page's texts and what it
// says of them.
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSession, dismissToasts, go, setLook, wholeHistory } from '../session.mjs';
import { ITALIAN_KIND, KIND_LABELS, PORTFOLIO_KINDS, italianSentences, pageText } from '../languageRules.mjs';

/** The example questions the Intelligence page offers, read from its source: [it, en]. */
function exampleQuestions(ui) {
  const src = readFileSync(join(ui, 'src/pages/intelligence/model.ts'), 'utf8');
  const block = src.slice(src.indexOf('export const EXAMPLES'));
  return ['it', 'en'].map((l) => {
    const list = block.slice(block.indexOf(`${l}: [`), block.indexOf(']', block.indexOf(`${l}: [`)));
    return [...list.matchAll(/'((?:[^'\\]|\\.)*)'/g)].map((m) => m[1].replace(/\\'/g, "'"));
  });
}

const draft = (over) => ({ provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null, ...over });

export async function real(kit) {
  const { check, assert, clean, shot, needs, present } = kit;
  const skip = (cmds) => {
    const m = present.size ? needs(cmds) : [];
    return m.length ? `needs ${m.join(', ')} from the core` : undefined;
  };
  const eq = (a, b, what) => assert(JSON.stringify(a) === JSON.stringify(b), `${what}: ${JSON.stringify(a)}, not ${JSON.stringify(b)}`);

  await check(
    'wording: every page that shows an account kind shows it in the page\'s language, with the demo\'s personal and prop accounts, a funded prop account and a paper account',
    async () => {
      const x = await openSession(kit);
      try {
        const { page } = x;
        await x.call('create_account', { draft: draft({ name: 'FTMO 100K', kind: 'prop_funded', nominalCapital: '100000' }), credentials: {}, startSync: false });
        await x.call('create_account', { draft: draft({ name: 'Paper', kind: 'demo', markets: ['stocks', 'options'] }), credentials: {}, startSync: false });
        const accounts = await x.call('list_accounts', { includeArchived: true });
        const kindOf = new Map(accounts.map((a) => [a.name, a.kind]));
        const kinds = [...new Set(accounts.map((a) => a.kind))].sort();
        eq(kinds, ['demo', 'personal', 'prop_challenge', 'prop_funded'], 'the kinds of the accounts');
        const prop = accounts.find((a) => a.kind === 'prop_funded');
        await wholeHistory(page);
        for (const lang of ['en', 'it']) {
          await setLook(x, 'dark', lang);
          const want = KIND_LABELS[lang];
          const other = KIND_LABELS[lang === 'en' ? 'it' : 'en'];

          // The Overview's capital, per account: each line's kind.
          await go(page, '/');
          const perAccount = page.getByRole('button', { name: lang === 'en' ? 'Per account' : 'Dettaglio per conto', exact: true });
          await perAccount.waitFor({ timeout: 60000 });
          if ((await perAccount.getAttribute('aria-expanded')) !== 'true') await perAccount.click();
          const table = page.locator(`table[aria-label="${lang === 'en' ? 'Per account' : 'Dettaglio per conto'}"]`);
          await table.waitFor({ timeout: 20000 });
          const rows = await table.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].slice(0, 2).map((td) => td.innerText.trim())));
          eq(rows.map(([name]) => name).sort(), accounts.map((a) => a.name).sort(), `${lang}: the capital's lines`);
          for (const [name, kind] of rows) eq(kind, want[kindOf.get(name)], `${lang}: the capital line of ${name}`);
          await shot(page, `wording-capital-${lang}`);

          // The top bar: the kinds tab, then the button once a kind is applied.
          const scope = page.locator('.k-top button[aria-haspopup="dialog"]').first();
          await scope.click();
          await page.getByRole('tab', { name: lang === 'en' ? 'Kinds' : 'Tipologia', exact: true }).click();
          const offered = await page.locator('.k-scope__list .k-scope__row').allInnerTexts();
          eq(offered.map((s) => s.trim()).sort(), kinds.map((k) => want[k]).sort(), `${lang}: the kinds tab`);
          // Its markets tab, where the paper account's stocks and options are offered.
          await page.getByRole('tab', { name: lang === 'en' ? 'Markets' : 'Mercati', exact: true }).click();
          const markets = (await page.locator('.k-scope__list .k-scope__row').allInnerTexts()).map((m) => m.trim());
          const [mine, theirs] = lang === 'en' ? [['Stocks', 'Options'], ['Azioni', 'Opzioni']] : [['Azioni', 'Opzioni'], ['Stocks', 'Options']];
          assert(mine.every((m) => markets.includes(m)) && !theirs.some((m) => markets.includes(m)), `${lang}: the markets tab offers ${JSON.stringify(markets)}`);
          await page.getByRole('tab', { name: lang === 'en' ? 'Kinds' : 'Tipologia', exact: true }).click();
          await page.locator('.k-scope__list .k-scope__row', { hasText: want.prop_funded }).locator('input').check();
          await page.locator('.k-scope__row', { hasText: want.personal }).locator('input').check();
          await page.getByRole('button', { name: lang === 'en' ? 'Apply' : 'Applica', exact: true }).click();
          const label = (await scope.innerText()).trim();
          eq(label, `${lang === 'en' ? 'Type' : 'Tipo'}: ${want.prop_funded}, ${want.personal}`, `${lang}: the scope button`);
          const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('kavro.view.v1')).state.scope);
          eq(stored, { kind: 'accountKind', kinds: ['prop_funded', 'personal'] }, `${lang}: the scope applied`);
          await scope.click();
          await page.locator('.k-pop__foot').getByRole('button', { name: lang === 'en' ? 'All accounts' : 'Tutti i conti', exact: true }).click();

          // The accounts list and the prop account's own page.
          await go(page, '/accounts');
          await page.locator('[data-page] .e-card, .e-page table').first().waitFor({ timeout: 30000 });
          for (const a of accounts) {
            const row = page.locator(`.k-acc-tr[data-account="${a.name}"] .k-acc-cell-name .secondary`).first();
            await row.waitFor({ timeout: 20000 });
            const line = (await row.innerText()).trim();
            assert(line.split(' · ').includes(want[a.kind]), `${lang}: the accounts list says "${line}" of ${a.name} (${a.kind})`);
          }
          const list = await pageText(page);
          await go(page, `/accounts/${encodeURIComponent(prop.id)}`);
          await page.locator('[data-page="account-detail"]').getByText(prop.name).first().waitFor({ timeout: 30000 });
          const detail = await pageText(page);
          assert(detail.includes(want.prop_funded) && !detail.includes(other.prop_funded), `${lang}: the account's page: ${detail.slice(0, 300)}`);

          // The portfolio's accounts, with its own shorter labels.
          await go(page, '/portfolio');
          await page.locator('.k-content .e-page').first().waitFor({ timeout: 30000 });
          await page.waitForFunction(() => !document.querySelector('.k-content .e-skeleton, .k-content .e-stale'), null, { timeout: 60000 });
          const portfolio = await pageText(page);
          const shown = Object.entries(PORTFOLIO_KINDS[lang]).filter(([, l]) => portfolio.includes(l)).map(([k]) => k);
          assert(shown.includes('personal') && shown.includes('prop_challenge'), `${lang}: the portfolio shows the kinds ${shown}`);

          if (lang === 'en') {
            for (const [where, text] of [['accounts', list], ['account', detail], ['portfolio', portfolio]]) {
              const hit = text.match(ITALIAN_KIND);
              assert(!hit, `en ${where}: "${hit?.[0]}" in "${text.slice(Math.max(0, hit?.index - 60), hit?.index + 60)}"`);
            }
          }
        }
        await dismissToasts(page);
        clean(await kit.pageHealth(page, x.problems), 'account kinds');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['create_account', 'list_accounts', 'dashboard', 'portfolio']) },
  );

  await check(
    'wording: an account\'s sync history counts one warning as "1 avviso" and "1 warning", two as "2 avvisi" and "2 warnings"',
    async () => {
      const dir = mkdtempSync(join(tmpdir(), 'kavro-warnings-'));
      const script = join(dir, 'connector.json');
      const play = (steps) => writeFileSync(script, JSON.stringify(steps));
      play([{ op: 'check', externalRef: 'UID-7', markets: ['spot'], permissions: { rawPermissions: ['read'], canRead: true } }, { op: 'warn', text: 'storico dei depositi non disponibile' }, { op: 'return' }]);
      const x = await openSession(kit, { demo: false, env: { KAVRO_TEST_CONNECTOR_SCRIPT: script } });
      try {
        const { page } = x;
        const account = await x.call('create_account', { draft: draft({ name: 'Binance avvisi', kind: 'personal', provider: 'binance', connectorId: 'fake', connection: 'api_key', baseCurrency: 'USDT' }), credentials: { apiKey: 'k', apiSecret: 's' } });
        const runs = async (n) => {
          for (let i = 0; i < 400; i++) {
            const r = await x.call('sync_runs', { accountId: account.id });
            if (r.length >= n && r.every((s) => s.finishedAt !== null)) return r;
            await new Promise((res) => setTimeout(res, 50));
          }
          throw new Error(`no ${n} finished runs`);
        };
        eq((await runs(1)).map((r) => [r.status, r.warnings.length]), [['partial', 1]], 'the first sync');
        play([{ op: 'warn', text: 'storico dei depositi non disponibile' }, { op: 'warn', text: 'storico dei prelievi non disponibile' }, { op: 'return' }]);
        await x.call('sync_account', { accountId: account.id, full: false });
        const both = await runs(2);
        eq(both.map((r) => [r.status, r.warnings.length]), [['partial', 2], ['partial', 1]], 'the two syncs, newest first');
        await go(page, `/accounts/${encodeURIComponent(account.id)}`);
        for (const [lang, one, two] of [['it', '1 avviso', '2 avvisi'], ['en', '1 warning', '2 warnings']]) {
          await setLook(x, 'dark', lang);
          const counts = page.locator('[data-run-warnings]');
          await page.waitForFunction((n) => document.querySelectorAll('[data-run-warnings]').length === n, 2, { timeout: 30000 });
          await page.waitForFunction((l) => document.documentElement.lang === l, lang);
          eq((await counts.allInnerTexts()).map((s) => s.trim()), [two, one], `${lang}: the runs' warnings`);
          // The run opens on its warnings.
          await counts.nth(1).click();
          await page.locator('.k-acc-rundetail li', { hasText: 'storico dei depositi non disponibile' }).waitFor({ timeout: 10000 });
          await counts.nth(1).click();
          await shot(page, `wording-sync-warnings-${lang}`);
        }
        await dismissToasts(page);
        clean(await kit.pageHealth(page, x.problems), 'sync warnings');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['create_account', 'sync_account', 'sync_runs']) },
  );
  await check(
    'wording: the English Intelligence page shows the insights and the answers to every example question in English, history included, and says nothing of them that is not so',
    async () => {
      const x = await openSession(kit);
      try {
        const { page } = x;
        await wholeHistory(page);
        await setLook(x, 'dark', 'en');
        await go(page, '/intelligence');
        await page.locator('[data-page="intelligence"] .k-in-insights[data-fresh] .k-in-card').first().waitFor({ timeout: 60000 });
        // The questions a trader is shown, in both languages, typed as they stand.
        const [it, en] = exampleQuestions(kit.ui);
        assert(it.length >= 5 && en.length === it.length, `example questions ${it.length}/${en.length}`);
        const questions = [...en, ...it, 'which hour hurts me most', 'Qual è il mio P&L netto?'];
        for (const q of questions) {
          const before = await page.locator('.k-in-exchange[data-status="done"]').count();
          await page.locator('[data-page="intelligence"] textarea').fill(q);
          await page.keyboard.press('Enter');
          await page.waitForFunction((n) => document.querySelectorAll('.k-in-exchange[data-status="done"], .k-in-exchange[data-status="error"]').length > n, before, { timeout: 60000 });
        }
        const errors = await page.locator('.k-in-exchange[data-status="error"]').allInnerTexts();
        eq(errors, [], 'answers that failed');
        const answers = await page.locator('.k-in-exchange[data-status="done"] .k-in-text').allInnerTexts();
        console.log(`     ${answers.length} answers to ${questions.length} questions, ${await page.locator('.k-in-insights .k-in-card').count()} insight cards`);
        assert(answers.length === questions.length && answers.every((a) => a.trim() !== ''), `answers: ${JSON.stringify(answers)}`);
        // The questions stay as the trader typed them; everything else is the page's and the core's.
        const asked = new Set(questions.map((q) => `"${q}"`));
        const italianOf = async () => italianSentences(await pageText(page)).filter((l) => !asked.has(l));
        const live = await pageText(page);
        const found = (await italianOf()).map((l) => `live: ${l}`);
        // The same conversation opened again from the history.
        await page.getByRole('button', { name: 'New conversation', exact: true }).click();
        await page.getByRole('button', { name: 'History', exact: true }).click();
        await page.locator('.k-in-histitem').first().click();
        await page.locator('.k-in-exchange[data-exchange^="h"]').nth(questions.length - 1).waitFor({ timeout: 20000 });
        for (const l of await italianOf()) found.push(`history: ${l}`);
        assert(!/generated in Italian/i.test(live), 'the page says its texts are generated in Italian');
        assert(found.length === 0, `${found.length} Italian texts on the English page:\n  ${found.join('\n  ')}`);
        await dismissToasts(page);
        clean(await kit.pageHealth(page, x.problems), 'intelligence in English');
        await shot(page, 'wording-intelligence-en');
      } finally {
        await x.close();
      }
    },
    { skip: skip(['insights', 'ask_question', 'ai_conversations']) },
  );
}
