import { DataSourcePlugin } from '@grafana/data';

import { ConfigEditor } from './components/ConfigEditor';
import { QueryEditor } from './components/QueryEditor';
import { DataSource } from './datasource';
import { OrvaDataSourceOptions, OrvaQuery, OrvaSecureJsonData } from './types';

export const plugin = new DataSourcePlugin<DataSource, OrvaQuery, OrvaDataSourceOptions, OrvaSecureJsonData>(
  DataSource
)
  .setConfigEditor(ConfigEditor)
  .setQueryEditor(QueryEditor);
