// The report print page: a hidden browser opens it for one print job, reads
// the job's report, lays it out on A4 and tells the core when the layout is
// done (report_render_done exactly once: on success, on a load failure and on
// a render failure). The page mounts no global hook and subscribes to no
// event.
import { Component, useEffect, useRef, useState, type ReactNode } from 'react';
import { useSearchParams } from 'react-router';
import { core } from '../commands';
import { errorMessage } from '../commands/ipc';
import { setLocale } from '../format';
import { docT } from './reports/dict';
import { ReportDocument, shortDateTime, type ReportData } from './reports/ReportDocument';

const ERROR_RED = '#a3202f';

/**
 * A text as a CSS string literal. Backslashes and quotes are escaped, runs of
 * line breaks (CR, LF, FF) become one space and NUL is dropped, so a title
 * can neither end the string nor the style sheet.
 */
export function cssString(text: string): string {
  const body = text
    .replace(/\0/g, '')
    .replace(/\\/g, '\\\\')
    .replace(/"/g, '\\"')
    .replace(/[\r\n\f]+/g, ' ');
  return `"${body}"`;
}

/** The page rule of the printed report: A4, margins, running headers and footers. */
export function pageCss(d: ReportData): string {
  const m = d.meta;
  const lang = m.lang === 'en' ? 'en' : 'it';
  const t = docT(lang);
  const box = 'font-family: "Inter Variable", "Inter", "Segoe UI", sans-serif; font-size: 7pt; color: #808a99;';
  const footLeft = `${m.appName} ${m.appVersion} · ${t('generated')} ${shortDateTime(m.generatedAt, lang, m.timezone)}${m.demo ? ' · DEMO' : ''}`;
  return [
    '@page {',
    '  size: A4 portrait;',
    '  margin: 16mm 14mm 15mm 14mm;',
    `  @top-left { content: ${cssString(`Kavro — ${m.title}`)}; ${box} vertical-align: bottom; padding-bottom: 3mm; }`,
    `  @top-right { content: ${cssString(m.periodLabel)}; ${box} vertical-align: bottom; padding-bottom: 3mm; }`,
    `  @bottom-left { content: ${cssString(footLeft)}; ${box} vertical-align: top; padding-top: 3mm; }`,
    `  @bottom-right { content: ${cssString(`${t('page')} `)} counter(page) ${cssString(` ${t('of')} `)} counter(pages); ${box} vertical-align: top; padding-top: 3mm; }`,
    '}',
    '@page :first { @top-left { content: none; } @top-right { content: none; } }',
  ].join('\n');
}

/**
 * Resolves once every chart image of the page is decoded; rejects naming the
 * first chart the browser could not draw, so a PDF never prints with a hole.
 */
export async function chartsDrawn(root: ParentNode): Promise<void> {
  const images = [...root.querySelectorAll<HTMLImageElement>('img.rp-chart')];
  await Promise.all(
    images.map((img) =>
      img.decode().catch(() => {
        throw new Error(`grafico non disegnato: ${img.alt || 'senza titolo'}`);
      }),
    ),
  );
}

class RenderGuard extends Component<{ onError: (message: string) => void; children: ReactNode }, { message: string | null }> {
  state = { message: null as string | null };
  static getDerivedStateFromError(e: unknown) {
    return { message: errorMessage(e) || 'errore di impaginazione' };
  }
  componentDidCatch(e: unknown) {
    this.props.onError(errorMessage(e) || 'errore di impaginazione');
  }
  render() {
    if (this.state.message !== null) return <p style={{ color: ERROR_RED }}>{this.state.message}</p>;
    return this.props.children;
  }
}

export default function PrintReport() {
  const [params] = useSearchParams();
  const job = Number(params.get('job') ?? 0);
  const [report, setReport] = useState<ReportData | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const reported = useRef(false);
  const failed = useRef(false);

  const done = (error: string | null) => {
    if (reported.current) return;
    reported.current = true;
    core.reportRenderDone(job, error).catch(() => {});
  };

  useEffect(() => {
    const root = document.documentElement;
    root.classList.add('rp-print');
    root.dataset.theme = 'light';
    return () => root.classList.remove('rp-print');
  }, []);

  useEffect(() => {
    let live = true;
    core.reportJobData<ReportData>(job).then(
      (r) => {
        if (!live) return;
        setLocale(r.meta.lang === 'en' ? 'en' : 'it');
        document.title = `Kavro — ${r.meta.title}`;
        setReport(r);
      },
      (e: unknown) => {
        if (!live) return;
        const text = errorMessage(e);
        setFailure(text);
        done(text);
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [job]);

  useEffect(() => {
    if (!report) return;
    const style = document.createElement('style');
    style.textContent = pageCss(report);
    document.head.appendChild(style);
    let left = false;
    let timer: number | undefined;
    const fonts = document.fonts?.ready ?? Promise.resolve();
    fonts
      .catch(() => undefined)
      .then(() => chartsDrawn(document))
      .then(
        () => {
          if (left) return;
          timer = window.setTimeout(() => {
            if (!left && !failed.current) done(null);
          }, 200);
        },
        (e: unknown) => {
          if (left) return;
          failed.current = true;
          done(errorMessage(e));
        },
      );
    return () => {
      left = true;
      window.clearTimeout(timer);
      style.remove();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [report]);

  if (failure) return <p style={{ color: ERROR_RED }}>{failure}</p>;
  if (!report) return null;
  return (
    <main className="rp-printpage">
      <RenderGuard
        onError={(m) => {
          failed.current = true;
          done(m);
        }}
      >
        <ReportDocument data={report} />
      </RenderGuard>
    </main>
  );
}
