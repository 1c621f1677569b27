import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { App } from '../App';
import { queryClient } from '../query/client';
import { installFakeBridge } from '../../dev/fakeBridge';
import { setLang } from '../i18n/lang';
import { useViewStore } from '../view/store';

vi.mock('../chart/EChart', () => ({
  EChart: ({ ariaLabel, onFirstFrame }: { ariaLabel: string; onFirstFrame?: () => void }) => {
    queueMicrotask(() => onFirstFrame?.());
    return <div role="img" aria-label={ariaLabel} />;
  },
}));

// A page that fails while drawing, as the calendar did on a day key it could not read.
vi.mock('../pages/risk/Page', () => ({
  default: function Broken(): never {
    new Date(Number.NaN).toISOString();
    throw new Error('unreachable');
  },
}));

beforeEach(() => {
  queryClient.clear();
  setLang('it');
  useViewStore.setState({ scope: { kind: 'all' }, filter: {}, currency: 'USD', timezone: 'Europe/Rome', period: '90d' });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('a page that fails to draw', () => {
  it('shows its error in its place; the sidebar stays and another page draws', async () => {
    installFakeBridge();
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    window.location.hash = '#/risk';
    const { container } = render(<App />);
    await waitFor(() => expect(container.querySelector('[data-page-error]')?.textContent).toContain('RangeError: Invalid time value'), { timeout: 8000 });
    expect(logged.mock.calls.some((c) => c[0] === 'Kavro page error')).toBe(true);
    const nav = screen.getByRole('navigation', { name: 'Navigazione principale' });
    fireEvent.click(nav.querySelector('a[href="#/"]')!);
    await waitFor(() => expect(container.querySelector('[data-page="overview"]')).toBeTruthy(), { timeout: 8000 });
    expect(container.querySelector('[data-page-error]')).toBeNull();
  });
});

describe('day keys under an engine whose en-CA dates are not ISO', () => {
  // WebKitGTK with the system's ICU writes en-CA dates as "12/27/2026".
  const Real = Intl.DateTimeFormat;
  function webkitLikeEnCa() {
    function Like(locales?: string | string[], options?: Intl.DateTimeFormatOptions) {
      const f = new Real(locales, options);
      if (f.resolvedOptions().locale !== 'en-CA') return f;
      const iso = f.format.bind(f);
      Object.defineProperty(f, 'format', {
        value: (d?: Date | number) => {
          const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso(d));
          return m ? `${m[2]}/${m[3]}/${m[1]}` : iso(d);
        },
      });
      return f;
    }
    Like.prototype = Real.prototype;
    Like.supportedLocalesOf = Real.supportedLocalesOf;
    Intl.DateTimeFormat = Like as unknown as typeof Intl.DateTimeFormat;
  }
  afterEach(() => {
    Intl.DateTimeFormat = Real;
  });

  it('the calendar draws its period from the zone own parts', async () => {
    webkitLikeEnCa();
    expect(new Intl.DateTimeFormat('en-CA', { year: 'numeric', month: '2-digit', day: '2-digit' }).format(Date.UTC(2026, 11, 27, 12))).toBe('12/27/2026');
    installFakeBridge();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    window.location.hash = '#/calendar';
    const { container } = render(<App />);
    await waitFor(() => expect(container.querySelector('.k-cal-title')?.getAttribute('data-period')).toMatch(/^\d{4}-\d{2}-\d{2}\/\d{4}-\d{2}-\d{2}$/), { timeout: 8000 });
    expect(container.querySelector('[data-page-error]')).toBeNull();
  });
});
