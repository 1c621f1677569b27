import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { App } from './App';
import { queryClient } from './query/client';
import { installFakeBridge, defaultHandlers } from '../dev/fakeBridge';
import { installWindowGuards } from './shell/hooks';
import { setLang } from './i18n/lang';
import { useViewStore } from './view/store';

// Canvas charts cannot draw in jsdom; the wrapper reports its first frame at once.
vi.mock('./chart/EChart', () => ({
  EChart: ({ ariaLabel, onFirstFrame }: { ariaLabel: string; onFirstFrame?: () => void }) => {
    queueMicrotask(() => onFirstFrame?.());
    return <div role="img" aria-label={ariaLabel} />;
  },
}));

function at(hash: string) {
  window.location.hash = hash;
}

beforeEach(() => {
  queryClient.clear();
  setLang('it');
  useViewStore.setState({ scope: { kind: 'all' }, filter: {}, currency: 'USD', timezone: 'Europe/Rome', period: '90d' });
});
afterEach(() => cleanup());

describe('frame', () => {
  it('outside the desktop: only the panel, no command, no listener', async () => {
    at('#/');
    render(<App />);
    expect(await screen.findByText('Kavro funziona come applicazione desktop.', {}, { timeout: 8000 })).toBeTruthy();
    expect(screen.getByText('Avvia Kavro: questa pagina non ha accesso ai dati.')).toBeTruthy();
    expect(screen.queryByRole('navigation')).toBeNull();
  });

  it.each([
    ['#/replay/ABC%2F1?mode=step&b=X', '#/explorer/ABC%2F1?tab=replay&mode=step&b=X'],
    ['#/replay?mode=bogus', '#/explorer'],
    ['#/journal?trade=T1', '#/explorer/T1?tab=journal'],
    ['#/journal', '#/explorer?view=stats'],
  ])('%s redirects to %s', async (from, to) => {
    installFakeBridge();
    at(from);
    render(<App />);
    await waitFor(() => expect(window.location.hash).toBe(to), { timeout: 8000 });
  });

  it('onboarding gate: no sidebar nor top bar, also on /settings', async () => {
    const b = installFakeBridge({ ...defaultHandlers(), app_info: () => ({ onboardingCompleted: false, demoMode: false }) });
    at('#/settings');
    const { container } = render(<App />);
    await waitFor(() => expect(container.querySelector('[data-page="onboarding"]')).toBeTruthy(), { timeout: 8000 });
    expect(screen.queryByRole('navigation', { name: 'Navigazione principale' })).toBeNull();
    expect(b.calls.some((c) => c.cmd === 'dashboard')).toBe(false);
  });

  it('an unknown route keeps sidebar and top bar with an empty content area', async () => {
    installFakeBridge();
    at('#/nothing');
    const { container } = render(<App />);
    expect(await screen.findByRole('navigation', { name: 'Navigazione principale' }, { timeout: 8000 })).toBeTruthy();
    expect(container.querySelector('.k-top')).toBeTruthy();
    expect(container.querySelector('.k-content')!.children).toHaveLength(0);
  });

  it('an app_info failure shows the error panel after one retry', async () => {
    let n = 0;
    installFakeBridge({ ...defaultHandlers(), app_info: () => Promise.reject({ code: 'internal', message: 'Database non leggibile', remediation: 'Riavvia' }).finally(() => n++) });
    at('#/');
    render(<App />);
    expect(await screen.findByText('Database non leggibile', {}, { timeout: 8000 })).toBeTruthy();
    expect(screen.getByText('Riavvia')).toBeTruthy();
    expect(n).toBe(2);
  });
});

describe('overview', () => {
  it('shows the twelve cards, both languages at once, and refreshes on data-changed', async () => {
    const b = installFakeBridge();
    at('#/');
    render(<App />);
    const titles = ['Risultato realizzato', 'Capitale', 'Statistiche di trading', 'P&L cumulato', 'Drawdown', 'P&L giornaliero', 'P&L mensile', 'Performance per conto', 'Vincenti e perdenti', 'Distribuzione del P&L per operazione', 'Durata delle operazioni', 'Attività per giorno e ora'];
    for (const t of titles) expect((await screen.findAllByText(t, { exact: false }, { timeout: 8000 })).length).toBeGreaterThan(0);
    // Settings say EUR on a first start.
    await waitFor(() => expect(useViewStore.getState().currency).toBe('EUR'), { timeout: 8000 });
    expect((await screen.findAllByText('+1.234,56 €', {}, { timeout: 8000 })).length).toBeGreaterThan(0);
    act(() => setLang('en'));
    expect((await screen.findAllByText('+1,234.56 €', {}, { timeout: 8000 })).length).toBeGreaterThan(0);
    expect(screen.getByText('Realised result', { exact: false })).toBeTruthy();
    const before = b.calls.filter((c) => c.cmd === 'dashboard').length;
    act(() => b.emit('kavro://data-changed', { version: 3, reason: 'import' }));
    await waitFor(() => expect(b.calls.filter((c) => c.cmd === 'dashboard').length).toBe(before + 1), { timeout: 8000 });
    const view = b.calls.find((c) => c.cmd === 'dashboard')!.args.view as { filter: Record<string, unknown> };
    expect(Object.keys(view.filter)).toHaveLength(33);
  });

  it('a failing dashboard is sent twice and shows the error panel without a toast', async () => {
    const b = installFakeBridge({ ...defaultHandlers(), dashboard: () => Promise.reject({ code: 'busy', message: 'Ricostruzione in corso' }) });
    at('#/');
    const { container } = render(<App />);
    expect(await screen.findByText('Ricostruzione in corso', {}, { timeout: 8000 })).toBeTruthy();
    expect(b.calls.filter((c) => c.cmd === 'dashboard')).toHaveLength(2);
    expect(container.querySelector('.e-toast')).toBeNull();
  });

  it('a card that fails to render stays inside its card', async () => {
    const handlers = defaultHandlers();
    installFakeBridge({ ...handlers, dashboard: (a) => ({ ...(handlers.dashboard(a) as object), durations: 5 }) });
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    at('#/');
    render(<App />);
    expect(await screen.findByText('Capitale', {}, { timeout: 8000 })).toBeTruthy();
    expect((await screen.findAllByText('Vincenti e perdenti', {}, { timeout: 8000 })).length).toBeGreaterThan(0);
    await waitFor(() => expect(document.querySelector('.e-callout--critical')?.textContent).toContain('Durata delle operazioni'), { timeout: 8000 });
    expect(screen.getAllByText('Vincenti e perdenti').length).toBeGreaterThan(0);
    spy.mockRestore();
  });

  it('restores a corrupt layout and the customise dialog stores changes at once', async () => {
    localStorage.setItem('kavro.overview.layout.v1', '[{"id":"heatmap"},{"id":"zzz"},{"id":"heatmap","visible":false}]');
    installFakeBridge();
    at('#/');
    render(<App />);
    fireEvent.click(await screen.findByRole('button', { name: 'Personalizza' }, { timeout: 8000 }));
    const dialog = await screen.findByRole('dialog', { name: 'Personalizza la dashboard' }, { timeout: 8000 });
    const boxes = dialog.querySelectorAll('input[type=checkbox]');
    expect(boxes).toHaveLength(12);
    fireEvent.click(boxes[0]);
    const stored = JSON.parse(localStorage.getItem('kavro.overview.layout.v1')!);
    expect(stored[0]).toEqual({ id: 'heatmap', visible: false });
    expect(stored).toHaveLength(12);
  });
});

describe('window guards', () => {
  it('cancel reload keys, the context menu outside inputs, and file drops', () => {
    const off = installWindowGuards();
    const ev = (type: string, init: Record<string, unknown>, target: EventTarget = window) => {
      const e = new (type === 'keydown' ? KeyboardEvent : MouseEvent)(type, { bubbles: true, cancelable: true, ...init });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(ev('keydown', { key: 'F5' })).toBe(true);
    expect(ev('keydown', { key: 'R', ctrlKey: true, shiftKey: true })).toBe(true);
    expect(ev('keydown', { key: 'r', ctrlKey: true })).toBe(true);
    expect(ev('keydown', { key: 'r' })).toBe(false);
    const input = document.createElement('input');
    document.body.append(input);
    expect(ev('contextmenu', {}, input)).toBe(false);
    expect(ev('contextmenu', {}, document.body)).toBe(true);
    expect(ev('drop', {})).toBe(true);
    off();
    input.remove();
  });
});
