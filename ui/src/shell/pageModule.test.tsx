import { act, render, screen } from '@testing-library/react';
import { Component, type ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { pageModule } from './pageModule';

class Catch extends Component<{ children: ReactNode }, { error: string | null }> {
  state = { error: null as string | null };
  static getDerivedStateFromError(e: unknown) {
    return { error: String(e) };
  }
  render() {
    return this.state.error ? <p>caught {this.state.error}</p> : this.props.children;
  }
}

describe('page modules', () => {
  it('shows the page once its module arrives, loads it once, and a second mount shows it at once', async () => {
    let arrive: (m: { default: () => ReactNode }) => void = () => {};
    const load = vi.fn(() => new Promise<{ default: () => ReactNode }>((r) => (arrive = r)));
    const Page = pageModule(load);
    const first = render(<Page />);
    expect(first.container.textContent).toBe('');
    await act(async () => arrive({ default: () => <p>the page</p> }));
    expect(screen.getByText('the page')).toBeTruthy();
    first.unmount();
    const again = render(<Page />);
    // Drawn in the first render, before any effect ran.
    expect(again.container.textContent).toBe('the page');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('a module that fails to load reaches the error boundary', async () => {
    let fail: (e: Error) => void = () => {};
    const Page = pageModule(() => new Promise((_, reject) => (fail = reject)));
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <Catch>
        <Page />
      </Catch>,
    );
    await act(async () => fail(new Error('chunk gone')));
    expect(screen.getByText('caught Error: chunk gone')).toBeTruthy();
    spy.mockRestore();
  });
});
