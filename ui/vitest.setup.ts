import { afterEach } from 'vitest';

afterEach(() => {
  localStorage.clear();
  delete (window as unknown as Record<string, unknown>).__KAVRO_IPC__;
});
