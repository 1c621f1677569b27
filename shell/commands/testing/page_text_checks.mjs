// What the pages read of the core on a folder counted in GBP, through
// `kavro --serve` as the page calls it: the demo set, a Flex statement in
// EUR, an MT5 statement in USD and an NT8 trade list, with ECB reference
// rates from a loopback server (weekdays from a month into the demo's
// history, with a three-week hole) stored through `kavro-dev app
// fx-update`.
//
// - The dashboard's account rows and the portfolio's contributions count one
//   way: the trades with a result, the ones left out beside them, adding up
//   to the figures' count and to the closed trades.
// - Every core text the answers carry (the fields the page puts in its own
//   language, the errors of a backup and of a missing file chooser) has its
//   English in the core's table: put through the table as the page does, no
//   Italian sentence is left; one is singular ("1 operazione chiusa
//   esclusa", "1 closed trade excluded"); a rate is named as the user can
//   fetch it (USD for a USD stablecoin) and a pair is written one way
//   (EUR→GBP).
// Prints "N passed, N failed".
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, pageCalls, serveLoopback, importStatement, ecbFileWithHole } from '../../testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--dev');
const root = opt('--root');
if (!exe || !dev || !root) { console.log('usage: page_text_checks.mjs --kavro EXE --dev KAVRO_DEV --root REPO'); process.exit(2); }

const { coreEnglishOf } = await import(path.join(root, 'ui/build/coreEnglish.mjs'));
const table = coreEnglishOf(fs.readFileSync(path.join(root, 'kavro/reports/english_texts.cpp'), 'utf8'));
// The page's own rule of which fields are core texts, read from its source.
const pageSource = fs.readFileSync(path.join(root, 'ui/src/commands/coreTexts.ts'), 'utf8');
const CORE_TEXT = new RegExp(pageSource.match(/const CORE_TEXT = \/(.*)\/;/)[1]);

// The page's reading of the table (ui/src/commands/coreTexts.ts), for a test
// that runs outside the page.
const exact = new Map(table.exact);
const templates = table.templates.map(([it, en]) => ({ pieces: it.split('{}'), en }));
function matchTemplate(text, pieces) {
  const first = pieces[0];
  const last = pieces[pieces.length - 1];
  if (pieces.length < 2 || text.length < first.length + last.length || !text.startsWith(first) || !text.endsWith(last)) return null;
  const end = text.length - last.length;
  const values = [];
  let pos = first.length;
  for (let i = 1; i + 1 < pieces.length; i++) {
    const found = text.indexOf(pieces[i], pos);
    if (found < 0 || found + pieces[i].length > end) return null;
    values.push(text.slice(pos, found));
    pos = found + pieces[i].length;
  }
  values.push(text.slice(pos, end));
  return values;
}
function english(text) {
  const hit = exact.get(text);
  if (hit !== undefined) return hit;
  for (const t of templates) {
    const values = matchTemplate(text, t.pieces);
    if (!values) continue;
    let k = 0;
    return t.en.replace(/\{\}/g, () => {
      const v = values[k++] ?? '';
      if (v === '') return v;
      const whole = english(v);
      return whole !== v ? whole : v.split(', ').map(english).join(', ');
    });
  }
  return text;
}

// Words an English sentence does not hold.
const ITALIAN = /\b(?:operazion[ei]|esclus[aei]|tasso|disponibile|convertibil[ei]|addebiti|scelto|scegli|finestra|dialogo|qualità|correzione|esempio|regole|nessun[ao]?|sono|della|delle|degli|del|dei|nel|nella|il|gli|una?|non|è|perché|quindi|oppure|riprova|cartella|periodo|giorni|conto|conti|costi|commissioni|chiuse?|aperte?|valuta|riferimento|stimat[aoei]|parziale|fonte)\b/i;
const PLURAL_ONE = /(?<![\d.,])1 (?:operazioni|esecuzioni|escluse|closed trades|trades|fills|positions|posizioni)\b/;
const SLASH_PAIR = /\b[A-Z]{3,5}\/[A-Z]{3,5}\b/;

const t = new Tally();
const DAY = 86_400_000;
const dayText = (ms) => new Date(ms).toISOString().slice(0, 10);
const dayMs = (d) => Date.parse(`${d}T00:00:00Z`);


// Every core text of an answer, with where it was found.
function coreTexts(v, where, out = []) {
  if (v === null || typeof v !== 'object') return out;
  if (Array.isArray(v)) {
    v.forEach((x, i) => coreTexts(x, `${where}[${i}]`, out));
    return out;
  }
  for (const [k, x] of Object.entries(v)) {
    // A trader's own texts (journal notes, the rule set's fields) are checked apart.
    if (CORE_TEXT.test(k) && !['notes', 'program', 'customRules'].includes(k)) {
      for (const s of [x].flat()) if (typeof s === 'string' && s !== '') out.push({ where: `${where}.${k}`, text: s });
    } else if (k === 'credentialFields' && Array.isArray(x)) {
      // The linking dialog's labels, read as core texts by the page.
      x.forEach((f, i) => { if (typeof f?.label === 'string') out.push({ where: `${where}.${k}[${i}].label`, text: f.label }); });
    } else {
      coreTexts(x, `${where}.${k}`, out);
    }
  }
  return out;
}

const dir = tempDir('page-texts');
const secrets = tempDir('page-texts-secrets');
let k = await startKavro(exe, { dir, secretsDir: secrets });
let calls = await pageCalls(k);
let ecb;
const view = { filter: {}, currency: 'GBP', timezone: 'UTC', dayBasis: 'close_time' };
const accounts = {};

try {
  const { ok } = calls;
  const st = await ok('get_settings');
  await ok('save_settings', { settings: { ...st, onboardingCompleted: true, timezone: 'UTC', referenceCurrency: 'GBP' } });
  await ok('demo_enable');
  const demo = await ok('dashboard', { view: { ...view, currency: 'USD' } });
  const demoFirst = demo.daily[0].key.slice(0, 10);
  const demoLast = demo.daily.at(-1).key.slice(0, 10);

  // The three statements, each into an account of its own. The Flex fixture in EUR: its account, trades and commissions.
  const flexEur = path.join(dir, 'flex_eur.xml');
  fs.writeFileSync(flexEur, fs.readFileSync(path.join(root, 'testdata/importers/flex_statement.xml'), 'utf8')
    .replace(/currency="USD"/g, 'currency="EUR"').replace(/ibCommissionCurrency="USD"/g, 'ibCommissionCurrency="EUR"').replace('currencyPrimary="usd"', 'currencyPrimary="eur"'));
  accounts.flex = await importStatement(ok, flexEur, 'IBKR in EUR', 'EUR');
  accounts.mt5 = await importStatement(ok, path.join(root, 'testdata/importers/mt5_report.html'), 'MT5 in USD', 'USD');
  accounts.nt8 = await importStatement(ok, path.join(root, 'testdata/importers/nt8_trades.csv'), 'NT8', 'USD');

  // ECB rates on weekdays from a month after the demo's first day, with a
  // three-week hole in the middle of its history.
  const firstEcb = dayMs(demoFirst) + 30 * DAY;
  const hole = dayMs(demoFirst) + Math.floor((dayMs(demoLast) - dayMs(demoFirst)) / 2 / DAY) * DAY;
  const today = dayText(Date.now());
  const ecbXml = ecbFileWithHole({ from: firstEcb, to: dayMs(today), hole, rates: [
    ['USD', (i) => (1.08 + (i % 17) / 1000).toFixed(4)], ['GBP', (i) => (0.85 + (i % 7) / 1000).toFixed(5)]] });
  ecb = await serveLoopback((u) => (u.pathname.startsWith('/stats/eurofxref/') ? { type: 'text/xml', body: ecbXml } : null));
  const market = await serveLoopback(() => ({ type: 'application/json', body: '[]' }));
  await stopKavro(k);
  const upd = await new Promise((resolve) => {
    const child = spawn(dev, ['app', 'fx-update', dir, '--ecb-url', ecb.url, '--market-url', market.url, '--today', today],
      { env: { ...process.env, KAVRO_DATA_DIR: dir, KAVRO_SECRETS_DIR: secrets } });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 180000);
    child.on('exit', (status) => { clearTimeout(timer); resolve({ status, out }); });
  });
  market.server.close();
  await t.check('fx-update: the ECB days stored from the loopback server', async () => {
    assert(upd.status === 0, `kavro-dev exited ${upd.status}: ${upd.out.slice(-800)}`);
    assert(ecb.hits.length === 1, `ECB requests: ${ecb.hits}`);
  });
  k = await startKavro(exe, { dir, secretsDir: secrets });
  calls = await pageCalls(k);
} catch (e) {
  t.failed++;
  console.log(`FAIL the folder: ${e.stack ?? e}`);
}

const { ok, call } = calls;
const texts = [];
if (t.failed === 0) {
  const d = await ok('dashboard', { view });
  const closed = Number(d.metrics.closedTrades.value);
  const left = d.metrics.excludedTrades;

  await t.check('dashboard: the account rows count the trades with a result, the ones left out beside them', async () => {
    assert(left > 0, 'nothing left out in GBP');
    const rows = d.accounts;
    eq(rows.reduce((s, r) => s + r.stats.trades, 0), closed - left, 'rows: trades with a result');
    eq(rows.reduce((s, r) => s + r.excludedTrades, 0), left, 'rows: trades left out');
    for (const r of rows) {
      if (r.stats.net === null) eq([r.stats.trades, r.stats.quality], [0, 'unavailable'], `${r.name}: every trade left out`);
      if (r.excludedTrades > 0 && r.stats.trades > 0) assert(r.stats.quality !== 'complete', `${r.name}: complete with trades left out`);
    }
    assert(rows.some((r) => r.stats.net === null), 'no account whose trades all lack a rate');
    assert(rows.some((r) => r.stats.net !== null && r.excludedTrades > 0), 'no account that lost part of its trades');
    console.log(`     ${closed} closed, ${left} left out: ${rows.map((r) => `${r.name} ${r.stats.trades}+${r.excludedTrades}`).join(' · ')}`);
  });

  const p = await ok('portfolio', { view });
  await t.check('portfolio: the contributions count as the dashboard\'s rows do', async () => {
    const byId = new Map(d.accounts.map((r) => [r.accountId, r]));
    for (const c of p.contributions) {
      const r = byId.get(c.accountId);
      if (!r) continue;
      eq([c.trades, c.excludedTrades], [r.stats.trades, r.excludedTrades], `${c.name}`);
    }
    eq(p.contributions.reduce((s, c) => s + c.excludedTrades, 0), left, 'contributions: trades left out');
  });

  // The Risk page's drawdowns and figures stand on the same trades as the
  // dashboard's, and say the same count left out and the rates it lacked.
  const risk = await ok('risk_report', { view, capital: '10000', ruin: null });
  const curve = await ok('drawdown_curve', { view, capital: '10000' });
  const carlo = await ok('monte_carlo', { view, options: { source: 'net_pnl', paths: 200, seed: 7 } });
  await t.check('risk_report and drawdown_curve: the trades left out as the dashboard counts them', async () => {
    eq(risk.excludedTrades, left, 'risk_report.excludedTrades');
    eq(curve.excludedTrades, left, 'drawdown_curve.excludedTrades');
    assert(Array.isArray(risk.missingRates) && risk.missingRates.length > 0, 'risk_report: no missing rate named');
    eq(risk.missingRates, carlo.missingRates, 'risk_report.missingRates against monte_carlo');
    eq(curve.missingRates, risk.missingRates, 'drawdown_curve.missingRates');
    console.log(`     risk_report ${risk.excludedTrades} left out, ${risk.missingRates.length} rates missing`);
  });

  // Every answer the pages read on this folder.
  const to = d.daily.at(-1)?.key.slice(0, 10) ?? dayText(Date.now());
  const from = dayText(dayMs(to) - 1095 * DAY);
  const cal = await ok('calendar_view', { view, from, to });
  const lost = cal.days.find((x) => x.trades === 0 && x.excludedTrades > 0);
  const prop = (await ok('list_accounts', { includeArchived: true })).find((a) => a.kind === 'prop_challenge');
  const answers = {
    dashboard: d,
    portfolio: p,
    calendar_view: cal,
    calendar_day: lost ? await ok('calendar_day', { view, date: lost.date }) : null,
    breakdowns: await ok('breakdowns', { view, dimensions: ['symbol', 'account', 'strategy', 'month'] }),
    stats_report: await ok('stats_report', { view, options: { windowTrades: 30, windowDays: 30, confidence: 0.95, resamples: 200, seed: 42 } }),
    cost_report: await ok('cost_report', { view }),
    risk_report: risk,
    drawdown_curve: curve,
    monte_carlo: carlo,
    journal_stats: await ok('journal_stats', { view }),
    insights: await ok('insights', { view }),
    question: await ok('ask_question', { question: 'Qual è il mio P&L netto?', view, conversationId: null }),
    worst: await ok('ask_question', { question: 'Quali sono le mie 5 operazioni peggiori?', view, conversationId: null }),
    // Rankings, a named weekday, the fee saving and the strategies' trend.
    ranking: await ok('ask_question', { question: 'Qual è il conto con il profit factor più alto?', view, conversationId: null }),
    fees_ranking: await ok('ask_question', { question: 'Su quale asset pago più commissioni?', view, conversationId: null }),
    weekday: await ok('ask_question', { question: 'in che giorno perdo di più', view, conversationId: null }),
    hour: await ok('ask_question', { question: 'which hour hurts me most', view, conversationId: null }),
    fee_savings: await ok('ask_question', { question: 'Quanto avrei risparmiato in commissioni riducendo il numero di operazioni?', view, conversationId: null }),
    strategy_trend: await ok('ask_question', { question: 'Quali strategie stanno mostrando un peggioramento statistico?', view, conversationId: null }),
    prop_overview: await ok('prop_overview', { view }),
    prop_evaluation: prop ? await ok('prop_evaluation', { accountId: prop.id }) : null,
    list_accounts: await ok('list_accounts', { includeArchived: true }),
  };
  for (const [name, v] of Object.entries(answers)) texts.push(...coreTexts(v, name));
  // The connectors: the whole entry an account page shows (name, history,
  // sync frequency, limitations, setup steps, the notes on each kind of
  // data) of every connector and file importer.
  const catalogue = await ok('provider_catalog');
  for (const c of catalogue) texts.push(...coreTexts(c, `provider_catalog ${c.connectorId}`));
  // The demo's prop rules, the program's own example.
  if (prop) {
    const versions = await ok('prop_rule_versions', { accountId: prop.id });
    const rules = versions[0]?.rules ?? versions[0];
    for (const key of ['program', 'notes']) if (typeof rules?.[key] === 'string') texts.push({ where: `prop rules.${key}`, text: rules[key] });
    for (const r of rules?.customRules ?? []) texts.push({ where: 'prop rules.customRules', text: r });
  }
  // Errors: a backup over a file that exists, and a file chooser with none to show.
  const taken = path.join(dir, 'exists.kavrobak');
  fs.writeFileSync(taken, 'x');
  const backup = await call('backup_create', { path: taken, passphrase: 'una passphrase lunga abbastanza' });
  await t.check('backup over a file of the same name: refused with a text of the table', async () => {
    assert(!backup.ok, 'the backup was written over the file');
    texts.push({ where: 'backup_create error', text: backup.error.message });
  });

  await t.check('every core text the pages read has its English, singular for one, pairs one way', async () => {
    const italian = [];
    const plural = [];
    const pairs = [];
    const seen = new Set();
    for (const { where, text } of texts) {
      if (seen.has(text)) continue;
      seen.add(text);
      const en = english(text);
      if (ITALIAN.test(en)) italian.push(`${where}: "${text}" -> "${en}"`);
      for (const s of [text, en]) if (PLURAL_ONE.test(s)) plural.push(`${where}: "${s}"`);
      if (SLASH_PAIR.test(text) && /tass|rate/i.test(text)) pairs.push(`${where}: "${text}"`);
      // A rate named with a stablecoin (a market's "USDT/USDC" margin is no rate).
      if (/USDT→|USDT\//.test(text) && /tass|rate/i.test(text)) pairs.push(`${where}: a stablecoin named: "${text}"`);
    }
    console.log(`     ${seen.size} distinct core texts read`);
    eq(italian, [], 'Italian on an English page');
    eq(plural, [], 'a plural after 1');
    eq(pairs, [], 'a pair written with a slash or a stablecoin named');
    for (const m of [...d.missingRates, ...cal.missingRates]) assert(m.from !== 'USDT', `missing rate named ${m.from}→${m.to}`);
  });

  await t.check('the texts the issue names, each in English', async () => {
    const joined = texts.map((x) => x.text);
    const want = [
      /^\d+ operazion[ei] chius[ae] senza P&L nella valuta di riferimento esclus[ae]$/,
      /^Alcune operazioni chiuse sono escluse: /,
      /^Il periodo scelto nella Flex Query/,
      /^MetaTrader 5 — report storico/,
      /correzione Benjamini–Hochberg/,
      /^scegli un altro nome: esiste già un file con questo nome$/,
    ];
    for (const w of want) {
      const found = joined.find((s) => w.test(s));
      assert(found, `not read: ${w}`);
      assert(english(found) !== found, `no English: ${found}`);
    }
    const q = answers.question.answer;
    const said = [q.textIt, ...q.notesIt].map(english);
    for (const s of said) assert(!ITALIAN.test(s), `the answer mixes Italian: ${said.join(' | ')}`);
    console.log(`     ${said.join(' | ')}`);
  });

  await t.check('the API connectors\' limitations, setup steps and data notes are read, each in English', async () => {
    const api = catalogue.filter((c) => c.method !== 'file_import');
    assert(api.length >= 10, `only ${api.length} connectors`);
    for (const c of api) {
      const own = [c.syncFrequency, ...c.limitations, ...c.setupSteps, ...c.data.map((d) => d.note)].filter((x) => x && x !== '—');
      assert(own.length > 0, `${c.connectorId}: no texts`);
      for (const x of own) assert(english(x) !== x || !ITALIAN.test(x), `${c.connectorId}: no English: ${x}`);
    }
  });

  await t.check('rankings, a weekday, the fee saving and the strategies\' trend answer in English', async () => {
    for (const name of ['ranking', 'fees_ranking', 'weekday', 'hour', 'fee_savings', 'strategy_trend']) {
      const a = answers[name].answer;
      assert(a.textIt, `${name}: no answer`);
      const said = [a.textIt, ...a.notesIt, a.evidence?.methodIt ?? '', ...(a.table?.columns ?? [])].filter(Boolean).map(english);
      for (const x of said) assert(!ITALIAN.test(x), `${name} mixes Italian: ${said.join(' | ')}`);
      console.log(`     ${name}: ${english(a.textIt)}`);
    }
  });
}

await stopKavro(k).catch(() => {});

// Without a file chooser (no portal, no zenity on the path): the refusal has its English.
await t.check('pick_file without a file chooser: a text of the table', async () => {
  const bare = await startKavro(exe, { dir: tempDir('page-texts-nodialog'), env: { PATH: '/nonexistent', DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent' } });
  try {
    const c = await pageCalls(bare);
    const r = await c.call('pick_file', { title: 'Scegli', extensions: ['csv'] });
    assert(!r.ok, `a file was chosen: ${r.raw}`);
    eq(r.error.code, 'unsupported', 'code');
    for (const s of [r.error.message, r.error.remediation]) assert(english(s) !== s && !ITALIAN.test(english(s)), `no English: ${s}`);
  } finally {
    await stopKavro(bare).catch(() => {});
  }
});

ecb?.server.close();
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
