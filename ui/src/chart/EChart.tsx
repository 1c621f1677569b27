import { useEffect, useRef } from 'react';
import { echarts } from './echarts';

type Instance = ReturnType<typeof echarts.init>;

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

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const inst = echarts.init(el, null, { renderer });
    chart.current = inst;
    inst.on('click', (e: unknown) => click.current?.(e));
    inst.on('finished', () => {
      if (!drawn.current) {
        drawn.current = true;
        firstFrame.current?.();
      }
    });
    const obs = new ResizeObserver(() => inst.resize());
    obs.observe(el);
    return () => {
      obs.disconnect();
      inst.dispose();
      chart.current = null;
    };
  }, [renderer]);

  useEffect(() => {
    chart.current?.setOption(option, { notMerge: true, lazyUpdate: true });
  }, [option, renderer]);

  return <div ref={box} role="img" aria-label={ariaLabel} style={{ width: '100%', height }} />;
}
