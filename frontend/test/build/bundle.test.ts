import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { isGrafanaShared } from '../../build.config';

const repo = fileURLToPath(new URL('../../..', import.meta.url));
let dist: string;
let moduleJs: string;

beforeAll(() => {
  dist = mkdtempSync(join(tmpdir(), 'orva-dist-'));
  execFileSync('bash', [join(repo, 'scripts/build-frontend.sh'), dist], { stdio: 'pipe' });
  moduleJs = readFileSync(join(dist, 'module.js'), 'utf8');
}, 240_000);

afterAll(() => rmSync(dist, { recursive: true, force: true }));

/** The dependency list of the bundle's define([...], factory) call. */
function amdDependencies(source: string): string[] {
  const m = /^define\((\[[^\]]*\])/.exec(source);
  if (!m) {
    throw new Error(`module.js does not start with an AMD define: ${source.slice(0, 80)}`);
  }
  return JSON.parse(m[1]);
}

/**
 * Loads the bundle as Grafana's module loader does, with the shared packages
 * replaced by stand-ins, and returns what the module exports.
 */
function loadBundle(source: string): Record<string, unknown> {
  class Stub {}
  class DataSourcePlugin {
    components: Record<string, unknown> = {};
    constructor(public DataSourceClass: unknown) {}
    setConfigEditor(c: unknown) {
      this.components.ConfigEditor = c;
      return this;
    }
    setQueryEditor(c: unknown) {
      this.components.QueryEditor = c;
      return this;
    }
  }
  const shared = (name: string) =>
    new Proxy({ __esModule: true, default: {}, DataSourcePlugin } as Record<string | symbol, unknown>, {
      get: (target, key) => (key in target ? target[key] : name === 'react' ? undefined : Stub),
    });
  let exported: Record<string, unknown> | undefined;
  const define = (deps: string[], factory: (...args: unknown[]) => void) => {
    const exportsObj: Record<string, unknown> = {};
    const args = deps.map((d) => (d === 'exports' ? exportsObj : d === 'require' ? () => undefined : shared(d)));
    factory(...args);
    exported = exportsObj;
  };
  new Function('define', source)(define);
  return exported!;
}

describe('module.js', () => {
  it('is written with the images plugin.json names beside it', () => {
    expect(readFileSync(join(dist, 'img/logo.svg'), 'utf8')).toContain('<svg');
    const info = JSON.parse(readFileSync(join(repo, 'pkg/plugin.json'), 'utf8')).info;
    const paths: string[] = [info.logos.small, info.logos.large, ...info.screenshots.map((s: { path: string }) => s.path)];
    expect(info.screenshots.length).toBeGreaterThan(0);
    for (const path of paths) {
      expect(existsSync(join(dist, path)), path).toBe(true);
    }
  });

  it('has its source map beside it, with our sources and their text', () => {
    expect(moduleJs.trimEnd().endsWith('//# sourceMappingURL=module.js.map')).toBe(true);
    const map = JSON.parse(readFileSync(join(dist, 'module.js.map'), 'utf8')) as { sources: string[]; sourcesContent: string[] };
    expect(map.sources).toEqual(expect.arrayContaining(['src/module.ts', 'src/datasource.ts', 'src/logs.ts']));
    expect(map.sources.filter((s) => s.startsWith('..') || s.startsWith('/'))).toEqual([]);
    const logs = map.sources.indexOf('src/logs.ts');
    expect(map.sourcesContent[logs]).toBe(readFileSync(join(repo, 'frontend/src/logs.ts'), 'utf8'));
  });

  it('is one anonymous AMD module that imports only what Grafana provides', () => {
    const deps = amdDependencies(moduleJs).filter((d) => d !== 'require' && d !== 'exports' && d !== 'module');
    expect(deps).toEqual(expect.arrayContaining(['react', '@grafana/data', '@grafana/ui', '@grafana/runtime']));
    expect(deps.filter((d) => !isGrafanaShared(d))).toEqual([]);
    // The automatic JSX runtime is not shared by every Grafana version; classic JSX needs only React.
    expect(deps).not.toContain('react/jsx-runtime');
  });

  it('bundles none of the shared packages', () => {
    expect(moduleJs.length).toBeLessThan(200_000);
    expect(moduleJs).not.toMatch(/__SECRET_INTERNALS_DO_NOT_USE_OR_WARN_USERS_THEY_WILL_BE_FIRED|__CLIENT_INTERNALS/);
  });

  it('shows none of the marks by which Grafana refuses Angular plug-ins', () => {
    for (const mark of ['PanelCtrl', 'QueryCtrl', 'ConfigCtrl', 'app/plugins/sdk', 'angular.isNumber(', 'editor.html', 'ctrl.annotation']) {
      expect(moduleJs, mark).not.toContain(mark);
    }
  });

  it('exports the data source plug-in with its editors', () => {
    const plugin = loadBundle(moduleJs).plugin as { DataSourceClass: unknown; components: Record<string, unknown> };
    expect(typeof plugin.DataSourceClass).toBe('function');
    expect(typeof plugin.components.ConfigEditor).toBe('function');
    expect(typeof plugin.components.QueryEditor).toBe('function');
  });
});
