import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { DataTable, type Column } from './DataTable';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

interface R {
  id: number;
}

const rows: R[] = Array.from({ length: 1000 }, (_, i) => ({ id: i }));
const columns: Column<R>[] = [
  { id: 'n', header: 'N', cell: (r) => `row ${r.id}` },
  { id: 'twice', header: '2N', align: 'right', cell: (r) => String(r.id * 2) },
];

// The scroller shows ten 32 px rows.
function table(selectedKey?: string) {
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('e-dt') ? 320 : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800);
  const onRowClick = vi.fn();
  const view = render(<DataTable<R> columns={columns} rows={rows} rowKey={(r) => String(r.id)} rowHeight={32} height={320} onRowClick={onRowClick} selectedKey={selectedKey} />);
  const scroller = view.container.querySelector<HTMLElement>('.e-dt')!;
  const shown = () =>
    [...view.container.querySelectorAll<HTMLElement>('.e-dt__row')]
      .map((el) => ({ id: Number(el.children[0].textContent!.slice(4)), far: el.classList.contains('e-dt__row--far'), el }))
      .sort((a, b) => a.id - b.id);
  const scrollTo = (top: number) =>
    act(() => {
      scroller.scrollTop = top;
      fireEvent.scroll(scroller);
    });
  return { shown, scrollTo, onRowClick };
}

describe('rows away from the view', () => {
  it('only rows more than one row outside the view skip drawing; their cells stay filled', () => {
    const t = table();
    t.scrollTo(100 * 32);
    const s = t.shown();
    // Ten rows in view from row 100, twelve more on each side.
    expect(s.map((r) => r.id)).toEqual(Array.from({ length: 34 }, (_, i) => 88 + i));
    expect(s.filter((r) => !r.far).map((r) => r.id)).toEqual(Array.from({ length: 12 }, (_, i) => 99 + i));
    for (const r of s) expect(r.el.children[1].textContent).toBe(String(r.id * 2));
  });

  it('scrolling on brings far rows near with the right contents, and a click still reaches its row', () => {
    const t = table('205');
    t.scrollTo(100 * 32);
    t.scrollTo(200 * 32);
    const s = t.shown();
    expect(s[0].id).toBe(188);
    expect(s.filter((r) => !r.far).map((r) => r.id)).toEqual(Array.from({ length: 12 }, (_, i) => 199 + i));
    for (const r of s) expect(r.el.children[0].textContent).toBe(`row ${r.id}`);
    const row205 = s.find((r) => r.id === 205)!.el;
    expect(row205.classList.contains('e-dt__row--selected')).toBe(true);
    fireEvent.click(row205);
    expect(t.onRowClick).toHaveBeenCalledWith({ id: 205 });
  });

  it('at the top nothing above the view is far and the first row is drawn', () => {
    const t = table();
    t.scrollTo(0);
    const s = t.shown();
    expect(s[0].id).toBe(0);
    expect(s.filter((r) => !r.far).map((r) => r.id)).toEqual(Array.from({ length: 11 }, (_, i) => i));
  });
});
