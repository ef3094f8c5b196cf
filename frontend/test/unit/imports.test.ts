import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

// (jsdom gives import.meta.url an http: scheme; vitest sets __dirname to the file's folder.)
const src = resolve(__dirname, '../../src');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? sources(path) : /\.tsx?$/.test(name) ? [path] : [];
  });
}

/** The modules of src/ that a module imports, type-only imports and re-exports included. */
function importsOf(file: string): string[] {
  const text = readFileSync(file, 'utf8');
  const out: string[] = [];
  for (const m of text.matchAll(/^\s*(?:import|export)\b[^'"]*?from\s*['"](\.[^'"]+)['"]/gms)) {
    const base = resolve(dirname(file), m[1]);
    const found = [`${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')].find(existsSync);
    if (found) {
      out.push(found);
    }
  }
  return out;
}

describe('module graph', () => {
  it('has no import circles, type-only imports included', () => {
    const graph = new Map(sources(src).map((f) => [f, importsOf(f)]));
    expect(graph.size).toBeGreaterThan(5);
    const circles: string[] = [];
    const state = new Map<string, 'open' | 'done'>();
    const walk = (file: string, path: string[]) => {
      if (state.get(file) === 'done') {
        return;
      }
      if (state.get(file) === 'open') {
        circles.push([...path.slice(path.indexOf(file)), file].map((f) => relative(src, f)).join(' -> '));
        return;
      }
      state.set(file, 'open');
      for (const next of graph.get(file) ?? []) {
        walk(next, [...path, file]);
      }
      state.set(file, 'done');
    };
    for (const file of graph.keys()) {
      walk(file, []);
    }
    expect(circles).toEqual([]);
  });
});
