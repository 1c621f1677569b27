// Every page's text in its own language and number form, on demo data over
// the whole history: an English page shows no Italian sentence of the core,
// an Italian page no machine form (a code with underscores, an ISO day, a
// decimal with a point).
import { openSession, setLook, go, wholeHistory } from '../session.mjs';
import { LANGUAGE_ROUTES, machineForms, italianSentences, pageText } from '../languageRules.mjs';

async function settle(page, route) {
  await page.waitForFunction(() => !!document.querySelector('.k-content .e-page'), null, { timeout: 30000 }).catch(() => {
    throw new Error(`${route}: no page drawn`);
  });
  // The page drew its answers: no skeleton left. A spinner may stay (a
  // simulation not run yet, a check in the background): give it a while.
  await page.waitForFunction(() => !document.querySelector('.e-skeleton, .e-stale, [data-stale]'), null, { timeout: 60000 }).catch(() => {
    throw new Error(`${route}: still loading after 60 s`);
  });
  await page.waitForFunction(() => !document.querySelector('.e-spinner, [aria-busy="true"]'), null, { timeout: 8000 }).catch(() => {});
  await page.waitForTimeout(300);
}

export async function real(kit) {
  const { check, assert } = kit;
  await check('language: no Italian core sentence on an English page, no code, ISO day or point decimal on an Italian one', async () => {
    const x = await openSession(kit);
    try {
      const { page } = x;
      await wholeHistory(page);
      const found = [];
      for (const lang of ['it', 'en']) {
        await setLook(x, 'dark', lang);
        for (const route of LANGUAGE_ROUTES) {
          await go(page, route);
          await settle(page, `${lang} ${route}`);
          const text = await pageText(page);
          const hits = lang === 'it' ? machineForms(text) : italianSentences(text);
          for (const h of hits) found.push(`${lang} ${route}: ${h}`);
        }
      }
      await setLook(x, 'dark', 'it');
      assert(found.length === 0, `${found.length} texts out of their page's form:\n  ${found.slice(0, 200).join('\n  ')}`);
    } finally {
      await x.close();
    }
  });
}
