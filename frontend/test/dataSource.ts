// The data source as Grafana hands it to the plug-in's frontend, shared by the unit tests and
// the browser test page.
import { DataSourceInstanceSettings } from '@grafana/data';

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
