// Report kinds and sections, the report request the core builds a report from, and the
// small rules the reports page and the print page share.
import type { Lang } from '../../i18n/lang';
import type { ViewContext } from '../../view/store';
import { startOfCalendarDay } from '../../view/zone';

export const REPORT_KINDS = [
  'daily_summary',
  'weekly_summary',
  'monthly_summary',
  'annual_summary',
  'account',
  'multi_account',
  'strategy',
  'fees',
  'drawdown',
  'prop',
  'trade_history',
] as const;
export type ReportKind = (typeof REPORT_KINDS)[number];

export const REPORT_SECTIONS = ['summary', 'capital', 'equity_curve', 'periods', 'accounts', 'symbols', 'strategies', 'fees', 'drawdowns', 'prop', 'trades'] as const;
export type ReportSection = (typeof REPORT_SECTIONS)[number];

type Bi = readonly [string, string];

export const KIND_INFO: Record<ReportKind, { title: Bi; description: Bi; sections: ReportSection[] }> = {
  daily_summary: {
    title: ['Riepilogo giornaliero', 'Daily summary'],
    description: ['Risultati giorno per giorno, conti, simboli e operazioni del periodo.', "Day-by-day results, accounts, symbols and the period's trades."],
    sections: ['summary', 'periods', 'accounts', 'symbols', 'trades'],
  },
  weekly_summary: {
    title: ['Riepilogo settimanale', 'Weekly summary'],
    description: ['Settimane ISO con P&L, curva, conti, simboli e costi.', 'ISO weeks with P&L, curve, accounts, symbols and fees.'],
    sections: ['summary', 'equity_curve', 'periods', 'accounts', 'symbols', 'fees'],
  },
  monthly_summary: {
    title: ['Riepilogo mensile', 'Monthly summary'],
    description: ['Mese per mese: KPI, curva del P&L, conti, simboli e costi.', 'Month by month: KPIs, P&L curve, accounts, symbols and fees.'],
    sections: ['summary', 'equity_curve', 'periods', 'accounts', 'symbols', 'fees'],
  },
  annual_summary: {
    title: ['Riepilogo annuale', 'Annual summary'],
    description: ['Anni e mesi a confronto, KPI e curva del periodo.', "Years and months compared, KPIs and the period's curve."],
    sections: ['summary', 'equity_curve', 'periods', 'accounts', 'symbols', 'fees'],
  },
  account: {
    title: ['Singolo conto', 'Single account'],
    description: ['Un conto: capitale, curva, periodi, simboli e drawdown.', 'One account: capital, curve, periods, symbols and drawdowns.'],
    sections: ['summary', 'capital', 'equity_curve', 'periods', 'symbols', 'drawdowns'],
  },
  multi_account: {
    title: ['Multi-conto aggregato', 'Multi-account'],
    description: ['Più conti insieme con contributo di ciascuno; capitale prop separato.', "Several accounts together with each one's contribution; prop capital kept apart."],
    sections: ['summary', 'capital', 'equity_curve', 'accounts', 'periods'],
  },
  strategy: {
    title: ['Per strategia', 'By strategy'],
    description: ['Risultati per strategia e tag del diario.', 'Results by journal strategy and tag.'],
    sections: ['summary', 'strategies', 'symbols'],
  },
  fees: {
    title: ['Costi', 'Fees'],
    description: ['Commissioni, funding, swap e altri costi per conto, simbolo e mese.', 'Commissions, funding, swap and other fees by account, symbol and month.'],
    sections: ['summary', 'fees'],
  },
  drawdown: {
    title: ['Drawdown', 'Drawdowns'],
    description: ['Episodi di drawdown: profondità, durata e recupero.', 'Drawdown episodes: depth, duration and recovery.'],
    sections: ['summary', 'equity_curve', 'drawdowns'],
  },
  prop: {
    title: ['Prop firm', 'Prop firms'],
    description: ['Regole e avanzamento dei conti prop, con il grado di certezza.', 'Rules and progress of prop accounts, with their certainty.'],
    sections: ['prop'],
  },
  trade_history: {
    title: ['Storico operazioni', 'Trade history'],
    description: ['Tutte le operazioni della selezione con costi e qualità dei dati.', 'Every trade of the selection with fees and data quality.'],
    sections: ['summary', 'trades'],
  },
};

export const SECTION_LABELS: Record<ReportSection, Bi> = {
  summary: ['Sintesi (KPI)', 'Summary (KPIs)'],
  capital: ['Capitale', 'Capital'],
  equity_curve: ['Curva del P&L e drawdown', 'P&L curve and drawdown'],
  periods: ['Tabella per periodo', 'Table by period'],
  accounts: ['Conti', 'Accounts'],
  symbols: ['Simboli', 'Symbols'],
  strategies: ['Strategie e tag', 'Strategies and tags'],
  fees: ['Costi', 'Fees'],
  drawdowns: ['Episodi di drawdown', 'Drawdown episodes'],
  prop: ['Prop firm', 'Prop firms'],
  trades: ['Elenco operazioni', 'Trade list'],
};

export const bi = (pair: Bi, lang: Lang): string => pair[lang === 'en' ? 1 : 0];

export function kindTitle(kind: ReportKind, lang: Lang): string {
  return bi(KIND_INFO[kind].title, lang);
}

/** Sections in canonical order, unknown names dropped, without repeats. */
export function orderSections(list: readonly string[]): ReportSection[] {
  return REPORT_SECTIONS.filter((s) => list.includes(s));
}

export function toggleSection(list: readonly ReportSection[], s: ReportSection): ReportSection[] {
  return list.includes(s) ? list.filter((x) => x !== s) : orderSections([...list, s]);
}

export type CsvChoice = 'excel_it' | 'standard';

/**
 * The CSV form in use: the one the user chose, else the form of the
 * report's language (a spreadsheet in English reads "0,091" as 91).
 */
export function csvChoice(chosen: CsvChoice | null, lang: Lang): CsvChoice {
  return chosen ?? (lang === 'en' ? 'standard' : 'excel_it');
}

export function csvOptions(c: CsvChoice): { delimiter: 'semicolon' | 'comma'; decimalComma: boolean } {
  return c === 'standard' ? { delimiter: 'comma', decimalComma: false } : { delimiter: 'semicolon', decimalComma: true };
}

export interface ReportForm {
  kind: ReportKind;
  periodMode: 'top' | 'custom';
  customFrom: string;
  customTo: string;
  accountId: string | null;
  currency: string | null;
  sections: ReportSection[];
  /** null: the form of the report's language. */
  csv: CsvChoice | null;
}

export function defaultForm(): ReportForm {
  return { kind: 'monthly_summary', periodMode: 'top', customFrom: '', customTo: '', accountId: null, currency: null, sections: orderSections(KIND_INFO.monthly_summary.sections), csv: null };
}

/** A new kind resets the sections; the account stays only for the kinds that use one. */
export function withKind(f: ReportForm, kind: ReportKind): ReportForm {
  return { ...f, kind, sections: orderSections(KIND_INFO[kind].sections), accountId: kind === 'account' || kind === 'prop' ? f.accountId : null };
}

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

function parseDay(s: string): [number, number, number] | null {
  const m = DAY.exec(s);
  if (!m) return null;
  const y = Number(m[1]);
  const mo = Number(m[2]);
  const d = Number(m[3]);
  const probe = new Date(Date.UTC(y, mo - 1, d));
  if (probe.getUTCFullYear() !== y || probe.getUTCMonth() !== mo - 1 || probe.getUTCDate() !== d) return null;
  return [y, mo, d];
}

export function periodValid(f: ReportForm): boolean {
  if (f.periodMode === 'top') return true;
  const a = parseDay(f.customFrom);
  const b = parseDay(f.customTo);
  return a !== null && b !== null && f.customTo >= f.customFrom;
}

export type FormProblem = null | 'periodInvalid' | 'accountRequired';

export function formProblem(f: ReportForm): FormProblem {
  if (!periodValid(f)) return 'periodInvalid';
  if (f.kind === 'account' && !f.accountId) return 'accountRequired';
  return null;
}

export interface ReportSpec {
  kind: ReportKind;
  view: ViewContext;
  options: { sections: ReportSection[]; accountId: string | null; lang: Lang; title: null };
}

/** Start of a calendar date in a zone, as UTC ms: the true local midnight. */
export function startOfZoneDay(day: [number, number, number], tz: string): number {
  return startOfCalendarDay(day[0], day[1], day[2], tz);
}

export function buildReportSpec(view: ViewContext, f: ReportForm, lang: Lang): ReportSpec {
  const filter = { ...view.filter };
  if (f.periodMode === 'custom') {
    const a = parseDay(f.customFrom);
    const b = parseDay(f.customTo);
    filter.from = a ? startOfZoneDay(a, view.timezone) : null;
    filter.to = b ? startOfZoneDay([b[0], b[1], b[2] + 1], view.timezone) : null;
  }
  const accountId = f.kind === 'account' || (f.kind === 'prop' && f.accountId) ? f.accountId : null;
  return {
    kind: f.kind,
    view: { ...view, currency: f.currency ?? view.currency, filter },
    options: { sections: orderSections(f.sections), accountId, lang, title: null },
  };
}

/** "Kavro_" + the title as an ASCII slug (at most 60 characters) + "_" + the local date. */
export function reportFileName(title: string, date: Date): string {
  let slug = title
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60);
  if (!slug) slug = 'report';
  const p = (n: number) => String(n).padStart(2, '0');
  return `Kavro_${slug}_${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}`;
}

/** Sizes in B, KB, MB or GB with at most one decimal in the language's style. */
export function formatBytes(n: number, lang: Lang): string {
  const locale = lang === 'en' ? 'en-GB' : 'it-IT';
  if (n < 1024) return `${new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(n)} B`;
  const units = ['KB', 'MB', 'GB'];
  let v = n / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(v)} ${units[i]}`;
}

/**
 * Reduces a series to at most `max` points keeping its shape: the ends, and
 * the lowest and highest point of each bucket in their order.
 */
export function downsampleMinMax<T>(points: readonly T[], max: number, value: (p: T) => number): T[] {
  if (points.length <= max || max < 4) return [...points];
  const buckets = Math.floor((max - 2) / 2);
  const inner = points.length - 2;
  const out: T[] = [points[0]];
  for (let b = 0; b < buckets; b++) {
    const start = 1 + Math.floor((b * inner) / buckets);
    const end = 1 + Math.floor(((b + 1) * inner) / buckets);
    if (end <= start) continue;
    // Each value is read once: reading may parse a decimal text.
    let lo = start;
    let hi = start;
    let loV = value(points[start]);
    let hiV = loV;
    for (let i = start + 1; i < end; i++) {
      const v = value(points[i]);
      if (v < loV) {
        lo = i;
        loV = v;
      }
      if (v > hiV) {
        hi = i;
        hiV = v;
      }
    }
    if (lo === hi) out.push(points[lo]);
    else if (lo < hi) out.push(points[lo], points[hi]);
    else out.push(points[hi], points[lo]);
  }
  out.push(points[points.length - 1]);
  return out;
}

/** Quality order: an item worse than the report's own quality is marked. */
export const QUALITY_ORDER = ['complete', 'partial', 'estimated', 'unavailable'] as const;

export function qualityRank(q: string | null | undefined): number {
  const i = QUALITY_ORDER.indexOf((q ?? 'complete') as (typeof QUALITY_ORDER)[number]);
  return i < 0 ? 0 : i;
}

export function worseThan(item: string | null | undefined, report: string | null | undefined): boolean {
  return qualityRank(item) > qualityRank(report);
}

/** The period chart is drawn for 1 to 400 rows. */
export const PERIOD_CHART_MAX = 400;
export const CURVE_POINTS_MAX = 900;
