// The replay tab: the trade played back candle by candle, by steps, by events,
// or side by side with a second trade on the time since each one opened. The
// figures are estimates from candles and executed prices.
import { useEffect, useMemo, useRef, useState } from 'react';
import clsx from 'clsx';
import { useQuery } from '@tanstack/react-query';
import { BaselineSeries, CandlestickSeries, createSeriesMarkers, HistogramSeries, LineSeries, LineStyle, LineType, type IChartApi, type IPriceLine, type ISeriesApi, type ISeriesMarkersPluginApi, type SeriesMarker, type Time } from 'lightweight-charts';
import { ChevronFirst, ChevronLast, ChevronLeft, ChevronRight, Pause, Play, SkipBack, SkipForward } from 'lucide-react';
import { core, isDesktop } from '../../commands';
import { useChartTheme } from '../../chart/theme';
import { currencyDecimals, formatDateTime, formatDuration, formatNumber, formatQuantity, NONE, withOpacity } from '../../format';
import { useLangStore } from '../../i18n/lang';
import { Badge, Button, Card, EmptyState, ErrorState, Spinner } from '../../ui/basic';
import { Checkbox, SegmentedControl, SelectInput, TextInput } from '../../ui/form';
import { Popover } from '../../ui/overlay';
import { InfoTip, QualityBadge, SignedAmount } from '../../ui/values';
import { useViewContext, useViewStore } from '../../view/store';
import { buildDict, exT } from './dict';
import { makeChart, sec } from './lwc';
import { decimalsOf } from './model';
import { useCandles } from './PriceChart';
import { suggestB, candleAt, carryCursor, compareSteps, eventIndices, levelAt, nextEvent, pnlCurve, positionAt, nextDue, prevEvent, replayEvents, replayFills, replayPrecision, SPEEDS, TF_MS, tickMs, type CurvePoint, type ReplayEvent, type ReplayFill } from './replayModel';
import type { Candle, CandleSet, TradeDetail, TradePageResult, TradeRow } from './types';
import type { Mode } from '../../filter/links';


const rT = buildDict({
  'mode.label': ['Modalità di replay', 'Replay mode'],
  'mode.normal': ['Normale', 'Normal'],
  'mode.step': ['Passo-passo', 'Step by step'],
  'mode.events': ['Eventi', 'Events'],
  'mode.compare': ['Confronto', 'Compare'],
  'step.hint': ['Passo-passo: avanza con → o con il pulsante; ogni passo mostra la candela successiva.', 'Step by step: advance with → or the button; each step reveals the next candle.'],
  'events.hint': ['Eventi: salta direttamente tra apertura, modifiche dei livelli, esecuzioni parziali e chiusura.', 'Events: jump straight between open, level changes, partial fills and close.'],
  'cmp.with': ['Confronta con', 'Compare with'],
  'cmp.choose': ["Scegli un'operazione…", 'Choose a trade…'],
  'cmp.search': ['Cerca simbolo, conto, note…', 'Search symbol, account, notes…'],
  'cmp.hint': ['Operazioni dei filtri, del periodo e dei conti selezionati, dalla più recente.', 'Trades of the selected filters, period and accounts, most recent first.'],
  'cmp.empty': ['Nessuna operazione corrisponde.', 'No trade matches.'],
  'cmp.open': ['aperta', 'open'],
  'cmp.more': ['Mostrate le {n} più recenti: affina la ricerca.', 'Showing the {n} most recent: refine the search.'],
  'cmp.default': ["proposta: l'operazione precedente sullo stesso strumento", 'suggested: the previous trade on the same instrument'],
  'compare.pickB': ["Scegli con «Confronta con» la seconda operazione (B), per confrontarle a parità di tempo dall'apertura.", 'Choose the second trade (B) with “Compare with” to compare them at the same time since open.'],
  'compare.relative': ["Tempo dall'apertura", 'Time since open'],
  'compare.slotB': ['Operazione B', 'Trade B'],
  'compare.sync': ["Sincronizzati sul tempo trascorso dall'apertura di ciascuna operazione.", "Synchronised on the time elapsed since each trade's open."],
  'hud.candle': ['Candela', 'Candle'],
  'hud.elapsed': ['Durata', 'Duration'],
  'hud.position': ['Posizione aperta', 'Open position'],
  'hud.avg': ['Prezzo medio', 'Average price'],
  'hud.pnl': ['P&L in corso (stima)', 'Running P&L (estimate)'],
  'hud.pnl.tip': [
    "Lordo, stimato: parte realizzata ai prezzi eseguiti + parte aperta valutata alla chiusura della candela di mercato. Le commissioni non sono incluse. Il P&L esatto dell'operazione è quello calcolato dalle esecuzioni.",
    'Gross, estimated: realised part at executed prices + open part marked at the market candle close. Fees not included. The exact trade P&L is the one computed from the executions.',
  ],
  'hud.realized': ['Realizzato', 'Realised'],
  'hud.realized.tip': ['P&L lordo delle uscite già eseguite, calcolato sui prezzi eseguiti dal conto (non sulle candele).', 'Gross P&L of the exits already executed, computed on the prices executed by the account (not on candles).'],
  'hud.sl': ['SL attivo', 'Active SL'],
  'hud.tp': ['TP attivo', 'Active TP'],
  'hud.none': ['nessuno', 'none'],
  'hud.notOpen': ['non ancora aperta', 'not open yet'],
  'hud.closed': ['chiusa', 'closed'],
  'trade.open': ['Apertura', 'Open'],
  'trade.close': ['Chiusura', 'Close'],
  'trade.stillOpen': ['Ancora aperta', 'Still open'],
  'trade.net': ['P&L netto', 'Net P&L'],
  'ctl.start': ["Vai all'inizio (Home)", 'Go to start (Home)'],
  'ctl.back': ['Candela precedente (←)', 'Previous candle (←)'],
  'ctl.play': ['Riproduci (spazio)', 'Play (space)'],
  'ctl.pause': ['Pausa (spazio)', 'Pause (space)'],
  'ctl.fwd': ['Candela successiva (→)', 'Next candle (→)'],
  'ctl.end': ['Vai alla fine (Fine)', 'Go to end (End)'],
  'ctl.prevEvent': ['Evento precedente', 'Previous event'],
  'ctl.nextEvent': ['Evento successivo', 'Next event'],
  'ctl.speed': ['Velocità', 'Speed'],
  'ctl.tf': ['Timeframe', 'Timeframe'],
  'ctl.scrub': ['Posizione del replay', 'Replay position'],
  'ctl.pnlPane': ['P&L in corso', 'Running P&L'],
  'ctl.keys': ['Tastiera: spazio riproduci/pausa · ← → candela · Home / Fine', 'Keyboard: space play/pause · ← → candle · Home / End'],
  'chart.unavailable': ['Candele di mercato non disponibili', 'Market candles not available'],
  'chart.loading': ['Caricamento candele…', 'Loading candles…'],
  'chart.source': ['Fonte prezzi: {src}', 'Price source: {src}'],
  'chart.tz': ['Orari in {tz}', 'Times in {tz}'],
  'chart.execNote': ['Marker = prezzi eseguiti dal tuo conto; candele = prezzi di mercato della fonte indicata.', 'Markers = prices executed by your account; candles = market prices from the stated source.'],
  'legend.entry': ['Ingresso', 'Entry'],
  'legend.exit': ['Uscita', 'Exit'],
  'legend.avg': ['Prezzo medio', 'Average price'],
  'legend.hold': ['Periodo aperto', 'Open period'],
  'legend.pnl': ['P&L in corso (stima su candele)', 'Running P&L (estimate on candles)'],
  'legend.manual': ['manuale', 'manual'],
  'legend.broker': ['broker', 'broker'],
  'mk.open': ['Ing', 'In'],
  'mk.add': ['Agg', 'Add'],
  'mk.partial': ['Parz', 'Part'],
  'mk.close': ['Usc', 'Out'],
  'events.title': ['Eventi', 'Events'],
  'events.subtitle': ['aperture, esecuzioni parziali, modifiche SL/TP, chiusura', 'opens, partial fills, SL/TP changes, close'],
  'events.none': ['Nessun evento registrato.', 'No recorded events.'],
  'events.noLevels': ['Nessuno SL/TP registrato dal broker per questa operazione.', 'No SL/TP recorded by the broker for this trade.'],
  'ev.open': ['Apertura', 'Open'],
  'ev.add': ['Incremento', 'Scale in'],
  'ev.partial': ['Uscita parziale', 'Partial exit'],
  'ev.close': ['Chiusura', 'Close'],
  'ev.sl': ['Stop loss', 'Stop loss'],
  'ev.tp': ['Take profit', 'Take profit'],
  'ev.sl_removed': ['Stop loss rimosso', 'Stop loss removed'],
  'ev.tp_removed': ['Take profit rimosso', 'Take profit removed'],
  'ev.time': ['Ora', 'Time'],
  'ev.event': ['Evento', 'Event'],
  'ev.price': ['Prezzo', 'Price'],
  'ev.qty': ['Quantità', 'Quantity'],
  'ev.source': ['Fonte', 'Source'],
  'src.broker': ['Broker', 'Broker'],
  'src.manual': ['Annotazione manuale', 'Manual annotation'],
  'src.exec': ['Esecuzione', 'Execution'],
  'levels.manual': ['Livelli annotati nel diario (manuali, non registrati dal broker): SL {sl} · TP {tp}', 'Levels annotated in the journal (manual, not recorded by the broker): SL {sl} · TP {tp}'],
});
type RT = ReturnType<typeof rT.use>;

interface Model {
  d: TradeDetail;
  set: CandleSet;
  candles: Candle[];
  tfMs: number;
  fills: ReplayFill[];
  events: ReplayEvent[];
  indices: number[];
  curve: CurvePoint[];
  precision: number;
  pnlDecimals: number;
  size: number;
  inverse: boolean;
  sign: number;
  openIndex: number;
  closeIndex: number;
  manualSl: number | null;
  manualTp: number | null;
}

function buildModel(d: TradeDetail, set: CandleSet): Model {
  const candles = set.candles;
  const tfMs = TF_MS[set.timeframe] ?? 3_600_000;
  const fills = replayFills(d.fills);
  const events = replayEvents(fills, d.levelEvents, d.row.status === 'closed');
  const tickD = d.instrument.tickSize ? decimalsOf(d.instrument.tickSize) : null;
  const precision = replayPrecision(d.instrument.priceDecimals, tickD, [...d.fills.map((f) => decimalsOf(f.leg.price) ?? 0), decimalsOf(d.row.avgEntry) ?? 0]);
  const cs = Number(d.row.contractSize ?? d.instrument.contractSize ?? 1);
  const size = Number.isFinite(cs) && cs !== 0 ? cs : 1;
  const sign = d.row.direction === 'short' ? -1 : 1;
  const openIndex = candles.length && d.row.openTime < candles[0].time ? -1 : candleAt(candles, d.row.openTime);
  const closeIndex = d.row.closeTime === null ? candles.length - 1 : candleAt(candles, d.row.closeTime);
  const num = (v: string | null | undefined) => (v ? (Number.isFinite(Number(v)) ? Number(v) : null) : null);
  return {
    d,
    set,
    candles,
    tfMs,
    fills,
    events,
    indices: eventIndices(events, candles),
    curve: pnlCurve(candles, tfMs, fills, openIndex, closeIndex, sign, size, d.instrument.inverse),
    precision,
    pnlDecimals: Math.min(4, currencyDecimals(d.row.pnlCurrency)),
    size,
    inverse: d.instrument.inverse,
    sign,
    openIndex,
    closeIndex,
    manualSl: num(d.journal?.manualSl),
    manualTp: num(d.journal?.manualTp),
  };
}

function chartHeight(pref: number): number {
  const vh = typeof window === 'undefined' ? 900 : window.innerHeight;
  return Math.max(260, Math.min(pref, vh - 430));
}

function useHeight(pref: number): number {
  const [h, setH] = useState(() => chartHeight(pref));
  useEffect(() => {
    const on = () => setH(chartHeight(pref));
    on();
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, [pref]);
  return h;
}

/** The replay chart: series kept, data replaced at every cursor move. */
function ReplayChart({ m, cursor, pnlPane, playing, height, rt }: { m: Model; cursor: number; pnlPane: boolean; playing: boolean; height: number; rt: RT }) {
  const th = useChartTheme();
  const lang = useLangStore((s) => s.lang);
  const tz = useViewStore((s) => s.timezone);
  const box = useRef<HTMLDivElement>(null);
  const api = useRef<{ chart: IChartApi; band: ISeriesApi<'Histogram'>; candles: ISeriesApi<'Candlestick'>; sl: ISeriesApi<'Line'>; tp: ISeriesApi<'Line'>; avg: IPriceLine; msl: IPriceLine | null; mtp: IPriceLine | null; markers: ISeriesMarkersPluginApi<Time>; pnl: ISeriesApi<'Baseline'> | null } | null>(null);
  const [hover, setHover] = useState<number | null>(null);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const chart = makeChart(el, th, lang, tz, m.precision, { rightPriceScale: { scaleMargins: { top: 0.1, bottom: 0.08 } }, timeScale: { rightOffset: 2, shiftVisibleRangeOnNewBar: false } }, true);
    const band = chart.addSeries(HistogramSeries, { color: withOpacity(th.accent, 0.08), priceScaleId: 'band', lastValueVisible: false, priceLineVisible: false });
    chart.priceScale('band').applyOptions({ visible: false, scaleMargins: { top: 0, bottom: 0 } });
    const candles = chart.addSeries(CandlestickSeries, { upColor: th.posBar, downColor: th.negBar, wickUpColor: th.posBar, wickDownColor: th.negBar, borderVisible: false, priceLineVisible: false, priceFormat: { type: 'price', precision: m.precision, minMove: 10 ** -m.precision } });
    const sl = chart.addSeries(LineSeries, { color: th.neg, lineWidth: 1, lineStyle: LineStyle.Dashed, lineType: LineType.WithSteps, title: 'SL', priceLineVisible: false, crosshairMarkerVisible: false });
    const tp = chart.addSeries(LineSeries, { color: th.pos, lineWidth: 1, lineStyle: LineStyle.Dashed, lineType: LineType.WithSteps, title: 'TP', priceLineVisible: false, crosshairMarkerVisible: false });
    const avg = candles.createPriceLine({ price: 0, color: th.accent, lineWidth: 1, lineStyle: LineStyle.Solid, axisLabelVisible: false, title: rT('legend.avg'), lineVisible: false });
    const msl = m.manualSl !== null ? candles.createPriceLine({ price: m.manualSl, color: th.neg, lineWidth: 1, lineStyle: LineStyle.SparseDotted, title: 'SL manuale', lineVisible: false, axisLabelVisible: false }) : null;
    const mtp = m.manualTp !== null ? candles.createPriceLine({ price: m.manualTp, color: th.pos, lineWidth: 1, lineStyle: LineStyle.SparseDotted, title: 'TP manuale', lineVisible: false, axisLabelVisible: false }) : null;
    const markers = createSeriesMarkers(candles, []);
    let pnl: ISeriesApi<'Baseline'> | null = null;
    if (pnlPane) {
      pnl = chart.addSeries(
        BaselineSeries,
        { baseValue: { type: 'price', price: 0 }, lineWidth: 2, topLineColor: th.pos, topFillColor1: withOpacity(th.pos, 0.12), topFillColor2: withOpacity(th.pos, 0.02), bottomLineColor: th.neg, bottomFillColor1: withOpacity(th.neg, 0.02), bottomFillColor2: withOpacity(th.neg, 0.12), title: 'P&L', priceFormat: { type: 'price', precision: m.pnlDecimals, minMove: 10 ** -m.pnlDecimals } },
        1,
      );
      chart.panes()[1]?.setStretchFactor(0.32);
      chart.panes()[0]?.setStretchFactor(1);
    }
    chart.timeScale().setVisibleLogicalRange({ from: -1, to: m.candles.length + 1 });
    chart.subscribeCrosshairMove((p) => {
      const i = p.time === undefined ? -1 : candleAt(m.candles, (p.time as number) * 1000);
      setHover(i >= 0 ? i : null);
    });
    api.current = { chart, band, candles, sl, tp, avg, msl, mtp, markers, pnl };
    return () => {
      api.current = null;
      chart.remove();
    };
  }, [m, pnlPane, th, lang, tz]);

  // What the chart holds: one candle forward from it appends instead of setting every series again.
  const drawn = useRef<{ a: NonNullable<typeof api.current>; cursor: number; markers: number } | null>(null);
  useEffect(() => {
    const a = api.current;
    if (!a) return;
    const E = m.candles[cursor].time + m.tfMs;
    const r = m.d.row;
    const upTo = Math.min(cursor, m.closeIndex);
    const inBand = (c: Candle, i: number) => (m.openIndex >= 0 ? i >= m.openIndex : c.time >= r.openTime) && i <= upTo;
    const prev = drawn.current;
    const step = prev !== null && prev.a === a && cursor === prev.cursor + 1;
    const sltp = (kind: 'sl' | 'tp', i: number): { time: Time; value?: number } => {
      const at = Math.min(m.candles[i].time + m.tfMs, r.closeTime ?? Infinity);
      const lv = levelAt(m.events, kind, at);
      return lv ? { time: sec(m.candles[i].time), value: lv.price } : { time: sec(m.candles[i].time) };
    };
    if (step) {
      const c = m.candles[cursor];
      a.candles.update({ time: sec(c.time), open: c.open, high: c.high, low: c.low, close: c.close });
      if (inBand(c, cursor)) a.band.update({ time: sec(c.time), value: 1 });
    } else {
      const cs = m.candles.slice(0, cursor + 1);
      a.candles.setData(cs.map((c) => ({ time: sec(c.time), open: c.open, high: c.high, low: c.low, close: c.close })));
      a.band.setData(cs.filter(inBand).map((c) => ({ time: sec(c.time), value: 1 })));
    }
    const mk: SeriesMarker<Time>[] = [];
    for (const e of m.events) {
      if (e.source !== 'exec' || e.time >= E || e.price === null) continue;
      const i = Math.max(0, candleAt(m.candles, e.time));
      const entry = e.kind === 'open' || e.kind === 'add';
      const up = (entry && m.sign > 0) || (!entry && m.sign < 0);
      mk.push({ time: sec(m.candles[i].time), position: up ? 'belowBar' : 'aboveBar', shape: up ? 'arrowUp' : 'arrowDown', color: entry ? th.accent : th.text, text: rT(`mk.${e.kind}`), price: e.price });
    }
    // Markers only grow while stepping forward.
    if (!step || mk.length !== prev.markers) a.markers.setMarkers(mk.sort((x, y) => (x.time as number) - (y.time as number)));
    const pos = positionAt(m.fills, E, m.sign, m.size, m.inverse);
    a.avg.applyOptions(pos.avg !== null ? { price: pos.avg, lineVisible: true, axisLabelVisible: true } : { lineVisible: false, axisLabelVisible: false });
    const opened = E > r.openTime;
    a.msl?.applyOptions({ lineVisible: opened, axisLabelVisible: opened });
    a.mtp?.applyOptions({ lineVisible: opened, axisLabelVisible: opened });
    for (const [kind, s] of [
      ['sl', a.sl],
      ['tp', a.tp],
    ] as const) {
      const first = m.events.find((e) => e.kind === kind || e.kind === `${kind}_removed`);
      const from = first ? Math.max(0, candleAt(m.candles, first.time)) : Infinity;
      if (step) {
        if (cursor >= from && cursor <= upTo) s.update(sltp(kind, cursor));
        continue;
      }
      const pts: { time: Time; value?: number }[] = [];
      for (let i = from; i <= upTo; i++) pts.push(sltp(kind, i));
      s.setData(pts);
    }
    const pnlPoint = (p: CurvePoint) => ({ time: sec(m.candles[p.index].time), value: p.total });
    if (step) {
      for (const p of m.curve) if (p.index === cursor) a.pnl?.update(pnlPoint(p));
    } else a.pnl?.setData(m.curve.filter((p) => p.index <= cursor).map(pnlPoint));
    drawn.current = { a, cursor, markers: mk.length };
    if (playing) {
      const range = a.chart.timeScale().getVisibleLogicalRange();
      if (range && (cursor > range.to || cursor < range.from)) {
        const w = range.to - range.from;
        a.chart.timeScale().setVisibleLogicalRange({ from: cursor - w * 0.7, to: cursor + w * 0.3 });
      }
    }
  // A chart made again for another language or time zone starts empty: it is filled again.
  }, [m, cursor, playing, th, pnlPane, lang, tz]);

  const hc = hover !== null && hover <= cursor ? m.candles[hover] : null;
  const hp = hover !== null ? m.curve.find((p) => p.index === hover) : undefined;
  const f = (v: number) => formatNumber(v, { decimals: m.precision });
  return (
    <div className="x-replay__chart" style={{ height }}>
      <div ref={box} style={{ height: '100%' }} />
      {hc && (
        <div className="x-ohlc num">
          O {f(hc.open)} H {f(hc.high)} L {f(hc.low)} C {f(hc.close)}
          {hp && ` · P&L ${formatNumber(hp.total, { decimals: m.pnlDecimals, signed: true })}`}
        </div>
      )}
      <span hidden>{rt('legend.pnl')}</span>
    </div>
  );
}

function Figures({ m, cursor, compact, rt }: { m: Model; cursor: number; compact?: boolean; rt: RT }) {
  const tz = useViewStore((s) => s.timezone);
  // Drawn at every step while playing: the formatter is made once per zone.
  const candleTime = useMemo(() => new Intl.DateTimeFormat('it-IT', { timeZone: tz, day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }), [tz]);
  const r = m.d.row;
  const E = m.candles[cursor].time + m.tfMs;
  const opened = E > r.openTime;
  const closed = r.closeTime !== null && E > r.closeTime;
  const pos = positionAt(m.fills, E, m.sign, m.size, m.inverse);
  const curvePt = m.curve.find((p) => p.index === cursor);
  const running = !opened ? null : closed ? pos.realized : (curvePt?.total ?? pos.realized);
  const money = (v: number) => (
    <span className={clsx('num', v > 0 ? 'pos' : v < 0 ? 'neg' : undefined)}>
      {formatNumber(v, { decimals: m.pnlDecimals, signed: true })} {r.pnlCurrency}
    </span>
  );
  const level = (kind: 'sl' | 'tp') => {
    if (!opened || closed) return rt('hud.none');
    const l = levelAt(m.events, kind, E);
    return l ? `${formatNumber(l.price, { decimals: m.precision })} · ${l.source === 'manual' ? rt('src.manual') : rt('src.broker')}` : rt('hud.none');
  };
  const elapsed = !opened ? rt('hud.notOpen') : `${formatDuration((closed ? r.closeTime! : Math.min(E, Date.now())) - r.openTime)}${closed && !compact ? ` · ${rt('hud.closed')}` : ''}`;
  const items: [string, React.ReactNode, string?][] = [];
  if (!compact) items.push([rt('hud.candle'), candleTime.format(m.candles[cursor].time).replace(',', '')]);
  items.push([rt('hud.elapsed'), elapsed]);
  items.push([rt('hud.position'), opened && !closed ? formatQuantity(String(Math.round(pos.qty * 1e10) / 1e10)) : '0']);
  if (!compact) items.push([rt('hud.avg'), pos.avg !== null ? formatNumber(pos.avg, { decimals: m.precision }) : NONE]);
  items.push([rt('hud.pnl'), running === null ? rt('hud.notOpen') : money(running), rt('hud.pnl.tip')]);
  items.push([rt('hud.realized'), money(pos.realized), rt('hud.realized.tip')]);
  if (!compact) items.push([rt('hud.sl'), level('sl')], [rt('hud.tp'), level('tp')]);
  return (
    <dl className="x-figures">
      {items.map(([label, v, tip]) => (
        <div key={label} className="x-kv">
          <dt>
            {label}
            {tip && <InfoTip content={tip} />}
          </dt>
          <dd className="num">{v}</dd>
        </div>
      ))}
    </dl>
  );
}

function typing(e: KeyboardEvent): boolean {
  const el = e.target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return false;
  if (el.closest('[role="dialog"][aria-modal="true"] .e-modal, .e-popover')) return true;
  const tag = el.tagName;
  if (tag === 'INPUT') return (el as HTMLInputElement).type !== 'range';
  if (tag === 'TEXTAREA' || tag === 'SELECT' || tag === 'BUTTON' || el.isContentEditable) return el.getAttribute('role') !== 'tab';
  return false;
}

function useKeys(handler: (key: string) => boolean) {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    const on = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey || typing(e)) return;
      if (document.querySelector('.e-backdrop:not(.e-backdrop--clear), .e-popover')) return;
      if (ref.current(e.key)) e.preventDefault();
    };
    window.addEventListener('keydown', on);
    return () => window.removeEventListener('keydown', on);
  }, []);
}

function Controls({ count, cursor, setCursor, playing, setPlaying, speed, setSpeed, mode, indices, span, label, rt }: { count: number; cursor: number; setCursor: (i: number) => void; playing: boolean; setPlaying: (p: boolean) => void; speed: number; setSpeed: (s: number) => void; mode: Mode; indices: number[]; span: [number, number] | null; label: string; rt: RT }) {
  const lang = useLangStore((s) => s.lang);
  // Drawn again at every step while playing: the labels are made once per language.
  const speedOptions = useMemo(() => {
    const nf = new Intl.NumberFormat(lang === 'en' ? 'en-GB' : 'it-IT', { maximumFractionDigits: 1 });
    return SPEEDS.map((s) => ({ value: String(s), label: `${nf.format(s)}×` }));
  }, [lang]);
  const compare = mode === 'compare';
  const ev = (fn: typeof nextEvent) => () => {
    const i = fn(indices, cursor);
    if (i !== null) setCursor(i);
  };
  return (
    <div className="x-controls">
      <div className="x-controls__buttons">
        <Button size="sm" variant="ghost" iconOnly icon={<ChevronFirst />} label={rt('ctl.start')} title={rt('ctl.start')} onClick={() => setCursor(0)} />
        {!compare && <Button size="sm" variant={mode === 'events' ? 'default' : 'ghost'} iconOnly icon={<SkipBack />} label={rt('ctl.prevEvent')} title={rt('ctl.prevEvent')} onClick={ev(prevEvent)} />}
        <Button size="sm" variant={mode === 'step' ? 'default' : 'ghost'} iconOnly icon={<ChevronLeft />} label={rt('ctl.back')} title={rt('ctl.back')} onClick={() => setCursor(Math.max(0, cursor - 1))} />
        <Button size="sm" variant="primary" iconOnly icon={playing ? <Pause /> : <Play />} label={playing ? rt('ctl.pause') : rt('ctl.play')} title={playing ? rt('ctl.pause') : rt('ctl.play')} disabled={mode === 'step'} onClick={() => setPlaying(!playing)} />
        <Button size="sm" variant={mode === 'step' ? 'default' : 'ghost'} iconOnly icon={<ChevronRight />} label={rt('ctl.fwd')} title={rt('ctl.fwd')} onClick={() => setCursor(Math.min(count - 1, cursor + 1))} />
        {!compare && <Button size="sm" variant={mode === 'events' ? 'default' : 'ghost'} iconOnly icon={<SkipForward />} label={rt('ctl.nextEvent')} title={rt('ctl.nextEvent')} onClick={ev(nextEvent)} />}
        <Button size="sm" variant="ghost" iconOnly icon={<ChevronLast />} label={rt('ctl.end')} title={rt('ctl.end')} onClick={() => setCursor(count - 1)} />
      </div>
      <div className="x-scrub">
        <div className="x-scrub__track" aria-hidden="true">
          {span && count > 1 && <span className="x-scrub__span" style={{ left: `${(span[0] / (count - 1)) * 100}%`, width: `${((span[1] - span[0]) / (count - 1)) * 100}%` }} />}
          {!compare && count > 1 && indices.map((i) => <span key={i} className="x-scrub__tick" style={{ left: `${(i / (count - 1)) * 100}%` }} />)}
        </div>
        <input type="range" min={0} max={Math.max(0, count - 1)} value={cursor} aria-label={rt('ctl.scrub')} aria-valuetext={label} onChange={(e) => setCursor(Number(e.target.value))} />
      </div>
      <span className="num x-controls__label">{label}</span>
      <SegmentedControl label={rt('ctl.speed')} value={String(speed)} onChange={(v) => setSpeed(Number(v))} options={speedOptions} />
    </div>
  );
}

function usePlayer(count: number, mode: Mode, advance: (c: number) => number | null) {
  const [cursor, setCursorRaw] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [speed, setSpeed] = useState(1);
  const setCursor = (i: number) => setCursorRaw(Math.max(0, Math.min(count - 1, i)));
  const adv = useRef(advance);
  adv.current = advance;
  useEffect(() => {
    if (mode === 'step') setPlaying(false);
  }, [mode]);
  useEffect(() => {
    if (!playing || mode === 'step') return;
    // Each step is timed from the start rather than from the step before, so
    // the time a step takes to draw does not add up over the replay.
    const tick = tickMs(speed, mode);
    let due = performance.now() + tick;
    let h = 0;
    const run = () => {
      setCursorRaw((c) => {
        const n = adv.current(c);
        if (n === null) {
          setPlaying(false);
          return c;
        }
        if (n >= count - 1) setPlaying(false);
        return Math.min(n, count - 1);
      });
      const now = performance.now();
      due = nextDue(due, tick, now);
      h = window.setTimeout(run, due - now);
    };
    h = window.setTimeout(run, tick);
    return () => window.clearTimeout(h);
  }, [playing, speed, mode, count]);
  return { cursor, setCursor, setCursorRaw, playing, setPlaying, speed, setSpeed };
}

function ReplayView({ d, mode }: { d: TradeDetail; mode: Mode }) {
  const rt = rT.use();
  const tz = useViewStore((s) => s.timezone);
  const [tf, setTf] = useState<string | null>(null);
  const q = useCandles(d.row.key, tf);
  const [kept, setKept] = useState<CandleSet | null>(null);
  useEffect(() => {
    if (q.data) setKept(q.data);
  }, [q.data]);
  const set = q.data ?? kept;
  const m = useMemo(() => (set && set.candles.length > 0 ? buildModel(d, set) : null), [d, set]);
  const [pnlPane, setPnlPane] = useState(true);
  const height = useHeight(pnlPane ? 470 : 400);
  const count = m?.candles.length ?? 1;
  const p = usePlayer(count, mode, (c) => (mode === 'events' ? (m ? nextEvent(m.indices, c) : null) : c + 1 < count ? c + 1 : null));
  // The cursor starts at the open candle and keeps its moment across timeframes.
  const prev = useRef<Model | null>(null);
  useEffect(() => {
    if (!m) return;
    if (!prev.current) p.setCursorRaw(Math.max(0, m.openIndex));
    else if (prev.current.set !== m.set) p.setCursorRaw(carryCursor(prev.current.candles, prev.current.tfMs, p.cursor, m.candles));
    prev.current = m;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [m]);
  const cursor = Math.min(p.cursor, count - 1);
  useKeys((k) => {
    if (!m) return false;
    if (k === ' ') {
      if (mode !== 'step') p.setPlaying(!p.playing);
      return true;
    }
    if (k === 'ArrowRight' || k === 'ArrowLeft') {
      if (mode === 'events') {
        const i = (k === 'ArrowRight' ? nextEvent : prevEvent)(m.indices, cursor);
        if (i !== null) p.setCursor(i);
      } else p.setCursor(cursor + (k === 'ArrowRight' ? 1 : -1));
      return true;
    }
    if (k === 'Home') {
      p.setCursor(0);
      return true;
    }
    if (k === 'End') {
      p.setCursor(count - 1);
      return true;
    }
    return false;
  });
  const tfs = set?.availableTimeframes ?? [];
  const timeLabel = m ? formatDateTime(m.candles[cursor].time, tz) : NONE;
  const hasStops = d.levelEvents.some((e) => e.kind === 'stop_loss');
  const hasTargets = d.levelEvents.some((e) => e.kind === 'take_profit');
  return (
    <>
      <Card
        flush
        title={
          <>
            {d.row.symbol}
            {set && set.candles.length > 0 && ` · ${set.timeframe.toUpperCase()}`} {set && <QualityBadge quality={set.quality} notes={set.attribution ? [set.attribution] : []} />}
          </>
        }
        stale={!!m && q.isFetching}
        actions={
          <>
            {q.isFetching && <Spinner size={13} />}
            <Checkbox checked={pnlPane} onChange={setPnlPane} label={rt('ctl.pnlPane')} />
            {tfs.length > 1 && <SelectInput aria-label={rt('ctl.tf')} value={tf ?? set?.timeframe ?? tfs[0]} onChange={setTf} options={tfs.map((x) => ({ value: x, label: x.toUpperCase() }))} />}
          </>
        }
      >
        <div className="x-replay">
          {m && <Figures m={m} cursor={cursor} rt={rt} />}
          {q.isError && !set ? (
            <ErrorState error={q.error} onRetry={() => void q.refetch()} />
          ) : set && set.candles.length === 0 ? (
            <EmptyState title={rt('chart.unavailable')} hint={set.unavailableReason ?? undefined} />
          ) : m ? (
            <ReplayChart m={m} cursor={cursor} pnlPane={pnlPane} playing={p.playing} height={height} rt={rt} />
          ) : (
            <p>
              <Spinner size={13} /> {rt('chart.loading')}
            </p>
          )}
          {m && (
            <>
              <Controls count={count} cursor={cursor} setCursor={p.setCursor} playing={p.playing} setPlaying={p.setPlaying} speed={p.speed} setSpeed={p.setSpeed} mode={mode} indices={m.indices} span={m.openIndex >= 0 ? [m.openIndex, m.closeIndex] : null} label={timeLabel} rt={rt} />
              <p className="x-legend">
                ▲ {rt('legend.entry')} · ▼ {rt('legend.exit')} · ― {rt('legend.avg')}
                {hasStops && ` · ┄ SL · ${d.levelEvents.find((e) => e.kind === 'stop_loss')!.source === 'manual' ? rt('legend.manual') : rt('legend.broker')}`}
                {hasTargets && ` · ┄ TP · ${d.levelEvents.find((e) => e.kind === 'take_profit')!.source === 'manual' ? rt('legend.manual') : rt('legend.broker')}`}
                {(m.manualSl !== null || m.manualTp !== null) && ` · ⋯ SL/TP · ${rt('legend.manual')}`} · ▮ {rt('legend.hold')} · {rt('legend.pnl')}
              </p>
              <p className="x-legend secondary">
                {set!.attribution} {rt('chart.execNote')} {[set!.source ? rt('chart.source', { src: set!.source }) : null, rt('chart.tz', { tz })].filter(Boolean).join(' · ')}
                {!hasStops && !hasTargets && ` ${rt('events.noLevels')}`}
                {(m.manualSl !== null || m.manualTp !== null) && ` ${rt('levels.manual', { sl: m.manualSl === null ? NONE : formatNumber(m.manualSl, { decimals: m.precision }), tp: m.manualTp === null ? NONE : formatNumber(m.manualTp, { decimals: m.precision }) })}`}
              </p>
            </>
          )}
        </div>
      </Card>
      <Card title={rt('events.title')} subtitle={rt('events.subtitle')}>
        <EventsTable d={d} m={m} cursor={cursor} setCursor={p.setCursor} rt={rt} />
      </Card>
    </>
  );
}

function EventsTable({ d, m, cursor, setCursor, rt }: { d: TradeDetail; m: Model | null; cursor: number; setCursor: (i: number) => void; rt: RT }) {
  const tz = useViewStore((s) => s.timezone);
  const events = m?.events ?? replayEvents(replayFills(d.fills), d.levelEvents, d.row.status === 'closed');
  if (events.length === 0) return <p className="secondary">{rt('events.none')}</p>;
  const end = m ? m.candles[cursor].time + m.tfMs : Infinity;
  const pr = m?.precision ?? 8;
  return (
    <div className="e-minitable" style={{ maxHeight: 300 }} tabIndex={0} role="region" aria-label={rt('events.title')}>
      <table>
        <thead>
          <tr>
            {['ev.time', 'ev.event', 'ev.price', 'ev.qty', 'ev.source'].map((k) => (
              <th key={k} scope="col">
                {rt(k)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {events.map((e, i) => {
            const idx = m ? candleAt(m.candles, e.time) : -1;
            return (
              <tr key={i} className={clsx(e.time >= end && 'secondary')}>
                <td>
                  <button type="button" className="e-link num" disabled={idx < 0} onClick={() => setCursor(idx)}>
                    {formatDateTime(e.time, tz, true)}
                  </button>
                </td>
                <td>{rt(`ev.${e.kind}`)}</td>
                <td className="num">{e.price === null ? NONE : formatNumber(e.price, { decimals: pr })}</td>
                <td className="num">{e.qty === null ? '' : formatQuantity(String(e.qty))}</td>
                <td>{e.source === 'exec' ? rt('src.exec') : e.source === 'manual' ? rt('src.manual') : rt('src.broker')}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

// ------------------------------------------------------------------ compare

function useCandidates(search: string, enabled: boolean) {
  const view = useViewContext();
  const text = search.trim();
  const v = text ? { ...view, filter: { ...view.filter, text } } : view;
  return useQuery({ queryKey: ['replay_trades', v], queryFn: () => core.queryTrades<TradePageResult>(v, { sort: 'openTime', desc: true, offset: 0, limit: 80 }), enabled: isDesktop() && enabled });
}

function Picker({ d, b, setB, rt }: { d: TradeDetail; b: string | null; setB: (k: string) => void; rt: RT }) {
  const t = exT.use();
  const tz = useViewStore((s) => s.timezone);
  const ref = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [search, setSearch] = useState('');
  useEffect(() => {
    const h = window.setTimeout(() => setSearch(text), 250);
    return () => window.clearTimeout(h);
  }, [text]);
  const base = useCandidates('', true);
  const q = useCandidates(search, open);
  const chosen = b ? (base.data?.rows.find((r) => r.key === b) ?? q.data?.rows.find((r) => r.key === b)) : suggestB(d.row, base.data?.rows ?? []);
  const rows = (q.data?.rows ?? []).filter((r) => r.key !== d.row.key);
  return (
    <span className="x-picker">
      <span className="secondary">{rt('cmp.with')}</span>
      <button ref={ref} type="button" className="e-btn e-btn--sm" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {chosen ? [chosen.symbol, chosen.direction === 'long' ? t('dir.long') : t('dir.short'), formatDateTime(chosen.openTime, tz)].join(' · ') : rt('cmp.choose')}
      </button>
      {!b && chosen && <span className="secondary">{rt('cmp.default')}</span>}
      <Popover anchor={ref} open={open} onClose={() => setOpen(false)} width={360} align="end" label={rt('cmp.with')}>
        <div className="x-picker__pop">
          <TextInput autoFocus placeholder={rt('cmp.search')} aria-label={rt('cmp.search')} value={text} onChange={(e) => setText(e.target.value)} />
          <p className="x-hint">{rt('cmp.hint')}</p>
          {q.isError ? (
            <ErrorState error={q.error} onRetry={() => void q.refetch()} />
          ) : q.isPending ? (
            <Spinner />
          ) : rows.length === 0 ? (
            <p className="secondary">{rt('cmp.empty')}</p>
          ) : (
            <div role="listbox" aria-label={rt('cmp.with')} className="x-picker__list">
              {rows.map((r) => (
                <button
                  key={r.key}
                  type="button"
                  role="option"
                  aria-selected={r.key === chosen?.key}
                  onClick={() => {
                    setB(r.key);
                    setOpen(false);
                  }}
                >
                  <b>{r.symbol}</b> <Badge kind={r.direction === 'long' ? 'pos' : 'neg'}>{r.direction === 'long' ? t('dir.long') : t('dir.short')}</Badge> {r.status === 'open' ? rt('cmp.open') : <SignedAmount value={r.netPnl} currency={r.pnlCurrency} />} <span className="secondary">{r.accountName} · {formatDateTime(r.openTime, tz)}</span>
                </button>
              ))}
            </div>
          )}
          {q.data && q.data.total > rows.length + 1 && <p className="x-hint">{rt('cmp.more', { n: q.data.rows.length })}</p>}
        </div>
      </Popover>
    </span>
  );
}

function CompareColumn({ slot, d, set, setError, elapsed, rt }: { slot: string; d: TradeDetail; set: CandleSet | undefined; setError: unknown; elapsed: number; rt: RT }) {
  const t = exT.use();
  const tz = useViewStore((s) => s.timezone);
  const m = useMemo(() => (set && set.candles.length > 0 ? buildModel(d, set) : null), [d, set]);
  const height = useHeight(400);
  const cursor = m ? Math.max(0, candleAt(m.candles, d.row.openTime + elapsed)) : 0;
  const r = d.row;
  return (
    <div className="x-cmp__col">
      <b className="x-slot">{slot}</b>
      <div className="x-row">
        <b>{r.symbol}</b> <Badge kind={r.direction === 'long' ? 'pos' : 'neg'}>{r.direction === 'long' ? t('dir.long') : t('dir.short')}</Badge> <span className="secondary">{r.accountName}</span> <QualityBadge quality={r.quality} notes={r.qualityNotes} />
      </div>
      <p className="x-hint">
        {rt('trade.open')} {formatDateTime(r.openTime, tz)} · {rt('trade.close')} {r.closeTime === null ? rt('trade.stillOpen') : formatDateTime(r.closeTime, tz)} · {rt('trade.net')} <SignedAmount value={r.netPnl} currency={r.pnlCurrency} />
      </p>
      {setError ? <ErrorState error={setError} /> : !set ? <Spinner /> : !m ? <EmptyState title={rt('chart.unavailable')} hint={set.unavailableReason ?? undefined} /> : (
        <>
          <Figures m={m} cursor={cursor} compact rt={rt} />
          <ReplayChart m={m} cursor={cursor} pnlPane playing={false} height={height} rt={rt} />
          <p className="x-legend secondary">{set.attribution}</p>
        </>
      )}
    </div>
  );
}

function CompareView({ d, b }: { d: TradeDetail; b: string | null }) {
  const rt = rT.use();
  const base = useCandidates('', true);
  const bKey = b ?? suggestB(d.row, base.data?.rows ?? [])?.key ?? null;
  const bd = useQuery({ queryKey: ['trade_detail', bKey], queryFn: () => core.tradeDetail<TradeDetail>(bKey!), enabled: isDesktop() && bKey !== null });
  const ca = useCandles(d.row.key, null);
  const cb = useCandles(bKey ?? '', null, bKey !== null);
  const life = (r: TradeRow) => (r.closeTime ?? Date.now()) - r.openTime;
  const tfA = ca.data && ca.data.candles.length > 0 ? (TF_MS[ca.data.timeframe] ?? null) : null;
  const tfB = cb.data && cb.data.candles.length > 0 ? (TF_MS[cb.data.timeframe] ?? null) : null;
  const st = compareSteps({ tfMs: tfA, life: life(d.row) }, bd.data ? { tfMs: tfB, life: life(bd.data.row) } : null);
  const p = usePlayer(st.steps + 1, 'compare', (c) => (c + 1 <= st.steps ? c + 1 : null));
  const pos = Math.min(p.cursor, st.steps);
  const elapsed = pos * st.step;
  useKeys((k) => {
    if (k === ' ') p.setPlaying(!p.playing);
    else if (k === 'ArrowRight') p.setCursor(pos + 1);
    else if (k === 'ArrowLeft') p.setCursor(pos - 1);
    else if (k === 'Home') p.setCursor(0);
    else if (k === 'End') p.setCursor(st.steps);
    else return false;
    return true;
  });
  return (
    <>
      <Card flush>
        <div className="x-cmp">
          <CompareColumn slot="A" d={d} set={ca.data} setError={ca.error} elapsed={elapsed} rt={rt} />
          {bd.data ? <CompareColumn slot="B" d={bd.data} set={cb.data} setError={cb.error} elapsed={elapsed} rt={rt} /> : bd.isError ? <ErrorState error={bd.error} /> : <EmptyState title={rt('compare.slotB')} hint={rt('compare.pickB')} />}
        </div>
        <Controls count={st.steps + 1} cursor={pos} setCursor={p.setCursor} playing={p.playing} setPlaying={p.setPlaying} speed={p.speed} setSpeed={p.setSpeed} mode="compare" indices={[]} span={null} label={`${rt('compare.relative')}: ${formatDuration(elapsed)}`} rt={rt} />
      </Card>
      <p className="x-hint">{rt('compare.sync')}</p>
    </>
  );
}

export function ReplayTab({ d, mode, setMode, b, setB }: { d: TradeDetail; mode: Mode; setMode: (m: Mode) => void; b: string | null; setB: (k: string) => void }) {
  const rt = rT.use();
  return (
    <div className="x-replaytab">
      <div className="x-replay__bar">
        <SegmentedControl label={rt('mode.label')} value={mode} onChange={setMode} options={(['normal', 'step', 'events', 'compare'] as const).map((m) => ({ value: m, label: rt(`mode.${m}`) }))} />
        {mode === 'compare' && <Picker d={d} b={b} setB={setB} rt={rt} />}
        <span className="x-hint x-replay__keys">{rt('ctl.keys')}</span>
      </div>
      {mode === 'step' && <p className="x-hint">{rt('step.hint')}</p>}
      {mode === 'events' && <p className="x-hint">{rt('events.hint')}</p>}
      {mode === 'compare' ? <CompareView d={d} b={b} /> : <ReplayView key={d.row.key} d={d} mode={mode} />}
    </div>
  );
}
