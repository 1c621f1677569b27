// The Kavro account section against the program pointed at the stand-in of
// the maker's service (`kavro-dev service standin`, `--service-url`):
// registration with the code the stand-in e-mailed, sign-out, sign-in with
// the security code the service asks for, a second PC renamed and removed
// (never this one), a browser approved, the notices; without a service
// host every field disabled; the web-access wizard up to the service's answer
// to the confirmation (key, kit file, printed sheet, wrong group).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSession, dismissToasts, go } from '../session.mjs';

const EMAIL = 'giulia.bianchi@esempio.it';
const PASSWORD = 'Una frase lunga per il caffè';

/** The stand-in on the run's clock, so the signatures it checks are stamped by the program's clock. */
async function standin(dev, clockEnv) {
  const dir = mkdtempSync(join(tmpdir(), 'kavro-e2e-standin-'));
  const urlFile = join(dir, 'url');
  const child = spawn(dev, ['service', 'standin', '--port', '0', '--url-file', urlFile], { env: { ...process.env, ...clockEnv() }, stdio: ['ignore', 'ignore', 'ignore'] });
  for (let i = 0; i < 400 && !(existsSync(urlFile) && readFileSync(urlFile, 'utf8').trim()); i++) await new Promise((r) => setTimeout(r, 25));
  const base = readFileSync(urlFile, 'utf8').trim();
  const control = (route, body = {}) =>
    new Promise((resolve, reject) => {
      const u = new URL(`/__standin/${route}`, base);
      const req = http.request({ host: u.hostname, port: u.port, path: u.pathname, method: 'POST', agent: false, headers: { 'Content-Type': 'application/json' } }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve(JSON.parse(Buffer.concat(chunks).toString() || 'null')));
      });
      req.on('error', reject);
      req.end(JSON.stringify(body));
    });
  return {
    base,
    control,
    stop: () => {
      child.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

function devTool(root) {
  for (const p of [process.env.KAVRO_DEV_BIN, join(root, 'build', 'ci', 'bin', 'kavro-dev'), join(root, 'build', 'ci', 'tools', 'kavro-dev', 'kavro-dev')]) if (p && existsSync(p)) return p;
  return null;
}

export async function real(kit) {
  const { check, assert, clean, shot } = kit;
  const dev = devTool(kit.root);
  const listed = new Set(readFileSync(join(kit.here, 'expected-missing.txt'), 'utf8').split('\n').map((l) => l.trim()));
  const cmds = ['kavro_account_status', 'kavro_account_register_start', 'kavro_account_register_finish', 'kavro_account_sign_in', 'kavro_account_sign_out', 'kavro_account_overview', 'kavro_account_rename_device', 'kavro_account_remove_device', 'kavro_account_approve_browser'];
  const missing = kit.present.size ? kit.needs(cmds) : cmds.filter((c) => listed.has(c));
  const skip = !dev ? 'needs kavro-dev (service standin) in the build' : missing.length ? `needs ${missing.join(', ')} from the core` : undefined;

  await check(
    'account: register with the e-mailed code, sign out, sign in with the security code, rename and remove another PC, approve a browser, the notices',
    async () => {
      const svc = await standin(dev, kit.clockEnv);
      const x = await openSession(kit, { args: ['--service-url', svc.base], demo: false });
      let other = null;
      try {
        const { page } = x;
        await go(page, '/settings?section=account');
        const nav = page.locator('.k-set-nav button');
        assert((await nav.nth(1).textContent()) === 'Account Kavro', `second section is ${await nav.nth(1).textContent()}`);
        await page.getByRole('heading', { name: 'Accedi con il tuo account Kavro' }).waitFor({ timeout: 15000 });
        await page.getByText('il servizio Kavro non la riceve').waitFor();
        await dismissToasts(page);
        clean(await kit.pageHealth(page, x.problems), 'account sign-in');
        await shot(page, 'account-sign-in');
        // Registration: a bad address sends nothing, then the code from the stand-in.
        await page.getByRole('button', { name: 'Crea un account' }).click();
        const email = page.getByLabel('Email');
        await email.fill('giulia@@esempio.it');
        await page.getByText('Indirizzo email non valido').waitFor();
        assert(await page.getByRole('button', { name: 'Invia il codice' }).isDisabled(), 'bad address accepted');
        await email.fill(EMAIL);
        await page.getByRole('button', { name: 'Invia il codice' }).click();
        await page.getByText(`a ${EMAIL} arriva entro pochi minuti`).waitFor({ timeout: 15000 });
        const code = (await svc.control('code', { email: EMAIL })).code;
        await page.getByLabel('Codice ricevuto via email').fill('12345');
        await page.getByLabel('Nuova password').fill(EMAIL.toUpperCase());
        await page.getByText("La password non può essere uguale all'email").waitFor();
        await page.getByLabel('Nuova password').fill(PASSWORD);
        await page.getByLabel('Ripeti la password').fill(PASSWORD);
        assert(await page.getByRole('button', { name: "Crea l'account" }).isDisabled(), 'a five-digit code enabled the button');
        await page.getByLabel('Codice ricevuto via email').fill(`${code.slice(0, 3)}-${code.slice(3)}`);
        await page.getByRole('button', { name: "Crea l'account" }).click();
        await page.locator('[data-account-card]').waitFor({ timeout: 30000 });
        await page.getByText('Account creato: questo PC è collegato').waitFor();
        const leak = await page.evaluate((pw) => {
          const all = [window.location.href];
          for (const st of [window.localStorage, window.sessionStorage]) for (let i = 0; i < st.length; i++) all.push(st.getItem(st.key(i)));
          all.push(...[...document.querySelectorAll('input')].map((e) => e.value));
          return all.some((v) => (v ?? '').includes(pw));
        }, PASSWORD);
        assert(!leak, 'the password outlived the sign-in');
        // Signed in, the web-access panel sits between the account card and the devices card, off.
        const web = page.locator('[data-web-state="off"]');
        await web.getByText('il servizio Kavro non può leggerli').waitFor({ timeout: 15000 });
        await web.getByRole('button', { name: "Attiva l'accesso web" }).waitFor();
        const order = await page.locator('[data-section-account] > *').evaluateAll((els) => els.map((e) => (e.querySelector('[data-account-card]') ? 'card' : e.querySelector('[data-web-state]') ? 'web' : e.querySelector('[data-devices]') || e.textContent.includes('Dispositivi') ? 'devices' : 'other')));
        assert(JSON.stringify(order.filter((o) => o !== 'other')) === JSON.stringify(['card', 'web', 'devices']), `section order ${order}`);

        // A second PC joins the same account; this PC may rename and remove it, never itself.
        other = await openSession(kit, { args: ['--service-url', svc.base], demo: false });
        await other.call('kavro_account_sign_in', { email: EMAIL, password: PASSWORD, emailCode: null });
        await svc.control('set', { browser: { email: EMAIL, handle: 'ws_00000000000000e2', ua_family: 'Windows · Firefox' } });
        await x.call('kavro_account_set_browser_approval', { required: true });
        await x.call('kavro_account_refresh', { manual: true });
        await page.reload();
        await go(page, '/settings?section=account');
        const devices = page.locator('[data-devices]');
        await devices.waitFor({ timeout: 20000 });
        await page.waitForFunction(() => document.querySelectorAll('[data-devices] li[data-device]').length === 2, null, { timeout: 15000 });
        const current = devices.locator('li[data-current]');
        assert((await current.getByRole('button', { name: 'Rimuovi' }).count()) === 0, 'this PC can be removed');
        const second = devices.locator('li[data-device]:not([data-current])');
        await second.getByRole('button', { name: 'Rinomina' }).click();
        await second.getByLabel('Nome del PC').fill('Portatile di Giulia');
        await second.getByRole('button', { name: 'Salva' }).click();
        await page.getByText('Nome del PC aggiornato').waitFor({ timeout: 15000 });
        await devices.getByText('Portatile di Giulia').waitFor({ timeout: 15000 });
        // The browser waiting for approval: in the devices card and as a notice.
        const browser = devices.locator('li[data-browser="ws_00000000000000e2"]');
        await browser.getByText('Firefox su Windows').waitFor();
        await browser.getByText('in attesa di approvazione').waitFor();
        await page.locator('[data-notices]').getByText(/Un browser chiede di accedere: Firefox su Windows/).waitFor();
        for (const lang of ['it', 'en']) {
          for (const theme of ['dark', 'light']) {
            const st = await x.call('get_settings');
            await x.call('save_settings', { settings: { ...st, theme, language: lang } });
            await page.waitForFunction(([t, l]) => document.documentElement.dataset.theme === t && document.documentElement.lang === l, [theme, lang], { timeout: 15000 });
            await page.locator('[data-devices]').waitFor();
            await page.waitForTimeout(200);
            await dismissToasts(page);
            clean(await kit.pageHealth(page, x.problems), `account signed in ${theme}/${lang}`);
            await shot(page, `account-${theme}-${lang}`);
          }
        }
        const st = await x.call('get_settings');
        await x.call('save_settings', { settings: { ...st, theme: 'dark', language: 'it' } });
        await page.waitForFunction(() => document.documentElement.lang === 'it', null, { timeout: 15000 });
        await browser.getByRole('button', { name: 'Approva' }).click();
        await page.getByText('Browser approvato').waitFor({ timeout: 15000 });
        await browser.getByText('in attesa di approvazione').waitFor({ state: 'detached', timeout: 15000 });
        await dismissToasts(page);
        await second.getByRole('button', { name: 'Rimuovi' }).click();
        await page.getByRole('dialog').getByRole('button', { name: 'Rimuovi' }).click();
        await page.getByText("PC rimosso dall'account").waitFor({ timeout: 15000 });
        await page.waitForFunction(() => document.querySelectorAll('[data-devices] li[data-device]').length === 1, null, { timeout: 15000 });

        // Sign out, then sign in again through the security code the service asks for.
        await dismissToasts(page);
        await page.locator('[data-account-card]').getByRole('button', { name: 'Esci' }).click();
        await page.getByRole('dialog').getByRole('button', { name: 'Esci' }).click();
        await page.getByText("Sei uscito dall'account su questo PC").waitFor({ timeout: 15000 });
        await page.getByRole('heading', { name: 'Accedi con il tuo account Kavro' }).waitFor();
        await svc.control('set', { step_up: true });
        await page.getByLabel('Email').fill(EMAIL);
        await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
        await page.getByRole('button', { name: 'Accedi', exact: true }).click();
        const codeField = page.getByLabel('Codice di sicurezza');
        await codeField.waitFor({ timeout: 30000 });
        const stepCode = (await svc.control('code', {})).code;
        await codeField.fill(`${stepCode.slice(0, 3)} ${stepCode.slice(3)}`);
        await page.getByRole('button', { name: 'Accedi', exact: true }).click();
        await page.getByText('Accesso eseguito').waitFor({ timeout: 30000 });
        await page.locator('[data-account-card]').waitFor();
      } finally {
        if (other) await other.close();
        await x.close();
        svc.stop();
      }
    },
    { skip },
  );

  await check(
    'account: without a service host accounts are not available and every field is disabled',
    async () => {
      const x = await openSession(kit, { args: ['--service-host', ''], demo: false });
      try {
        const { page } = x;
        const st = await x.call('kavro_account_status');
        assert(st.available === false, `available ${st.available}`);
        await go(page, '/settings?section=account');
        await page.getByText('Gli account Kavro non sono ancora attivi in questa versione').waitFor({ timeout: 15000 });
        const inputs = page.locator('[data-account-form] input');
        const n = await inputs.count();
        assert(n >= 2, 'no fields');
        for (let i = 0; i < n; i++) assert(await inputs.nth(i).isDisabled(), `field ${i} enabled`);
        assert(await page.getByRole('button', { name: 'Accedi', exact: true }).isDisabled(), 'sign-in enabled');
        clean(await kit.pageHealth(page, x.problems), 'account unavailable');
      } finally {
        await x.close();
      }
    },
    { skip: missing.includes('kavro_account_status') ? 'needs kavro_account_status from the core' : undefined },
  );
  const webCmds = ['web_access_status', 'web_access_activate_start', 'web_access_activate_confirm', 'web_access_save_recovery_kit'];
  const webMissing = kit.present.size ? kit.needs(webCmds) : webCmds.filter((c) => listed.has(c));
  await check(
    'web access: the wizard shows the recovery key, saves the kit readable only by its owner, refuses a wrong group and confirms the right one, ending with web access on; the printed sheet holds the key',
    async () => {
      const svc = await standin(dev, kit.clockEnv);
      const dir = mkdtempSync(join(tmpdir(), 'kavro-e2e-web-'));
      const kitFile = join(dir, 'chiave.txt');
      const script = join(dir, 'dialogs.jsonl');
      writeFileSync(script, JSON.stringify(kitFile) + '\n');
      const x = await openSession(kit, { args: ['--service-url', svc.base, '--dialog-script', script], demo: false });
      try {
        const { page } = x;
        await x.call('kavro_account_register_start', { email: EMAIL });
        const code = (await svc.control('code', { email: EMAIL })).code;
        await x.call('kavro_account_register_finish', { email: EMAIL, code, password: PASSWORD });
        await go(page, '/settings?section=account');
        await page.locator('[data-web-state="off"]').getByRole('button', { name: "Attiva l'accesso web" }).click();
        const wiz = page.getByRole('dialog');
        await wiz.getByLabel("Password dell'account").fill(PASSWORD);
        await wiz.getByRole('button', { name: 'Continua' }).click();
        const keyBox = wiz.locator('[data-recovery-key]');
        await keyBox.waitFor({ timeout: 60000 });
        const key = (await keyBox.textContent()).trim();
        const groups = key.split('-');
        assert(groups.length >= 4 && groups.every((g) => g.length === groups[0].length), `recovery key ${key}`);
        const n = Number((await wiz.getByText(/Per conferma, scrivi il \d+° gruppo/).textContent()).match(/(\d+)°/)[1]);
        assert(n >= 1 && n <= groups.length, `group number ${n}`);
        // The kit goes to the file the save dialog gives, mode 0600, with the key in it.
        await wiz.getByRole('button', { name: 'Salva come file' }).click();
        await page.getByText('Kit di recupero salvato').waitFor({ timeout: 15000 });
        assert((statSync(kitFile).mode & 0o777) === 0o600, `kit mode ${(statSync(kitFile).mode & 0o777).toString(8)}`);
        assert(readFileSync(kitFile, 'utf8').includes(key), 'the key is not in the kit');
        // Printed, only the sheet with the key shows.
        await page.emulateMedia({ media: 'print' });
        const sheet = page.locator('.k-wa-sheet');
        assert(await sheet.isVisible(), 'the recovery sheet is not printed');
        assert((await sheet.textContent()).includes(key), 'the sheet lacks the key');
        assert(!(await wiz.isVisible()), 'the wizard is printed');
        await page.emulateMedia({ media: 'screen' });
        await dismissToasts(page);
        clean(await kit.pageHealth(page, x.problems), 'web access key');
        await shot(page, 'web-access-key');
        // A wrong group is refused and the wizard stays on the key.
        const wrong = groups.find((g, i) => i !== n - 1 && g !== groups[n - 1]) ?? 'ZZZZ';
        const field = wiz.getByLabel(`${n}° gruppo`);
        await field.fill(wrong);
        await wiz.getByRole('button', { name: 'Continua' }).click();
        await wiz.getByRole('alert').getByText('Il gruppo non corrisponde').waitFor({ timeout: 30000 });
        assert(await keyBox.isVisible(), 'a wrong group left the key step');
        // The right group, typed in lower case, is normalised and confirmed by the service:
        // the wizard publishes and ends on its last step, and web access is on.
        await field.fill(groups[n - 1].toLowerCase());
        assert((await field.inputValue()) === groups[n - 1], `typed group ${await field.inputValue()}`);
        await wiz.getByRole('button', { name: 'Continua' }).click();
        await page.locator('[data-wizard="done"]').waitFor({ timeout: 90000 });
        assert(!(await keyBox.isVisible()), 'the key is still shown after the confirmation');
        const status = await x.call('web_access_status');
        assert(status.state === 'active', `web access state ${JSON.stringify(status).slice(0, 300)}`);
        await dismissToasts(page);
        clean(await kit.pageHealth(page, x.problems), 'web access on');
        const leak = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }) + window.location.href);
        assert(!leak.includes(key), 'the recovery key is stored in the page');
      } finally {
        await x.close();
        svc.stop();
        rmSync(dir, { recursive: true, force: true });
      }
    },
    { skip: !dev ? 'needs kavro-dev (service standin) in the build' : webMissing.length ? `needs ${webMissing.join(', ')} from the core` : undefined },
  );

  // The take-over and publish-now take no argument, so the command survey cannot
  // tell they are there without running them: the check itself finds out.
  const moreCmds = [...webCmds, 'web_access_rewrap', 'web_access_delete', 'web_access_dismiss_deleted', 'kavro_account_refresh'];
  const moreMissing = kit.present.size ? kit.needs(moreCmds) : moreCmds.filter((c) => listed.has(c));
  await check(
    'web access: a second PC unlocks and takes over publishing, rewraps the key after a password change, the first deletes with ELIMINA and the second dismisses the deleted notice',
    async () => {
      const svc = await standin(dev, kit.clockEnv);
      const a = await openSession(kit, { args: ['--service-url', svc.base], demo: false });
      let b = null;
      try {
        // The first PC: account and web access on, publishing.
        await a.call('kavro_account_register_start', { email: EMAIL });
        const code = (await svc.control('code', { email: EMAIL })).code;
        await a.call('kavro_account_register_finish', { email: EMAIL, code, password: PASSWORD });
        const started = await a.call('web_access_activate_start', { password: PASSWORD });
        await a.call('web_access_activate_confirm', { group: started.recoveryKey.split('-')[started.group - 1] });
        assert((await a.call('web_access_status')).publisher === true, 'the first PC does not publish');

        // The second PC signs in and unlocks the web copy with the password: it reads, the first publishes.
        b = await openSession(kit, { args: ['--service-url', svc.base], demo: false });
        await b.call('kavro_account_sign_in', { email: EMAIL, password: PASSWORD, emailCode: null });
        const pb = b.page;
        await go(pb, '/settings?section=account');
        await pb.locator('[data-web-state="join"]').getByRole('button', { name: 'Sblocca su questo PC' }).click({ timeout: 20000 });
        let wiz = pb.getByRole('dialog');
        await wiz.getByLabel("Password dell'account").fill(PASSWORD);
        await wiz.getByRole('button', { name: 'Continua' }).click();
        await wiz.locator('[data-wizard="joined"]').getByText('pubblicarli da qui usa «Pubblica da questo PC»').waitFor({ timeout: 60000 });
        await wiz.getByRole('button', { name: 'Chiudi' }).first().click();
        const active = pb.locator('[data-web-state="active"] [data-web-active]');
        await active.getByText('Solo lettura: pubblica un altro PC').waitFor({ timeout: 15000 });
        await active.getByText('Un altro PC pubblica i dati sul web.').waitFor();
        assert((await active.getByRole('button', { name: 'Pubblica ora' }).count()) === 0, 'a reading PC offers to publish');
        await dismissToasts(pb);
        clean(await kit.pageHealth(pb, b.problems), 'web access read only');
        await shot(pb, 'web-access-read-only');

        // Take-over, confirmed in its dialog: this PC publishes at once and the first learns it.
        await active.getByRole('button', { name: 'Pubblica da questo PC' }).click();
        const take = pb.getByRole('dialog');
        await take.getByText('Pubblicare i dati da questo PC?').waitFor();
        await take.getByRole('button', { name: 'Pubblica da questo PC' }).click();
        await pb.getByText('Questo PC ora pubblica i dati sul web').waitFor({ timeout: 30000 });
        await active.getByRole('button', { name: 'Pubblica ora' }).waitFor({ timeout: 30000 });
        await active.getByText('Pubblica i dati sul web', { exact: true }).waitFor({ timeout: 60000 });
        const sb = await b.call('web_access_status');
        assert(sb.publisher === true && sb.otherPublisher === false, `second PC after the take-over ${JSON.stringify(sb).slice(0, 300)}`);
        await a.call('kavro_account_refresh', { manual: true });
        const sa = await a.call('web_access_status');
        assert(sa.publisher === false && sa.otherPublisher === true, `first PC after the take-over ${JSON.stringify(sa).slice(0, 300)}`);

        // The password was changed elsewhere: the PC holding the key protects it again with the password.
        await svc.control('set', { key_state: { email: EMAIL, value: 'rewrap_pending' } });
        await b.call('kavro_account_refresh', { manual: true });
        await pb.reload();
        await go(pb, '/settings?section=account');
        const rewrap = pb.locator('[data-web-state="rewrap"]');
        await rewrap.getByText('La password del tuo account è stata cambiata').waitFor({ timeout: 20000 });
        await dismissToasts(pb);
        clean(await kit.pageHealth(pb, b.problems), 'web access rewrap');
        await shot(pb, 'web-access-rewrap');
        const unlock = rewrap.getByRole('button', { name: 'Sblocca', exact: true });
        assert(await unlock.isDisabled(), 'unlock enabled without a password');
        await rewrap.getByLabel('Nuova password').fill(PASSWORD);
        await unlock.click();
        await pb.getByText('Accesso ai dati dal web riattivato').waitFor({ timeout: 60000 });
        await pb.locator('[data-web-state="active"] [data-web-active]').waitFor({ timeout: 15000 });
        assert((await b.call('web_access_status')).state === 'active', 'the rewrap left web access off');
        const leak = await pb.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }) + window.location.href + [...document.querySelectorAll('input')].map((e) => e.value).join('|'));
        assert(!leak.includes(PASSWORD), 'the password outlived the rewrap');

        // The first PC deletes the web data: the button waits for ELIMINA exactly.
        const pa = a.page;
        await go(pa, '/settings?section=account');
        await pa.locator('[data-web-active]').getByRole('button', { name: 'Elimina i dati dal web' }).click({ timeout: 20000 });
        const del = pa.getByRole('dialog');
        await del.getByText('Eliminare i dati dal web?').waitFor();
        const field = del.getByLabel('Per confermare scrivi ELIMINA');
        const confirm = del.getByRole('button', { name: 'Elimina i dati dal web' });
        for (const word of ['', 'elimina', 'ELIMIN', 'ELIMINARE']) {
          await field.fill(word);
          assert(await confirm.isDisabled(), `"${word}" enables the deletion`);
        }
        await field.fill(' ELIMINA ');
        await dismissToasts(pa);
        clean(await kit.pageHealth(pa, a.problems), 'web access delete');
        await shot(pa, 'web-access-delete');
        await confirm.click();
        await pa.getByText('Dati eliminati dal web').waitFor({ timeout: 30000 });
        await pa.locator('[data-web-state="off"]').getByRole('button', { name: "Attiva l'accesso web" }).waitFor({ timeout: 15000 });
        const state = await svc.control('web/state', { email: EMAIL });
        assert(state.generation === 0 && state.blobs.length === 0 && state.password_wrap === null, `the service keeps the web copy ${JSON.stringify(state).slice(0, 300)}`);

        // The second PC learns it when it publishes next: web access off, with a notice until dismissed.
        await dismissToasts(pb);
        await pb.locator('[data-web-active]').getByRole('button', { name: 'Pubblica ora' }).click();
        await pb.getByText('I dati sul web sono stati eliminati').first().waitFor({ timeout: 30000 });
        await b.call('kavro_account_refresh', { manual: true });
        await pb.reload();
        await go(pb, '/settings?section=account');
        const off = pb.locator('[data-web-state="off"]');
        const notice = off.getByText(/I dati sul web sono stati eliminati il .+: l'accesso web è disattivato su questo PC\./);
        await notice.waitFor({ timeout: 20000 });
        await dismissToasts(pb);
        clean(await kit.pageHealth(pb, b.problems), 'web access deleted notice');
        await shot(pb, 'web-access-deleted-notice');
        await off.getByRole('button', { name: 'Ho capito' }).click();
        await notice.waitFor({ state: 'detached', timeout: 15000 });
        assert((await b.call('web_access_status')).deletedAt === null, 'the notice was not dismissed in the core');
        await pb.reload();
        await go(pb, '/settings?section=account');
        await pb.locator('[data-web-state="off"]').getByRole('button', { name: "Attiva l'accesso web" }).waitFor({ timeout: 20000 });
        assert((await notice.count()) === 0, 'the dismissed notice came back');
      } finally {
        if (b) await b.close();
        await a.close();
        svc.stop();
      }
    },
    { skip: !dev ? 'needs kavro-dev (service standin) in the build' : moreMissing.length ? `needs ${moreMissing.join(', ')} from the core` : undefined },
  );
}
