import { useEffect, useLayoutEffect, useRef } from 'react';
import { echarts } from './echarts';
import { localizeChart } from '../format';

type Instance = ReturnType<typeof echarts.init>;

/** The box's drawing size, or null while it has none (hidden, not laid out). */
export function boxSize(el: HTMLElement): { width: number; height: number } | null {
  const width = el.clientWidth;
  const height = el.clientHeight;
  return width > 0 && height > 0 ? { width, height } : null;
}

/**
 * Whether the chart must be resized to the box: only when the box has a size
 * and it differs from the one drawn. A resize redraws the whole chart, and the
 * observer reports every box once as soon as it is observed.
 */
export function needsResize(box: { width: number; height: number } | null, drawn: { width: number; height: number }): boolean {
  return box !== null && (box.width !== drawn.width || box.height !== drawn.height);
}

export function EChart({
  option,
  height = 260,
  renderer = 'canvas',
  onClick,
  ariaLabel,
  onFirstFrame,
}: {
  option: Record<string, unknown>;
  height?: number;
  renderer?: 'canvas' | 'svg';
  onClick?: (e: unknown) => void;
  ariaLabel: string;
  /** Called once, after the first option has been drawn. */
  onFirstFrame?: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const chart = useRef<Instance | null>(null);
  const click = useRef(onClick);
  click.current = onClick;
  const firstFrame = useRef(onFirstFrame);
  firstFrame.current = onFirstFrame;
  const drawn = useRef(false);
  // Sizes are read while React lays out the page, before any chart adds its
  // canvas: reading them later, one chart after another, makes the browser
  // lay the page out again for every chart.
  const measured = useRef<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    if (box.current) measured.current = boxSize(box.current);
  }, [renderer]);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const size = measured.current ?? boxSize(el);
    const inst = echarts.init(el, null, size ? { renderer, ...size } : { renderer });
    chart.current = inst;
    inst.on('click', (e: unknown) => click.current?.(e));
    inst.on('finished', () => {
      if (!drawn.current) {
        drawn.current = true;
        firstFrame.current?.();
      }
    });
    const obs = new ResizeObserver(() => {
      const now = boxSize(el);
      if (now && needsResize(now, { width: inst.getWidth(), height: inst.getHeight() })) inst.resize(now);
    });
    obs.observe(el);
    return () => {
      obs.disconnect();
      inst.dispose();
      chart.current = null;
    };
  }, [renderer]);

  useEffect(() => {
    chart.current?.setOption(localizeChart(option), { notMerge: true, lazyUpdate: true });
  }, [option, renderer]);

  return <div ref={box} role="img" aria-label={ariaLabel} style={{ width: '100%', height }} />;
}
