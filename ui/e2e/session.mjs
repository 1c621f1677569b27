// A page against the program for the page modules: onboarding marked done,
// demo data on unless asked otherwise, and `call` for direct commands through
// the page's own bridge (an error becomes "code: message").
export async function openSession(kit, { args = [], env = {}, demo = true } = {}) {
  const core = await kit.startKavro(kit.bin, { args, env });
  const s = await kit.newPage();
  await s.page.goto(core.url);
  await s.page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object', null, { timeout: 15000 });
  const call = async (cmd, a = {}) => {
    const r = await s.page.evaluate(
      async ([c, x]) => {
        try {
          return { ok: true, value: await window.__KAVRO_IPC__.invoke(c, x) };
        } catch (e) {
          return { ok: false, error: e && typeof e === 'object' ? `${e.code}: ${e.message}` : String(e) };
        }
      },
      [cmd, a],
    );
    if (!r.ok) throw new Error(`${cmd}: ${r.error}`);
    return r.value;
  };
  const st = await call('get_settings');
  await call('save_settings', { settings: { ...st, onboardingCompleted: true } });
  if (demo) await call('demo_enable');
  const close = async () => {
    await s.context.close();
    await core.stop();
  };
  return { ...s, core, call, close };
}

/** Clicks away the toasts that would cover the controls under them. */
export async function dismissToasts(page) {
  for (let i = 0; i < 6 && (await page.locator('.e-toast').count()) > 0; i++) await page.locator('.e-toast').first().click({ timeout: 2000 }).catch(() => {});
}

/** Moves the page to a route of its own fragment. */
export async function go(page, hash) {
  await page.evaluate((h) => (window.location.hash = h), hash);
}

/** Settings theme and language through the core (then a reload when asked); waits until the page took both. */
export async function setLook(x, theme, lang, { reload = false } = {}) {
  const st = await x.call('get_settings');
  await x.call('save_settings', { settings: { ...st, theme, language: lang } });
  if (reload) await x.page.reload();
  await x.page.waitForFunction(([t, l]) => document.documentElement.dataset.theme === t && document.documentElement.lang === l, [theme, lang], { timeout: 15000 });
}

/** Health and a screenshot of the page in dark/light × it/en, after `ready` shows the page drew; ends in light/en. */
export async function looks(kit, x, name, ready) {
  for (const lang of ['it', 'en']) {
    for (const theme of ['dark', 'light']) {
      await setLook(x, theme, lang);
      await ready();
      await x.page.waitForTimeout(200);
      await dismissToasts(x.page);
      kit.clean(await kit.pageHealth(x.page, x.problems), `${name} ${theme}/${lang}`);
      await kit.shot(x.page, `${name}-${theme}-${lang}`);
    }
  }
}

/**
 * The commands the page itself sends from here on, read off its socket to the
 * core: `last(cmd)` gives the newest call's arguments, so a check can ask the
 * core exactly what the page asked (its view bounds move with the day). The
 * page is reloaded to open a socket that is watched.
 */
export async function watchCalls(page) {
  const sent = [];
  page.on('websocket', (ws) =>
    ws.on('framesent', (f) => {
      try {
        const m = JSON.parse(typeof f.payload === 'string' ? f.payload : f.payload.toString());
        if (m.t === 'invoke') sent.push(m);
      } catch {
        /* not a frame of ours */
      }
    }),
  );
  await page.reload();
  await page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object', null, { timeout: 15000 });
  return {
    last(cmd) {
      for (let i = sent.length - 1; i >= 0; i--) if (sent[i].cmd === cmd) return sent[i].args;
      throw new Error(`the page never sent ${cmd}`);
    },
  };
}

/** The whole history, as the period picker's "all" sets it. */
export async function wholeHistory(page) {
  await page.evaluate(() => {
    const v = JSON.parse(localStorage.getItem('kavro.view.v1') ?? '{"state":{},"version":0}');
    v.state.period = 'all';
    localStorage.setItem('kavro.view.v1', JSON.stringify(v));
  });
  await page.reload();
  await page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object', null, { timeout: 15000 });
}
