// Onboarding on a fresh data folder done with the mouse alone, at the
// window's default and minimum sizes: each control is reached by turning
// the wheel over the step column until it is on screen and nothing covers
// it, then clicked. The file of the import step comes from the scripted
// file dialog.
import { writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** Wheels the step column until `loc` is in the window and on top, then clicks it; fails when it never gets there. */
export async function wheelAndClick(page, loc, what) {
  await loc.waitFor({ state: 'attached', timeout: 30000 });
  const vp = page.viewportSize();
  for (let i = 0; i < 60; i++) {
    const box = await loc.boundingBox();
    if (box) {
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      if (y >= 0 && y < vp.height && x >= 0 && x < vp.width) {
        const hit = await loc.evaluate((el, [px, py]) => {
          const top = document.elementFromPoint(px, py);
          return !!top && (el === top || el.contains(top) || top.contains(el));
        }, [x, y]);
        if (hit) {
          await page.mouse.move(x, y);
          await page.mouse.click(x, y);
          return;
        }
      }
      // Over the step column, away from its controls' centre line.
      const main = await page.locator('.k-ob-main').boundingBox();
      await page.mouse.move(main.x + 12, main.y + main.height / 2);
      await page.mouse.wheel(0, y >= vp.height / 2 ? 240 : -240);
      await page.waitForTimeout(120);
    } else {
      await page.waitForTimeout(250);
    }
  }
  throw new Error(`${what}: never reachable by the wheel at ${vp.width} × ${vp.height}`);
}

export async function real(kit) {
  const { check, assert } = kit;
  const report = join(kit.root, 'testdata', 'importers', 'mt5_report.html');
  for (const [w, h] of [
    [1440, 900],
    [1100, 680],
  ]) {
    await check(
      `onboarding at ${w} × ${h} with the mouse alone: every step, MetaTrader file import through preview to the end`,
      async () => {
        const d = mkdtempSync(join(tmpdir(), 'kavro-ob-'));
        const script = join(d, 'dialogs.jsonl');
        writeFileSync(script, `${JSON.stringify(report)}\n`);
        const core = await kit.startKavro(kit.bin, { args: ['--dialog-script', script] });
        const s = await kit.newPage();
        try {
          const { page } = s;
          await page.setViewportSize({ width: w, height: h });
          await page.goto(core.url);
          const button = (name) => page.locator('.k-ob-card').getByRole('button', { name, exact: true });
          const at = async (n) => {
            try {
              await page.locator(`.k-ob-card[data-step="${n}"]`).waitFor({ timeout: 30000 });
            } catch {
              await kit.shot(page, `onboarding-mouse-${w}-stuck-${n}`);
              const shown = await page.locator('.k-ob-card').evaluateAll((els) => els.map((e) => `${e.dataset.step}: ${e.querySelector('h1')?.textContent}`));
              throw new Error(`step ${n} never came; the page shows ${JSON.stringify(shown)}`);
            }
          };
          await at(1);
          await wheelAndClick(page, button('Inizia'), 'step 1 Inizia');
          await at(2);
          await wheelAndClick(page, page.getByText('Ho capito: userò solo credenziali di sola lettura.'), 'step 2 tick');
          await wheelAndClick(page, button('Avanti'), 'step 2 Avanti');
          await at(3);
          await wheelAndClick(page, button('Avanti'), 'step 3 Avanti');
          await at(4);
          // Connecting: the provider list is taller than the window; its last entries and "Avanti" are reached by the wheel.
          await wheelAndClick(page, page.locator('[data-choice="connect"]'), 'step 4 connect');
          await wheelAndClick(page, button('Avanti'), 'step 4 Avanti');
          await at(5);
          await kit.shot(page, `onboarding-mouse-${w}-provider`);
          await wheelAndClick(page, page.locator('.k-ob-card').getByRole('button', { name: /MetaTrader 5/ }).last(), 'step 5 MetaTrader 5');
          // Choosing a provider goes on by itself, or through "Avanti" when the step keeps it.
          await page.waitForTimeout(300);
          if ((await page.locator('.k-ob-card[data-step="5"]').count()) === 1) await wheelAndClick(page, button('Avanti'), 'step 5 Avanti');
          await at(6);
          await kit.shot(page, `onboarding-mouse-${w}-details`);
          await wheelAndClick(page, button('Indietro'), 'step 6 Indietro');
          await at(5);
          await wheelAndClick(page, button('Indietro'), 'step 5 Indietro');
          await at(4);
          // Importing a file: the file, its options, the preview and the data completeness.
          await wheelAndClick(page, page.locator('[data-choice="import"]'), 'step 4 import');
          await wheelAndClick(page, button('Avanti'), 'step 4 Avanti');
          await at(6);
          await wheelAndClick(page, page.locator('.k-ob-card').getByRole('button', { name: /Scegli file/ }), 'step 6 file');
          await page.locator('.k-ob-card').getByText('mt5_report.html').first().waitFor({ timeout: 15000 });
          await wheelAndClick(page, button('Avanti'), 'step 6 Avanti');
          await at(7);
          await wheelAndClick(page, button('Anteprima'), 'step 7 Anteprima');
          await at(8);
          await kit.shot(page, `onboarding-mouse-${w}-preview`);
          await wheelAndClick(page, button('Importa'), 'step 8 Importa');
          await page.locator('[data-import-summary]').waitFor({ timeout: 60000 });
          await wheelAndClick(page, button('Avanti'), 'step 8 Avanti');
          await at(9);
          await wheelAndClick(page, button('Fine'), 'step 9 Fine');
          await at(10);
          await wheelAndClick(page, button('Apri Kavro'), 'step 10 Apri Kavro');
          await page.locator('.k-shell').waitFor({ timeout: 15000 });
          const call = (cmd, a) => page.evaluate(([c, x]) => window.__KAVRO_IPC__.invoke(c, x), [cmd, a]);
          const st = await call('get_settings', {});
          assert(st.onboardingCompleted === true, 'onboarding not stored as completed');
          const accounts = await call('list_accounts', { includeArchived: true });
          assert(accounts.length === 1 && accounts[0].executionCount > 0, `accounts after the import: ${JSON.stringify(accounts.map((a) => [a.name, a.executionCount]))}`);
        } catch (e) {
          await kit.shot(s.page, `onboarding-mouse-${w}-failed`);
          throw e;
        } finally {
          await s.context.close();
          await core.stop();
        }
      },
    );
  }
}
