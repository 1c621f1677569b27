import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/fonts.css';
import './styles/ui.css';
import './styles/index.css';
import { App } from './App';
import { installWindowGuards } from './shell/hooks';
import { installUnsavedGuards } from './shell/unsaved';
import './i18n/lang';
import './view/store';

async function boot() {
  // Dev only: a fixture bridge when no program is behind the dev server.
  if (import.meta.env.DEV && import.meta.env.VITE_KAVRO_FAKE === '1' && !window.__KAVRO_IPC__) {
    const { installFakeBridge } = await import('../dev/fakeBridge');
    installFakeBridge();
  }
  installWindowGuards();
  installUnsavedGuards();
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

void boot();
