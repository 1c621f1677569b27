// Black-box checks of the publishing and key web-access commands through
// `kavro --serve`: on a PC that is not signed in, neither the take-over, nor
// publish-now, nor the activation, nor a new recovery key, nor the rewrap
// sends anything, and the publish lock is given back after a failed
// publish-now; the confirmation's password is optional.
// Prints "N passed, N failed".
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, invokePost } from '../../testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
if (!exe) { console.log('usage: web_copy_checks.mjs --kavro EXE --root SRC'); process.exit(2); }

const t = new Tally();
const k = await startKavro(exe, { dir: tempDir('webcopy'), secretsDir: tempDir('webcopy-secrets') });
const token = JSON.parse((await redeem(k, k.code)).body).token;
const call = async (cmd, args = {}) => {
  const r = await invokePost(k, token, cmd, args);
  if (r.status === 200) return { ok: true, value: r.value, raw: r.raw.toString() };
  if (r.status === 400) return { ok: false, error: r.value, raw: r.raw.toString() };
  throw new Error(`${cmd}: HTTP ${r.status} ${r.raw}`);
};

try {
  const cases = [
    ['web_access_take_over', {}, 'account_signed_out'],
    ['web_access_publish_now', {}, 'account_signed_out'],
    ['web_access_publish_now', {}, 'account_signed_out'],  // the lock was given back
    ['web_access_activate_start', { password: 'segreta' }, 'account_signed_out'],
    ['web_access_activate_start', {}, { missing: 'password' }],
    ['web_access_new_recovery_key', { password: 'segreta' }, 'account_signed_out'],
    ['web_access_rewrap', { password: 'segreta', emailCode: null }, 'account_signed_out'],
    ['web_access_rewrap', {}, { missing: 'password' }],
    // The password may be left out: the confirmation asks for it only when
    // the last proof is old; with nothing pending it says so.
    ['web_access_activate_confirm', { group: 'ABCD' }, 'web_no_pending'],
    ['web_access_activate_confirm', { group: 'ABCD', password: null, emailCode: null }, 'web_no_pending'],
    ['web_access_activate_confirm', { password: 'segreta' }, { missing: 'group' }],
  ];
  for (const [cmd, args, code] of cases) {
    await t.check(`${cmd} ${JSON.stringify(args)}: ${JSON.stringify(code)}`, async () => {
      const r = await call(cmd, args);
      assert(!r.ok, `${cmd} succeeded: ${r.raw}`);
      if (typeof code === 'string') eq(r.error.code, code, `${cmd} code`);
      else assert(String(r.error).endsWith(`missing required key ${code.missing}`), `${cmd}: ${r.raw}`);
    });
  }
} finally {
  await stopKavro(k);
}
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
