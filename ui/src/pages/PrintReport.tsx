// The report print page: a hidden browser opens it for one print job, reads
// the job's report, lays it out on A4 and tells the core when the layout is
// done (report_render_done, exactly once; an error text when the report
// cannot be loaded). The page mounts no global hook and subscribes to no
// event.
import { useEffect, useRef, useState } from 'react';
import { useSearchParams } from 'react-router';
import { core } from '../commands';

type Json = null | boolean | number | string | Json[] | { [k: string]: Json };
type Report = { meta: { title: string; periodLabel?: string; currency?: string; timezone?: string; generatedAt?: number;
  appName?: string; appVersion?: string; accounts?: { name: string }[]; notes?: string[] } } & Record<string, Json>;

const SECTIONS: [string, string][] = [
  ['summary', 'Riepilogo'], ['capital', 'Capitale'], ['curve', 'Curva'], ['periods', 'Periodi'], ['accounts', 'Conti'],
  ['breakdowns', 'Ripartizioni'], ['fees', 'Commissioni'], ['drawdowns', 'Drawdown'], ['prop', 'Prop'],
  ['trades', 'Operazioni'], ['methodology', 'Note e formule'],
];
const MAX_COLUMNS = 10;

function cellText(v: Json): string {
  if (v === null || v === undefined) return '';
  if (typeof v === 'object') return Array.isArray(v) ? v.map(cellText).join(', ') : JSON.stringify(v);
  return String(v);
}

function isRecordList(v: Json): v is { [k: string]: Json }[] {
  return Array.isArray(v) && v.length > 0 && v.every((e) => e !== null && typeof e === 'object' && !Array.isArray(e));
}

function Table({ rows }: { rows: { [k: string]: Json }[] }) {
  const keys = Object.keys(rows[0]).filter((k) => rows.some((r) => typeof r[k] !== 'object' || r[k] === null)).slice(0, MAX_COLUMNS);
  return (
    <table className="print-table">
      <thead><tr>{keys.map((k) => <th key={k}>{k}</th>)}</tr></thead>
      <tbody>{rows.map((r, i) => <tr key={i}>{keys.map((k) => <td key={k}>{cellText(r[k])}</td>)}</tr>)}</tbody>
    </table>
  );
}

function Block({ value }: { value: Json }) {
  if (isRecordList(value)) return <Table rows={value} />;
  if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
    const plain = Object.entries(value).filter(([, v]) => v === null || typeof v !== 'object');
    const nested = Object.entries(value).filter(([, v]) => v !== null && typeof v === 'object');
    return (
      <>
        {plain.length > 0 && <Table rows={plain.map(([k, v]) => ({ voce: k, valore: v }))} />}
        {nested.map(([k, v]) => (isRecordList(v) || (!Array.isArray(v) && v !== null)) && (
          <div key={k}><h3>{k}</h3><Block value={v} /></div>
        ))}
      </>
    );
  }
  return null;
}

export default function PrintReport() {
  const [params] = useSearchParams();
  const [report, setReport] = useState<Report | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const reported = useRef(false);
  const job = Number(params.get('job'));

  const done = (error: string | null) => {
    if (reported.current) return;
    reported.current = true;
    core.reportRenderDone(job, error).catch(() => {});
  };

  useEffect(() => {
    if (!Number.isSafeInteger(job) || job < 1) {
      setFailure('lavoro di stampa non valido');
      done('lavoro di stampa non valido');
      return;
    }
    core.reportJobData<Report>(job).then(setReport, (e: unknown) => {
      const text = e && typeof e === 'object' && 'message' in e ? String((e as { message: unknown }).message) : String(e);
      setFailure(text);
      done(text);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [job]);

  useEffect(() => {
    if (!report) return;
    document.title = report.meta.title;
    // The layout is done once the fonts are in and the next frame is painted.
    document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(null))));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [report]);

  if (failure) return <main className="print-report"><p>{failure}</p></main>;
  if (!report) return null;
  const m = report.meta;
  return (
    <main className="print-report">
      <style>{`
        @page { size: A4; margin: 0; }
        html, body, #root { height: auto; overflow: visible; }
        .print-report { font-family: Inter, sans-serif; font-size: 9pt; color: #111; background: #fff; padding: 12mm; }
        .print-report h1 { font-size: 16pt; margin: 0 0 4mm; }
        .print-report h2 { font-size: 12pt; margin: 6mm 0 2mm; break-after: avoid; }
        .print-report h3 { font-size: 10pt; margin: 3mm 0 1mm; }
        .print-table { border-collapse: collapse; width: 100%; margin-bottom: 3mm; }
        .print-table th { background: #eef1f5; text-align: left; }
        .print-table th, .print-table td { border-bottom: 1px solid #d5dae1; padding: 1mm 1.5mm; }
        .print-table tr { break-inside: avoid; }
      `}</style>
      <h1>{m.title}</h1>
      <section className="print-header">
        <Table rows={[
          { voce: 'Periodo', valore: m.periodLabel ?? '' },
          { voce: 'Valuta', valore: m.currency ?? '' },
          { voce: 'Fuso orario', valore: m.timezone ?? '' },
          { voce: 'Conti', valore: (m.accounts ?? []).map((a) => a.name).join(', ') },
          { voce: 'Generato', valore: m.generatedAt ? new Date(m.generatedAt).toISOString().slice(0, 19).replace('T', ' ') : '' },
          { voce: 'Applicazione', valore: `${m.appName ?? ''} ${m.appVersion ?? ''}`.trim() },
        ]} />
      </section>
      {SECTIONS.filter(([key]) => report[key] !== null && report[key] !== undefined
        && !(Array.isArray(report[key]) && (report[key] as Json[]).length === 0)).map(([key, label]) => (
        <section key={key}>
          <h2>{label}</h2>
          <Block value={key === 'trades' ? ((report[key] as { rows: Json }).rows ?? []) : report[key]} />
        </section>
      ))}
    </main>
  );
}
