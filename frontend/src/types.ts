import { DataQuery, DataSourceApi, DataSourceJsonData } from '@grafana/data';

/** Output format a query asks for; "auto" lets the panel type decide. */
export type QueryFormat = 'auto' | 'table' | 'time_series' | 'categorical';

export const FORMAT_OPTIONS: Array<{ label: string; value: QueryFormat; description: string }> = [
  { label: 'Auto', value: 'auto', description: 'Chosen from the panel type' },
  { label: 'Table', value: 'table', description: 'One table of all result rows' },
  { label: 'Time series', value: 'time_series', description: 'One series per combination of label values' },
  { label: 'Categorical', value: 'categorical', description: 'One numeric row per category' },
];

/** The query model the backend decodes. These five keys, and no others, are ours. */
export interface OrvaQueryModel {
  queryText: string;
  project: string;
  logpool: string;
  format: QueryFormat | string;
  panelPluginId: string;
}

export type OrvaQuery = DataQuery & OrvaQueryModel;

export const DEFAULT_QUERY: OrvaQueryModel = {
  queryText: '',
  project: '',
  logpool: '',
  format: 'auto',
  panelPluginId: '',
};

/** Plain JSON settings of the data source. The endpoint lives in the data source's URL. */
export interface OrvaDataSourceOptions extends DataSourceJsonData {
  timeInterval?: string;
}

/** Secure settings: written by the settings page, never read back. */
export interface OrvaSecureJsonData {
  accessKeyId?: string;
  accessKeySecret?: string;
}

/** The stored model of a template variable of this data source. */
export interface OrvaVariableQuery extends DataQuery {
  queryText: string;
  project: string;
  logpool: string;
}

/** One entry of the "projects" and "logpools" replies. */
export interface ResourceOption {
  label: string;
  value: string;
}

/** One entry of the "variable" reply. */
export interface VariableValue {
  text: string;
  value: string;
}

/**
 * What the editors use of the data source. They are typed against this rather than the
 * DataSource class, so that no editor module imports the module that imports it.
 */
export interface OrvaEditorApi extends DataSourceApi<OrvaQuery, OrvaDataSourceOptions> {
  listProjects(): Promise<ResourceOption[]>;
  listLogpools(project: string): Promise<ResourceOption[]>;
}
