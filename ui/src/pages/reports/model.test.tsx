import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { setLocale } from '../../format';
import { fullFilter } from '../../filter/model';
import type { ViewContext } from '../../view/store';
import { chartsDrawn, cssString, pageCss } from '../PrintReport';
import { buildReportSpec, csvChoice, csvOptions, defaultForm, downsampleMinMax, formatBytes, formProblem, KIND_INFO, orderSections, REPORT_KINDS, REPORT_SECTIONS, reportFileName, toggleSection, withKind, type ReportForm } from './model';
import { ReportDocument, shortDateTime, type ReportData } from './ReportDocument';
import { curveSvg, drawdownSvg, feesByMonthSvg, horizontalBarsSvg, periodBarsSvg, svgDataUrl } from './charts';

beforeEach(() => setLocale('it'));
// jsdom has no canvas; the SVG renderer only asks for one to measure text.
beforeAll(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement['getContext'];
});
afterEach(cleanup);

const view: ViewContext = { filter: { ...fullFilter({}), from: 1, to: 2 }, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' };
const form = (f: Partial<ReportForm>): ReportForm => ({ ...defaultForm(), ...f });

describe('report spec', () => {
  it('a custom day on the spring clock change is 23 hours, from local midnight to local midnight', () => {
    const s = buildReportSpec(view, form({ periodMode: 'custom', customFrom: '2025-03-30', customTo: '2025-03-30' }), 'it');
    expect(s.view.filter.from).toBe(Date.UTC(2025, 2, 29, 23));
    expect(s.view.filter.to).toBe(Date.UTC(2025, 2, 30, 22));
    expect((s.view.filter.to! - s.view.filter.from!) / 3_600_000).toBe(23);
  });

  it('keeps the top bar period, takes the chosen currency and orders the sections', () => {
    const s = buildReportSpec(view, form({ currency: 'EUR', sections: ['trades', 'summary', 'fees'] }), 'en');
    expect(s.view.filter.from).toBe(1);
    expect(s.view.filter.to).toBe(2);
    expect(s.view.currency).toBe('EUR');
    expect(s.options).toEqual({ sections: ['summary', 'fees', 'trades'], accountId: null, lang: 'en', title: null });
  });

  it.each([
    ['account', 'a1', 'a1'],
    ['prop', 'a1', 'a1'],
    ['prop', null, null],
    ['monthly_summary', 'a1', null],
  ] as const)('kind %s with account %s sends %s', (kind, accountId, want) => {
    expect(buildReportSpec(view, form({ kind, accountId }), 'it').options.accountId).toBe(want);
  });

  it.each([
    [{ periodMode: 'top' }, null],
    [{ periodMode: 'custom', customFrom: '2025-03-02', customTo: '2025-03-01' }, 'periodInvalid'],
    [{ periodMode: 'custom', customFrom: '2025-03-01', customTo: '2025-03-01' }, null],
    [{ periodMode: 'custom', customFrom: '2025-03-01', customTo: '' }, 'periodInvalid'],
    [{ periodMode: 'custom', customFrom: '2025-02-30', customTo: '2025-03-01' }, 'periodInvalid'],
    [{ kind: 'account', accountId: null }, 'accountRequired'],
    [{ kind: 'account', accountId: 'a' }, null],
    [{ kind: 'prop', accountId: null }, null],
  ] as const)('validity of %o', (f, want) => {
    expect(formProblem(form(f as Partial<ReportForm>))).toBe(want);
  });

  it('switching kind resets the sections and keeps the account only for account and prop', () => {
    const a = form({ kind: 'account', accountId: 'x', sections: ['trades'] });
    expect(withKind(a, 'monthly_summary')).toMatchObject({ accountId: null, sections: KIND_INFO.monthly_summary.sections });
    expect(withKind(a, 'prop')).toMatchObject({ accountId: 'x', sections: ['prop'] });
    expect(withKind(a, 'multi_account').sections).toEqual(['summary', 'capital', 'equity_curve', 'periods', 'accounts']);
    for (const k of REPORT_KINDS) expect(withKind(a, k).sections).toEqual(REPORT_SECTIONS.filter((s) => KIND_INFO[k].sections.includes(s)));
    expect(toggleSection(['summary', 'trades'], 'fees')).toEqual(['summary', 'fees', 'trades']);
    expect(toggleSection(['summary', 'trades'], 'summary')).toEqual(['trades']);
    expect(orderSections([...REPORT_SECTIONS].reverse())).toEqual([...REPORT_SECTIONS]);
  });
});

describe('CSV form', () => {
  it.each([
    [null, 'it', { delimiter: 'semicolon', decimalComma: true }],
    [null, 'en', { delimiter: 'comma', decimalComma: false }],
    ['excel_it', 'en', { delimiter: 'semicolon', decimalComma: true }],
    ['standard', 'it', { delimiter: 'comma', decimalComma: false }],
  ] as const)('choice %s in a report in %s writes %o', (chosen, lang, want) => {
    expect(csvOptions(csvChoice(chosen, lang))).toEqual(want);
  });

  it('the form starts unchosen: it follows the report language', () => {
    expect(defaultForm().csv).toBeNull();
  });
});

describe('file names and sizes', () => {
  const day = new Date(2025, 3, 7, 23, 30);
  it.each([
    ['Perdite & profitti: 2025/Q1', 'Kavro_perdite-profitti-2025-q1_2025-04-07'],
    ['Riepilogo mensile — Conto Più', 'Kavro_riepilogo-mensile-conto-piu_2025-04-07'],
    ['  ***  ', 'Kavro_report_2025-04-07'],
    ['x'.repeat(70), `Kavro_${'x'.repeat(60)}_2025-04-07`],
  ])('%s', (title, want) => {
    expect(reportFileName(title, day)).toBe(want);
  });

  it.each([
    [512, 'it', '512 B'],
    [1536, 'it', '1,5 KB'],
    [1536, 'en', '1.5 KB'],
    [1024, 'en', '1 KB'],
    [5 * 1024 * 1024 + 100, 'it', '5 MB'],
    [3 * 1024 ** 4, 'en', '3,072 GB'],
  ] as const)('%i bytes in %s → %s', (n, lang, want) => {
    expect(formatBytes(n, lang)).toBe(want);
  });
});

describe('downsampleMinMax', () => {
  it('reduces 5,000 points to at most 900 keeping the ends and the extremes', () => {
    const pts = Array.from({ length: 5000 }, (_, i) => ({ i, v: Math.sin(i / 37) * 100 + (i === 2345 ? 900 : 0) - (i === 4001 ? 700 : 0) }));
    const out = downsampleMinMax(pts, 900, (p) => p.v);
    expect(out.length).toBeLessThanOrEqual(900);
    expect(out[0]).toBe(pts[0]);
    expect(out[out.length - 1]).toBe(pts[4999]);
    const vals = out.map((p) => p.v);
    expect(Math.max(...vals)).toBe(Math.max(...pts.map((p) => p.v)));
    expect(Math.min(...vals)).toBe(Math.min(...pts.map((p) => p.v)));
    expect(out.map((p) => p.i)).toEqual([...out.map((p) => p.i)].sort((a, b) => a - b));
  });

  it.each([
    [10, 10],
    [10, 3],
  ])('%i points under a limit of %i are left alone', (n, max) => {
    const pts = Array.from({ length: n }, (_, i) => i);
    expect(downsampleMinMax(pts, max, (p) => p)).toEqual(pts);
  });
});

describe('print style sheet', () => {
  it.each([
    ['plain', '"plain"'],
    ['a "quoted" title', '"a \\"quoted\\" title"'],
    ['back\\slash', '"back\\\\slash"'],
    ['two\r\n\r\nlines\fand', '"two lines and"'],
    ['nul\0byte', '"nulbyte"'],
    ['end */ </style> x', '"end */ </style> x"'],
  ])('%s', (text, want) => {
    expect(cssString(text)).toBe(want);
  });

  it('a hostile title and period label stay inside their strings', () => {
    const hostile = 'x"; } body { display:none } @page { content: "\\';
    const d = { meta: { ...meta(), title: hostile, periodLabel: `${hostile}\n</style>` } } as unknown as ReportData;
    const css = pageCss(d);
    // What is left outside string literals must be the rule's own text.
    let outside = '';
    let quoted = false;
    for (let i = 0; i < css.length; i++) {
      const ch = css[i];
      if (quoted && ch === '\\') i++;
      else if (ch === '"') quoted = !quoted;
      else if (!quoted) outside += ch;
    }
    expect(quoted).toBe(false);
    expect(outside).not.toContain('display');
    expect(outside).not.toContain('style');
    expect(outside).toContain('@top-left');
    expect(outside).toContain('counter(pages)');
  });
});

function meta() {
  return {
    title: 'Riepilogo mensile',
    lang: 'it',
    sections: ['summary', 'periods', 'trades'],
    generatedAt: Date.UTC(2025, 3, 1, 10),
    appName: 'Kavro',
    appVersion: '1.0.0',
    periodLabel: 'Ultimi 90 giorni',
    dataFrom: 1,
    timezone: 'Europe/Rome',
    dayBasis: 'close_time',
    currency: 'USD',
    filters: [],
    notes: [],
    demo: false,
    quality: 'complete',
    missingRates: [],
    accounts: [],
  };
}

function periods(n: number) {
  return { rows: Array.from({ length: n }, (_, i) => ({ key: `2025-${i}`, quality: 'complete', trades: 1, wins: 1, losses: 0, gross: '1', fees: '0', net: i % 2 ? '-1' : '1' })), months: [] };
}

function trades(n: number) {
  return {
    rows: Array.from({ length: n }, (_, i) => ({ id: i + 1, quality: 'complete', account: 'A', symbol: 'EURUSD', direction: 'long', openTime: 1, closeTime: 2, qty: '1.50000000', avgEntry: '1.123456789', avgExit: null, net: '-2.5', pnlCurrency: 'USD', status: 'closed', netView: '-2.5', rMultiple: null })),
    total: n + 10,
  };
}

describe('report document', () => {
  it.each([
    [400, 1],
    [401, 0],
    [0, 0],
  ])('%i period rows draw %i charts', (n, charts) => {
    const { container } = render(<ReportDocument data={{ meta: meta(), periods: periods(n) } as unknown as ReportData} />);
    const section = container.querySelector('[data-section="periods"]')!;
    expect(section.querySelectorAll('img').length).toBe(charts);
    expect(section.querySelectorAll('tbody tr').length).toBe(n);
  });

  it('charts enter only as data-URL images of the SVG', () => {
    const { container } = render(<ReportDocument data={{ meta: meta(), periods: { rows: [{ key: '<script>x</script>', quality: 'complete', trades: 1, wins: 1, losses: 0, gross: '1', fees: '0', net: '1' }], months: [] } } as unknown as ReportData} />);
    const img = container.querySelector('[data-section="periods"] img') as HTMLImageElement;
    expect(img.getAttribute('src')!.startsWith('data:image/svg+xml;charset=utf-8,%3Csvg')).toBe(true);
    expect(container.querySelector('svg')).toBeNull();
    expect(container.querySelector('script')).toBeNull();
    expect(svgDataUrl('<svg>"#</svg>')).toBe('data:image/svg+xml;charset=utf-8,%3Csvg%3E%22%23%3C%2Fsvg%3E');
  });

  // The image is a separate XML document: one unescaped quote or ampersand
  // in it and the browser draws a broken image.
  it.each([
    ['curve', () => curveSvg([{ time: 1, value: '1' }, { time: 2, value: '-3' }], 'it', 'Europe/Rome')],
    ['drawdown', () => drawdownSvg([{ time: 1, drawdown: '0' }, { time: 2, drawdown: '-2' }], 'en', 'UTC')],
    ['periods', () => periodBarsSvg([{ key: 'A"&<b>\'', net: '2' }, { key: '2024-02', net: null }], 'it')],
    ['bars', () => horizontalBarsSvg([{ label: 'S&P "500" <x>', net: '-4', colour: '#ff0000" onload="x' }, { label: 'EUR/USD', net: '3' }], 18, 'en')],
    ['fees', () => feesByMonthSvg([{ label: '2024-01', commission: '1', funding: '0', swap: '0', other: '0' }], ['Commissioni', 'Funding & "swap"', 'Swap', 'Altro'], 'it')],
  ])('the %s chart is well-formed SVG, its texts kept', (_name, draw) => {
    const svg = draw();
    const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
    expect(doc.getElementsByTagName('parsererror').length).toBe(0);
    expect(doc.documentElement.tagName).toBe('svg');
    expect(doc.documentElement.getAttribute('style') ?? '').not.toContain('""');
    const text = [...doc.getElementsByTagName('text')].map((t) => t.textContent).join('|');
    if (_name === 'periods') expect(text).toContain('A"&<b>\'');
    if (_name === 'bars') expect(text).toContain('S&P "500" <x>');
    expect([...doc.getElementsByTagName('text')].some((t) => (t.getAttribute('style') ?? '').includes('"Inter Variable"'))).toBe(true);
    expect(svg).not.toContain('onload="');
  });

  it('the print page waits for every chart and names the one that cannot be drawn', async () => {
    const root = document.createElement('div');
    const chart = (alt: string, ok: boolean) => {
      const img = document.createElement('img');
      img.className = 'rp-chart';
      img.alt = alt;
      img.decode = () => (ok ? Promise.resolve() : Promise.reject(new Error('EncodingError')));
      root.appendChild(img);
    };
    chart('Curva', true);
    await expect(chartsDrawn(root)).resolves.toBeUndefined();
    chart('Costi per mese', false);
    await expect(chartsDrawn(root)).rejects.toThrow('grafico non disegnato: Costi per mese');
  });

  it.each([[3], [26], [400]])('%i trade rows flow on from the block before them', (n) => {
    const { container } = render(<ReportDocument data={{ meta: meta(), trades: trades(n) } as unknown as ReportData} />);
    const section = container.querySelector('[data-section="trades"]')!;
    expect(section.classList.contains('rp-newpage')).toBe(false);
    expect(section.querySelectorAll('sup').length).toBe(0);
    expect(section.textContent).toContain(`Elenco limitato alle prime ${n} di ${n + 10} operazioni`);
    expect(section.querySelector('tbody tr')!.textContent).toContain('1,12346');
  });

  it('an estimated report shows the quality sentence, a missing value once', () => {
    const m = { ...meta(), quality: 'estimated', sections: ['summary', 'trades'] };
    const summary = {
      metrics: [
        { id: 'net_pnl', value: '10', unit: 'money', quality: 'estimated', sampleSize: 5, noteIt: null },
        { id: 'gross_pnl', value: null, unit: 'money', quality: 'unavailable', sampleSize: 0, noteIt: 'nessun cambio' },
      ],
      notes: [],
    };
    const t = trades(2);
    t.rows[1].quality = 'unavailable';
    const { container } = render(<ReportDocument data={{ meta: m, summary, trades: t } as unknown as ReportData} />);
    expect(container.querySelector('[data-quality-sentence]')!.textContent).toContain('Stimata per tutte le cifre salvo diversa indicazione');
    // A missing value says so once ("n.d."), not again as its quality.
    expect([...container.querySelectorAll('.rp-qmark')].map((x) => x.textContent)).toEqual([]);
    const kpis = [...container.querySelectorAll('.rp-kpi')].map((x) => x.textContent);
    expect(kpis.find((k) => k!.startsWith('P&L lordo'))).not.toContain('Non disponibile');
    expect(kpis.find((k) => k!.startsWith('P&L lordo'))).toContain('n.d.');
    expect(container.querySelectorAll('[data-section="trades"] sup').length).toBe(1);
    expect(container.querySelector('[data-section="summary"]')!.textContent).toContain('gross_pnl: nessun cambio');
  });

  it('writes the day unit "d" in English reports and "g" in Italian ones', () => {
    const dd = { stats: { maxDepth: '5', maxDurationMs: 2 * 86_400_000 + 3_600_000, episodes: 1, recovered: 0, avgRecoveryMs: null, inDrawdown: true }, episodes: [], capitalBase: null, capitalBaseNote: null };
    const en = render(<ReportDocument data={{ meta: { ...meta(), lang: 'en', sections: ['drawdowns'] }, drawdowns: dd } as unknown as ReportData} />);
    expect(en.container.querySelector('[data-section="drawdowns"]')!.textContent).toContain('2d 1h');
    cleanup();
    const it_ = render(<ReportDocument data={{ meta: { ...meta(), sections: ['drawdowns'] }, drawdowns: dd } as unknown as ReportData} />);
    expect(it_.container.querySelector('[data-section="drawdowns"]')!.textContent).toContain('2g 1h');
  });
});

describe('long texts, unknown fees, open trades and one trade', () => {
  const long = 'X'.repeat(200);
  const fee = (label: string, amount: string | null, quality: string) => ({ key: label, label, trades: amount === null ? 0 : 3, commission: amount, funding: amount, swap: amount, other: amount, total: amount, gross: amount, net: amount, pctOfGross: null, quality });

  it('a 200-character symbol is cut in the trade list and breaks anywhere in the symbol and fee tables', () => {
    const t = trades(2);
    t.rows[0] = { ...t.rows[0], symbol: long };
    const group = { key: long, label: long, quality: 'complete', trades: 1, winRate: '100', gross: '1', fees: '0', net: '1', profitFactor: null, expectancy: '1' };
    const fees = { totals: fee('Totale', '1', 'complete'), byAccount: [], bySymbol: [fee(long, '1', 'complete')], byMonth: [], notes: [] };
    const m = { ...meta(), sections: ['symbols', 'fees', 'trades'] };
    const { container } = render(<ReportDocument data={{ meta: m, trades: t, breakdowns: [{ dimension: 'symbol', groups: [group] }], fees } as unknown as ReportData} />);
    const cell = container.querySelector('[data-section="trades"] tbody tr')!.querySelectorAll('td')[2];
    const cut = cell.querySelector('.rp-cut')!;
    expect(cut.getAttribute('title')).toBe(long);
    expect(cut.classList.contains('rp-cut--symbol')).toBe(true);
    const firstCells = [...container.querySelectorAll('[data-section="breakdown-symbol"] tbody td:first-child, [data-section="fees"] tbody td:first-child')];
    expect(firstCells.length).toBe(2);
    for (const td of firstCells) {
      expect(td.classList.contains('rp-wrap')).toBe(true);
      expect(td.textContent).toContain(long);
    }
  });

  it.each([
    ['unavailable', null, 'n.d.', false],
    ['partial', '2.5', '2,50 $', true],
  ])('fees of quality %s read %s, never zero', (quality, amount, shown, partial) => {
    const fees = { totals: { ...fee('Totale', amount, quality), trades: amount === null ? 0 : 3 }, byAccount: [fee('Conto', amount, quality)], bySymbol: [], byMonth: [{ label: '2025-01', commission: amount, funding: amount, swap: amount, other: amount }], notes: [] };
    const { container } = render(<ReportDocument data={{ meta: { ...meta(), quality: quality === 'partial' ? 'partial' : 'unavailable', sections: ['fees'] }, fees } as unknown as ReportData} />);
    const section = container.querySelector('[data-section="fees"]')!;
    const tiles = [...section.querySelectorAll('.rp-kpi__value')].map((x) => x.textContent);
    expect(tiles).toEqual([shown, shown, shown, shown]);
    expect(section.textContent).not.toContain('0,00');
    expect(section.querySelector('[data-fees-partial]') !== null).toBe(partial);
    expect(section.querySelectorAll('.rp-qmark').length > 0).toBe(partial);
    // A month without a known amount draws no bar.
    expect(section.querySelectorAll('img').length).toBe(amount === null ? 0 : 1);
  });

  it("an open trade's realised net is set apart in brackets, with its note", () => {
    const t = trades(2);
    t.rows[1] = { ...t.rows[1], status: 'open', closeTime: null as unknown as number, net: '-1.2', netView: '-1.1' };
    const { container } = render(<ReportDocument data={{ meta: meta(), trades: t } as unknown as ReportData} />);
    const row = container.querySelectorAll('[data-section="trades"] tbody tr')[1];
    const [net, view] = [...row.querySelectorAll('td')].slice(9, 11);
    expect(net.textContent).toBe('(−1,20 USD)');
    expect(net.className).toBe('rp-r rp-muted');
    expect(view.textContent).toBe('aperta');
    expect(container.querySelector('[data-section="trades"]')!.textContent).toContain('fuori dal P&L netto del report');
  });

  it('one exclusion that empties many figures is told once, with the number of figures', () => {
    const why = '718 operazioni chiuse escluse: P&L non disponibile nella valuta di riferimento';
    const other = 'Dati insufficienti';
    const metrics = [
      ...Array.from({ length: 49 }, (_, i) => ({ id: `m${i}`, value: null, unit: 'money', quality: 'unavailable', sampleSize: 0, noteIt: why })),
      { id: 'sharpe', value: null, unit: 'ratio', quality: 'unavailable', sampleSize: 0, noteIt: other },
      { id: 'sortino', value: null, unit: 'ratio', quality: 'unavailable', sampleSize: 0, noteIt: other },
      { id: 'avg_r', value: null, unit: 'r_multiple', quality: 'unavailable', sampleSize: 0, noteIt: 'nessuno stop' },
    ];
    const m = { ...meta(), quality: 'unavailable', sections: ['summary'] };
    const notesOf = (notes: string[]) => {
      cleanup();
      const { container } = render(<ReportDocument data={{ meta: m, summary: { metrics, notes } } as unknown as ReportData} />);
      return [...container.querySelectorAll('[data-section="summary"] .rp-notes li')].map((li) => li.textContent);
    };
    // Already a note of the summary: not repeated for each figure.
    expect(notesOf([why])).toEqual([why, 'Dati insufficienti (2 cifre)', 'avg_r: nessuno stop']);
    expect(notesOf([])).toEqual([`${why} (49 cifre)`, 'Dati insufficienti (2 cifre)', 'avg_r: nessuno stop']);
  });

  it('a one-point curve draws its point', () => {
    const svg = curveSvg([{ time: Date.UTC(2025, 0, 2), value: '12.5' }], 'it', 'UTC');
    const two = curveSvg([{ time: Date.UTC(2025, 0, 2), value: '12.5' }, { time: Date.UTC(2025, 0, 3), value: '13' }], 'it', 'UTC');
    const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
    // The data mark: a filled shape placed at the point, in the series colour.
    const marks = (d: Document) => [...d.getElementsByTagName('path')].filter((p) => p.getAttribute('ecmeta_data_index') !== null && (p.getAttribute('transform') ?? '').startsWith('matrix'));
    expect(marks(doc).map((p) => p.getAttribute('fill'))).toEqual(['#2a78d6']);
    expect(marks(new DOMParser().parseFromString(two, 'image/svg+xml')).length).toBe(0);
  });
});

describe('report dates and trade cells', () => {
  const byParts = (ms: number, lang: 'it' | 'en', tz: string) => {
    const parts = new Intl.DateTimeFormat(lang === 'en' ? 'en-GB' : 'it-IT', { timeZone: tz, day: '2-digit', month: '2-digit', year: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).formatToParts(ms);
    const get = (k: string) => parts.find((x) => x.type === k)!.value;
    return `${get('day')}/${get('month')}/${get('year')} ${get('hour')}:${get('minute')}`;
  };

  it.each(['Europe/Rome', 'UTC', 'America/New_York', 'Asia/Kolkata', 'Pacific/Chatham'])('short date and time in %s match the formatter parts', (tz) => {
    // Around the spring and autumn changes, midnight and the new year.
    const instants = [Date.UTC(2025, 2, 30, 0, 59), Date.UTC(2025, 2, 30, 1, 0), Date.UTC(2025, 9, 26, 0, 30), Date.UTC(2025, 9, 26, 1, 30), Date.UTC(2024, 11, 31, 23, 30), Date.UTC(2000, 0, 1, 0, 0), Date.UTC(2031, 10, 23, 17, 45)];
    for (const lang of ['it', 'en'] as const) for (const ms of instants) expect(shortDateTime(ms, lang, tz)).toBe(byParts(ms, lang, tz));
    expect(shortDateTime(null, 'it', tz)).toBe('');
    expect(shortDateTime(Number.NaN, 'it', tz)).toBe('');
  });

  it('shows 2025-03-30 01:30 UTC as 03:30 in Rome', () => {
    expect(shortDateTime(Date.UTC(2025, 2, 30, 1, 30), 'it', 'Europe/Rome')).toBe('30/03/25 03:30');
  });

  it('colours a trade amount on its cell, names the trade currency apart and marks open trades', () => {
    const t = trades(4);
    t.rows[0] = { ...t.rows[0], net: '22.1', netView: '20.4' };
    t.rows[2] = { ...t.rows[2], net: '0', netView: '0' };
    t.rows[3] = { ...t.rows[3], status: 'open', closeTime: null as unknown as number, net: null as unknown as string, netView: null as unknown as string };
    const { container } = render(<ReportDocument data={{ meta: meta(), trades: t } as unknown as ReportData} />);
    const cells = [...container.querySelectorAll('[data-section="trades"] tbody tr')].map((tr) => [...tr.querySelectorAll('td')].slice(9, 11));
    const look = (td: Element) => [td.className, td.textContent];
    expect(cells.map((r) => r.map(look))).toEqual([
      [['rp-r rp-pos', '+22,10 USD'], ['rp-r rp-pos', '+20,40 $']],
      [['rp-r rp-neg', '−2,50 USD'], ['rp-r rp-neg', '−2,50 $']],
      [['rp-r', '0,00 USD'], ['rp-r', '0,00 $']],
      [['rp-r', 'n.d.'], ['rp-r', 'aperta']],
    ]);
    expect(cells[0][0].querySelector('.rp-muted')!.textContent).toBe('USD');
    expect(cells[3][1].querySelector('.rp-muted')!.textContent).toBe('aperta');
  });
});

