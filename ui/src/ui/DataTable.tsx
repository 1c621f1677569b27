import clsx from 'clsx';
import { memo, useCallback, useEffect, useMemo, useRef, type CSSProperties, type ReactNode } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { ArrowDown, ArrowUp } from 'lucide-react';

export interface Column<R> {
  id: string;
  header: ReactNode;
  width?: number;
  minWidth?: number;
  align?: 'right' | 'center';
  sortKey?: string;
  title?: string;
  /** The heading's accessible name when it shows none (an action column). */
  label?: string;
  cell: (row: R, index: number) => ReactNode;
}

export interface Sort {
  key: string;
  desc: boolean;
}

export function gridTemplate<R>(columns: Column<R>[]): { template: string; minWidth: number } {
  let min = 0;
  const parts = columns.map((c) => {
    if (c.width !== undefined) {
      min += c.width;
      return `${c.width}px`;
    }
    const m = c.minWidth ?? 90;
    min += m;
    return `minmax(${m}px, 1fr)`;
  });
  return { template: parts.join(' '), minWidth: min };
}

const cls = <R,>(c: Column<R>) => clsx(c.align === 'right' && 'e-right', c.align === 'center' && 'e-center');

/** The sort a header click asks for: a new column descending, the active one flipped. */
export function nextSort(current: Sort | undefined, key: string): Sort {
  if (current && current.key === key) return { key, desc: !current.desc };
  return { key, desc: true };
}

/** Whether rendering up to `lastIndex` should ask for the next page. */
export function shouldLoadMore(lastIndex: number, loaded: number, total: number | undefined, loading: boolean): boolean {
  if (loading || loaded === 0) return false;
  const more = total === undefined || loaded < total;
  return more && lastIndex >= loaded - 1 - 20;
}

export function DataTable<R>(props: {
  columns: Column<R>[];
  rows: R[];
  rowKey: (r: R) => string;
  total?: number;
  sort?: Sort;
  onSort?: (s: Sort) => void;
  onRowClick?: (r: R) => void;
  onEndReached?: () => void;
  selectedKey?: string | null;
  rowHeight?: number;
  height?: number | string;
  empty?: ReactNode;
  loading?: boolean;
  stale?: boolean;
  rowClass?: (r: R) => string | undefined;
  label?: string;
}) {
  const { columns, rows, rowKey, rowHeight = 30, loading = false } = props;
  const scrollRef = useRef<HTMLDivElement>(null);
  const { template, minWidth } = gridTemplate(columns);
  // Without flushSync a scroll event's update is drawn with the frame it
  // belongs to instead of at once inside the event, and a change of the
  // scrolling state alone (every scroll end) draws nothing new (below).
  const v = useVirtualizer({ count: rows.length, getScrollElement: () => scrollRef.current, estimateSize: () => rowHeight, overscan: 5, useFlushSync: false });
  const items = v.getVirtualItems();
  const last = items.length ? items[items.length - 1].index : -1;
  // Rows are keyed by their slot in the window (below) and kept in slot
  // order, so a scroll only rewrites the rows' cells: in index order the
  // keys rotate as the window slides and every row element is moved, which
  // makes the browser build each moved row's layout again. The rows are
  // placed by `top`; aria-rowindex gives assistive technology their order.
  const slots = items.length;
  const inSlotOrder = useMemo(() => [...items].sort((a, b) => (a.index % slots) - (b.index % slots)), [items, slots]);
  const onEnd = props.onEndReached;
  useEffect(() => {
    if (onEnd && last >= 0 && shouldLoadMore(last, rows.length, props.total, loading)) onEnd();
  }, [last, rows.length, props.total, loading, onEnd]);
  // The row click reaches the latest handler through a ref, so rows keep the
  // same props while scrolling and only those coming into view are drawn.
  const clickRef = useRef(props.onRowClick);
  clickRef.current = props.onRowClick;
  const clickable = props.onRowClick !== undefined;
  const onClick = useCallback((r: R) => clickRef.current?.(r), []);
  const rowStyle = useMemo<CSSProperties>(() => ({ gridTemplateColumns: template, height: rowHeight }), [template, rowHeight]);
  const { sort, onSort } = props;
  // The header and the rows are kept while nothing they show changes: the
  // table is drawn again at every scroll position, and a page of rows
  // arriving changes only the rows' count.
  const head = useMemo(
    () => (
      <div className="e-dt__head" role="row" aria-rowindex={1} style={{ gridTemplateColumns: template }}>
        {columns.map((c) => {
          const active = sort?.key === c.sortKey && c.sortKey !== undefined;
          const sortable = c.sortKey !== undefined && onSort !== undefined;
          return (
            <div
              key={c.id}
              role="columnheader"
              aria-sort={active ? (sort!.desc ? 'descending' : 'ascending') : undefined}
              className={clsx('e-dt__th', cls(c), sortable && 'e-dt__th--sortable')}
              title={c.title}
              aria-label={c.label}
              tabIndex={sortable ? 0 : undefined}
              onClick={sortable ? () => onSort!(nextSort(sort, c.sortKey!)) : undefined}
              onKeyDown={sortable ? (e) => e.key === 'Enter' && onSort!(nextSort(sort, c.sortKey!)) : undefined}
            >
              {c.header}
              {active && (sort!.desc ? <ArrowDown aria-hidden="true" /> : <ArrowUp aria-hidden="true" />)}
            </div>
          );
        })}
      </div>
    ),
    [columns, template, sort, onSort],
  );
  const selectedKey = props.selectedKey;
  const rowClass = props.rowClass;
  const body = useMemo(
    () => (
      <div className="e-dt__body" style={{ height: v.getTotalSize() }} role="rowgroup">
        {inSlotOrder.map((it) => {
          const r = rows[it.index];
          const key = rowKey(r);
          return (
            <Row<R>
              // Keyed by place in the window, not by row: a row scrolled
              // out hands its elements to the one scrolled in, so scrolling
              // rewrites cells instead of building and removing rows.
              key={it.index % slots}
              row={r}
              index={it.index}
              top={it.start}
              columns={columns}
              rowStyle={rowStyle}
              selected={selectedKey === key}
              extraClass={rowClass?.(r)}
              onClick={clickable ? onClick : undefined}
            />
          );
        })}
      </div>
    ),
    [v, inSlotOrder, slots, rows, rowKey, columns, rowStyle, selectedKey, rowClass, clickable, onClick],
  );
  return (
    <div ref={scrollRef} className={clsx('e-dt', props.stale && 'e-stale')} style={{ height: props.height ?? 400 }} role="table" aria-label={props.label} aria-rowcount={props.total ?? rows.length}>
      <div style={{ minWidth }}>
        {head}
        {rows.length === 0 && !loading ? (
          props.empty ?? null
        ) : (
          body
        )}
      </div>
    </div>
  );
}

interface RowProps<R> {
  row: R;
  index: number;
  top: number;
  columns: Column<R>[];
  rowStyle: CSSProperties;
  selected: boolean;
  extraClass?: string;
  onClick?: (r: R) => void;
}

function RowImpl<R>({ row, index, top, columns, rowStyle, selected, extraClass, onClick }: RowProps<R>) {
  return (
    <div
      role="row"
      aria-rowindex={index + 2}
      className={clsx('e-dt__row', onClick && 'e-dt__row--click', selected && 'e-dt__row--selected', extraClass)}
      style={{ ...rowStyle, top }}
      tabIndex={onClick ? 0 : undefined}
      onClick={onClick ? () => onClick(row) : undefined}
      onKeyDown={onClick ? (e) => e.key === 'Enter' && onClick(row) : undefined}
    >
      {columns.map((c) => (
        <div key={c.id} role="cell" className={clsx('e-dt__td', c.align === 'right' && 'e-right', c.align === 'center' && 'e-center')}>
          {c.cell(row, index)}
        </div>
      ))}
    </div>
  );
}

// A row already in view is not drawn again while the table scrolls.
const Row = memo(RowImpl) as typeof RowImpl;
