import { useEffect, useState } from 'react';

export interface ChartTheme {
  text: string;
  text2: string;
  text3: string;
  grid: string;
  axis: string;
  surface: string;
  surface3: string;
  border: string;
  accent: string;
  accentSoft: string;
  pos: string;
  neg: string;
  posBar: string;
  negBar: string;
  neutral: string;
  series: string[];
  seriesOther: string;
  seq: string[];
  fontFamily: string;
}

export function readChartTheme(root: Element = document.documentElement): ChartTheme {
  const cs = getComputedStyle(root);
  const v = (n: string) => cs.getPropertyValue(n).trim();
  return {
    text: v('--text'),
    text2: v('--text-2'),
    text3: v('--text-3'),
    grid: v('--grid'),
    axis: v('--axis'),
    surface: v('--surface-1'),
    surface3: v('--surface-3'),
    border: v('--border-strong'),
    accent: v('--accent'),
    accentSoft: v('--accent-soft'),
    pos: v('--pos'),
    neg: v('--neg'),
    posBar: v('--pos-bar'),
    negBar: v('--neg-bar'),
    neutral: v('--neutral-pnl'),
    series: [1, 2, 3, 4, 5, 6, 7, 8].map((i) => v(`--series-${i}`)),
    seriesOther: v('--series-other'),
    seq: [1, 2, 3, 4, 5].map((i) => v(`--seq-${i}`)),
    fontFamily: v('--font-sans'),
  };
}

export function sameTheme(a: ChartTheme, b: ChartTheme): boolean {
  return (Object.keys(a) as (keyof ChartTheme)[]).every((k) => {
    const x = a[k];
    const y = b[k];
    return Array.isArray(x) && Array.isArray(y) ? x.length === y.length && x.every((v, i) => v === y[i]) : x === y;
  });
}

/** The chart colours; re-read whenever the theme or the P&L palette changes. */
export function useChartTheme(): ChartTheme {
  const [theme, setTheme] = useState(() => readChartTheme());
  useEffect(() => {
    const root = document.documentElement;
    // Settings write the same theme again on every answer: keep the colours
    // object when nothing changed, so charts are not rebuilt for it.
    const obs = new MutationObserver(() => {
      const next = readChartTheme();
      setTheme((prev) => (sameTheme(prev, next) ? prev : next));
    });
    obs.observe(root, { attributes: true, attributeFilter: ['data-theme', 'data-pnl'] });
    return () => obs.disconnect();
  }, []);
  return theme;
}

export function seriesColor(theme: ChartTheme, index: number, explicit?: string | null): string {
  if (explicit) return explicit;
  if (index < 0 || index > 7) return theme.seriesOther;
  return theme.series[index];
}

export function baseOption(theme: ChartTheme): Record<string, unknown> {
  return {
    backgroundColor: 'transparent',
    textStyle: { fontFamily: theme.fontFamily, color: theme.text2, fontSize: 11 },
    animation: false,
    grid: { left: 8, right: 12, top: 16, bottom: 8, containLabel: true },
    tooltip: {
      trigger: 'axis',
      backgroundColor: theme.surface3,
      borderColor: theme.border,
      borderWidth: 1,
      textStyle: { color: theme.text, fontSize: 12, fontFamily: theme.fontFamily },
      extraCssText: 'border-radius:6px;box-shadow:0 8px 24px rgba(0,0,0,.35);',
      axisPointer: { lineStyle: { color: theme.axis, width: 1 } },
    },
    legend: { textStyle: { color: theme.text2 }, icon: 'roundRect', itemWidth: 10, itemHeight: 10, itemGap: 14, top: 0 },
  };
}

export function axisStyle(theme: ChartTheme): Record<string, unknown> {
  return {
    axisLine: { lineStyle: { color: theme.axis } },
    axisTick: { show: false },
    axisLabel: { color: theme.text3, fontSize: 11, hideOverlap: true },
    splitLine: { lineStyle: { color: theme.grid, type: 'solid' } },
  };
}
