// Reports page and print page against the program on demo data: every kind
// previews with its default sections, the custom period's validity, exports
// through scripted save dialogs (PDF read back with poppler, XLSX with
// openpyxl, the trade list CSV byte by byte), the session's export history
// with a stub file manager, and the print page's failure path.
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSession, dismissToasts, go, setLook } from '../session.mjs';

const KINDS = {
  daily_summary: ['Riepilogo giornaliero', ['Sintesi (KPI)', 'Tabella per periodo', 'Conti', 'Simboli', 'Elenco operazioni']],
  weekly_summary: ['Riepilogo settimanale', ['Sintesi (KPI)', 'Curva del P&L e drawdown', 'Tabella per periodo', 'Conti', 'Simboli', 'Costi']],
  monthly_summary: ['Riepilogo mensile', ['Sintesi (KPI)', 'Curva del P&L e drawdown', 'Tabella per periodo', 'Conti', 'Simboli', 'Costi']],
  annual_summary: ['Riepilogo annuale', ['Sintesi (KPI)', 'Curva del P&L e drawdown', 'Tabella per periodo', 'Conti', 'Simboli', 'Costi']],
  account: ['Singolo conto', ['Sintesi (KPI)', 'Capitale', 'Curva del P&L e drawdown', 'Tabella per periodo', 'Simboli', 'Episodi di drawdown']],
  multi_account: ['Multi-conto aggregato', ['Sintesi (KPI)', 'Capitale', 'Curva del P&L e drawdown', 'Tabella per periodo', 'Conti']],
  strategy: ['Per strategia', ['Sintesi (KPI)', 'Simboli', 'Strategie e tag']],
  fees: ['Costi', ['Sintesi (KPI)', 'Costi']],
  drawdown: ['Drawdown', ['Sintesi (KPI)', 'Curva del P&L e drawdown', 'Episodi di drawdown']],
  prop: ['Prop firm', ['Prop firm']],
  trade_history: ['Storico operazioni', ['Sintesi (KPI)', 'Elenco operazioni']],
};

function dialogScript(dir, lines) {
  const f = join(dir, 'dialogs.jsonl');
  writeFileSync(f, lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
  return f;
}

/** A stub file manager on PATH that writes down what it was asked to open. */
function stubOpener(dir) {
  const calls = join(dir, 'opened.txt');
  writeFileSync(join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${calls}'\n`);
  chmodSync(join(dir, 'xdg-open'), 0o755);
  return calls;
}

const previewTitle = (page) => page.locator('.k-rp-preview .e-card__sub').textContent();

async function choose(page, kind) {
  await page.locator(`.k-rp-kind[data-kind="${kind}"]`).click();
  await page.waitForFunction((k) => document.querySelector(`.k-rp-kind[data-kind="${k}"]`)?.getAttribute('aria-checked') === 'true', kind);
}

async function waitPreview(page, kind) {
  const seen = async () => `${await page.locator('.k-rp-preview .e-card__sub').textContent().catch(() => '?')} / ${await page.locator('.k-rp-desk').innerText().catch(() => '?')}`.slice(0, 300);
  await page.waitForFunction(
    (k) => document.querySelector(`[data-page="reports"][data-fresh] .k-rp-desk[data-kind="${k}"]`),
    kind,
    { timeout: 30000 },
  ).catch(async () => {
    throw new Error(`preview "${kind}" not shown: ${await seen()}`);
  });
}

async function toastText(page, text) {
  await page.locator('.e-toast', { hasText: text }).first().waitFor({ timeout: 90000 });
}

export async function real(kit) {
  const { check, assert, clean, shot } = kit;

  await check('reports: the eleven kinds preview with their default sections in canonical order; invalid and same-day custom periods', async () => {
    const x = await openSession(kit);
    try {
      const { page } = x;
      await go(page, '/reports');
      await page.locator('.k-rp-kind').first().waitFor({ timeout: 20000 });
      assert((await page.locator('.k-rp-kind').count()) === 11, 'not eleven kinds');
      for (const [kind, [title, sections]] of Object.entries(KINDS)) {
        await choose(page, kind);
        assert((await page.locator(`.k-rp-kind[data-kind="${kind}"] b`).textContent()) === title, `${kind}: catalogue title`);
        const checked = await page.locator('.k-rp-sections input[type="checkbox"]:checked').evaluateAll((els) => els.map((e) => e.closest('label')?.textContent?.trim()));
        assert(JSON.stringify(checked) === JSON.stringify(sections), `${kind}: sections ${JSON.stringify(checked)}`);
        await waitPreview(page, kind);
        const shown = await page.locator('.k-rp-paper article .rp-section').evaluateAll((els) => els.map((e) => e.dataset.section));
        assert(shown[shown.length - 1] === 'methodology', `${kind}: no appendix`);
        assert(await page.locator('.k-rp-paper article img[src^="data:image/svg+xml;charset=utf-8,"]').count() >= (sections.includes('Curva del P&L e drawdown') ? 2 : 0), `${kind}: charts missing`);
        assert((await page.locator('.k-rp-paper svg').count()) === 0, `${kind}: chart markup inside the document`);
      }
      // Custom periods: the end before the start disables everything; one day is valid.
      await choose(page, 'monthly_summary');
      await page.getByRole('button', { name: 'Personalizzato' }).click();
      await page.getByLabel('Dal', { exact: true }).fill('2025-03-10');
      await page.getByLabel('Al', { exact: true }).fill('2025-03-09');
      await page.locator('.k-rp-desk').getByText('Intervallo non valido: la data finale deve seguire quella iniziale.').waitFor();
      for (const f of ['pdf', 'xlsx', 'csv']) assert(await page.locator(`button[data-format="${f}"]`).isDisabled(), `${f} enabled on an invalid period`);
      assert(await page.getByRole('button', { name: 'Aggiorna' }).isDisabled(), 'refresh enabled on an invalid period');
      await page.getByLabel('Al', { exact: true }).fill('2025-03-10');
      await waitPreview(page, 'monthly_summary');
      assert(!(await page.locator('button[data-format="pdf"]').isDisabled()), 'same-day period not valid');
      await page.getByRole('button', { name: 'Dalla barra superiore' }).click();
      for (const lang of ['it', 'en']) {
        for (const theme of ['dark', 'light']) {
          await setLook(x, theme, lang);
          await waitPreview(page, 'monthly_summary');
          await page.waitForTimeout(200);
          await dismissToasts(page);
          clean(await kit.pageHealth(page, x.problems), `reports ${theme}/${lang}`);
          await shot(page, `reports-${theme}-${lang}`);
        }
      }
    } finally {
      await x.close();
    }
  });

  await check('reports: PDF, XLSX and trade-list CSV through the save dialog; history and "Apri cartella"', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'kavro-e2e-reports-'));
    const pdf = join(dir, 'mensile.pdf');
    const xlsx = join(dir, 'mensile.xlsx');
    const csv = join(dir, 'storico.csv');
    const script = dialogScript(dir, [pdf, xlsx, csv]);
    const opened = stubOpener(dir);
    const x = await openSession(kit, { args: ['--dialog-script', script], env: { PATH: `${dir}:${process.env.PATH}` } });
    try {
      const { page } = x;
      await go(page, '/reports');
      await choose(page, 'monthly_summary');
      await waitPreview(page, 'monthly_summary');
      const title = (await previewTitle(page)).trim();
      await page.locator('button[data-format="pdf"]').click();
      await toastText(page, 'Report salvato');
      assert(existsSync(pdf), 'no PDF written');
      const info = execFileSync('pdfinfo', [pdf]).toString();
      const size = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info);
      assert(size && Math.abs(Number(size[1]) - 595.28) <= 1 && Math.abs(Number(size[2]) - 841.89) <= 1, `page size ${size?.[0]}`);
      const pages = Number(/Pages:\s+(\d+)/.exec(info)[1]);
      assert(pages >= 2, `${pages} pages`);
      const page1 = execFileSync('pdftotext', ['-f', '1', '-l', '1', '-layout', pdf, '-']).toString();
      const page2 = execFileSync('pdftotext', ['-f', '2', '-l', '2', '-layout', pdf, '-']).toString();
      assert(!page1.includes('Kavro — '), 'running header on page 1');
      assert(page2.includes(`Kavro — ${title}`), `page 2 lacks "Kavro — ${title}"`);
      await dismissToasts(page);

      await page.locator('button[data-format="xlsx"]').click();
      await toastText(page, 'Report salvato');
      const sheets = execFileSync('/usr/bin/python3', ['-c', 'import sys, openpyxl; print("\\n".join(openpyxl.load_workbook(sys.argv[1], read_only=True).sheetnames))', xlsx]).toString();
      assert(sheets.split('\n').includes('Note e formule'), `sheets: ${sheets}`);
      await dismissToasts(page);

      await choose(page, 'trade_history');
      await waitPreview(page, 'trade_history');
      await page.locator('button[data-format="csv"]').click();
      await toastText(page, 'Report salvato');
      const bytes = readFileSync(csv);
      assert(bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf, 'no BOM');
      const head = bytes.subarray(3).toString('utf8').split(/\r?\n/)[0];
      assert(head.split(';').length > 5, `header not ";"-separated: ${head}`);

      const rows = page.locator('.k-rp-history tbody tr');
      await page.waitForFunction(() => document.querySelectorAll('.k-rp-history tbody tr').length >= 3, null, { timeout: 10000 });
      const formats = await rows.locator('td:nth-child(3)').allTextContents();
      for (const f of ['PDF', 'XLSX', 'CSV']) assert(formats.includes(f), `history lacks ${f}: ${formats}`);
      await rows.filter({ hasText: 'CSV' }).first().getByRole('button', { name: 'Apri cartella' }).click();
      await page.waitForFunction(() => true);
      const deadline = Date.now() + 10000;
      while (!existsSync(opened) && Date.now() < deadline) await page.waitForTimeout(100);
      assert(existsSync(opened) && readFileSync(opened, 'utf8').trim() === dir, `file manager asked for ${existsSync(opened) ? readFileSync(opened, 'utf8') : 'nothing'}`);
      await dismissToasts(page);
      clean(await kit.pageHealth(page, x.problems), 'reports after exports');
    } finally {
      await x.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  await check('print page: a missing job shows the core message in red, outside the shell, in the light theme', async () => {
    const x = await openSession(kit, { demo: false });
    try {
      const { page } = x;
      await go(page, '/print/report?job=987654');
      const p = page.locator('p', { hasText: 'lavoro di stampa non trovato' });
      await p.waitFor({ timeout: 15000 });
      const colour = await p.evaluate((e) => getComputedStyle(e).color);
      assert(colour === 'rgb(163, 32, 47)', `colour ${colour}`);
      assert(await page.evaluate(() => document.documentElement.classList.contains('rp-print') && document.documentElement.dataset.theme === 'light'), 'not marked for print');
      assert((await page.locator('.e-sidebar, nav').count()) === 0, 'shell shown on the print page');
    } finally {
      await x.close();
    }
  });
}
