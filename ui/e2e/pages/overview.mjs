// The Overview on a history older than its period: an imported statement's
// trades lie years before today, as a restored history's may.
import { join } from 'node:path';
import { openSession, go } from '../session.mjs';

export async function real(kit) {
  const { check, assert } = kit;
  await check('overview: a history older than the period says so and opens the whole history from the empty state', async () => {
    const x = await openSession(kit, { demo: false });
    try {
      const { page } = x;
      const file = join(kit.root, 'testdata/importers/mt5_report.html');
      const best = (await x.call('import_inspect', { path: file })).candidates[0];
      const draft = { name: 'MT5 importato', provider: best.provider, connectorId: best.importerId, connection: 'file_import', kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
      const account = await x.call('create_account', { draft, credentials: {}, startSync: false });
      await x.call('import_commit', { accountId: account.id, path: file, importerId: best.importerId, options: { timezone: 'UTC', dayFirst: false, accountCurrency: null, mapping: null, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: false } });
      const view = { filter: {}, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' };
      const all = await x.call('query_trades', { view, page: { sort: 'openTime', desc: true, offset: 0, limit: 1 } });
      assert(all.total > 0, 'the statement gave no trades');
      await page.reload();
      await page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object', null, { timeout: 15000 });
      await go(page, '/');
      const empty = page.locator('.e-empty', { hasText: 'Nessuna operazione nel periodo selezionato' });
      await empty.waitFor({ timeout: 60000 });
      const hint = (await empty.locator('.e-empty__hint').innerText()).trim();
      assert(hint.startsWith(`${all.total} operazion`) && hint.includes('fuori dal periodo'), `hint "${hint}" for ${all.total} trades`);
      await empty.locator('[data-show-all]').click();
      await page.locator('.k-ov .e-card').first().waitFor({ timeout: 60000 });
      await page.waitForFunction(() => !document.querySelector('.e-empty') || !document.querySelector('.e-empty').textContent.includes('Nessuna operazione nel periodo'), null, { timeout: 60000 });
      const period = await page.evaluate(() => JSON.parse(localStorage.getItem('kavro.view.v1')).state.period);
      assert(period === 'all', `period after the button: ${period}`);
      kit.clean(await kit.pageHealth(page, x.problems), 'overview older history');
    } finally {
      await x.close();
    }
  });
}
