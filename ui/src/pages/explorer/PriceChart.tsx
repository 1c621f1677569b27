// The price chart of the overview: candles around the trade, executions as
// markers, average prices, stop and target history, journal levels and the
// holding period.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { CandlestickSeries, createSeriesMarkers, HistogramSeries, LineSeries, LineStyle, LineType, type SeriesMarker, type Time } from 'lightweight-charts';
import { core, isDesktop } from '../../commands';
import { useChartTheme } from '../../chart/theme';
import { withOpacity } from '../../format';
import { useLangStore } from '../../i18n/lang';
import { SegmentedControl } from '../../ui/form';
import { Spinner } from '../../ui/basic';
import { QualityBadge } from '../../ui/values';
import { exT } from './dict';
import { makeChart, sec } from './lwc';
import { candleAt, replayFills, TF_MS } from './replayModel';
import type { CandleSet, TradeDetail } from './types';

export function useCandles(key: string, tf: string | null, enabled = true) {
  return useQuery({ queryKey: ['trade_candles', key, tf], queryFn: () => core.tradeCandles<CandleSet>(key, tf), enabled: isDesktop() && enabled, staleTime: 300_000, retry: false });
}

/** Points of a stop or target line: the level in force at each candle's end, gaps where removed. */
export function levelLine(d: TradeDetail, kind: 'stop_loss' | 'take_profit', candles: { time: number }[], tfMs: number, upTo: number): { time: number; value: number | null }[] {
  const ev = d.levelEvents.filter((e) => e.kind === kind).sort((a, b) => a.time - b.time);
  if (ev.length === 0 || candles.length === 0) return [];
  const lastEnd = candles[candles.length - 1].time + tfMs;
  if (ev[0].time >= lastEnd) return [];
  const from = Math.max(0, candleAt(candles, ev[0].time));
  const out: { time: number; value: number | null }[] = [];
  for (let i = from; i <= upTo && i < candles.length; i++) {
    const end = candles[i].time + tfMs;
    let v: number | null = null;
    for (const e of ev) {
      if (e.time >= end) break;
      v = e.price === null ? null : Number(e.price);
    }
    out.push({ time: candles[i].time, value: v !== null && Number.isFinite(v) ? v : null });
  }
  return out;
}

export function PriceChart({ d, precision, tz }: { d: TradeDetail; precision: number; tz: string }) {
  const t = exT.use();
  const lang = useLangStore((s) => s.lang);
  const th = useChartTheme();
  const [tf, setTf] = useState<string | null>(null);
  const q = useCandles(d.row.key, tf);
  const box = useRef<HTMLDivElement>(null);
  const set = q.data;
  const candles = useMemo(() => set?.candles ?? [], [set]);
  const manualSl = d.journal?.manualSl ? Number(d.journal.manualSl) : null;
  const manualTp = d.journal?.manualTp ? Number(d.journal.manualTp) : null;

  useEffect(() => {
    const el = box.current;
    if (!el || !set || candles.length === 0) return;
    const tfMs = TF_MS[set.timeframe] ?? 3_600_000;
    const chart = makeChart(el, th, lang, tz, precision, { rightPriceScale: { scaleMargins: { top: 0.08, bottom: 0.08 } }, timeScale: { rightOffset: 4 } });
    const r = d.row;
    const open = r.openTime;
    const close = r.closeTime;
    const band = chart.addSeries(HistogramSeries, { color: withOpacity(th.accent, 0.09), priceScaleId: 'band', lastValueVisible: false, priceLineVisible: false });
    chart.priceScale('band').applyOptions({ visible: false, scaleMargins: { top: 0, bottom: 0 } });
    band.setData(candles.filter((c) => c.time + tfMs > open && (close === null || c.time <= close)).map((c) => ({ time: sec(c.time), value: 1 })));
    const series = chart.addSeries(CandlestickSeries, {
      upColor: th.posBar,
      downColor: th.negBar,
      wickUpColor: th.posBar,
      wickDownColor: th.negBar,
      borderVisible: false,
      lastValueVisible: false,
      priceLineVisible: false,
      priceFormat: { type: 'price', precision, minMove: 10 ** -precision },
    });
    series.setData(candles.map((c) => ({ time: sec(c.time), open: c.open, high: c.high, low: c.low, close: c.close })));
    const fills = replayFills(d.fills);
    const exits = fills.filter((f) => f.role === 'exit');
    const lastExit = r.status === 'closed' ? exits[exits.length - 1] : undefined;
    const lastEnd = candles[candles.length - 1].time + tfMs;
    let entries = 0;
    const markers: SeriesMarker<Time>[] = [];
    for (const f of fills) {
      const kind = f.role === 'entry' ? (entries++ === 0 ? 'entry' : 'add') : f === lastExit ? 'exit' : 'partial';
      const i = candleAt(candles, f.time);
      if (i < 0 || f.time >= lastEnd) continue;
      const buy = f.side === 'buy';
      markers.push({ time: sec(candles[i].time), position: buy ? 'belowBar' : 'aboveBar', shape: buy ? 'arrowUp' : 'arrowDown', color: kind === 'entry' || kind === 'add' ? th.accent : th.text, text: t(`mk.${kind}`), price: f.price });
    }
    createSeriesMarkers(series, markers.sort((a, b) => (a.time as number) - (b.time as number)));
    series.createPriceLine({ price: Number(r.avgEntry), color: th.accent, lineWidth: 1, lineStyle: LineStyle.Solid, axisLabelVisible: true, title: t('chart.avgEntry') });
    if (r.avgExit) series.createPriceLine({ price: Number(r.avgExit), color: th.text2, lineWidth: 1, lineStyle: LineStyle.Dotted, axisLabelVisible: true, title: t('chart.avgExit') });
    const closeIdx = close === null ? candles.length - 1 : Math.max(0, candleAt(candles, close));
    const src = r.levelSource ? t(`src.${r.levelSource}`) : t('src.broker');
    for (const [kind, colour, title, initial, initKey] of [
      ['stop_loss', th.neg, 'SL', r.initialSl, 'chart.slInitial'],
      ['take_profit', th.pos, 'TP', r.initialTp, 'chart.tpInitial'],
    ] as const) {
      const pts = levelLine(d, kind, candles, tfMs, closeIdx);
      if (pts.length > 0) {
        const line = chart.addSeries(LineSeries, { color: colour, lineWidth: 1, lineStyle: LineStyle.Dashed, lineType: LineType.WithSteps, lastValueVisible: true, priceLineVisible: false, crosshairMarkerVisible: false, title });
        line.setData(pts.map((p) => (p.value === null ? { time: sec(p.time) } : { time: sec(p.time), value: p.value })));
      } else if (initial) series.createPriceLine({ price: Number(initial), color: colour, lineWidth: 1, lineStyle: LineStyle.Dashed, axisLabelVisible: true, title: t(initKey, { src }) });
    }
    if (manualSl !== null && Number.isFinite(manualSl) && d.journal?.manualSl !== r.initialSl) series.createPriceLine({ price: manualSl, color: th.neg, lineWidth: 1, lineStyle: LineStyle.SparseDotted, axisLabelVisible: true, title: t('chart.slManual') });
    if (manualTp !== null && Number.isFinite(manualTp) && d.journal?.manualTp !== r.initialTp) series.createPriceLine({ price: manualTp, color: th.pos, lineWidth: 1, lineStyle: LineStyle.SparseDotted, axisLabelVisible: true, title: t('chart.tpManual') });
    const oi = Math.max(0, candleAt(candles, open));
    const margin = Math.max(24, Math.round(1.5 * (closeIdx - oi + 1)));
    if (oi - margin <= 0 && closeIdx + margin >= candles.length - 1) chart.timeScale().fitContent();
    else chart.timeScale().setVisibleLogicalRange({ from: Math.max(-2, oi - margin), to: Math.min(candles.length + 2, closeIdx + margin) });
    return () => chart.remove();
  }, [set, candles, th, lang, tz, precision, d, t, manualSl, manualTp]);

  const tfs = set?.availableTimeframes ?? [];
  const hasStops = d.levelEvents.some((e) => e.kind === 'stop_loss') || !!d.row.initialSl;
  const hasTargets = d.levelEvents.some((e) => e.kind === 'take_profit') || !!d.row.initialTp;
  return (
    <div className="x-chart">
      <div className="x-chart__bar">
        {tfs.length > 1 && <SegmentedControl label={t('chart.tf')} value={tf ?? set?.timeframe ?? tfs[0]} onChange={(v) => setTf(v)} options={tfs.map((x) => ({ value: x, label: x.toUpperCase() }))} />}
        {q.isFetching && <Spinner size={13} />}
        <span className="secondary x-chart__tz">{t('chart.tz', { tz })}</span>
      </div>
      {q.isError ? (
        <div className="x-chart__na">
          <b>{t('chart.unavailable')}</b>
          <p className="secondary">{(q.error as Error)?.message}</p>
        </div>
      ) : set && candles.length === 0 ? (
        <div className="x-chart__na">
          <b>{t('chart.unavailable')}</b>
          <p className="secondary">{set.unavailableReason}</p>
        </div>
      ) : (
        <div ref={box} className="x-chart__box" />
      )}
      <p className="x-legend">
        <span style={{ color: th.accent }}>●</span> {t('chart.legend.entry')} <span>●</span> {t('chart.legend.exit')} / {t('chart.legend.partial')} · {t('chart.legend.sides')} · ― {t('chart.legend.avg')}
        {hasStops && ` · ┄ ${t('chart.legend.sl')}`}
        {hasTargets && ` · ┄ ${t('chart.legend.tp')}`} · ▮ {t('chart.legend.hold')}
        {!hasStops && !hasTargets && !d.journal?.manualSl && !d.journal?.manualTp && ` · ${t('chart.noLevels')}`}
      </p>
      {set && candles.length > 0 && (
        <p className="x-legend secondary">
          {set.attribution} {set.source && `· ${t('chart.source', { src: set.source })}`} <QualityBadge quality={set.quality} />
        </p>
      )}
    </div>
  );
}
