import { defineConfig } from 'vite';

import { isGrafanaShared } from './build.config';

// Builds module.js: one anonymous AMD module, the form Grafana loads plug-in
// frontends in. Grafana's shared packages stay external; JSX uses
// React.createElement so the bundle needs nothing from React but its default export.
export default defineConfig({
  esbuild: { jsx: 'transform', jsxFactory: 'React.createElement', jsxFragment: 'React.Fragment' },
  publicDir: false,
  build: {
    outDir: process.env.ORVA_DIST_DIR || 'dist',
    emptyOutDir: false,
    target: 'es2020',
    minify: true,
    sourcemap: false,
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
      },
    },
  },
});
