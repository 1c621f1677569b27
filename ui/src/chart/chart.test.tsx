import { act, render, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A stand-in chart library that records what the component asks of it.
const calls = vi.hoisted(() => ({ init: [] as unknown[][], resize: [] as unknown[], setOption: 0, size: { width: 0, height: 0 } }));
vi.mock('./echarts', () => ({
  echarts: {
    init: (...a: unknown[]) => {
      calls.init.push(a);
      const opts = a[2] as { width?: number; height?: number };
      calls.size = { width: opts.width ?? 0, height: opts.height ?? 0 };
      return {
        on: () => {},
        setOption: () => void calls.setOption++,
        getWidth: () => calls.size.width,
        getHeight: () => calls.size.height,
        resize: (s: { width: number; height: number }) => {
          calls.resize.push(s);
          calls.size = s;
        },
        dispose: () => {},
      };
    },
  },
}));

const { EChart } = await import('./EChart');
const { sameTheme, useChartTheme } = await import('./theme');

let observed: (() => void)[] = [];
let box = { width: 600, height: 260 };

beforeEach(() => {
  calls.init = [];
  calls.resize = [];
  calls.setOption = 0;
  observed = [];
  box = { width: 600, height: 260 };
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(private cb: () => void) {}
      observe() {
        observed.push(this.cb);
      }
      disconnect() {}
    },
  );
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(() => box.width);
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(() => box.height);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('chart sizing', () => {
  it('starts at the box size and redraws only when the box really changes', () => {
    render(<EChart option={{ a: 1 }} ariaLabel="x" />);
    expect(calls.init).toHaveLength(1);
    expect(calls.init[0][2]).toEqual({ renderer: 'canvas', width: 600, height: 260 });
    expect(calls.setOption).toBe(1);
    // The observer's first report of an unchanged box.
    act(() => observed.forEach((cb) => cb()));
    expect(calls.resize).toEqual([]);
    box = { width: 480, height: 260 };
    act(() => observed.forEach((cb) => cb()));
    expect(calls.resize).toEqual([{ width: 480, height: 260 }]);
    // A box hidden away keeps the last drawing instead of a zero-sized one.
    box = { width: 0, height: 0 };
    act(() => observed.forEach((cb) => cb()));
    expect(calls.resize).toHaveLength(1);
  });

  it('a box without a size yet is left to the library to measure, then follows the box', () => {
    box = { width: 0, height: 260 };
    render(<EChart option={{}} ariaLabel="x" renderer="svg" />);
    expect(calls.init[0][2]).toEqual({ renderer: 'svg' });
    box = { width: 300, height: 260 };
    act(() => observed.forEach((cb) => cb()));
    expect(calls.resize).toEqual([{ width: 300, height: 260 }]);
  });
});

describe('chart theme', () => {
  it('keeps the same colours object when the theme is written again unchanged', async () => {
    const { result } = renderHook(() => useChartTheme());
    const first = result.current;
    await act(async () => {
      document.documentElement.dataset.theme = document.documentElement.dataset.theme === 'light' ? 'light' : 'dark';
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(result.current).toBe(first);
  });

  it('compares every colour, series lists included', () => {
    const { result } = renderHook(() => useChartTheme());
    const t = result.current;
    expect(sameTheme(t, { ...t, series: [...t.series] })).toBe(true);
    expect(sameTheme(t, { ...t, neg: '#f00' })).toBe(false);
    expect(sameTheme(t, { ...t, series: [...t.series.slice(0, 7), '#123456'] })).toBe(false);
    expect(sameTheme(t, { ...t, seq: t.seq.slice(1) })).toBe(false);
  });
});
