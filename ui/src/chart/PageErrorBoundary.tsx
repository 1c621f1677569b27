import { Component, type ErrorInfo, type ReactNode } from 'react';
import { ErrorState } from '../ui/basic';

export function errorText(e: unknown): string {
  return e instanceof Error ? `${e.name}: ${e.message}` : String(e);
}

interface Props {
  children: ReactNode;
  resetKey?: unknown;
  /** Drawn instead of the retry panel (the Overview's per-card notice). */
  fallback?: (error: unknown, retry: () => void) => ReactNode;
}

export class PageErrorBoundary extends Component<Props, { error: unknown; failed: boolean }> {
  state = { error: null as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('Kavro page error', error, info.componentStack);
  }

  componentDidUpdate(prev: Props) {
    if (this.state.failed && prev.resetKey !== this.props.resetKey) this.setState({ error: null, failed: false });
  }

  retry = () => this.setState({ error: null, failed: false });

  render() {
    if (!this.state.failed) return this.props.children;
    if (this.props.fallback) return this.props.fallback(this.state.error, this.retry);
    return <ErrorState error={{ message: errorText(this.state.error) }} onRetry={this.retry} />;
  }
}
