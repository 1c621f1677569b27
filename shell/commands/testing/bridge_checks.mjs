// Black-box checks of the MetaTrader bridge commands through `kavro --serve`,
// called as the accounts page calls them (POST /ipc/invoke/<cmd> with the
// session's token). APPDATA points at a temporary tree laid out as on
// Windows: a terminal data folder under MetaQuotes/Terminal and exports
// written by kavro-dev's export writer under Terminal/Common/Files/Kavro.
// File dialogs come from the scripted provider (--dialog-script), whose
// recorded requests are compared. A bridge account is then linked by rows
// and synced from its export with sync_account. Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, sleep, commandCaller } from '../../testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--dev');
const root = opt('--root');
if (!exe || !dev || !root) { console.log('usage: bridge_checks.mjs --kavro EXE --dev KAVRO_DEV --root SRC'); process.exit(2); }

const t = new Tally();
const ACCOUNT = '0190f5a3-7b2c-7d4e-8f10-0000000000b5';

const appdata = tempDir('appdata');
const terminals = path.join(appdata, 'MetaQuotes', 'Terminal');
const exportsRoot = path.join(terminals, 'Common', 'Files', 'Kavro');
fs.mkdirSync(exportsRoot, { recursive: true });
const dataDir = tempDir('data');
const secretsDir = tempDir('secrets');
const devEnv = { ...process.env, KAVRO_DATA_DIR: dataDir, KAVRO_SECRETS_DIR: secretsDir, APPDATA: appdata };
const devRun = (...a) => execFileSync(dev, a, { env: devEnv, encoding: 'utf8' }).trim();
const sql = (s) => devRun('app', 'sql', dataDir, s, '--write');
const rows = (s) => devRun('app', 'sql', dataDir, s);

// An MT5 terminal whose origin.txt (UTF-16LE with BOM, as MetaTrader writes
// it) names an install folder without MetaEditor, and an MT4 one without
// origin.txt.
const mt5Data = path.join(terminals, 'D0E8209F77C8CF37AD8BF550E51FF075');
fs.mkdirSync(path.join(mt5Data, 'MQL5'), { recursive: true });
const install5 = path.join(appdata, 'Program Files', 'Broker MetaTrader 5');
fs.mkdirSync(install5, { recursive: true });
fs.writeFileSync(path.join(mt5Data, 'origin.txt'), Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(install5 + '\r\n', 'utf16le')]));
const mt4Data = path.join(terminals, '2F4A0C1B6B1E4D7A9C3E5F7A9B1C3D5E');
fs.mkdirSync(path.join(mt4Data, 'MQL4'), { recursive: true });

// Two MT5 exports (the later one first in the scan) and one MT4 export.
const folderA = devRun('bridge', 'write-export', exportsRoot, '--writer', 'e5', '--login', '51234', '--server', 'Demo Server:2', '--time-gmt', '1751364000');
const folderB = devRun('bridge', 'write-export', exportsRoot, '--writer', 's5', '--login', '777', '--server', 'Other-Live', '--time-gmt', '1751367600');
devRun('bridge', 'write-export', exportsRoot, '--writer', 'e4', '--login', '4444', '--server', 'Demo Server:2');

const dialogScript = path.join(tempDir('dialogs'), 'answers.txt');
const savedTo = path.join(tempDir('saved'), 'Kavro_Export.MQ5');
fs.writeFileSync(dialogScript, [JSON.stringify(savedTo), 'null', JSON.stringify(path.join(path.dirname(savedTo), 'wrong.mq4'))].join('\n') + '\n');
const requests = () => fs.existsSync(dialogScript + '.requests')
  ? fs.readFileSync(dialogScript + '.requests', 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l)) : [];

let k = await startKavro(exe, { dir: dataDir, secretsDir, env: { APPDATA: appdata } });
eq((await stopKavro(k)).code, 0, 'first start ends cleanly');
sql(`INSERT INTO accounts (id, name, provider, connection, kind, base_currency, external_ref, settings, created_at)
     VALUES ('${ACCOUNT}', 'MT5 Bridge', 'metatrader5', 'local_bridge', 'personal', 'USD', '51234',
             '{"connectorId":"mt5-bridge","bridgeFolder":${JSON.stringify(folderA)},"serverTimezone":"Europe/Athens"}', 1700000000000)`);

k = await startKavro(exe, { dir: dataDir, secretsDir, env: { APPDATA: appdata },
  args: ['--serve', '--port', '0', '--url-file', path.join(dataDir, 'url'), '--no-open', '--dialog-script', dialogScript] });
const token = JSON.parse((await redeem(k, k.code)).body).token;
const { call, ok } = commandCaller(k, token);
const fails = async (cmd, args) => {
  const r = await call(cmd, args);
  assert(!r.ok, `${cmd} ${JSON.stringify(args)} did not fail: ${r.raw}`);
  return r.error;
};
const appError = async (cmd, args, code, message) => {
  const e = await fails(cmd, args);
  eq(Object.keys(e), ['code', 'details', 'message', 'remediation'], 'AppError keys in order');
  eq([e.code, e.message], [code, message], `${cmd} ${JSON.stringify(args)}`);
};
const argError = (cmd, key, why) => `invalid args \`${key}\` for command \`${cmd}\`: ${why}`;
const K = {
  terminal: ['dataDir', 'platform', 'installDir', 'name', 'bridgeInstalled', 'bridgeCompiled', 'bridgeOutdated', 'canCompile'],
  install: ['terminal', 'path', 'compiled', 'problem'],
  scan: ['root', 'rootExists', 'exports', 'otherPlatform'],
  export: ['folder', 'platform', 'login', 'server', 'company', 'currency', 'exportedAt', 'tradingEnabled',
    'serverOffsetSec', 'timezoneSuggestions', 'problem', 'live', 'linkedAccount', 'demo'],
};
const source = (name) => fs.readFileSync(path.join(root, 'kavro/app/bridge/mql', name));

try {
  await t.check('bridge_terminals: MT5 before MT4, names from origin.txt, key order', async () => {
    const list = await ok('bridge_terminals', {});
    eq(list.map((x) => Object.keys(x)), [K.terminal, K.terminal], 'keys');
    eq(list.map((x) => [x.platform, x.name, x.installDir, x.dataDir]),
      [['MT5', 'Broker MetaTrader 5', install5, mt5Data], ['MT4', 'MetaTrader 4', null, mt4Data]], 'terminals');
    for (const x of list) eq([x.bridgeInstalled, x.bridgeCompiled, x.bridgeOutdated, x.canCompile], [false, false, false, false], 'state');
  });

  await t.check('bridge_install: copied byte for byte, not compiled without MetaEditor, then current', async () => {
    const r = await ok('bridge_install', { dataDir: ` ${mt5Data} ` });
    eq(Object.keys(r), K.install, 'keys');
    eq(Object.keys(r.terminal), K.terminal, 'terminal keys');
    eq(r.path, path.join(mt5Data, 'MQL5', 'Experts', 'Kavro', 'Kavro_Bridge.mq5'), 'path');
    eq([r.compiled, r.problem], [false, 'MetaEditor non trovato: apri MetaEditor dal terminale (F4) e compila Kavro_Bridge (F7).'], 'problem');
    eq([r.terminal.bridgeInstalled, r.terminal.bridgeOutdated, r.terminal.bridgeCompiled], [true, false, false], 'installed');
    assert(fs.readFileSync(r.path).equals(source('Kavro_Bridge.mq5')), 'installed text differs from the source');
    fs.appendFileSync(r.path, ' ');
    const after = (await ok('bridge_terminals', {})).find((x) => x.platform === 'MT5');
    eq([after.bridgeInstalled, after.bridgeOutdated], [true, true], 'one byte more is outdated');
  });

  await t.check('bridge_install: arguments and a folder that is no terminal', async () => {
    eq((await fails('bridge_install', {})), argError('bridge_install', 'dataDir', 'command bridge_install missing required key dataDir'), 'missing');
    const wrong = await fails('bridge_install', { dataDir: 5 });
    assert(typeof wrong === 'string' && wrong.startsWith('invalid args `dataDir` for command `bridge_install`'), `wrong type: ${wrong}`);
    await appError('bridge_install', { dataDir: exportsRoot }, 'invalid_input', 'la cartella non è la cartella dati di un terminale MetaTrader 4 o 5');
  });

  await t.check('bridge_scan: the default root (absent, null or blank folder), newest first, other platform counted', async () => {
    for (const args of [{ platform: 'mt5' }, { platform: 'MT5', folder: null }, { platform: ' mt5-bridge ', folder: '   ' }]) {
      const s = await ok('bridge_scan', args);
      eq(Object.keys(s), K.scan, 'scan keys');
      eq([s.root, s.rootExists, s.otherPlatform], [exportsRoot, true, 1], 'root');
      eq(s.exports.map((e) => Object.keys(e)), [K.export, K.export], 'export keys');
      eq(s.exports.map((e) => e.folder), [folderB, folderA], 'newest first');
      const a = s.exports[1];
      eq([a.platform, a.login, a.server, a.company, a.currency, a.exportedAt, a.tradingEnabled, a.serverOffsetSec,
        a.problem, a.live, a.demo],
        ['MT5', '51234', 'Demo Server:2', 'Broker Ltd', 'USD', 1751364000000, false, 10800, null, true, true], 'export A');
      eq(a.timezoneSuggestions, ['NY+7', 'Europe/Athens', 'Europe/Moscow', 'Asia/Jerusalem', 'UTC+03:00'], 'suggestions');
      eq([a.linkedAccount, s.exports[0].linkedAccount, s.exports[0].live], ['MT5 Bridge', null, false], 'linked');
      assert(path.basename(folderA) === 'Demo_Server_2_51234', `folder name ${folderA}`);
    }
    const four = await ok('bridge_scan', { platform: 'metatrader4', folder: exportsRoot });
    eq([four.exports.length, four.otherPlatform, four.exports[0].platform], [1, 2, 'MT4'], 'MT4 scan');
    const one = await ok('bridge_scan', { platform: 'mt5', folder: folderA + '/' });
    eq(one.exports.map((e) => e.folder), [folderA + '/'], 'a folder holding account.json is the only candidate');
    const none = await ok('bridge_scan', { platform: 'mt5', folder: path.join(appdata, 'nowhere') });
    eq([none.rootExists, none.exports, none.otherPlatform], [false, [], 0], 'missing root');
  });

  await t.check('bridge_scan: an incomplete export is listed with its problem; arguments and platform', async () => {
    const half = path.join(exportsRoot, 'Half_1');
    fs.mkdirSync(half);
    fs.writeFileSync(path.join(half, 'account.json'), '{"format":"kavro-mt-bridge","platform":"MT5","complete":false}');
    const s = await ok('bridge_scan', { platform: 'mt5' });
    const e = s.exports.find((x) => x.folder === half);
    eq([e.platform, e.login, e.problem, s.otherPlatform], [null, null,
      'configurazione: esportazione incompleta: attendi che Kavro Bridge (o lo script Kavro_Export) finisca di scrivere e riprova', 1], 'problem');
    eq(s.exports[s.exports.length - 1].folder, half, 'exports without a time come last');
    fs.rmSync(half, { recursive: true });
    eq(await fails('bridge_scan', {}), argError('bridge_scan', 'platform', 'command bridge_scan missing required key platform'), 'missing');
    const wrongFolder = await fails('bridge_scan', { platform: 'mt5', folder: 3 });
    assert(typeof wrongFolder === 'string' && wrongFolder.startsWith('invalid args `folder` for command `bridge_scan`'), wrongFolder);
    await appError('bridge_scan', { platform: 'mt6' }, 'invalid_input', 'piattaforma MetaTrader non valida');
  });

  await t.check('bridge_script_save: the dialog asked, the export script saved, a cancel is null, a wrong extension refused', async () => {
    await appError('bridge_script_save', { platform: 'mt6', title: 'x', expert: false }, 'invalid_input', 'piattaforma MetaTrader non valida');
    eq(requests().length, 0, 'no dialog for an unknown platform');
    const bad = await fails('bridge_script_save', { platform: 'mt5', title: 'x', expert: 'no' });
    assert(typeof bad === 'string' && bad.startsWith('invalid args `expert` for command `bridge_script_save`'), bad);
    const saved = await ok('bridge_script_save', { platform: 'mt5', title: 'Salva il file di Kavro per MetaTrader', expert: false });
    eq(saved, savedTo, 'saved path');
    assert(fs.readFileSync(savedTo).equals(source('Kavro_Export.mq5')), 'saved text differs from the source');
    eq(requests()[0], { kind: 'save', title: 'Salva il file di Kavro per MetaTrader', name: 'Kavro_Export.mq5',
      filters: [{ name: 'MQ5', extensions: ['mq5'] }], folder: terminals }, 'the request');
    eq(await ok('bridge_script_save', { platform: 'MT4', title: 'T', expert: true }), null, 'cancelled');
    eq([requests()[1].name, requests()[1].filters], ['Kavro_Bridge.mq4', [{ name: 'MQ4', extensions: ['mq4'] }]], 'MT4 request');
    await appError('bridge_script_save', { platform: 'mt5', title: 'T', expert: true }, 'invalid_input', 'il file deve avere estensione .mq5');
    assert(!fs.existsSync(path.join(path.dirname(savedTo), 'wrong.mq4')), 'nothing written');
  });

  await t.check('sync_account of the bridge account: records from the export, server times in UTC, cursor', async () => {
    eq(await ok('sync_account', { accountId: ACCOUNT }), null, 'started');
    let status = '';
    for (let i = 0; i < 200; i++) {
      status = rows(`SELECT status FROM sync_runs WHERE account_id = '${ACCOUNT}' ORDER BY id DESC LIMIT 1`);
      if (status.includes('ok') || status.includes('partial') || status.includes('error')) break;
      await sleep(50);
    }
    assert(status.includes('ok'), `run status ${status} ${rows(`SELECT error, warnings FROM sync_runs WHERE account_id = '${ACCOUNT}'`)}`);
    const ex = rows(`SELECT external_id, time, fee FROM executions WHERE account_id = '${ACCOUNT}' ORDER BY external_id`);
    // 2025-07-01 10:00:00.123 Athens summer time is 07:00:00.123 UTC.
    assert(ex.includes('1001') && ex.includes('1751353200123') && ex.includes('1002'), `executions: ${ex}`);
    const led = rows(`SELECT external_id, kind FROM ledger WHERE account_id = '${ACCOUNT}'`);
    assert(led.includes('1000') && led.includes('deposit'), `ledger: ${led}`);
    const levels = rows(`SELECT kind, price FROM level_events WHERE account_id = '${ACCOUNT}' ORDER BY kind`);
    assert(levels.includes('stop_loss') && levels.includes('take_profit'), `levels: ${levels}`);
    const pos = rows(`SELECT count(*) FROM open_positions WHERE account_id = '${ACCOUNT}'`);
    assert(/\b1\b/.test(pos), `positions: ${pos}`);
    const cursor = rows(`SELECT value FROM sync_cursors WHERE account_id = '${ACCOUNT}'`);
    assert(cursor.includes('last_deal') && cursor.includes('1002'), `cursor: ${cursor}`);
  });
} finally {
  await stopKavro(k);
}

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
