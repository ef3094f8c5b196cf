import { Observable } from 'rxjs';
import {
  CoreApp,
  DataQueryRequest,
  DataQueryResponse,
  DataSourceInstanceSettings,
  ScopedVars,
  TimeRange,
} from '@grafana/data';
import { DataSourceWithBackend, getTemplateSrv } from '@grafana/runtime';

import { errorMessage, toOptions, toVariableValues } from './resources';
import {
  DEFAULT_QUERY,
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

export class DataSource extends DataSourceWithBackend<OrvaQuery, OrvaDataSourceOptions> implements OrvaEditorApi {
  constructor(instanceSettings: DataSourceInstanceSettings<OrvaDataSourceOptions>) {
    super(instanceSettings);
    this.variables = new OrvaVariableSupport((query, range, scopedVars) => this.variableValues(query, range, scopedVars));
  }

  getDefaultQuery(_app: CoreApp): Partial<OrvaQuery> {
    return { ...DEFAULT_QUERY };
  }

  /** Stamps every query with the id of the panel plug-in that runs it. */
  query(request: DataQueryRequest<OrvaQuery>): Observable<DataQueryResponse> {
    const panelPluginId = request.panelPluginId;
    if (panelPluginId === undefined) {
      return super.query(request);
    }
    return super.query({ ...request, targets: request.targets.map((t) => ({ ...t, panelPluginId })) });
  }

  applyTemplateVariables(query: OrvaQuery, scopedVars: ScopedVars): OrvaQuery {
    const srv = getTemplateSrv();
    return {
      ...query,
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
