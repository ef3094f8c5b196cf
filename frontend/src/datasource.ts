import { lastValueFrom, map, Observable, of } from 'rxjs';
import {
  AnnotationQuery,
  CoreApp,
  DataFrame,
  DataLink,
  DataQueryRequest,
  DataQueryResponse,
  DataSourceInstanceSettings,
  DataSourceWithLogsContextSupport,
  dateTime,
  LogRowContextOptions,
  LogRowContextQueryDirection,
  LogRowModel,
  ScopedVars,
  TimeRange,
} from '@grafana/data';
import { DataSourceWithBackend, getDataSourceSrv, getTemplateSrv } from '@grafana/runtime';

import { annotationEvents } from './annotations';
import { DEFAULT_CONTEXT_LIMIT, logRowContext } from './context';
import { linksByField, withLinks } from './links';
import { logFieldsFor, logsShapingFor, shapeLogsFrame } from './logs';
import { errorMessage, toOptions, toVariableValues } from './resources';
import {
  DEFAULT_QUERY,
  LogFieldNames,
  OrvaDataSourceOptions,
  OrvaEditorApi,
  OrvaQuery,
  OrvaVariableQuery,
  ResourceOption,
  VariableValue,
} from './types';
import { OrvaVariableSupport } from './variables';

/** Failure of a resource call, carrying the readable message the editors show. */
export class ResourceError extends Error {}

const QUIET = { showErrorAlert: false, showSuccessAlert: false };

export class DataSource
  extends DataSourceWithBackend<OrvaQuery, OrvaDataSourceOptions>
  implements OrvaEditorApi, DataSourceWithLogsContextSupport<OrvaQuery>
{
  readonly logFields: LogFieldNames;
  private readonly dataLinks: OrvaDataSourceOptions['dataLinks'];

  constructor(instanceSettings: DataSourceInstanceSettings<OrvaDataSourceOptions>) {
    super(instanceSettings);
    const jsonData = instanceSettings.jsonData ?? {};
    this.logFields = { logMessageField: jsonData.logMessageField, logLevelField: jsonData.logLevelField };
    this.dataLinks = jsonData.dataLinks;
    this.variables = new OrvaVariableSupport((query, range, scopedVars) => this.variableValues(query, range, scopedVars));
    // The query editor is the annotation editor; each row of the answer becomes one annotation.
    this.annotations = {
      processEvents: (anno: AnnotationQuery<OrvaQuery>, frames: DataFrame[]) =>
        of(annotationEvents(frames, this.logFieldsOf(anno.target))),
    };
  }

  /** In Explore a new query asks for log lines; elsewhere the panel type decides. */
  getDefaultQuery(app: CoreApp): Partial<OrvaQuery> {
    return { ...DEFAULT_QUERY, format: app === CoreApp.Explore ? 'logs' : DEFAULT_QUERY.format };
  }

  /** The query as the query history lists it: project, log pool and search text. */
  getQueryDisplayText(query: OrvaQuery): string {
    const where = [query.project, query.logpool].map((s) => (s ?? '').trim()).filter((s) => s !== '').join(' / ');
    const text = (query.queryText ?? '').trim();
    return where !== '' && text !== '' ? `${where}: ${text}` : where || text;
  }

  /**
   * Stamps every query with the id of the panel plug-in that runs it, then links fields by the
   * "Data links" setting and shapes the frames for the logs view where they go there.
   */
  query(request: DataQueryRequest<OrvaQuery>): Observable<DataQueryResponse> {
    const panelPluginId = request.panelPluginId;
    const sent =
      panelPluginId === undefined ? request : { ...request, targets: request.targets.map((t) => ({ ...t, panelPluginId })) };
    return super.query(sent).pipe(map((response) => this.decorate(response, sent)));
  }

  private decorate(response: DataQueryResponse, request: DataQueryRequest<OrvaQuery>): DataQueryResponse {
    if (!Array.isArray(response.data) || response.data.length === 0) {
      return response;
    }
    const links = this.links();
    const targets = new Map(request.targets.map((t) => [t.refId, t]));
    const data = response.data.map((item) => {
      if (!isFrame(item)) {
        return item;
      }
      let frame = withLinks(item, links);
      const target = targets.get(frame.refId ?? '');
      const shaping = logsShapingFor(target?.format, request.app, target?.panelPluginId);
      if (target && shaping !== 'never') {
        frame = shapeLogsFrame(frame, this.logFieldsOf(target), shaping)?.frame ?? frame;
      }
      return frame;
    });
    return { ...response, data };
  }

  /** The query's own log field names, else the data source's settings. */
  logFieldsOf(query: LogFieldNames | undefined): LogFieldNames {
    return logFieldsFor(query, this.logFields);
  }

  private links(): Map<string, DataLink[]> {
    if (!this.dataLinks || this.dataLinks.length === 0) {
      return new Map();
    }
    return linksByField(this.dataLinks, (uid) => {
      try {
        return getDataSourceSrv().getInstanceSettings(uid)?.name;
      } catch {
        return undefined;
      }
    });
  }

  /** Only the backend's model goes out: the log field overrides are read here, in the browser. */
  applyTemplateVariables(query: OrvaQuery, scopedVars: ScopedVars): OrvaQuery {
    const srv = getTemplateSrv();
    const { logMessageField: _message, logLevelField: _level, ...sent } = query;
    return {
      ...sent,
      queryText: srv.replace(query.queryText ?? '', scopedVars),
      project: srv.replace(query.project ?? '', scopedVars),
      logpool: srv.replace(query.logpool ?? '', scopedVars),
      format: query.format ?? DEFAULT_QUERY.format,
      panelPluginId: query.panelPluginId ?? '',
    };
  }

  filterQuery(query: OrvaQuery): boolean {
    return !query.hide;
  }

  /**
   * "Show context" of a line in the logs view: the lines just before or after it from the same
   * project, log pool and search text, each a log line.
   */
  async getLogRowContext(row: LogRowModel, options?: LogRowContextOptions, query?: OrvaQuery): Promise<DataQueryResponse> {
    if (!query) {
      return { data: [] };
    }
    const direction = options?.direction ?? LogRowContextQueryDirection.Backward;
    const limit = options?.limit ?? DEFAULT_CONTEXT_LIMIT;
    const data = await logRowContext(row, direction, limit, this.logFieldsOf(query), (fromMs, toMs) =>
      this.searchWindow(query, fromMs, toMs, options?.scopedVars)
    );
    return { data };
  }

  /** The query that opens a line's context in a split view: the same search, as log lines. */
  async getLogRowContextQuery(_row: LogRowModel, _options?: LogRowContextOptions, query?: OrvaQuery): Promise<OrvaQuery | null> {
    return query ? { ...query, format: 'logs' } : null;
  }

  private async searchWindow(query: OrvaQuery, fromMs: number, toMs: number, scopedVars?: ScopedVars): Promise<DataFrame[]> {
    const from = dateTime(fromMs);
    const to = dateTime(toMs);
    const request = {
      requestId: `orva-context-${fromMs}-${toMs}`,
      app: CoreApp.Explore,
      interval: '1s',
      intervalMs: 1000,
      range: { from, to, raw: { from, to } },
      scopedVars: scopedVars ?? {},
      targets: [{ ...query, refId: 'log-context', format: 'logs' }],
      timezone: 'utc',
      startTime: Date.now(),
    } as DataQueryRequest<OrvaQuery>;
    const response = await lastValueFrom(this.query(request));
    const failure = response.errors?.[0] ?? response.error;
    if (failure) {
      throw new Error(failure.message ?? 'the context search failed');
    }
    return response.data.filter(isFrame);
  }

  /** Projects of the account, for the project picker. */
  async listProjects(): Promise<ResourceOption[]> {
    try {
      return toOptions(await this.getResource('projects', undefined, QUIET), 'projects');
    } catch (err) {
      throw new ResourceError(errorMessage(err, 'projects'));
    }
  }

  /** Log pools of one project (template variables in its name are resolved first). */
  async listLogpools(project: string): Promise<ResourceOption[]> {
    try {
      const reply = await this.postResource('logpools', { project: getTemplateSrv().replace(project) }, QUIET);
      return toOptions(reply, 'logpools');
    } catch (err) {
      throw new ResourceError(errorMessage(err, 'logpools'));
    }
  }

  /** Values of a template variable: one log search over the given time range. */
  async variableValues(query: OrvaVariableQuery, range: TimeRange, scopedVars?: ScopedVars): Promise<VariableValue[]> {
    const srv = getTemplateSrv();
    const body = {
      query: srv.replace(query.queryText ?? '', scopedVars),
      project: srv.replace(query.project ?? '', scopedVars),
      logpool: srv.replace(query.logpool ?? '', scopedVars),
      from: String(range.from.valueOf()),
      to: String(range.to.valueOf()),
    };
    try {
      return toVariableValues(await this.postResource('variable', body, QUIET));
    } catch (err) {
      throw new ResourceError(errorMessage(err, 'variable'));
    }
  }
}

function isFrame(item: unknown): item is DataFrame {
  return typeof item === 'object' && item !== null && Array.isArray((item as DataFrame).fields);
}
