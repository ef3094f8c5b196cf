// What Grafana provides to plug-in bundles at run time. These stay imports of
// the AMD module; everything else our code uses is bundled into module.js.
export const GRAFANA_SHARED: Array<string | RegExp> = [
  'react',
  'react-dom',
  'react-redux',
  'redux',
  'rxjs',
  /^rxjs\//,
  'lodash',
  'moment',
  'jquery',
  'emotion',
  '@emotion/css',
  '@emotion/react',
  'prismjs',
  'slate',
  'slate-plain-serializer',
  '@grafana/slate-react',
  'react-router',
  'react-router-dom',
  'd3',
  'i18next',
  /^@grafana\/(data|ui|runtime|schema|e2e-selectors|i18n)(\/|$)/,
];

export function isGrafanaShared(id: string): boolean {
  return GRAFANA_SHARED.some((e) => (typeof e === 'string' ? e === id : e.test(id)));
}
