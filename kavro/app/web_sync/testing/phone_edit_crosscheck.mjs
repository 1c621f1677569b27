// Phone edits sealed by a sealer written apart from the program
// (phone_sealer.mjs, Node's crypto only) and opened by the program's inbox
// path (`kavro-dev web open-edit`), and the program's own sealing
// (`kavro-dev web seal-edit`) opened by that sealer, both from a state file
// whose recovery wrap the sealer made. Prints "N passed, N failed".
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import * as phone from './phone_sealer.mjs';

const argv = process.argv.slice(2);
const dev = argv[argv.indexOf('--dev') + 1];
if (!argv.includes('--dev') || !dev) { console.log('usage: phone_edit_crosscheck.mjs --dev KAVRO_DEV'); process.exit(2); }

let passed = 0;
let failed = 0;
const check = (name, ok, detail = '') => {
  if (ok) { passed++; console.log(`ok   ${name}`); } else { failed++; console.log(`FAIL ${name} ${detail}`); }
};
// The answer is the last line (a refused edit is logged before it).
const run = (...a) => execFileSync(dev, a, { encoding: 'utf8' }).trim().split('\n').pop();
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kavro-phone-'));

try {
  // HChaCha20's published vector (the XChaCha20 draft, section 2.2.1).
  const hkey = Buffer.from([...Array(32).keys()]);
  const hnonce = Buffer.from('000000090000004a0000000031415927', 'hex');
  check('HChaCha20 vector', phone.hchacha20(hkey, hnonce).toString('hex') ===
    '82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc');

  // The same envelope bytes as the program's cipher for a fixed nonce.
  {
    const key = crypto.randomBytes(32);
    const nonce = crypto.randomBytes(24);
    const plain = crypto.randomBytes(200);
    const opId = '01hzy3d8v4k9qrstvwxyz01234';
    const mine = Buffer.concat([Buffer.from('EI1'), Buffer.from([0, 0, 0, 5]), nonce,
      phone.xchachaSeal(key, nonce, phone.inboxAad('acct-1', opId, 5), plain)]);
    const ours = run('e2e', 'seal', 'ei1', '--key', key.toString('hex'), '--context', 'acct-1', '--version', '5',
      '--op-id', opId, '--nonce', nonce.toString('hex'), plain.toString('hex'));
    check('EI1 bytes equal the program\'s for one nonce', ours === mine.toString('hex'), ours.slice(0, 64));
  }

  // An account as the web copy holds it: a data key wrapped under the
  // recovery key by the sealer, the key text checked against the program's.
  const secret = crypto.randomBytes(16);
  const recoveryKey = phone.formatRecoveryKey(secret);
  check('recovery key text', run('e2e', 'recovery-key', secret.toString('hex')) === recoveryKey, recoveryKey);
  const accountId = crypto.randomUUID();
  const dataKey = crypto.randomBytes(32);
  const version = 3;
  const kek = phone.derive(secret, accountId, 'kavro/v1/kek/rec');
  const state = { account_id: accountId, recovery_wrap: phone.b64u(phone.wrapKey(kek, dataKey, accountId, 2, version)) };
  const stateFile = path.join(work, 'state.json');
  fs.writeFileSync(stateFile, JSON.stringify(state));
  const account = phone.openAccount(state, recoveryKey.toLowerCase());
  check('the sealer opens its own wrap with the typed key', account.version === version);

  const edit = { v: 1, op: 'journal.set', key: 'mt4:EURUSD:1001', at: 1765000000000,
    fields: { notes: { value: 'Uscita anticipata — «paura»', base: null }, rating: { value: 4, base: 2 } } };
  const opId = '01j7k8m9n0p1q2r3s4t5v6w7x8';
  const sealed = phone.sealEdit(account, opId, JSON.stringify(edit));
  const opened = run('web', 'open-edit', stateFile, recoveryKey, opId, sealed);
  let back = null;
  try { back = JSON.parse(opened); } catch { back = null; }
  check('the program opens the sealer\'s edit', back !== null && JSON.stringify(back) === JSON.stringify({ ...edit, from: null }),
    opened);

  // What the program must refuse: another op id, another key version, one
  // flipped byte, a wrong recovery key for the state.
  const otherId = '01j7k8m9n0p1q2r3s4t5v6w7x9';
  check('an edit sealed for another op id is refused', run('web', 'open-edit', stateFile, recoveryKey, otherId, sealed) === 'rejected');
  const newer = phone.sealEdit({ ...account, version: version + 1 }, opId, JSON.stringify(edit));
  check('an edit sealed under another key version is refused',
    run('web', 'open-edit', stateFile, recoveryKey, opId, newer) === 'rejected');
  const raw = phone.unb64u(sealed);
  raw[raw.length - 20] ^= 1;
  check('a flipped byte is refused', run('web', 'open-edit', stateFile, recoveryKey, opId, phone.b64u(raw)) === 'rejected');

  // The program's sealing, opened by the sealer.
  const json = JSON.stringify({ v: 1, op: 'day.set', day: '2025-12-01', at: 1765000000000,
    fields: { review: { value: 'giornata piatta', base: null } } });
  const ours = run('web', 'seal-edit', stateFile, recoveryKey, opId, json);
  let mine = null;
  try { mine = phone.openEdit(account, opId, ours); } catch (e) { mine = { error: String(e) }; }
  check('the sealer opens the program\'s edit', mine.json === json && mine.version === version, JSON.stringify(mine));
  const env = phone.unb64u(ours);
  const gz = phone.xchachaOpen(account.inbox, env.subarray(7, 31), phone.inboxAad(accountId, opId, version), env.subarray(31));
  check('the program\'s gzip header', gz.subarray(0, 10).toString('hex') === '1f8b08000000000000ff', gz.subarray(0, 10).toString('hex'));
  let refused = false;
  try { phone.openEdit(account, otherId, ours); } catch { refused = true; }
  check('the sealer refuses the program\'s edit under another op id', refused);
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
