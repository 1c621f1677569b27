// Every page's text in its own language and number form, on demo data over
// the whole history: an English page shows no Italian sentence of the core,
// an Italian page no machine form (a code with underscores, an ISO day, a
// decimal with a point).
import { openSession, setLook, go, wholeHistory } from '../session.mjs';
import { LANGUAGE_ROUTES, machineForms, italianSentences, pageText } from '../languageRules.mjs';

async function settle(page) {
  // The page drew its answers: no skeleton, spinner or busy region left.
  await page.waitForFunction(
    () => document.querySelector('[data-page]') && !document.querySelector('.e-skeleton, [aria-busy="true"], .e-spinner'),
    null,
    { timeout: 90000 },
  );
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
          await settle(page);
          const text = await pageText(page);
          const hits = lang === 'it' ? machineForms(text) : italianSentences(text);
          for (const h of hits) found.push(`${lang} ${route}: ${h}`);
        }
      }
      await setLook(x, 'dark', 'it');
      assert(found.length === 0, `${found.length} texts out of their page's form:\n  ${found.slice(0, 40).join('\n  ')}`);
    } finally {
      await x.close();
    }
  });
}
