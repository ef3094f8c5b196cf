// The data source as Grafana hands it to the plug-in's frontend, shared by the unit tests and
// the browser test page.
import { DataSourceInstanceSettings } from '@grafana/data';
import { DataSourceSrv, setDataSourceSrv } from '@grafana/runtime';

import { DataSource } from '../src/datasource';
import { OrvaDataSourceOptions } from '../src/types';

export const UID = 'orva-uid';

export function makeDataSource(jsonData: OrvaDataSourceOptions = {}): DataSource {
  const settings = {
    id: 1,
    uid: UID,
    type: 'zavorva-dsapp-datasource',
    name: 'Orva',
    access: 'proxy',
    readOnly: false,
    jsonData,
    meta: { id: 'zavorva-dsapp-datasource', name: 'Orva', type: 'datasource', info: {} },
  } as unknown as DataSourceInstanceSettings<OrvaDataSourceOptions>;
  return new DataSource(settings);
}

/** Data source service that knows a fixed list of data sources by uid. */
export function installDataSourceSrv(list: Array<{ uid: string; name: string; type: string }>) {
  const settings = list.map((d) => ({
    ...d,
    id: 1,
    access: 'proxy',
    readOnly: false,
    jsonData: {},
    meta: { id: d.type, name: d.type, type: 'datasource', info: { logos: { small: '', large: '' } }, module: '', baseUrl: '' },
  }));
  const find = (ref: unknown) => {
    const uid = typeof ref === 'string' ? ref : (ref as { uid?: string } | null)?.uid;
    return settings.find((s) => s.uid === uid || s.name === uid);
  };
  setDataSourceSrv({
    getList: () => settings,
    getInstanceSettings: find,
    get: async (ref: unknown) => find(ref),
    reload: async () => {},
    registerRuntimeDataSource: () => {},
  } as unknown as DataSourceSrv);
}
