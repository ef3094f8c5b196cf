import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, BrowserContext, Page } from 'playwright-core';
import { createServer, ViteDevServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { fakeBackend, grafanaIcons, RecordedCall } from './fakeBackend';

const here = fileURLToPath(new URL('.', import.meta.url));
const CHROMIUM = process.env.ORVA_CHROMIUM || '/usr/bin/chromium';
const SHOT_DIR = process.env.ORVA_SCREENSHOT_DIR || join(here, '../../test-results');
// The catalog's screenshots (plugin.json's info.screenshots) are these tests' pictures of the
// editors: ORVA_UPDATE_SCREENSHOTS=1 copies them into src/img/, from where they are shipped.
const SHIPPED_SHOTS = join(here, '../../src/img');

let server: ViteDevServer;
let context: BrowserContext;
let page: Page;
let profile: string;
const calls: RecordedCall[] = [];
const pageErrors: string[] = [];

beforeAll(async () => {
  server = await createServer({
    configFile: false,
    root: join(here, 'page'),
    cacheDir: join(here, '../../node_modules/.vite-browser-test'),
    publicDir: false,
    logLevel: 'warn',
    esbuild: { jsx: 'transform', jsxFactory: 'React.createElement', jsxFragment: 'React.Fragment' },
    plugins: [fakeBackend(calls), grafanaIcons(join(here, '../../node_modules/@grafana/ui/dist/public'))],
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
  });
  await server.listen();

  profile = mkdtempSync(join(tmpdir(), 'orva-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1100, height: 900 },
  });
  page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (err) => pageErrors.push(err.message));
  page.setDefaultTimeout(60_000);
}, 240_000);

afterAll(async () => {
  await context?.close();
  await server?.close();
  if (profile) {
    rmSync(profile, { recursive: true, force: true });
  }
});

/** Share of pixels that differ from the most common colour, and the number of distinct colours. */
async function inkOf(png: Buffer): Promise<{ ink: number; colours: number }> {
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const g = canvas.getContext('2d')!;
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, img.width, img.height).data;
    const counts = new Map<number, number>();
    for (let i = 0; i < px.length; i += 4) {
      const c = (px[i] << 16) | (px[i + 1] << 8) | px[i + 2];
      counts.set(c, (counts.get(c) ?? 0) + 1);
    }
    const total = px.length / 4;
    return { ink: 1 - Math.max(...counts.values()) / total, colours: counts.size };
  }, png.toString('base64'));
}

describe('editors in a real browser', () => {
  it('tests typed settings, fills the pickers and draws a non-blank page', async () => {
    await page.goto(server.resolvedUrls!.local[0]);
    const testButton = page.getByRole('button', { name: 'Test these settings' });
    await testButton.waitFor();

    // Settings page: typed values go to "validate" and its message is shown.
    await page.getByLabel(/^Endpoint/).fill('http://127.0.0.1:9');
    await page.getByLabel('Access key ID').fill('AK1');
    await page.getByLabel('Access key secret').fill('wrong-secret');
    await testButton.click();
    await page.getByText('SignatureNotMatch: the request signature does not match').waitFor();

    await page.getByLabel('Access key secret').fill('right-secret');
    await testButton.click();
    await page.getByText('Data source is working').waitFor();
    expect(calls.filter((c) => c.route === 'validate').map((c) => c.body)).toEqual([
      { endpoint: 'http://127.0.0.1:9', accessKeyId: 'AK1', accessKeySecret: 'wrong-secret' },
      { endpoint: 'http://127.0.0.1:9', accessKeyId: 'AK1', accessKeySecret: 'right-secret' },
    ]);

    // Query editor: the project list comes from "projects", the log pools follow the project.
    await page.getByLabel('Project', { exact: true }).click();
    await page.getByRole('option', { name: 'shop', exact: true }).click();
    await page.getByLabel('Log pool', { exact: true }).click();
    await page.getByRole('option', { name: 'api', exact: true }).click();
    await page.getByLabel('Time series').check({ force: true });

    // The search text is kept when the code editor loses focus.
    await page.locator('.monaco-editor').first().click();
    await page.keyboard.type('level: error | select count(*) as c');
    await page.getByRole('heading', { name: 'Query' }).click();

    const json = page.getByTestId('query-json');
    await expect
      .poll(async () => JSON.parse((await json.textContent()) ?? '{}'), { timeout: 30_000 })
      .toEqual({
        refId: 'A',
        queryText: 'level: error | select count(*) as c',
        project: 'shop',
        logpool: 'api',
        format: 'time_series',
        panelPluginId: '',
      });
    expect(calls.filter((c) => c.route === 'logpools').map((c) => c.body)).toEqual([{ project: 'shop' }]);
    expect(calls.some((c) => c.route === 'projects')).toBe(true);

    mkdirSync(SHOT_DIR, { recursive: true });
    const png = await page.screenshot({ path: join(SHOT_DIR, 'editors.png'), fullPage: true });
    const { ink, colours } = await inkOf(png);
    expect(ink).toBeGreaterThan(0.02);
    expect(colours).toBeGreaterThan(20);
    expect(pageErrors).toEqual([]);
  });

  it('edits the log settings and data links, and the Logs format with its field overrides', async () => {
    const settingsJson = page.getByTestId('settings-json');
    await page.getByLabel(/^Log message field/).fill('msg');
    await page.getByLabel(/^Log level field/).fill('severity');

    // A trace id opens the trace in the tracing data source.
    await page.getByRole('button', { name: 'Add data link' }).click();
    await page.getByLabel(/^Field/).fill('trace_id');
    // The switch's input is hidden under its drawn label: click that, as a user does.
    await page.locator('label[for="orva-link-internal-0"]').last().click();
    await expect.poll(() => page.getByLabel(/^Internal link/).isChecked()).toBe(true);
    await page.getByLabel(/^Query/).fill('${__value.raw}');
    await page.getByLabel(/^URL label/).fill('Open trace');
    await page.getByLabel('Select a data source').click();
    await page.getByRole('option', { name: /Tempo/ }).click();
    await expect
      .poll(async () => JSON.parse((await settingsJson.textContent()) ?? '{}'), { timeout: 30_000 })
      .toEqual({
        logMessageField: 'msg',
        logLevelField: 'severity',
        dataLinks: [{ field: 'trace_id', url: '${__value.raw}', urlDisplayLabel: 'Open trace', datasourceUid: 'tempo-uid' }],
      });

    // The overrides show with the Logs format.
    await expect.poll(() => page.getByLabel('Message field', { exact: true }).count()).toBe(0);
    await page.getByLabel('Logs', { exact: true }).check({ force: true });
    await page.getByLabel('Message field', { exact: true }).fill('message');
    await page.getByLabel('Level field', { exact: true }).fill('level');
    await page.getByRole('heading', { name: 'Query' }).click();
    const json = page.getByTestId('query-json');
    await expect
      .poll(async () => JSON.parse((await json.textContent()) ?? '{}'), { timeout: 30_000 })
      .toMatchObject({ project: 'shop', logpool: 'api', format: 'logs', logMessageField: 'message', logLevelField: 'level' });

    mkdirSync(SHOT_DIR, { recursive: true });
    for (const [testId, file] of [
      ['settings-section', 'screenshot-settings.png'],
      ['query-section', 'screenshot-query-editor.png'],
    ]) {
      const png = await page.getByTestId(testId).screenshot({ path: join(SHOT_DIR, file) });
      const { ink, colours } = await inkOf(png);
      expect(ink, file).toBeGreaterThan(0.02);
      expect(colours, file).toBeGreaterThan(20);
      if (process.env.ORVA_UPDATE_SCREENSHOTS === '1') {
        copyFileSync(join(SHOT_DIR, file), join(SHIPPED_SHOTS, file));
      }
    }
    expect(pageErrors).toEqual([]);
  });
});
