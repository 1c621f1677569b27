// Onboarding on a fresh data folder done with chromium's mouse alone, at the
// window's default and minimum sizes: each control is reached by turning
// the wheel over the step column until it is on screen and nothing covers
// it, then pressed.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { locate, walkOnboarding } from '../onboardingJourney.mjs';

export async function real(kit) {
  const { check, assert } = kit;
  const report = join(kit.root, 'testdata', 'importers', 'mt5_report.html');
  for (const [w, h] of [
    [1440, 900],
    [1100, 680],
  ]) {
    await check(`onboarding at ${w} × ${h} with the mouse alone: every step, MetaTrader file import through preview to the end`, async () => {
      const d = mkdtempSync(join(tmpdir(), 'kavro-ob-'));
      const script = join(d, 'dialogs.jsonl');
      writeFileSync(script, `${JSON.stringify(report)}\n`);
      const core = await kit.startKavro(kit.bin, { args: ['--dialog-script', script] });
      const s = await kit.newPage();
      const { page } = s;
      try {
        await page.setViewportSize({ width: w, height: h });
        await page.goto(core.url);
        await walkOnboarding({
          size: `${w} × ${h}`,
          locate: (a) => page.evaluate(locate, a),
          click: (x, y) => page.mouse.click(x, y),
          wheel: async (x, y, down) => {
            await page.mouse.move(x, y);
            await page.mouse.wheel(0, down ? 240 : -240);
          },
          step: () => page.evaluate(() => document.querySelector('.k-ob-card')?.dataset.step ?? null),
          shot: (name) => kit.shot(page, `onboarding-mouse-${w}-${name}`),
        });
        const call = (cmd, a) => page.evaluate(([c, x]) => window.__KAVRO_IPC__.invoke(c, x), [cmd, a]);
        assert((await call('get_settings', {})).onboardingCompleted === true, 'onboarding not stored as completed');
        const accounts = await call('list_accounts', { includeArchived: true });
        assert(accounts.length === 1 && accounts[0].executionCount > 0, `accounts after the import: ${JSON.stringify(accounts.map((a) => [a.name, a.executionCount]))}`);
      } catch (e) {
        await kit.shot(page, `onboarding-mouse-${w}-failed`);
        throw e;
      } finally {
        await s.context.close();
        await core.stop();
        rmSync(d, { recursive: true, force: true });
      }
    });
  }
}
