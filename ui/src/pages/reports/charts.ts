// Report charts drawn to SVG text with a fixed print palette, so the document
// prints the same whatever the interface theme. The text becomes an image
// source, never markup: labels come from the trader's data.
import * as echarts from 'echarts/core';
import { BarChart, LineChart } from 'echarts/charts';
import { GridComponent, LegendComponent, MarkLineComponent } from 'echarts/components';
import { SVGRenderer } from 'echarts/renderers';
import { CURVE_POINTS_MAX, downsampleMinMax } from './model';

echarts.use([BarChart, LineChart, GridComponent, LegendComponent, MarkLineComponent, SVGRenderer]);

export const PRINT = {
  text: '#121826',
  text2: '#4b5565',
  muted: '#808a99',
  grid: '#e8ecf1',
  axis: '#c9d0da',
  surface: '#ffffff',
  pos: '#0e8a5a',
  neg: '#d23545',
  posBar: '#16a06b',
  negBar: '#dd4b59',
  series: ['#2a78d6', '#eb6834', '#1baf7a', '#eda100', '#e87ba4', '#008300', '#4a3aa7', '#e34948'],
  other: '#9aa3b0',
  font: '"Inter Variable", "Inter", "Segoe UI", sans-serif',
} as const;

export const CHART_WIDTH = 688;

export function printColour(a: { color?: string | null; colorSlot?: number | null }): string {
  if (a.color) return a.color;
  const s = a.colorSlot;
  return typeof s === 'number' && s >= 0 && s < PRINT.series.length ? PRINT.series[s] : PRINT.other;
}

/** The data URL of an SVG text: the only form in which a chart enters the document. */
export function svgDataUrl(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

// Formatters are made once per language and zone: each chart asks for them.
const formats = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat>();
function cached<T extends Intl.NumberFormat | Intl.DateTimeFormat>(key: string, make: () => T): T {
  let f = formats.get(key);
  if (!f) {
    f = make();
    formats.set(key, f);
  }
  return f as T;
}

const compact = (lang: string) => cached(`n|${lang}`, () => new Intl.NumberFormat(lang === 'en' ? 'en-GB' : 'it-IT', { notation: 'compact', maximumFractionDigits: 1 }));

function base(lang: string) {
  const f = compact(lang);
  const axisLabel = { fontSize: 9, color: PRINT.muted, fontFamily: PRINT.font, hideOverlap: true };
  return {
    animation: false,
    backgroundColor: 'transparent',
    textStyle: { fontFamily: PRINT.font, fontSize: 10, color: PRINT.text2 },
    grid: { left: 48, right: 12, top: 12, bottom: 22, containLabel: false },
    valueAxis: {
      type: 'value' as const,
      axisLine: { show: true, lineStyle: { color: PRINT.axis, width: 1 } },
      axisTick: { show: false },
      splitLine: { lineStyle: { color: PRINT.grid } },
      axisLabel: { ...axisLabel, formatter: (v: number) => f.format(v).replace(/-/g, '\u2212') },
    },
    axisLabel,
  };
}

// The last charts drawn, by what they were drawn from: switching sections or
// kinds and back, or the same answer again, draws nothing anew.
const drawn = new Map<string, string>();
const DRAWN_MAX = 12;

function remembered(kind: string, input: unknown, make: () => string): string {
  const key = `${kind}|${JSON.stringify(input)}`;
  const hit = drawn.get(key);
  if (hit !== undefined) {
    drawn.delete(key);
    drawn.set(key, hit);
    return hit;
  }
  const svg = make();
  drawn.set(key, svg);
  if (drawn.size > DRAWN_MAX) drawn.delete(drawn.keys().next().value!);
  return svg;
}

// The drawing as the painter holds it: elements with attributes, text and children.
interface SvgNode {
  tag: string;
  attrs: Record<string, string | number | boolean | undefined>;
  children?: SvgNode[];
  text?: string;
}
interface SvgPainter {
  renderToVNode(opts: { animation: boolean; emphasis: boolean; willUpdate: boolean; compress: boolean; useViewBox: boolean }): SvgNode;
}

const XML_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** A text safe inside an XML attribute value or element. */
export function escapeXml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => XML_ESCAPES[c]);
}

// The chart library's own SVG text leaves attribute values as they are, so a
// font family in quotes (or a quote in a label or a colour) makes the image
// unreadable: the drawing is written here, every value escaped.
export function svgText(node: SvgNode): string {
  let out = `<${node.tag}`;
  for (const [key, value] of Object.entries(node.attrs)) {
    if (value === false || value == null) continue;
    out += value === true ? ` ${key}` : ` ${key}="${escapeXml(String(value))}"`;
  }
  out += '>';
  if (node.text != null) out += node.tag === 'style' ? `<![CDATA[${node.text.replace(/]]>/g, ']]]]><![CDATA[>')}]]>` : escapeXml(node.text);
  for (const child of node.children ?? []) out += `\n${svgText(child)}`;
  return `${out}</${node.tag}>`;
}

function render(width: number, height: number, option: Record<string, unknown>): string {
  const chart = echarts.init(null, null, { renderer: 'svg', ssr: true, width, height });
  try {
    chart.setOption(option);
    const painter = chart.getZr().painter as unknown as SvgPainter;
    return svgText(painter.renderToVNode({ animation: false, emphasis: false, willUpdate: false, compress: true, useViewBox: true }));
  } finally {
    chart.dispose();
  }
}

const shortDay = (lang: string, tz: string) =>
  cached(`d|${lang}|${tz}`, () => new Intl.DateTimeFormat(lang === 'en' ? 'en-GB' : 'it-IT', { day: 'numeric', month: 'short', year: '2-digit', timeZone: tz }));

export function curveSvg(points: { time: number; value: string }[], lang: string, tz: string): string {
  return remembered('curveSvg', [points, lang, tz], () => {
    const b = base(lang);
    const data = downsampleMinMax(points, CURVE_POINTS_MAX, (p) => Number(p.value)).map((p) => [p.time, Number(p.value)]);
    const fmt = shortDay(lang, tz);
    return render(CHART_WIDTH, 200, {
      ...b,
      xAxis: { type: 'time', axisLine: { lineStyle: { color: PRINT.axis } }, axisTick: { show: false }, splitLine: { show: false }, axisLabel: { ...b.axisLabel, formatter: (v: number) => fmt.format(v) } },
      yAxis: b.valueAxis,
      series: [
        {
          type: 'line',
          data,
          // A line needs two points: a lone one is drawn as its mark.
          showSymbol: data.length === 1,
          symbol: 'circle',
          symbolSize: 6,
          lineStyle: { width: 2, color: PRINT.series[0] },
          itemStyle: { color: PRINT.series[0] },
          areaStyle: { opacity: 0.1, color: PRINT.series[0] },
          markLine: { silent: true, symbol: 'none', label: { show: false }, lineStyle: { color: PRINT.axis, type: 'solid' }, data: [{ yAxis: 0 }] },
        },
      ],
    });
  });
}

export function drawdownSvg(points: { time: number; drawdown: string }[], lang: string, tz: string): string {
  return remembered('drawdownSvg', [points, lang, tz], () => {
    const b = base(lang);
    const data = downsampleMinMax(points, CURVE_POINTS_MAX, (p) => Number(p.drawdown)).map((p) => [p.time, -Math.abs(Number(p.drawdown))]);
    const fmt = shortDay(lang, tz);
    return render(CHART_WIDTH, 110, {
      ...b,
      xAxis: { type: 'time', axisLine: { lineStyle: { color: PRINT.axis } }, axisTick: { show: false }, splitLine: { show: false }, axisLabel: { ...b.axisLabel, formatter: (v: number) => fmt.format(v) } },
      yAxis: { ...b.valueAxis, max: 0 },
      series: [{ type: 'line', step: 'end', data, showSymbol: data.length === 1, symbol: 'circle', symbolSize: 6, lineStyle: { width: 1.5, color: PRINT.neg }, itemStyle: { color: PRINT.neg }, areaStyle: { opacity: 0.12, color: PRINT.neg } }],
    });
  });
}

const signBar = (v: number) => ({
  value: v,
  itemStyle: { color: v >= 0 ? PRINT.posBar : PRINT.negBar, borderRadius: v >= 0 ? [2, 2, 0, 0] : [0, 0, 2, 2] },
});

export function periodBarsSvg(rows: { key: string; net: string | null }[], lang: string): string {
  return remembered('periodBarsSvg', [rows.map((r) => [r.key, r.net]), lang], () => {
    const b = base(lang);
    return render(CHART_WIDTH, 170, {
      ...b,
      xAxis: { type: 'category', data: rows.map((r) => r.key), axisLine: { lineStyle: { color: PRINT.axis } }, axisTick: { show: false }, axisLabel: b.axisLabel },
      yAxis: b.valueAxis,
      series: [{ type: 'bar', data: rows.map((r) => signBar(Number(r.net ?? 0))), barMaxWidth: 24, barCategoryGap: '30%' }],
    });
  });
}

export function horizontalBarsSvg(rows: { label: string; net: string; colour?: string }[], perRow: number, lang: string): string {
  return remembered('horizontalBarsSvg', [rows, perRow, lang], () => {
    const b = base(lang);
    const rev = [...rows].reverse();
    const height = Math.max(60, perRow * rows.length + 24);
    return render(CHART_WIDTH, height, {
      ...b,
      grid: { left: 160, right: 16, top: 8, bottom: 18 },
      xAxis: b.valueAxis,
      yAxis: {
        type: 'category',
        data: rev.map((r) => r.label),
        axisLine: { lineStyle: { color: PRINT.axis } },
        axisTick: { show: false },
        axisLabel: { ...b.axisLabel, width: 150, overflow: 'truncate' },
      },
      series: [
        {
          type: 'bar',
          barMaxWidth: 14,
          data: rev.map((r) => {
            const v = Number(r.net);
            return { value: v, itemStyle: { color: r.colour ?? (v >= 0 ? PRINT.posBar : PRINT.negBar) } };
          }),
        },
      ],
    });
  });
}

export function feesByMonthSvg(rows: { label: string; commission: string; funding: string; swap: string; other: string }[], names: [string, string, string, string], lang: string): string {
  return remembered('feesByMonthSvg', [rows, names, lang], () => {
    const b = base(lang);
    const keys = ['commission', 'funding', 'swap', 'other'] as const;
    return render(CHART_WIDTH, 190, {
      ...b,
      grid: { left: 48, right: 12, top: 28, bottom: 22 },
      legend: { top: 0, left: 0, itemWidth: 9, itemHeight: 9, itemGap: 14, textStyle: { fontSize: 9, color: PRINT.text2, fontFamily: PRINT.font } },
      xAxis: { type: 'category', data: rows.map((r) => r.label), axisLine: { lineStyle: { color: PRINT.axis } }, axisTick: { show: false }, axisLabel: b.axisLabel },
      yAxis: b.valueAxis,
      series: keys.map((k, i) => ({
        type: 'bar',
        name: names[i],
        stack: 'fees',
        data: rows.map((r) => Number(r[k])),
        itemStyle: { color: PRINT.series[i], borderColor: '#ffffff', borderWidth: 1 },
      })),
    });
  });
}
