// A page that mounts the settings page and the query editor the way Grafana
// does, with Grafana's backend service replaced by plain fetch() calls to the
// fake backend that serves this page.
import React, { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { from, Observable } from 'rxjs';
import { createTheme, DataSourceSettings } from '@grafana/data';
import {
  BackendSrv,
  BackendSrvRequest,
  FetchResponse,
  setBackendSrv,
  setTemplateSrv,
  TemplateSrv,
} from '@grafana/runtime';
import { GlobalStyles, ThemeContext } from '@grafana/ui';

import { ConfigEditor } from '../../../src/components/ConfigEditor';
import { QueryEditor } from '../../../src/components/QueryEditor';
import { OrvaDataSourceOptions, OrvaQuery, OrvaSecureJsonData } from '../../../src/types';
import { installDataSourceSrv, makeDataSource, UID } from '../../dataSource';


function fetchJson<T>(options: BackendSrvRequest): Observable<FetchResponse<T>> {
  return from(
    window
      .fetch(options.url, {
        method: options.method ?? 'GET',
        headers: { 'Content-Type': 'application/json' },
        body: options.method === 'POST' ? JSON.stringify(options.data ?? {}) : undefined,
      })
      .then(async (res) => {
        const text = await res.text();
        let data: unknown = text;
        try {
          data = JSON.parse(text);
        } catch {
          // keep the text
        }
        const reply = { status: res.status, statusText: res.statusText, ok: res.ok, data, config: options } as FetchResponse<T>;
        if (!res.ok) {
          throw reply;
        }
        return reply;
      })
  );
}

setBackendSrv({ fetch: fetchJson } as unknown as BackendSrv);
setTemplateSrv({ replace: (s?: string) => s ?? '', getVariables: () => [], containsTemplate: () => false, updateTimeRange: () => {} } as unknown as TemplateSrv);

// The data sources of the instance, for the data links' data source picker.
installDataSourceSrv([
  { uid: 'tempo-uid', name: 'Tempo', type: 'tempo' },
  { uid: 'loki-uid', name: 'Loki', type: 'loki' },
]);

const theme = createTheme({ colors: { mode: 'dark' } });
document.body.style.background = theme.colors.background.canvas;
document.body.style.color = theme.colors.text.primary;
document.body.style.fontFamily = theme.typography.fontFamily;

const ds = makeDataSource();

function App() {
  const [options, setOptions] = useState({
    id: 1,
    uid: UID,
    name: 'Orva',
    type: 'zavorva-dsapp-datasource',
    access: 'proxy',
    url: '',
    jsonData: {},
    secureJsonFields: {},
  } as unknown as DataSourceSettings<OrvaDataSourceOptions, OrvaSecureJsonData>);
  const [query, setQuery] = useState<OrvaQuery>({ refId: 'A', queryText: '', project: '', logpool: '', format: 'auto', panelPluginId: '' });
  return (
    <ThemeContext.Provider value={theme}>
      <GlobalStyles />
      <div style={{ padding: 16, display: 'flex', flexDirection: 'column', gap: 24 }}>
        <section data-testid="settings-section" style={{ padding: 12 }}>
          <h3>Settings</h3>
          <ConfigEditor options={options} onOptionsChange={setOptions} />
        </section>
        <pre data-testid="settings-json">{JSON.stringify(options.jsonData)}</pre>
        <section data-testid="query-section" style={{ padding: 12 }}>
          <h3>Query</h3>
          <QueryEditor query={query} onChange={setQuery} onRunQuery={() => {}} datasource={ds} />
        </section>
        <pre data-testid="query-json">{JSON.stringify(query)}</pre>
      </div>
    </ThemeContext.Provider>
  );
}

createRoot(document.getElementById('root')!).render(<App />);
