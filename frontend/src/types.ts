import { DataQuery, DataSourceApi, DataSourceJsonData } from '@grafana/data';

/** Output format a query asks for; "auto" lets the panel type decide. */
export type QueryFormat = 'auto' | 'logs' | 'table' | 'time_series' | 'categorical';

export const FORMAT_OPTIONS: Array<{ label: string; value: QueryFormat; description: string }> = [
  { label: 'Auto', value: 'auto', description: 'Chosen from the panel type; log lines in Explore when a message column comes back' },
  { label: 'Logs', value: 'logs', description: 'Log lines for the logs view: time, level and the line' },
  { label: 'Table', value: 'table', description: 'One table of all result rows' },
  { label: 'Time series', value: 'time_series', description: 'One series per combination of label values' },
  { label: 'Categorical', value: 'categorical', description: 'One numeric row per category' },
];

/** The query model the backend decodes. These five keys, and no others, go to the backend. */
export interface OrvaQueryModel {
  queryText: string;
  project: string;
  logpool: string;
  format: QueryFormat | string;
  panelPluginId: string;
}

/** Which columns hold the log line and the level; empty or absent: the data source's setting, then the usual names. */
export interface LogFieldNames {
  logMessageField?: string;
  logLevelField?: string;
}

/**
 * A stored query: the backend's model plus the per-query log field overrides, which only the
 * frontend reads (they shape the answer for the logs view and are not sent to the backend).
 */
export type OrvaQuery = DataQuery & OrvaQueryModel & LogFieldNames;

export const DEFAULT_QUERY: OrvaQueryModel = {
  queryText: '',
  project: '',
  logpool: '',
  format: 'auto',
  panelPluginId: '',
};

/**
 * One entry of the "Data links" setting: every field named `field` gets a link. With
 * `datasourceUid` the link opens `url` as the query `{ query: url }` in that data source;
 * otherwise it is an external link to `url`. `${__value.raw}` stands for the cell.
 */
export interface DataLinkConfig {
  field: string;
  url: string;
  urlDisplayLabel?: string;
  datasourceUid?: string;
}

/** Plain JSON settings of the data source. The endpoint lives in the data source's URL. */
export interface OrvaDataSourceOptions extends DataSourceJsonData, LogFieldNames {
  timeInterval?: string;
  dataLinks?: DataLinkConfig[];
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
  /** The data source's "Log message field" and "Log level field" settings. */
  readonly logFields: LogFieldNames;
  listProjects(): Promise<ResourceOption[]>;
  listLogpools(project: string): Promise<ResourceOption[]>;
}
