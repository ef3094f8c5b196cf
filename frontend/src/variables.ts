import { from, Observable } from 'rxjs';
import { CustomVariableSupport, DataQueryRequest, DataQueryResponse, ScopedVars, TimeRange } from '@grafana/data';

import { VariableQueryEditor } from './components/VariableQueryEditor';
import { OrvaEditorApi, OrvaVariableQuery, VariableValue } from './types';
import { normalizeVariableQuery } from './variableQuery';

/** Fetches the values of a variable: one log search over the given time range. */
export type VariableValues = (query: OrvaVariableQuery, range: TimeRange, scopedVars?: ScopedVars) => Promise<VariableValue[]>;

export class OrvaVariableSupport extends CustomVariableSupport<OrvaEditorApi, OrvaVariableQuery> {
  editor = VariableQueryEditor;

  constructor(private readonly values: VariableValues) {
    super();
  }

  query(request: DataQueryRequest<OrvaVariableQuery>): Observable<DataQueryResponse> {
    const query = normalizeVariableQuery(request.targets[0]);
    return from(this.values(query, request.range, request.scopedVars).then((values) => ({ data: values })));
  }
}
