// @grafana/data is written for the browser: modules it loads read `window` and `document` as
// they load. Node scripts that run its code import this module first, which puts jsdom's in
// place (jsdom is what the unit tests run in).
import { JSDOM } from 'jsdom';

const { window } = new JSDOM('', { url: 'http://localhost/' });
const g = globalThis as Record<string, unknown>;
for (const name of ['window', 'document', 'localStorage', 'sessionStorage', 'navigator', 'HTMLElement', 'Element', 'Node']) {
  if (!(name in g)) {
    g[name] = name === 'window' ? window : (window as unknown as Record<string, unknown>)[name];
  }
}
