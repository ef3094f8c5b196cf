import { dirname, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

import { isGrafanaShared } from './build.config';

const frontend = dirname(fileURLToPath(import.meta.url));

// Builds module.js: one anonymous AMD module, the form Grafana loads plug-in
// frontends in. Grafana's shared packages stay external; JSX uses
// React.createElement so the bundle needs nothing from React but its default export.
// module.js.map lies beside it, with the sources' text, named relative to frontend/
// (src/datasource.ts) wherever the bundle is written.
export default defineConfig({
  esbuild: { jsx: 'transform', jsxFactory: 'React.createElement', jsxFragment: 'React.Fragment' },
  publicDir: false,
  build: {
    outDir: process.env.ORVA_DIST_DIR || 'dist',
    emptyOutDir: false,
    target: 'es2020',
    minify: true,
    sourcemap: true,
    copyPublicDir: false,
    modulePreload: false,
    rollupOptions: {
      input: 'src/module.ts',
      preserveEntrySignatures: 'strict',
      external: isGrafanaShared,
      output: {
        format: 'amd',
        entryFileNames: 'module.js',
        inlineDynamicImports: true,
        interop: 'auto',
        sourcemapPathTransform: (source, mapFile) => relative(frontend, resolve(dirname(mapFile), source)),
      },
    },
  },
});
