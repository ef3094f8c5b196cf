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
