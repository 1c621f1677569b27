// The Flex connector through the developer sync route: a loopback Flex Web
// Service serving a saved statement, the check, a first sync window by
// window into a data folder, and a second run resuming from the cursor.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const args = process.argv.slice(2);
const dev = args[args.indexOf('--dev') + 1];
const statement = args[args.indexOf('--statement') + 1];
let passed = 0;
let failed = 0;
function check(name, ok, detail = '') {
  if (ok) {
    passed += 1;
  } else {
    failed += 1;
    console.log(`FAIL ${name} ${detail}`);
  }
}

const dir = mkdtempSync(join(tmpdir(), 'kavro-flex-'));
const token = 'a/b+c d';
const fake = spawn(dev, ['fake', 'ibkr-flex', '--statement', statement, '--token', token, '--query', '777',
  '--not-ready', '1'], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve, reject) => {
  let out = '';
  fake.stdout.on('data', (d) => {
    out += d;
    const m = out.match(/listening (\S+)/);
    if (m) resolve(m[1]);
  });
  fake.on('exit', () => reject(new Error('fake Flex service ended')));
});

const creds = join(dir, 'creds.json');
writeFileSync(creds, JSON.stringify({ token: ` ${token} `, queryId: '777' }));
const now = String(Date.UTC(2025, 5, 15, 12));
function sync(extra) {
  const r = spawnSync(dev, ['sync', '--provider', 'ibkr-flex', '--base-url', url, '--db', join(dir, 'data'),
    '--credentials', creds, '--now', now, '--fast-timing', ...extra], { encoding: 'utf8' });
  const lines = r.stdout.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
  return { status: r.status, lines, stderr: r.stderr, last: lines[lines.length - 1] };
}

try {
  const two = sync(['--check']);
  check('a statement of two accounts needs the external reference', two.status === 1 &&
    two.last.error?.kind === 'Config' && two.last.error.text.includes('più conti (U1111111, U2222222)'),
    JSON.stringify(two.last));

  const checked = sync(['--check', '--external-ref', 'u2222222']);
  check('the check passes with the reference in other letter case', checked.status === 0 && checked.last.ok === true,
    JSON.stringify(checked.last));
  check('the check reports a read-only token', checked.last.permissions?.canTrade === false &&
    checked.last.permissions?.rawPermissions?.[0] === 'flex_web_service');
  check('the check warns about the assumed zone',
    checked.last.warnings.some((w) => w.startsWith('Fuso orario dei report Flex assunto America/New_York')));

  const first = sync(['--records', '--external-ref', 'U2222222']);
  const end = first.last;
  check('the first sync ends partial (one unreadable row per window)', first.status === 0 && end.status === 'partial',
    JSON.stringify(end));
  check('five windows reported in order', JSON.stringify(end.progress) === JSON.stringify(
    [0, 1, 2, 3, 4, 5].map((i) => ['Report Flex IBKR', i, 5])), JSON.stringify(end.progress));
  check('each window fetched in two polls', end.summary.requests === 15, String(end.summary.requests));
  const cursor = first.lines.find((l) => l.kind === 'cursor');
  check('the cursor is the last window\'s end', cursor?.key === 'flex:to' && cursor.value === '2025-06-15');
  // Three fills: the statement's EUR.USD row is a currency conversion, stored as ledger movements.
  check('the same fills in every window are stored once', end.counts.execution === 3, JSON.stringify(end.counts));
  check('open positions from the last window only', end.counts.position === 1);
  check('the records carry the api source', first.lines.filter((l) => l.kind === 'execution')
    .every((l) => l.source === 'api'));
  check('the token is in no line', !first.stdout?.includes?.(token) && !JSON.stringify(first.lines).includes(token) &&
    !first.stderr.includes(token));

  const again = sync([]);
  check('a second run resumes from the cursor in one window', JSON.stringify(again.last.progress) ===
    JSON.stringify([['Report Flex IBKR', 0, 1], ['Report Flex IBKR', 1, 1]]), JSON.stringify(again.last.progress));
} finally {
  fake.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
