import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { nextSort, shouldLoadMore, gridTemplate } from './DataTable';
import { meterState, Meter } from './analysisKit';
import { placeTooltip, Drawer, ConfirmDialog, Modal, Tooltip } from './overlay';
import { toast, useToasts, ToastHost, TOAST_MS } from './toast';
import { offsetLabel, searchZones, zoneList } from './tz';
import { QualityBadge } from './values';
import { ErrorState, Spinner } from './basic';
import { setLang } from '../i18n/lang';

afterEach(() => {
  cleanup();
  useToasts.setState({ toasts: [], next: 1 });
  vi.useRealTimers();
});

describe('toasts', () => {
  it('keep the last four; an error reads context: message with the remediation as detail', () => {
    for (let i = 1; i <= 5; i++) toast.info(`t${i}`);
    expect(useToasts.getState().toasts.map((t) => t.text)).toEqual(['t2', 't3', 't4', 't5']);
    toast.error({ code: 'x', message: 'rete assente', remediation: 'Riprova più tardi' }, 'Sincronizzazione');
    const last = useToasts.getState().toasts.at(-1)!;
    expect([last.text, last.detail, last.kind]).toEqual(['Sincronizzazione: rete assente', 'Riprova più tardi', 'error']);
  });

  it('disappear after 4.5 s, errors after 9 s, or at a click', () => {
    vi.useFakeTimers();
    render(<ToastHost />);
    act(() => {
      toast.success('ok');
      toast.error(new Error('boom'));
      toast.info('click me');
    });
    fireEvent.click(screen.getByText('click me'));
    expect(screen.queryByText('click me')).toBeNull();
    act(() => vi.advanceTimersByTime(TOAST_MS.other + 1));
    expect(screen.queryByText('ok')).toBeNull();
    expect(screen.getByText('boom')).toBeTruthy();
    act(() => vi.advanceTimersByTime(TOAST_MS.error - TOAST_MS.other));
    expect(screen.queryByText('boom')).toBeNull();
  });
});

describe('data table', () => {
  it.each([
    [79, 100, 100, false, false],
    [99, 100, 100, false, false],
    [79, 100, 250, false, true],
    [78, 100, 250, false, false],
    [95, 100, undefined, false, true],
    [95, 100, 250, true, false],
    [0, 0, 250, false, false],
  ])('last row %i of %i loaded (total %s, loading %s) asks for more: %s', (last, loaded, total, loading, want) => {
    expect(shouldLoadMore(last, loaded, total, loading)).toBe(want);
  });

  it('sorting: a new column descending, the active one flips', () => {
    expect(nextSort({ key: 'a', desc: true }, 'a')).toEqual({ key: 'a', desc: false });
    expect(nextSort({ key: 'a', desc: false }, 'b')).toEqual({ key: 'b', desc: true });
    expect(nextSort(undefined, 'b')).toEqual({ key: 'b', desc: true });
  });

  it('column widths: fixed pixels, flexible minimums (90 by default)', () => {
    expect(gridTemplate([{ id: 'a', header: '', width: 40, cell: () => null }, { id: 'b', header: '', cell: () => null }])).toEqual({ template: '40px minmax(90px, 1fr)', minWidth: 130 });
  });
});

describe('meter', () => {
  it.each([
    [8, 10, 'warn'],
    [8.5, 10, 'crit'],
    [5, 10, 'ok'],
    [3, 0, 'na'],
    [Number.NaN, 10, 'na'],
    [20, 10, 'crit'],
  ])('%s of %s is %s', (v, max, want) => {
    expect(meterState(v, max).state).toBe(want);
  });

  it('exposes the value only when valid', () => {
    render(<Meter value={3} max={0} ariaLabel="Uso" />);
    const m = screen.getByRole('meter', { name: 'Uso' });
    expect(m.getAttribute('aria-valuenow')).toBeNull();
    expect(m.getAttribute('data-state')).toBe('na');
  });
});

describe('overlays', () => {
  it('a tooltip closes on a press of its anchor and when a dialog opens', () => {
    vi.useFakeTimers();
    function Host() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <Tooltip content="spiegazione">
            <button type="button">ancora</button>
          </Tooltip>
          <button type="button" onClick={() => setOpen(true)}>
            apri
          </button>
          <Modal open={open} onClose={() => setOpen(false)} title="Dialogo" />
        </>
      );
    }
    render(<Host />);
    const anchor = screen.getByText('ancora');
    const shown = () => screen.queryByRole('tooltip') !== null;
    act(() => {
      fireEvent.pointerEnter(anchor);
      vi.advanceTimersByTime(300);
    });
    expect(shown()).toBe(true);
    act(() => {
      fireEvent.pointerDown(anchor);
    });
    expect(shown()).toBe(false);
    // Focus shows it again; a dialog opened from elsewhere takes it away.
    act(() => {
      fireEvent.focus(anchor);
      vi.advanceTimersByTime(300);
    });
    expect(shown()).toBe(true);
    act(() => {
      fireEvent.click(screen.getByText('apri'));
    });
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(shown()).toBe(false);
  });

  it('tooltip placement: above when under 160 px remain, kept 8 px inside', () => {
    const r = { left: 980, right: 1000, top: 600, bottom: 620, width: 20, height: 20 };
    expect(placeTooltip(r, 1024, 720, 340)).toEqual({ left: 676, top: 594, above: true });
    expect(placeTooltip({ ...r, left: 2, top: 100, bottom: 120 }, 1024, 720, 340)).toEqual({ left: 8, top: 126, above: false });
  });

  it('Escape inside a drawer with an open confirmation closes only the dialog', () => {
    function Host() {
      const [drawer, setDrawer] = useState(true);
      const [confirm, setConfirm] = useState(true);
      return (
        <>
          <span data-testid="state">{`${drawer}/${confirm}`}</span>
          <Drawer open={drawer} onClose={() => setDrawer(false)} title="Dettaglio">
            <ConfirmDialog open={confirm} title="Sicuro?" message="m" confirmLabel="Sì" onConfirm={() => {}} onCancel={() => setConfirm(false)} />
          </Drawer>
        </>
      );
    }
    render(<Host />);
    expect(screen.getAllByRole('dialog')).toHaveLength(2);
    expect(screen.getByRole('dialog', { name: 'Sicuro?' }).getAttribute('aria-modal')).toBe('true');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.getByTestId('state').textContent).toBe('true/false');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.getByTestId('state').textContent).toBe('false/false');
  });

  it('a close interceptor decides whether the drawer closes', () => {
    const asked: (() => void)[] = [];
    const onClose = vi.fn();
    render(<Drawer open onClose={onClose} title="T" interceptor={(close) => asked.push(close)} />);
    fireEvent.click(screen.getByRole('button', { name: 'Chiudi' }));
    expect(onClose).not.toHaveBeenCalled();
    asked[0]();
    expect(onClose).toHaveBeenCalledOnce();
  });
});

describe('kit texts follow the page language', () => {
  afterEach(() => act(() => setLang('it')));
  it.each([
    ['it', ['Chiudi', 'Annulla', 'Caricamento', 'Riprova']],
    ['en', ['Close', 'Cancel', 'Loading', 'Retry']],
  ] as const)('%s: dialog close, confirm cancel, spinner and retry', (lang, [close, cancel, loading, retry]) => {
    act(() => setLang(lang));
    render(
      <>
        <Drawer open onClose={() => {}} title="D" />
        <ConfirmDialog open title="C" message="m" confirmLabel="OK" onConfirm={() => {}} onCancel={() => {}} />
        <Spinner />
        <ErrorState error={new Error('x')} onRetry={() => {}} />
      </>,
    );
    expect(screen.getAllByRole('button', { name: close }).length).toBeGreaterThanOrEqual(2);
    expect(screen.getByRole('button', { name: cancel })).toBeTruthy();
    expect(screen.getByRole('status', { name: loading })).toBeTruthy();
    expect(screen.getByRole('button', { name: retry })).toBeTruthy();
  });
});

describe('time zones and quality', () => {
  it('search and offsets', () => {
    expect(zoneList()[0]).toBe('UTC');
    expect(zoneList()).not.toContain('Etc/UTC');
    expect(searchZones(zoneList(), ' new york')).toContain('America/New_York');
    expect(searchZones(zoneList(), '')).toHaveLength(300);
    expect(offsetLabel('UTC')).toBe('UTC±00:00');
    expect(offsetLabel('Asia/Kolkata')).toBe('UTC+05:30');
    expect(offsetLabel('Not/AZone')).toBe('');
  });

  it('quality badge: nothing for complete unless asked, a warning for estimated', () => {
    const { container, rerender } = render(<QualityBadge quality="complete" />);
    expect(container.textContent).toBe('');
    rerender(<QualityBadge quality="estimated" />);
    expect(container.querySelector('.e-badge--warning')?.textContent).toBe('Stimato');
    rerender(<QualityBadge quality="complete" always />);
    expect(container.textContent).toBe('Completo');
  });
});

describe('markup from data and unsaved edits', async () => {
  const { tooltipCard, tooltipRow, tooltipTitle } = await import('../kit');
  const { registerEditor, anyDirty, installUnsavedGuards } = await import('../shell/unsaved');
  const theme = { text: '#fff', text2: '#aaa', text3: '#777', pos: '#0f0', neg: '#f00' } as never;

  it('every chart tooltip helper escapes names taken from data', () => {
    const evil = '<img src=x onerror=alert(1)>';
    for (const html of [tooltipCard(theme, evil, [{ label: evil, value: `"${evil}'` }], evil), tooltipRow(evil, evil, evil), tooltipTitle(evil)]) {
      expect(html).not.toContain('<img');
      expect(html).toContain('&lt;img src=x onerror=alert(1)&gt;');
    }
  });

  it('asks before unload only while an editor is dirty; Ctrl+S saves the top-most editor only', () => {
    const off = installUnsavedGuards();
    let dirty = true;
    const saved: string[] = [];
    const a = registerEditor(() => false, () => saved.push('day'));
    const b = registerEditor(() => dirty, () => saved.push('drawer'));
    const unload = () => {
      const e = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(unload()).toBe(true);
    dirty = false;
    expect(anyDirty()).toBe(false);
    expect(unload()).toBe(false);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, cancelable: true }));
    expect(saved).toEqual(['drawer']);
    b();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, cancelable: true }));
    expect(saved).toEqual(['drawer', 'day']);
    a();
    off();
  });
});
