// Onboarding from a fresh data folder to the program's pages with the mouse
// alone, for any driver: chromium's mouse here, the X server's in the
// program's own window (shell/testing/window_checks.mjs). On the way it
// connects as far as the provider list (taller than the window at every
// size) and back, then imports a MetaTrader report (the file comes from the
// scripted file dialog) through its preview to the end.

/**
 * Runs in the page: the last element of `sel` whose text is `text` (or holds
 * it, after a "~"), where its centre is, whether it is on top there and
 * enabled, and a spot over the step column for the wheel.
 */
export function locate([sel, text]) {
  const els = [...document.querySelectorAll(sel)].filter((e) => text === null || (text.startsWith('~') ? e.textContent.includes(text.slice(1)) : e.textContent.trim() === text));
  const el = els[els.length - 1];
  const main = document.querySelector('.k-ob-main')?.getBoundingClientRect();
  if (!el) return null;
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  const inView = r.height > 0 && x >= 0 && x < innerWidth && y >= 0 && y < innerHeight;
  const top = inView ? document.elementFromPoint(x, y) : null;
  return { x: Math.round(x), y: Math.round(y), hit: !!top && (top === el || el.contains(top)), enabled: !el.disabled, down: y >= innerHeight / 2, mx: Math.round((main?.left ?? 0) + 12), my: Math.round(main ? main.top + main.height / 2 : innerHeight / 2) };
}

const B = '.k-ob-card button';

// [what to do, ...its arguments]: "step" waits for that step, "press" reaches
// and presses a control, "pressOn" does so only while the step is still the
// one named, "shown" waits for an element, "shot" saves a picture.
export const JOURNEY = [
  ['step', 1],
  ['press', B, 'Inizia', 'step 1'],
  ['step', 2],
  ['press', '.k-ob-card label', '~Ho capito', 'the tick of step 2'],
  ['press', B, 'Avanti', 'step 2'],
  ['step', 3],
  ['press', B, 'Avanti', 'step 3'],
  ['step', 4],
  ['press', '[data-choice="connect"]', null, 'connect on step 4'],
  ['press', B, 'Avanti', 'step 4'],
  ['step', 5],
  ['shot', 'provider'],
  ['press', B, '~MetaTrader 5', 'MetaTrader 5 on step 5'],
  // Choosing a provider goes on by itself, or through "Avanti" when the step keeps it.
  ['pressOn', 5, B, 'Avanti', 'step 5'],
  ['step', 6],
  ['shot', 'details'],
  ['press', B, 'Indietro', 'back from step 6'],
  ['step', 5],
  ['press', B, 'Indietro', 'back from step 5'],
  ['step', 4],
  ['press', '[data-choice="import"]', null, 'import on step 4'],
  ['press', B, 'Avanti', 'step 4 again'],
  ['step', 6],
  ['press', B, '~Scegli file', 'the file of step 6'],
  ['shown', '.k-ob-card', '~mt5_report.html'],
  ['press', B, 'Avanti', 'step 6'],
  ['step', 7],
  ['press', B, 'Anteprima', 'step 7'],
  ['step', 8],
  ['shot', 'preview'],
  ['press', B, 'Importa', 'step 8'],
  ['shown', '[data-import-summary]', null],
  ['press', B, 'Avanti', 'step 8 after the import'],
  ['step', 9],
  ['press', B, 'Fine', 'step 9'],
  ['step', 10],
  ['press', B, 'Apri Kavro', 'step 10'],
  ['shown', '.k-shell', null],
];

/**
 * Walks JOURNEY with the driver `d`: `locate(args)` runs `locate` in the page,
 * `click(x, y)` and `wheel(x, y, down)` are the mouse, `step()` is the step
 * shown, `shot(name)` saves a picture, `size` names the window in errors.
 */
export async function walkOnboarding(d) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let done = 'nothing';
  const until = async (what, fn, ms) => {
    const end = Date.now() + ms;
    while (!(await fn())) {
      if (Date.now() > end) throw new Error(`${what} never came at ${d.size} (after ${done})`);
      await sleep(200);
    }
  };
  const press = async (sel, text, what) => {
    for (let i = 0; i < 80; i++) {
      const p = await d.locate([sel, text]);
      if (p && p.hit && p.enabled) {
        await d.click(p.x, p.y);
        done = what;
        return;
      }
      if (p && !p.hit) await d.wheel(p.mx, p.my, p.down);
      await sleep(150);
    }
    throw new Error(`${what}: never reachable with the mouse at ${d.size}`);
  };
  for (const [kind, ...a] of JOURNEY) {
    if (kind === 'step') await until(`step ${a[0]}`, async () => (await d.step()) === String(a[0]), 60000);
    else if (kind === 'press') await press(...a);
    else if (kind === 'pressOn') {
      await sleep(300);
      if ((await d.step()) === String(a[0])) await press(...a.slice(1));
    } else if (kind === 'shown') await until(a[1] ?? a[0], async () => (await d.locate([a[0], a[1]])) !== null, 60000);
    else if (kind === 'shot') await d.shot(a[0]);
  }
}
