// Trade explorer, trade sheet, replay and journal: checks on the built page
// with a scripted core (paging, sorting, the sheet, the journal guard) and,
// when the program answers the trade commands, the same paths on demo data.

const XSS = '<img src=x onerror=window.__x=1>';

/** Installs the trade commands on the fixture bridge: `total` synthetic trades, in-memory journal and presets. */
export function installCore(page, total) {
  return page.evaluate(
    ([n, xss]) => {
      const fx = window.__KAVRO_FIXTURE__;
      const h = fx.bridge.handlers;
      const t0 = Date.UTC(2026, 9, 1, 8, 0);
      const rows = Array.from({ length: n }, (_, i) => {
        const open = t0 + i * 3_600_000;
        const net = ((i * 37) % 200) - 90;
        const isOpen = i === 3;
        return {
          id: i + 1,
          key: `t-${i}`,
          accountId: i === 1 ? 'a2' : 'a1',
          accountName: i === 1 ? xss : 'Binance principale',
          provider: 'binance',
          accountKind: 'personal',
          assetClass: 'crypto',
          symbol: i % 2 ? 'ETHUSDT' : 'BTCUSDT',
          market: 'perpetual',
          direction: i % 3 ? 'long' : 'short',
          status: isOpen ? 'open' : 'closed',
          openTime: open,
          closeTime: isOpen ? null : open + 1_800_000,
          entryQty: '0.5',
          exitQty: isOpen ? '0' : '0.5',
          maxQty: '0.5',
          avgEntry: '65000.5',
          avgExit: isOpen ? null : '65010.25',
          contractSize: '1',
          initialSl: '64900',
          initialTp: '65200',
          levelSource: 'broker',
          leverage: '10',
          grossPnl: `${net + 1}.5`,
          netPnl: `${net}.25`,
          commission: '-1.5',
          swap: '0',
          funding: '0.25',
          otherFees: '0',
          pnlCurrency: 'USDT',
          reportedPnl: `${net + 1}.50`,
          returnPct: '0.42',
          riskAmount: '50',
          rMultiple: '1.2',
          outcome: net > 0 ? 'win' : 'loss',
          outcomeAuto: net > 0 ? 'win' : 'loss',
          outcomeManual: false,
          beStop: false,
          beStopAuto: false,
          beStopManual: false,
          method: 'position_id',
          hasJournal: false,
          strategy: null,
          setup: null,
          rating: null,
          mistakes: [],
          tags: [],
          fillCount: 2,
          quality: 'complete',
          qualityNotes: [],
          positionExternalId: `P${i}`,
        };
      });
      const journals = new Map();
      let presets = [];
      let nextPreset = 1;
      const sortVal = (r, k) => (k === 'netPnl' ? Number(r.netPnl) : k === 'symbol' ? r.symbol : k === 'openTime' ? r.openTime : (r.closeTime ?? Infinity));
      // One sorted copy per order, so a page costs a slice (the benchmark asks for hundreds).
      const sorted = new Map();
      h.query_trades = (a) => {
        const { sort, desc, offset, limit } = a.page;
        const k = `${sort}|${desc}|${a.view?.filter?.text ?? ''}|${a.view?.filter?.direction ?? ''}`;
        if (!sorted.has(k)) {
          const want = a.view?.filter?.direction ?? null;
          sorted.set(
            k,
            rows
              .filter((r) => want === null || r.direction === want)
              .sort((x, y) => {
                const p = sortVal(x, sort);
                const q = sortVal(y, sort);
                const c = p < q ? -1 : p > q ? 1 : x.id - y.id;
                return desc ? -c : c;
              }),
          );
        }
        const list = sorted.get(k);
        return { rows: list.slice(offset, offset + limit), total: list.length, offset };
      };
      const detail = (key) => {
        const r = rows.find((x) => x.key === key);
        if (!r) throw { code: 'not_found', message: 'operazione non trovata' };
        const leg = (id, role, time, price) => ({ leg: { executionId: id, role, qty: '0.5', price, time, fee: '-0.75', feeAsset: 'USDT' }, execution: { id, externalId: `E${id}`, side: (role === 'entry') === (r.direction === 'long') ? 'buy' : 'sell', qty: '0.5', price, realizedPnl: null, pnlAsset: null, source: 'api', quality: 'complete', time } });
        return {
          row: { ...r, ...(journals.has(key) ? { hasJournal: true } : {}) },
          instrument: { priceDecimals: null, tickSize: '0.10', inverse: false, quote: 'USDT', contractSize: '1' },
          account: {},
          fills: r.status === 'open' ? [leg(r.id * 10, 'entry', r.openTime, r.avgEntry)] : [leg(r.id * 10, 'entry', r.openTime, r.avgEntry), leg(r.id * 10 + 1, 'exit', r.closeTime, r.avgExit)],
          costs: [{ id: 1, externalId: 'F1', kind: 'funding', asset: 'USDT', amount: '0.25', time: r.openTime + 60_000, source: 'api' }],
          levelEvents: [{ time: r.openTime, kind: 'stop_loss', price: '64900', source: 'broker' }, { time: r.openTime + 600_000, kind: 'stop_loss', price: '65000.5', source: 'broker' }],
          orders: [],
          journal: journals.get(key) ?? null,
          warnings: [],
        };
      };
      h.trade_detail = (a) => detail(a.key);
      h.execution_raw = (a) => ({ id: a.executionId, note: xss, nested: { a: 1 } });
      h.trade_candles = (a) => {
        const r = rows.find((x) => x.key === a.key);
        const start = r.openTime - 10 * 300_000;
        const candles = Array.from({ length: 40 }, (_, i) => ({ time: start + i * 300_000, open: 65000 + i, high: 65020 + i, low: 64980 + i, close: 65005 + i, volume: null }));
        return { candles, timeframe: '5m', availableTimeframes: ['5m', '15m'], source: 'demo', attribution: 'Candele demo', from: start, to: start + 40 * 300_000, quality: 'complete', unavailableReason: null };
      };
      h.trade_excursion = () => ({ excursion: { tradeId: 1, candlesUsed: 6, low: 64980, high: 65040, maePrice: 64980, mfePrice: 65040, mae: '10.25', mfe: '19.75', exitEfficiency: 0.5, entryEfficiency: 0.6, mfeCapture: 0.4, quality: 'estimated', notesIt: ['stima'] }, currency: 'USDT', timeframe: '5m', source: 'demo', attribution: '' });
      h.breakeven_what_if = () => ({ after: 'target', reachedAt: t0 + 7_200_000, plannedR: '2', hypotheticalGross: '100', stop: '64900', target: '65200', horizonEnd: t0 + 86_400_000, candlesUsed: 30, quality: 'estimated', notesIt: [] });
      h.trade_set_outcome = (a) => {
        const r = rows.find((x) => x.key === a.key);
        r.outcomeManual = a.outcome !== null;
        r.outcome = a.outcome ?? r.outcomeAuto;
        return { ...r };
      };
      h.trade_set_be_stop = (a) => {
        const r = rows.find((x) => x.key === a.key);
        r.beStopManual = a.beStop !== null;
        r.beStop = a.beStop ?? r.beStopAuto;
        return { ...r };
      };
      h.journal_get = (a) => journals.get(a.key) ?? null;
      h.journal_save = (a) => {
        const e = { ...a.entry, createdAt: a.entry.createdAt || Date.now(), updatedAt: Date.now() };
        journals.set(e.tradeKey, e);
        return e;
      };
      h.journal_delete = (a) => {
        journals.delete(a.key);
        return null;
      };
      h.journal_list = () => [
        ...[...journals.values()].map((entry) => ({ entry, orphan: false, trade: null })),
        { entry: { tradeKey: 'gone-1', notes: 'Nota di un trade reimportato', strategy: 'Breakout', setup: null, rating: 3, entryReason: null, exitReason: null, mistakes: [], lessons: null, tags: ['vecchio'], emotions: [], manualSl: null, manualTp: null, attachments: [], createdAt: t0, updatedAt: t0 }, orphan: true, trade: null },
      ];
      h.journal_stats = () => ({
        byStrategy: { dimension: 'strategy', groups: [{ key: 'Breakout', label: 'Breakout', trades: 4, wins: 3, losses: 1, breakevens: 0, net: '120.5', gross: '130', fees: '9.5', winRate: '75', profitFactor: '3.2', expectancy: '30.12', avgDurationMs: 1_800_000, longCount: 3, shortCount: 1 }] },
        byTag: { dimension: 'tag', groups: [{ key: xss, label: xss, trades: 2, wins: 1, losses: 1, breakevens: 0, net: '-5', gross: '0', fees: '5', winRate: '50', profitFactor: '0.8', expectancy: '-2.5', avgDurationMs: null, longCount: 2, shortCount: 0 }] },
        strategies: [{ value: 'Breakout', count: 4 }],
        tags: [{ value: 'news', count: 2 }],
        mistakes: [{ value: 'FOMO entry', count: 1 }],
        emotions: [{ value: 'Calmo', count: 3 }],
      });
      let nextShot = 1;
      h.pick_file = () => '/tmp/grafico.png';
      h.journal_add_attachment = (a) => {
        const e = journals.get(a.key) ?? { tradeKey: a.key, notes: null, strategy: null, setup: null, rating: null, entryReason: null, exitReason: null, mistakes: [], lessons: null, tags: [], emotions: [], manualSl: null, manualTp: null, attachments: [], createdAt: Date.now(), updatedAt: Date.now() };
        const att = { id: nextShot++, fileName: a.path.split('/').pop(), mime: 'image/png', size: 68, createdAt: Date.now() };
        journals.set(a.key, { ...e, attachments: [...e.attachments, att] });
        return att;
      };
      h.journal_delete_attachment = (a) => {
        for (const [k, e] of journals) journals.set(k, { ...e, attachments: e.attachments.filter((x) => x.id !== a.id) });
        return null;
      };
      h.journal_attachment = (a) =>
        a.id === 2
          ? 'data:text/html;base64,PGltZyBzcmM9eCBvbmVycm9yPXdpbmRvdy5fX3g9MT4='
          : 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
      const baseOptions = h.filter_options;
      h.filter_options = () => ({ ...baseOptions({}), presets });
      h.save_preset = (a) => {
        const p = { id: nextPreset++, name: a.name, filter: a.filter, createdAt: Date.now() };
        presets = [...presets, p];
        return p;
      };
      h.delete_preset = (a) => {
        presets = presets.filter((p) => p.id !== a.id);
        return null;
      };
      fx.bridge.calls.length = 0;
    },
    [total, XSS],
  );
}

/** Toasts go away first: health is about the page, not the last message. */
async function health(kit, page, problems) {
  await page.locator('.e-toast').evaluateAll((els) => els.forEach((e) => e.click()));
  await page.waitForTimeout(50);
  return kit.pageHealth(page, problems);
}

const calls = (page, cmd) => page.evaluate((c) => window.__KAVRO_FIXTURE__.bridge.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

/** The explorer on the scripted core: load the overview first, install the trade commands, then go. */
let lastPage = null;

async function openExplorer(kit, total, hash = '/explorer') {
  // An empty page first, so the scripted commands are in place before the explorer asks.
  const p = await kit.open('/reports');
  lastPage = p.page;
  await p.page.waitForFunction(() => typeof window.__KAVRO_FIXTURE__ === 'object');
  await p.page.evaluate(() => localStorage.removeItem('kavro.explorer.sort.v1'));
  await installCore(p.page, total);
  await p.page.evaluate((h) => (window.location.hash = h), hash);
  return p;
}

async function scrollToEnd(page) {
  for (let i = 0; i < 40; i++) {
    await page.evaluate(() => {
      const el = document.querySelector('.e-dt');
      el.scrollTop = el.scrollHeight;
    });
    await page.waitForTimeout(120);
  }
}

export async function fixture(kit) {
  const { assert, clean, shot } = kit;
  // A failing check leaves a picture of where it stopped.
  const check = (name, fn, opts) =>
    kit.check(
      name,
      async () => {
        try {
          return await fn();
        } catch (e) {
          if (lastPage) await shot(lastPage, `explorer-failed-${name.slice(0, 24).replace(/\W+/g, '-')}`).catch(() => {});
          throw e;
        }
      },
      opts,
    );

  await check('explorer: 450 trades load in pages of 200 while scrolling and stop at the total (fixture core)', async () => {
    const { page, problems, context } = await openExplorer(kit, 450);
    await page.getByRole('row').nth(1).waitFor();
    await page.getByText('450 operazioni · valori nella valuta di ciascuna operazione').waitFor();
    await scrollToEnd(page);
    await page.getByText('450 di 450').waitFor({ timeout: 5000 });
    const q = await calls(page, 'query_trades');
    assert(q.length === 3, `${q.length} query_trades calls, not 3`);
    assert(q.map((a) => a.page.offset).join(',') === '0,200,400', `offsets ${q.map((a) => a.page.offset)}`);
    assert(q.every((a) => a.page.limit === 200 && a.page.sort === 'closeTime' && a.page.desc === true), 'page arguments');
    const rowsInDom = await page.locator('.e-dt__row').count();
    assert(rowsInDom < 80, `${rowsInDom} row elements in the DOM`);
    assert((await page.evaluate(() => window.__x)) === undefined, 'markup from an account name ran');
    // The last rows include the account named as markup: it reads as text.
    assert((await page.getByText(XSS).count()) > 0, 'the markup-named account is not shown as text');
    clean(await health(kit, page, problems), 'health');
    await shot(page, 'explorer-list');
    await context.close();
  });

  await check('explorer: a header click sorts, restarts at offset 0 and the sort survives a reload (fixture core)', async () => {
    const { page, problems, context } = await openExplorer(kit, 120);
    await page.getByRole('row').nth(1).waitFor();
    await page.getByRole('columnheader', { name: 'P&L netto' }).click();
    await page.waitForFunction(() => window.__KAVRO_FIXTURE__.bridge.calls.some((c) => c.cmd === 'query_trades' && c.args.page.sort === 'netPnl'));
    let q = await calls(page, 'query_trades');
    const last = q[q.length - 1].page;
    assert(last.sort === 'netPnl' && last.desc === true && last.offset === 0, `sort request ${JSON.stringify(last)}`);
    await page.getByRole('columnheader', { name: 'P&L netto' }).click();
    await page.waitForFunction(() => window.__KAVRO_FIXTURE__.bridge.calls.some((c) => c.cmd === 'query_trades' && c.args.page.sort === 'netPnl' && c.args.page.desc === false));
    await page.getByText('ordinate per P&L netto').waitFor();
    const stored = await page.evaluate(() => localStorage.getItem('kavro.explorer.sort.v1'));
    assert(stored === '{"key":"netPnl","desc":false}', `stored sort ${stored}`);
    // Hide a column, reload, and both choices are still there.
    await page.getByRole('button', { name: 'Colonne' }).click();
    await page.getByRole('dialog', { name: 'Colonne della tabella' }).getByRole('checkbox', { name: 'Qualità' }).uncheck();
    await page.keyboard.press('Escape');
    assert((await page.getByRole('columnheader', { name: 'Qualità' }).count()) === 0, 'hidden column still shown');
    await page.evaluate(() => (window.location.hash = '/reports'));
    await page.reload();
    await page.waitForFunction(() => typeof window.__KAVRO_FIXTURE__ === 'object');
    await installCore(page, 120);
    await page.evaluate(() => (window.location.hash = '/explorer'));
    await page.getByRole('row').nth(1).waitFor();
    q = await calls(page, 'query_trades');
    assert(q[0].page.sort === 'netPnl' && q[0].page.desc === false, `after reload ${JSON.stringify(q[0].page)}`);
    assert((await page.getByRole('columnheader', { name: 'Qualità' }).count()) === 0, 'hidden column back after reload');
    clean(await health(kit, page, problems), 'health');
    await context.close();
  });

  await check('trade sheet: opens from a row, steps with next and fetches the next page near the end, tab and mode in the address (fixture core)', async () => {
    const { page, problems, context } = await openExplorer(kit, 260);
    await page.getByRole('row').nth(1).waitFor();
    await page.getByRole('row').nth(1).click();
    await page.getByRole('dialog').getByText('Report dell\'operazione').waitFor();
    // The open trade (no close time) sorts first under close time, descending.
    assert(/#\/explorer\/t-3$/.test(page.url()), `address ${page.url()}`);
    await page.getByText('1 di 260').waitFor();
    await page.getByRole('tab', { name: 'Replay' }).click();
    assert(/tab=replay/.test(page.url()), 'tab not in the address');
    await page.getByRole('button', { name: 'Confronto' }).click();
    assert(/mode=compare/.test(page.url()), 'mode not in the address');
    await page.getByRole('button', { name: 'Normale' }).click();
    await page.getByRole('button', { name: 'Riproduci (spazio)' }).waitFor();
    // Space plays, End goes to the last candle, typing in a field is ignored.
    // Keys belong to the replay once the focus leaves the mode buttons.
    await page.locator('.x-replay__chart').first().click();
    await page.keyboard.press('Space');
    await page.getByRole('button', { name: 'Pausa (spazio)' }).waitFor({ timeout: 3000 });
    await page.keyboard.press('Space');
    await page.keyboard.press('End');
    const slider = page.getByRole('slider', { name: 'Posizione del replay' });
    assert((await slider.inputValue()) === '39', `End left the cursor at ${await slider.inputValue()}`);
    await page.keyboard.press('Home');
    assert((await slider.inputValue()) === '0', 'Home');
    await page.keyboard.press('ArrowRight');
    assert((await slider.inputValue()) === '1', 'ArrowRight');
    await page.getByRole('tab', { name: 'Esecuzioni' }).click();
    await page.getByRole('button', { name: 'Payload' }).first().click();
    await page.getByText('"nested": {').waitFor();
    assert((await page.evaluate(() => window.__x)) === undefined, 'markup from a payload ran');
    await page.getByRole('tab', { name: 'Panoramica' }).click();
    assert(!/tab=/.test(page.url()), 'overview tab left in the address');
    // The 199th row (t-62: the open t-3 comes first) asks for the next page at once.
    await page.goto(page.url().replace(/explorer\/[^?]*/, 'explorer/t-62'));
    await page.getByText('199 di 260').waitFor();
    await page.waitForFunction(() => window.__KAVRO_FIXTURE__.bridge.calls.filter((c) => c.cmd === 'query_trades').length >= 2);
    await page.getByRole('button', { name: 'Operazione successiva' }).click();
    await page.getByText('200 di 260').waitFor();
    await page.getByRole('button', { name: 'Operazione successiva' }).click();
    await page.getByText('201 di 260').waitFor();
    clean(await health(kit, page, problems), 'health');
    await shot(page, 'trade-sheet');
    await page.getByRole('button', { name: 'Chiudi' }).first().click();
    await page.waitForFunction(() => window.location.hash.startsWith('#/explorer') && !window.location.hash.includes('t-'));
    await context.close();
  });

  await check('journal: an edit guarded on Escape, an invalid price keeps the guard, "Salva e continua" saves; Ctrl+S only on the journal tab (fixture core)', async () => {
    const { page, problems, context } = await openExplorer(kit, 20, '/explorer/t-5?tab=journal');
    const notes = page.getByRole('textbox', { name: 'Note' });
    await notes.waitFor();
    await notes.fill('Ingresso sul ritest del livello');
    await page.getByText('Modifiche non salvate').first().waitFor();
    await page.getByRole('textbox', { name: 'Stop loss' }).fill('1.2.3');
    await page.getByText('Prezzo non valido').waitFor();
    await page.keyboard.press('Escape');
    const guard = page.getByRole('dialog', { name: 'Modifiche non salvate' });
    await guard.waitFor();
    await guard.getByRole('button', { name: 'Salva e continua' }).click();
    await page.waitForTimeout(300);
    assert(await guard.isVisible(), 'the guard closed with an invalid price');
    assert((await calls(page, 'journal_save')).length === 0, 'saved with an invalid price');
    await guard.getByRole('button', { name: 'Continua a modificare' }).click();
    await page.getByRole('textbox', { name: 'Stop loss' }).fill('64900,5');
    await page.getByRole('tab', { name: 'Panoramica' }).click();
    await page.getByText("Report dell'operazione").waitFor();
    await page.keyboard.press('Control+s');
    await page.waitForTimeout(300);
    assert((await calls(page, 'journal_save')).length === 0, 'Ctrl+S saved from the overview tab');
    await page.getByRole('tab', { name: /Diario/ }).click();
    await page.keyboard.press('Escape');
    await guard.waitFor();
    await guard.getByRole('button', { name: 'Salva e continua' }).click();
    await page.waitForFunction(() => !window.location.hash.includes('t-5'));
    const saved = await calls(page, 'journal_save');
    assert(saved.length === 1 && saved[0].entry.notes === 'Ingresso sul ritest del livello' && saved[0].entry.manualSl === '64900.5', `saved ${JSON.stringify(saved)}`);
    // Read back: the journal tab shows the stored note, Ctrl+S there saves a change.
    await page.evaluate(() => (window.location.hash = '/explorer/t-5?tab=journal'));
    await notes.waitFor();
    assert((await notes.inputValue()) === 'Ingresso sul ritest del livello', 'note not read back');
    await page.getByRole('combobox', { name: 'Tag' }).fill('news');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+s');
    await page.getByText('Nota salvata').first().waitFor();
    const again = await calls(page, 'journal_save');
    assert(again.length === 2 && again[1].entry.tags.join() === 'news', `Ctrl+S save ${JSON.stringify(again[1]?.entry?.tags)}`);
    clean(await health(kit, page, problems), 'health');
    await shot(page, 'journal-tab');
    await context.close();
  });

  await check('journal screenshots: added through the file dialog, shown only as image blobs, deleted (fixture core)', async () => {
    const { page, problems, context } = await openExplorer(kit, 10, '/explorer/t-4?tab=journal');
    const add = page.getByRole('button', { name: 'Aggiungi immagine' });
    await add.click();
    await page.getByText('Screenshot aggiunto').first().waitFor();
    await page.locator('.x-thumb img').first().waitFor();
    const src = await page.locator('.x-thumb img').first().getAttribute('src');
    assert(src.startsWith('blob:'), `thumbnail source ${src}`);
    const picked = await calls(page, 'pick_file');
    assert(picked[0].title === 'Aggiungi immagine' && picked[0].extensions.join() === 'png,jpg,jpeg,webp,gif', `dialog ${JSON.stringify(picked)}`);
    // A second file whose stored text is not one of the four image types shows no image.
    await add.click();
    await page.locator('.x-thumb').nth(1).waitFor();
    await page.waitForTimeout(300);
    assert((await page.locator('.x-thumb img').count()) === 1, 'a non-image data URL became an image');
    assert((await page.evaluate(() => window.__x)) === undefined, 'markup from an attachment ran');
    await page.getByRole('button', { name: 'Elimina screenshot' }).first().click();
    await page.getByRole('dialog', { name: 'Elimina screenshot' }).getByRole('button', { name: 'Elimina screenshot' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.x-thumb').length === 1);
    assert((await calls(page, 'journal_delete_attachment'))[0].id === 1, 'deleted attachment id');
    clean(await health(kit, page, problems), 'health');
    await context.close();
  });

  await check('replay compare: typing in the comparison search leaves play alone; the chosen trade goes into the address as b (fixture core)', async () => {
    const { page, problems, context } = await openExplorer(kit, 30, '/explorer/t-5?tab=replay&mode=compare');
    await page.getByText('Sincronizzati sul tempo trascorso dall\'apertura di ciascuna operazione.').waitFor();
    await page.getByText("proposta: l'operazione precedente sullo stesso strumento").waitFor();
    await page.locator('.x-picker button').click();
    const search = page.getByRole('textbox', { name: 'Cerca simbolo, conto, note…' });
    await search.waitFor();
    await page.keyboard.type('ETH USDT');
    await page.waitForTimeout(400);
    assert((await search.inputValue()) === 'ETH USDT', 'typed text lost');
    assert((await page.getByRole('button', { name: 'Pausa (spazio)' }).count()) === 0, 'a space typed in the search started the replay');
    const q = await calls(page, 'query_trades');
    assert(q.some((a) => a.view.filter.text === 'ETH USDT' && a.page.limit === 80 && a.page.sort === 'openTime'), 'candidate search not sent');
    await page.getByRole('option').first().click();
    assert(/[?&]b=t-/.test(page.url()), `b not in the address: ${page.url()}`);
    clean(await health(kit, page, problems), 'health');
    await context.close();
  });

  await check('trade sheet: "Pareggio" stores a manual outcome and reloads the rows; "Sì" under the breakeven stop brings the what-if (fixture core)', async () => {
    const { page, problems, context } = await openExplorer(kit, 20, '/explorer/t-2');
    await page.getByRole('button', { name: /Vincente|Perdente/ }).first().click();
    const before = (await calls(page, 'query_trades')).length;
    await page.getByRole('menuitemradio', { name: 'Pareggio' }).click();
    await page.getByText('Esito impostato: Pareggio').waitFor();
    const set = await calls(page, 'trade_set_outcome');
    assert(set.length === 1 && set[0].outcome === 'breakeven' && set[0].key === 't-2', `outcome call ${JSON.stringify(set)}`);
    await page.waitForFunction((n) => window.__KAVRO_FIXTURE__.bridge.calls.filter((c) => c.cmd === 'query_trades').length > n, before);
    assert((await page.locator('.x-outcome--manual').count()) === 1, 'no dashed manual chip');
    await page.locator('.x-outcome').click();
    await page.getByRole('menuitemradio', { name: 'Sì' }).click();
    await page.getByText('Senza lo stop a pareggio').waitFor();
    await page.getByText(/Dopo l'uscita il prezzo ha raggiunto il take profit originale/).waitFor();
    clean(await health(kit, page, problems), 'health');
    await context.close();
  });

  await check('presets save, apply and delete, storing the explorer fields only (fixture core)', async () => {
    const { page, problems, context } = await openExplorer(kit, 20);
    await page.getByRole('row').nth(1).waitFor();
    await page.getByRole('button', { name: 'Direzione' }).click();
    await page.getByRole('menuitemradio', { name: 'Short' }).click();
    await page.getByRole('button', { name: 'Preset' }).click();
    await page.getByRole('textbox', { name: 'Nome del preset' }).fill('Solo short');
    await page.getByRole('button', { name: 'Salva', exact: true }).click();
    // The toast, not the menu's "Nessun preset salvato" still shown until the list is read again.
    await page.getByText('Preset salvato', { exact: true }).waitFor();
    const list = page.getByRole('dialog', { name: 'Preset' });
    await list.getByRole('button', { name: 'Solo short' }).waitFor();
    assert((await list.getByText('Nessun preset salvato').count()) === 0, 'the menu still says there is no preset');
    clean(await health(kit, page, problems), 'presets listed');
    const saved = (await calls(page, 'save_preset'))[0];
    assert(saved.name === 'Solo short' && saved.filter.direction === 'short' && saved.filter.from === null && saved.filter.accountIds.length === 0, `preset ${JSON.stringify(saved)}`);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Rimuovi tutti i filtri' }).first().click();
    await page.getByRole('textbox', { name: 'Testo' }).fill('ETH');
    await page.getByRole('textbox', { name: 'Testo' }).press('Enter');
    await page.getByRole('button', { name: 'Preset' }).click();
    await list.getByRole('button', { name: 'Solo short', pressed: false }).click();
    await page.getByRole('button', { name: 'Solo short' }).waitFor();
    const f = await page.evaluate(() => JSON.parse(localStorage.getItem('kavro.view.v1')).state.filter);
    assert(f.direction === 'short' && (f.text ?? null) === null, `applied filter ${JSON.stringify(f)}`);
    await page.getByRole('button', { name: 'Solo short' }).click();
    await page.getByRole('button', { name: 'Elimina preset' }).click();
    await page.getByText('Preset eliminato').waitFor();
    const deleted = await calls(page, 'delete_preset');
    assert(deleted.length === 1 && deleted[0].id === 1, `delete_preset ${JSON.stringify(deleted)}`);
    clean(await health(kit, page, problems), 'health');
    await context.close();
  });

  await check('journal statistics view: chips filter and switch to the trades view; an orphan note is deleted (fixture core)', async () => {
    const { page, problems, context } = await openExplorer(kit, 20, '/explorer?view=stats');
    await page.getByText('Note senza operazione (1)').waitFor();
    assert((await calls(page, 'query_trades')).length === 0, 'the statistics view asked for trades');
    await page.getByRole('button', { name: 'Elimina', exact: true }).click();
    await page.getByRole('dialog', { name: 'Elimina nota' }).getByRole('button', { name: 'Elimina nota' }).click();
    await page.getByText('Nota eliminata').waitFor();
    await page.getByRole('dialog', { name: 'Elimina nota' }).waitFor({ state: 'hidden' });
    assert((await calls(page, 'journal_delete'))[0].key === 'gone-1', 'orphan delete key');
    await page.getByRole('button', { name: 'Breakout · 4' }).click();
    await page.waitForFunction(() => window.location.hash === '#/explorer');
    const f = await page.evaluate(() => JSON.parse(localStorage.getItem('kavro.view.v1')).state.filter);
    assert(JSON.stringify(f.strategies) === '["Breakout"]', `filter ${JSON.stringify(f)}`);
    assert((await page.evaluate(() => window.__x)) === undefined, 'markup from a tag ran');
    clean(await health(kit, page, problems), 'health');
    await context.close();
  });

  await check('explorer views dark/light × it/en are clean (fixture core)', async () => {
    const { page, problems, context } = await openExplorer(kit, 30);
    await page.getByRole('row').nth(1).waitFor();
    for (const lang of ['it', 'en']) {
      if (lang === 'en') {
        await page.evaluate(() => (window.location.hash = '/explorer'));
        await page.evaluate(() => {
          window.__KAVRO_FIXTURE__.answer('get_settings', { value: { theme: 'dark', language: 'en', referenceCurrency: 'EUR', timezone: 'Europe/Rome', dayBasis: 'close_time' } });
          window.__KAVRO_FIXTURE__.emit('kavro://data-changed', { version: 2, reason: 'settings' });
        });
        await page.getByText('Trade Explorer').first().waitFor();
        await page.getByText('30 trades · values in each trade\'s own currency').waitFor();
      }
      for (const [hash, what, wait] of [
        ['/explorer', 'list', lang === 'en' ? 'Net P&L' : 'P&L netto'],
        ['/explorer/t-4', 'sheet', lang === 'en' ? 'Trade report' : "Report dell'operazione"],
        ['/explorer/t-4?tab=journal', 'journal', lang === 'en' ? 'Levels annotated by hand' : 'Livelli annotati a mano'],
        ['/explorer/t-4?tab=executions', 'executions', lang === 'en' ? 'Executions and provenance' : 'Esecuzioni e provenienza'],
        ['/explorer/t-4?tab=replay', 'replay', lang === 'en' ? 'Events' : 'Eventi'],
        ['/explorer?view=stats', 'stats', lang === 'en' ? 'Used in the journal' : 'In uso nel diario'],
      ]) {
        await page.evaluate((h) => (window.location.hash = h), hash);
        await page.getByText(wait).first().waitFor();
        for (const theme of ['dark', 'light']) {
          await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
          await page.waitForTimeout(150);
          clean(await health(kit, page, problems), `${what} ${theme}/${lang}`);
        }
        await shot(page, `explorer-${what}-${lang}`);
      }
    }
    await context.close();
  });
}

export async function real(kit) {
  const { check, assert, clean, shot, startKavro, bin, needs } = kit;
  const need = needs(['query_trades', 'trade_detail', 'journal_get', 'journal_save', 'demo_enable', 'filter_options']);
  await check(
    'explorer with demo data: rows listed, a sort asks the core again, a trade opens and its journal note is saved and read back',
    async () => {
      const core = await startKavro(bin);
      const { page, problems, context } = await kit.newPage();
      try {
        await page.goto(core.url);
        await page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object');
        await page.evaluate(async () => {
          const settings = await window.__KAVRO_IPC__.invoke('get_settings', {});
          await window.__KAVRO_IPC__.invoke('save_settings', { settings: { ...settings, onboardingCompleted: true } });
          await window.__KAVRO_IPC__.invoke('demo_enable', {});
          localStorage.setItem('kavro.view.v1', JSON.stringify({ state: { period: 'all', filter: {} }, version: 0 }));
        });
        await page.evaluate(() => (window.location.hash = '/explorer'));
        await page.reload();
        await page.getByRole('row').nth(1).waitFor({ timeout: 20000 });
        const sub = await page.locator('.e-page__sub').innerText();
        const n = Number(sub.replace(/\D/g, ''));
        assert(n > 0, `subtitle ${sub}`);
        const firstBefore = await page.getByRole('row').nth(1).innerText();
        await page.getByRole('columnheader', { name: 'P&L netto' }).click();
        await page.getByText('ordinate per P&L netto').waitFor();
        await page.waitForTimeout(800);
        const firstAfter = await page.getByRole('row').nth(1).innerText();
        assert(firstAfter !== firstBefore || n === 1, 'sorting by net P&L changed nothing');
        clean(await health(kit, page, problems), 'list health');
        await shot(page, 'real-explorer');
        await page.getByRole('row').nth(1).click();
        await page.getByText("Report dell'operazione").waitFor({ timeout: 15000 });
        await page.getByRole('tab', { name: /Diario/ }).click();
        const notes = page.getByRole('textbox', { name: 'Note' });
        await notes.waitFor();
        await notes.fill('Nota di prova e2e');
        await page.getByRole('button', { name: /^Salva/ }).click();
        await page.getByText('Nota salvata').first().waitFor();
        const hash = await page.evaluate(() => window.location.hash);
        await page.reload();
        await page.evaluate((h) => (window.location.hash = h), hash);
        await notes.waitFor({ timeout: 15000 });
        await page.waitForFunction(() => document.querySelector('textarea')?.value === 'Nota di prova e2e', null, { timeout: 10000 });
        clean(await health(kit, page, problems), 'sheet health');
        await shot(page, 'real-trade-sheet');
      } finally {
        await context.close();
        await core.stop();
      }
    },
    { skip: need.length ? `needs ${need.join(', ')} from the core` : undefined },
  );

  const need2 = needs(['query_trades', 'trade_detail', 'trade_set_outcome', 'journal_stats', 'journal_list', 'demo_enable']);
  await check(
    'trade sheet with demo data: "Pareggio" is stored and the rows reload; the journal statistics view shows the demo journal',
    async () => {
      const core = await startKavro(bin);
      const { page, problems, context } = await kit.newPage();
      try {
        await page.goto(core.url);
        await page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object');
        await page.evaluate(async () => {
          const settings = await window.__KAVRO_IPC__.invoke('get_settings', {});
          await window.__KAVRO_IPC__.invoke('save_settings', { settings: { ...settings, onboardingCompleted: true } });
          await window.__KAVRO_IPC__.invoke('demo_enable', {});
          localStorage.setItem('kavro.view.v1', JSON.stringify({ state: { period: 'all', filter: { status: 'closed' } }, version: 0 }));
        });
        await page.evaluate(() => (window.location.hash = '/explorer'));
        await page.reload();
        await page.getByRole('row').nth(1).click({ timeout: 20000 });
        const chip = page.locator('.x-outcome');
        await chip.waitFor({ timeout: 15000 });
        await chip.click();
        await page.getByRole('menuitemradio', { name: 'Pareggio' }).click();
        await page.getByText('Esito impostato: Pareggio').waitFor();
        await page.locator('.x-outcome--manual').waitFor();
        const hash = await page.evaluate(() => window.location.hash);
        const key = decodeURIComponent(hash.replace(/^#\/explorer\//, '').replace(/\?.*$/, ''));
        const row = await page.evaluate(async (k) => (await window.__KAVRO_IPC__.invoke('trade_detail', { key: k })).row, key);
        assert(row.outcome === 'breakeven' && row.outcomeManual === true, `stored row ${JSON.stringify({ o: row.outcome, m: row.outcomeManual })}`);
        await page.getByRole('button', { name: 'Chiudi' }).first().click();
        await page.evaluate(() => (window.location.hash = '/explorer?view=stats'));
        await page.getByText('In uso nel diario').waitFor({ timeout: 15000 });
        await page.getByText(/Note senza operazione \(\d+\)/).waitFor();
        await page.locator('.e-toast').evaluateAll((els) => els.forEach((e) => e.click()));
        clean(await kit.pageHealth(page, problems), 'stats health');
        await shot(page, 'real-explorer-stats');
      } finally {
        await context.close();
        await core.stop();
      }
    },
    { skip: need2.length ? `needs ${need2.join(', ')} from the core` : undefined },
  );
}
