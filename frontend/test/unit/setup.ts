import { afterEach, vi } from 'vitest';
import { cleanup, configure } from '@testing-library/react';

// The shared machines run many builds at once: give slow renders time before a wait fails.
configure({ asyncUtilTimeout: 10_000 });

// jsdom lacks a few browser APIs that @grafana/ui touches while rendering.
if (!window.matchMedia) {
  Object.defineProperty(window, 'matchMedia', {
    writable: true,
    value: (query: string) => ({
      matches: false,
      media: query,
      onchange: null,
      addListener: vi.fn(),
      removeListener: vi.fn(),
      addEventListener: vi.fn(),
      removeEventListener: vi.fn(),
      dispatchEvent: vi.fn(),
    }),
  });
}
class NoopObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
  takeRecords() {
    return [];
  }
}
for (const name of ['ResizeObserver', 'IntersectionObserver'] as const) {
  if (!(name in window)) {
    Object.defineProperty(window, name, { writable: true, value: NoopObserver });
  }
}

afterEach(() => cleanup());

// Grafana's code editor runs Monaco, which needs a real browser: use a text area instead.
vi.mock('@grafana/ui', async (importOriginal) => {
  const { CodeEditorStub } = await import('./codeEditorStub');
  return { ...(await importOriginal<typeof import('@grafana/ui')>()), CodeEditor: CodeEditorStub };
});
