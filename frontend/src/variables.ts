import { from, Observable } from 'rxjs';
import { CustomVariableSupport, DataQueryRequest, DataQueryResponse } from '@grafana/data';

import type { DataSource } from './datasource';
import { VariableQueryEditor } from './components/VariableQueryEditor';
import { OrvaVariableQuery } from './types';

/** Reads a stored variable model; older dashboards may hold the search text alone. */
export function normalizeVariableQuery(raw: unknown, refId = 'OrvaVariableQuery'): OrvaVariableQuery {
  if (typeof raw === 'string') {
    return { refId, queryText: raw, project: '', logpool: '' };
  }
  const q = (raw ?? {}) as Partial<OrvaVariableQuery>;
  return {
    refId: q.refId ?? refId,
    queryText: typeof q.queryText === 'string' ? q.queryText : '',
    project: typeof q.project === 'string' ? q.project : '',
    logpool: typeof q.logpool === 'string' ? q.logpool : '',
  };
}

export class OrvaVariableSupport extends CustomVariableSupport<DataSource, OrvaVariableQuery> {
  editor = VariableQueryEditor;

  constructor(private readonly datasource: DataSource) {
    super();
  }

  query(request: DataQueryRequest<OrvaVariableQuery>): Observable<DataQueryResponse> {
    const query = normalizeVariableQuery(request.targets[0]);
    return from(
      this.datasource
        .variableValues(query, request.range, request.scopedVars)
        .then((values) => ({ data: values }))
    );
  }
}
