import { cloneElement, isValidElement, useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type ReactElement, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import clsx from 'clsx';
import { X } from 'lucide-react';
import { Button } from './basic';
import { useT } from '../i18n/shared';

// Open modals and popovers, so a drawer knows whether Escape belongs to it.
const openLayers = { modal: 0, popover: 0 };

// Every mounted tooltip's closer: a dialog that opens closes them all, so none stays over it.
const tooltipClosers = new Set<() => void>();
export function closeTooltips(): void {
  for (const c of tooltipClosers) c();
}

export interface Rect {
  left: number;
  top: number;
  bottom: number;
  right: number;
  width: number;
  height: number;
}

/** Tooltip placement: below the anchor, or above when under 160 px remain. */
export function placeTooltip(anchor: Rect, vw: number, vh: number, maxWidth: number): { left: number; top: number; above: boolean } {
  const above = vh - anchor.bottom < 160;
  const left = Math.max(8, Math.min(anchor.left, vw - maxWidth - 8));
  return { left, top: above ? anchor.top - 6 : anchor.bottom + 6, above };
}

export function Tooltip({ content, delay = 250, maxWidth = 340, children }: { content: ReactNode; delay?: number; maxWidth?: number; children: ReactElement }) {
  const [pos, setPos] = useState<{ left: number; top: number; above: boolean } | null>(null);
  const timer = useRef<number | undefined>(undefined);
  const id = useId();
  useEffect(() => {
    const c = () => {
      window.clearTimeout(timer.current);
      setPos(null);
    };
    tooltipClosers.add(c);
    return () => {
      tooltipClosers.delete(c);
      window.clearTimeout(timer.current);
    };
  }, []);
  if (content === null || content === undefined || content === '' || content === false) return children;
  const open = (el: Element) => {
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => {
      const r = el.getBoundingClientRect();
      setPos(placeTooltip(r, window.innerWidth, window.innerHeight, maxWidth));
    }, delay);
  };
  const close = () => {
    window.clearTimeout(timer.current);
    setPos(null);
  };
  if (!isValidElement(children)) return children;
  const props = children.props as Record<string, unknown>;
  const chain = (name: string, fn: (e: { currentTarget: Element }) => void) => (e: { currentTarget: Element }) => {
    (props[name] as ((e: unknown) => void) | undefined)?.(e);
    fn(e);
  };
  const child = cloneElement(children as ReactElement<Record<string, unknown>>, {
    onPointerEnter: chain('onPointerEnter', (e) => open(e.currentTarget)),
    onPointerLeave: chain('onPointerLeave', close),
    // A press acts on the control: the tip has said what it had to.
    onPointerDown: chain('onPointerDown', close),
    onFocus: chain('onFocus', (e) => open(e.currentTarget)),
    onBlur: chain('onBlur', close),
    'aria-describedby': pos ? id : undefined,
  });
  return (
    <>
      {child}
      {pos &&
        createPortal(
          <div
            className="e-tip"
            role="tooltip"
            id={id}
            style={{ left: pos.left, top: pos.top, maxWidth, transform: pos.above ? 'translateY(-100%)' : undefined }}
          >
            {content}
          </div>,
          document.body,
        )}
    </>
  );
}

function useEscape(active: boolean, fn: () => void) {
  const ref = useRef(fn);
  ref.current = fn;
  useEffect(() => {
    if (!active) return;
    const h = (e: KeyboardEvent) => {
      if (e.key === 'Escape') ref.current();
    };
    window.addEventListener('keydown', h);
    return () => window.removeEventListener('keydown', h);
  }, [active]);
}

export function Popover({
  anchor,
  open,
  onClose,
  align = 'start',
  width,
  children,
  label,
}: {
  anchor: RefObject<HTMLElement | null>;
  open: boolean;
  onClose: () => void;
  align?: 'start' | 'end';
  width?: number;
  children: ReactNode;
  label?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const place = useCallback(() => {
    const a = anchor.current;
    const p = ref.current;
    if (!a || !p) return;
    const r = a.getBoundingClientRect();
    const w = p.offsetWidth;
    const h = p.offsetHeight;
    let left = align === 'end' ? r.right - w : r.left;
    left = Math.max(8, Math.min(left, window.innerWidth - w - 8));
    let top = r.bottom + 6;
    if (top + h > window.innerHeight - 8) top = Math.max(8, r.top - 6 - h);
    setPos({ left, top });
  }, [anchor, align]);
  useLayoutEffect(() => {
    if (!open) return;
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [open, place]);
  useEffect(() => {
    if (!open) return;
    openLayers.popover++;
    const down = (e: MouseEvent) => {
      const t = e.target as Node;
      if (ref.current?.contains(t) || anchor.current?.contains(t)) return;
      onClose();
    };
    document.addEventListener('mousedown', down);
    return () => {
      openLayers.popover--;
      document.removeEventListener('mousedown', down);
    };
  }, [open, onClose, anchor]);
  useEscape(open, onClose);
  if (!open) return null;
  return createPortal(
    <div
      ref={ref}
      className="e-popover"
      role="dialog"
      aria-label={label}
      style={{ left: pos?.left ?? -9999, top: pos?.top ?? -9999, width, maxHeight: 'min(560px, calc(100vh - 80px))' }}
    >
      {children}
    </div>,
    document.body,
  );
}

const FOCUSABLE = 'a[href],button:not([disabled]),input:not([disabled]),select:not([disabled]),textarea:not([disabled]),[tabindex]:not([tabindex="-1"])';

/** Keeps Tab inside the dialog and returns focus to where it was on close. */
function useFocusTrap(ref: RefObject<HTMLElement | null>, active: boolean) {
  useEffect(() => {
    if (!active) return;
    const before = document.activeElement as HTMLElement | null;
    const el = ref.current;
    const first = el?.querySelector<HTMLElement>(FOCUSABLE);
    (first ?? el)?.focus();
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Tab' || !el) return;
      const items = Array.from(el.querySelectorAll<HTMLElement>(FOCUSABLE));
      if (items.length === 0) {
        e.preventDefault();
        return;
      }
      const a = items[0];
      const z = items[items.length - 1];
      if (e.shiftKey && document.activeElement === a) {
        e.preventDefault();
        z.focus();
      } else if (!e.shiftKey && document.activeElement === z) {
        e.preventDefault();
        a.focus();
      } else if (!el.contains(document.activeElement)) {
        e.preventDefault();
        a.focus();
      }
    };
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('keydown', key);
      before?.focus?.();
    };
  }, [active, ref]);
}

export function Modal({ open, onClose, title, footer, wide, children }: { open: boolean; onClose: () => void; title: ReactNode; footer?: ReactNode; wide?: boolean; children?: ReactNode }) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useFocusTrap(ref, open);
  useEffect(() => {
    if (!open) return;
    closeTooltips();
    openLayers.modal++;
    return () => {
      openLayers.modal--;
    };
  }, [open]);
  useEscape(open, onClose);
  if (!open) return null;
  return createPortal(
    <div
      className="e-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div ref={ref} className={clsx('e-modal', wide && 'e-modal--wide')} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1}>
        <div className="e-modal__head">
          <h2 className="e-modal__title" id={titleId}>
            {title}
          </h2>
          <Button variant="ghost" size="sm" iconOnly icon={<X />} label={t('common.close')} onClick={onClose} />
        </div>
        <div className="e-modal__body">{children}</div>
        {footer !== undefined && <div className="e-modal__foot">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}

export type CloseInterceptor = (close: () => void) => void;

export function Drawer({
  open,
  onClose,
  title,
  wide,
  children,
  interceptor,
}: {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  wide?: boolean;
  children?: ReactNode;
  /** While set, every close goes through it; it decides whether and when to close. */
  interceptor?: CloseInterceptor | null;
}) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useFocusTrap(ref, open);
  const close = useCallback(() => {
    if (interceptor) interceptor(onClose);
    else onClose();
  }, [interceptor, onClose]);
  useEffect(() => {
    if (open) closeTooltips();
  }, [open]);
  useEscape(open, () => {
    if (openLayers.modal === 0 && openLayers.popover === 0) close();
  });
  if (!open) return null;
  return createPortal(
    <div
      className="e-backdrop e-backdrop--clear"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div ref={ref} className={clsx('e-drawer', wide && 'e-drawer--wide')} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1}>
        <div className="e-modal__head">
          <h2 className="e-modal__title" id={titleId}>
            {title}
          </h2>
          <Button variant="ghost" size="sm" iconOnly icon={<X />} label={t('common.close')} onClick={close} />
        </div>
        <div className="e-modal__body">{children}</div>
      </div>
    </div>,
    document.body,
  );
}

export function ConfirmDialog({
  open,
  title,
  message,
  confirmLabel,
  danger,
  busy,
  onConfirm,
  onCancel,
}: {
  open: boolean;
  title: ReactNode;
  message: ReactNode;
  confirmLabel: string;
  danger?: boolean;
  busy?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const t = useT();
  return (
    <Modal
      open={open}
      onClose={onCancel}
      title={title}
      footer={
        <>
          <Button onClick={onCancel}>{t('common.cancel')}</Button>
          <Button variant={danger ? 'danger' : 'primary'} loading={busy} onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      <p className="e-confirm__msg">{message}</p>
    </Modal>
  );
}
