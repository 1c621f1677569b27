// Reports, print and intelligence timings in Debian's Chromium on the built
// page with the fixture core answering at once (never run by CI):
// `node bench/ui/reports.mjs`. Report models sized as 10,000 trades make them:
//   monthly-summary preview laid out after report_data answers (target 300 ms);
//   trade-history preview with 2,000 rows (target 800 ms);
//   print page to report_render_done, fonts and the 200 ms pause included (target 1.5 s);
//   20 insight cards drawn after insights answers (target 100 ms);
//   one exchange with a 50-row answer table drawn after ask_question answers (target 50 ms).
// Medians of 5, timed inside the page.
// Then the two previews again against the program (KAVRO_BIN, else the release
// build's), demo data plus 10,000 imported round trips, the whole history in
// view, timed from report_data's answer off the socket to the frame after
// the page drew it; each run reloads the tab.
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { existsSync, readFileSync } from 'node:fs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ui = join(root, 'ui');
const require = createRequire(join(ui, 'package.json'));
const { chromium } = require('playwright-core');
const { startStatic, fixtureBridgeSource } = await import(join(ui, 'e2e', 'server.mjs'));
const { ANSWER_TIMES, programBin, startProgram } = await import('./common.mjs');

const RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const shellBridgeFile = join(root, 'shell', 'bridge', 'kavro-bridge.js');
const shellBridge = existsSync(shellBridgeFile) ? readFileSync(shellBridgeFile, 'utf8') : '';
const fixture = await fixtureBridgeSource(ui);
const server = await startStatic(process.env.KAVRO_UI_DIST ?? join(ui, 'dist'), () => `${shellBridge}\n${fixture}`);
const browser = await chromium.launch({ executablePath: process.env.KAVRO_CHROMIUM ?? '/usr/bin/chromium', headless: true, chromiumSandbox: process.getuid?.() !== 0, args: ['--disable-gpu'] });

// Installs the answers in the page: report models, insights and an answer.
function install(page) {
  return page.evaluate(() => {
    const day = 86_400_000;
    const t0 = Date.UTC(2024, 0, 1);
    const stats = (i) => ({ quality: 'complete', trades: 100 + i, winRate: '54.2', gross: `${1000 + i}.50`, fees: '120.10', net: `${880 + i}.40`, profitFactor: '1.42', expectancy: '8.80' });
    const metrics = Array.from({ length: 56 }, (_, i) => ({ id: `metric_${i}`, nameIt: `Metrica ${i}`, nameEn: `Metric ${i}`, formula: 'Σ netto / n', descriptionIt: 'Descrizione della metrica con qualche parola in più.', limitsIt: 'Limiti noti.' }));
    const model = (kind, sections, rows) => ({
      meta: { title: kind === 'trade_history' ? 'Storico operazioni' : 'Riepilogo mensile', kind, lang: 'it', sections, generatedAt: Date.now(), appName: 'Kavro', appVersion: '1.4.0', periodLabel: 'Tutto lo storico', dataFrom: t0, timezone: 'Europe/Rome', dayBasis: 'close_time', currency: 'USD', filters: [], notes: [], demo: false, quality: 'complete', missingRates: [],
        accounts: [0, 1, 2].map((i) => ({ id: `a${i}`, name: `Conto ${i}`, color: null, colorSlot: i, provider: 'binance', baseCurrency: 'USDT', maskedRef: '••••12' })) },
      summary: { metrics: ['net_pnl', 'gross_pnl', 'total_fees', 'closed_trades', 'win_rate', 'profit_factor', 'expectancy', 'max_drawdown', ...metrics.slice(8).map((m) => m.id)].map((id) => ({ id, value: '1234.56', unit: id === 'closed_trades' ? 'count' : id === 'win_rate' ? 'percent' : 'money', quality: 'complete', sampleSize: 10000, noteIt: null })), notes: [] },
      curve: { cumulative: Array.from({ length: 10000 }, (_, i) => ({ time: t0 + i * 3_600_000, value: (Math.sin(i / 300) * 4000 + i * 0.8).toFixed(2) })), drawdown: Array.from({ length: 10000 }, (_, i) => ({ time: t0 + i * 3_600_000, drawdown: (Math.abs(Math.cos(i / 200)) * 900).toFixed(2) })), capitalBase: '50000' },
      periods: { rows: Array.from({ length: 24 }, (_, i) => ({ key: `20${24 + Math.floor(i / 12)}-${String((i % 12) + 1).padStart(2, '0')}`, quality: 'complete', trades: 400, wins: 220, losses: 180, gross: '2100.00', fees: '140.00', net: i % 3 ? '1960.00' : '-420.00' })), months: [] },
      accounts: [0, 1, 2].map((i) => ({ name: `Conto ${i}`, color: null, colorSlot: i, stats: stats(i), contributionPct: '33.3' })),
      breakdowns: [{ dimension: 'symbol', groups: Array.from({ length: 40 }, (_, i) => ({ key: `S${i}`, label: `SYM${i}USDT`, ...stats(i) })) }],
      fees: { totals: { commission: '800', funding: '120', swap: '40', other: '10', total: '970', pctOfGross: '4.1', gross: '23000', net: '22030' }, byMonth: Array.from({ length: 24 }, (_, i) => ({ label: `m${i}`, commission: '30', funding: '5', swap: '2', other: '1' })), byAccount: [0, 1, 2].map((i) => ({ key: `a${i}`, label: `Conto ${i}`, trades: 3000, commission: '260', funding: '40', swap: '13', other: '3', total: '316', pctOfGross: '4.0' })), bySymbol: Array.from({ length: 40 }, (_, i) => ({ key: `S${i}`, label: `SYM${i}USDT`, trades: 250, commission: '20', funding: '3', swap: '1', other: '0', total: '24', pctOfGross: '3.9' })), notes: [] },
      trades: { rows: Array.from({ length: rows }, (_, i) => ({ id: i + 1, quality: 'complete', account: `Conto ${i % 3}`, symbol: `SYM${i % 40}USDT`, direction: i % 2 ? 'short' : 'long', openTime: t0 + i * day / 5, closeTime: t0 + i * day / 5 + 3_600_000, qty: '0.125', avgEntry: '43123.456789', avgExit: '43300.1', net: i % 3 ? '22.10' : '-15.40', pnlCurrency: 'USDT', status: 'closed', netView: i % 3 ? '22.10' : '-15.40', rMultiple: '0.85' })), total: 10000 },
      methodology: { criteria: Array.from({ length: 9 }, (_, i) => `Criterio ${i}: le operazioni sono attribuite al giorno della chiusura.`), metrics },
    });
    window.__benchModels = {
      monthly_summary: model('monthly_summary', ['summary', 'equity_curve', 'periods', 'accounts', 'symbols', 'fees'], 0),
      trade_history: model('trade_history', ['summary', 'trades'], 2000),
    };
    const h = window.__KAVRO_FIXTURE__.bridge.handlers;
    h.report_data = (a) => {
      window.__benchAnswered = performance.now();
      return window.__benchModels[a.spec.kind];
    };
    h.export_history = () => [];
    h.report_job_data = () => window.__benchModels.monthly_summary;
    h.report_render_done = () => {
      window.__benchDone = performance.now();
      return null;
    };
    const insight = (i) => ({ id: `i${i}`, kind: i % 2 ? 'best_hours' : 'worst_assets', titleIt: `Insight ${i}: risultati migliori alle 14:00`, descriptionIt: 'Le operazioni aperte tra le 14:00 e le 15:00 hanno un P&L medio più alto del resto della selezione.', reliability: ['high', 'medium', 'low'][i % 3], evidence: { evidenceType: 'statistical_test', metricIt: 'P&L netto medio', value: 12.3, baseline: -2.1, unit: 'USD', test: 'Welch t', pValue: 0.0004, qValue: 0.003, ciLow: 4.1, ciHigh: 20.2, sampleSize: 120, baselineSize: 880 }, accounts: ['Conto 0', 'Conto 1', 'Conto 2', 'Conto 3'], periodFrom: t0, periodTo: t0 + 300 * day, sampleSize: 1000, limitationsIt: ['Associazione, non causa.', 'Campione del periodo selezionato.'], filter: { hourFrom: 14, hourTo: 14 }, relatedTradeKeys: [] });
    h.insights = () => {
      window.__benchAnswered = performance.now();
      return Array.from({ length: 20 }, (_, i) => insight(i));
    };
    h.ai_status = () => ({ mode: 'local', apiKeyPresent: false, localLlmEnabled: false, localLlmReachable: null, models: [] });
    h.ask_question = () => {
      window.__benchAnswered = performance.now();
      return { conversationId: 1, planner: 'rules', notesIt: [], disclosure: null, notUnderstood: null,
        answer: { textIt: 'Ecco i 50 trade più redditizi.', hypothetical: false, notesIt: [], insights: [], plan: { intent: 'top_trades' },
          table: { columns: ['Trade', 'Simbolo', 'Netto'], rows: Array.from({ length: 50 }, (_, i) => ({ cells: [`#${i + 1}`, `SYM${i}USDT`, `+${100 - i},00 USD`], tradeKey: `a0:${i}`, filter: null })) },
          evidence: { sampleSize: 50, tradeKeys: [], metricId: null, methodIt: 'Ordinamento per P&L netto.', filter: { from: null, to: null } } } };
    };
  });
}

async function timed(page, start, ready) {
  return page.evaluate(
    ([startSrc, readySrc]) =>
      new Promise((done, fail) => {
        window.__benchAnswered = null;
        const isReady = new Function(`return (${readySrc})`)();
        new Function(`return (${startSrc})`)()();
        const t0 = performance.now();
        const poll = () => {
          if (window.__benchAnswered !== null && isReady()) return requestAnimationFrame(() => done(performance.now() - window.__benchAnswered));
          if (performance.now() - t0 > 30000) return fail(new Error('not drawn within 30 s'));
          setTimeout(poll, 0);
        };
        poll();
      }),
    [start.toString(), ready.toString()],
  );
}

const results = { monthly: [], history: [], print: [], insights: [], exchange: [] };
for (let i = 0; i < RUNS; i++) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${server.url}#/settings`);
  await page.waitForFunction(() => typeof window.__KAVRO_FIXTURE__ === 'object');
  await page.locator('[data-page="settings"]').waitFor();
  await install(page);
  results.monthly.push(await timed(page, () => (window.location.hash = '/reports'), () => document.querySelectorAll('.k-rp-desk[data-kind="monthly_summary"] article [data-section="fees"]').length > 0));
  results.history.push(
    await timed(
      page,
      () => document.querySelector('.k-rp-kind[data-kind="trade_history"]').click(),
      () => (document.querySelector('.k-rp-desk[data-kind="trade_history"] [data-section="trades"] tbody')?.children.length ?? 0) >= 2000,
    ),
  );
  results.insights.push(await timed(page, () => (window.location.hash = '/intelligence'), () => document.querySelectorAll('.k-in-insights .k-in-card').length >= 20));
  results.exchange.push(
    await timed(
      page,
      () => [...document.querySelectorAll('.k-in-example')][0].click(),
      () => (document.querySelector('.k-in-exchange[data-status="done"] tbody')?.children.length ?? 0) >= 50,
    ),
  );
  await page.evaluate(() => {
    window.__benchDone = null;
    window.__benchStart = performance.now();
    window.location.hash = '/print/report?job=1';
  });
  await page.waitForFunction(() => window.__benchDone !== null, null, { timeout: 30000 });
  results.print.push(await page.evaluate(() => window.__benchDone - window.__benchStart));
  await context.close();
}
const line = (name, xs, target) => console.log(`${name}: median ${median(xs).toFixed(0)} ms (target ${target} ms) runs ${xs.map((x) => x.toFixed(0)).join(', ')}`);
line('monthly-summary preview laid out after report_data answers', results.monthly, 300);
line('trade-history preview, 2,000 rows, after report_data answers', results.history, 800);
line('print page to report_render_done (fonts and 200 ms pause included)', results.print, 1500);
line('20 insight cards after insights answers', results.insights, 100);
line('exchange with a 50-row answer table after ask_question answers', results.exchange, 50);
await server.close();

/** Waits until `ready` holds after report_data answered, then for the frame after; gives the time since the answer. */
function sinceReport(page, ready) {
  return page.evaluate(
    (readySrc) =>
      new Promise((done, fail) => {
        const isReady = new Function(`return (${readySrc})`)();
        const t0 = performance.now();
        const poll = () => {
          const at = window.__kavroAnswered.report_data;
          if (at !== undefined && isReady()) return requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - at)));
          if (performance.now() - t0 > 60_000) return fail(new Error('report not drawn within 60 s'));
          setTimeout(poll, 0);
        };
        poll();
      }),
    ready.toString(),
  );
}

const bin = programBin();
if (!bin) {
  console.log('with the program: skipped (set KAVRO_BIN or build the release preset)');
} else {
  const run = await startProgram(bin, browser, { initScript: ANSWER_TIMES });
  if (run) {
    try {
      const { page } = run;
      const real = { monthly: [], history: [], rows: 0 };
      for (let i = 0; i < RUNS; i++) {
        await page.evaluate(() => {
          window.localStorage.setItem('kavro.view.v1', JSON.stringify({ state: { period: 'all' }, version: 0 }));
          window.location.hash = '/reports';
        });
        await page.reload();
        await page.waitForFunction(() => typeof window.__kavroAnswered === 'object');
        real.monthly.push(await sinceReport(page, () => document.querySelector('.k-rp-desk[data-kind="monthly_summary"]:not(.e-stale) article [data-section="fees"]') !== null));
        await page.evaluate(() => {
          delete window.__kavroAnswered.report_data;
          document.querySelector('.k-rp-kind[data-kind="trade_history"]').click();
        });
        real.history.push(
          await sinceReport(page, () => {
            const desk = document.querySelector('.k-rp-desk[data-kind="trade_history"]:not(.e-stale)');
            return (desk?.querySelector('[data-section="trades"] tbody')?.children.length ?? 0) >= 2000;
          }),
        );
        real.rows = await page.evaluate(() => document.querySelector('[data-section="trades"] tbody').children.length);
      }
      line('with the program: monthly-summary preview after report_data answers', real.monthly, 300);
      line(`with the program: trade-history preview, ${real.rows} rows, after report_data answers`, real.history, 800);
    } finally {
      await run.stop();
    }
  }
}
await browser.close();
