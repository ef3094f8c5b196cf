import { lastValueFrom } from 'rxjs';
import { beforeEach, describe, expect, it } from 'vitest';
import { dateTime, DataQueryRequest, TimeRange } from '@grafana/data';

import { errorMessage } from '../../src/resources';
import { OrvaQuery, OrvaVariableQuery } from '../../src/types';
import { OrvaVariableSupport } from '../../src/variables';
import { FakeBackend, installTemplateSrv, makeDataSource } from './fakes';

// Keys Grafana itself puts on every query it sends; everything else is the plug-in's model.
const GRAFANA_KEYS = ['refId', 'datasource', 'datasourceId', 'intervalMs', 'maxDataPoints', 'queryCachingTTL', 'hide'];

const FROM_MS = 1_700_000_000_000;
const TO_MS = 1_700_000_900_000;
const range: TimeRange = { from: dateTime(FROM_MS), to: dateTime(TO_MS), raw: { from: 'now-15m', to: 'now' } };

function queryRequest(targets: OrvaQuery[], panelPluginId?: string): DataQueryRequest<OrvaQuery> {
  return {
    requestId: 'r1',
    interval: '1s',
    intervalMs: 1000,
    maxDataPoints: 500,
    range,
    scopedVars: { pool: { text: 'scoped-pool', value: 'scoped-pool' } },
    targets,
    timezone: 'utc',
    app: 'dashboard',
    startTime: 0,
    panelPluginId,
  } as DataQueryRequest<OrvaQuery>;
}

let backend: FakeBackend;
beforeEach(() => {
  backend = new FakeBackend().install();
  backend.on('/api/ds/query', { status: 200, body: { results: {} } });
  installTemplateSrv({ env: 'prod', proj: 'shop' });
});

describe('panel queries', () => {
  const stored: OrvaQuery = {
    refId: 'A',
    queryText: 'level: error and env: $env',
    project: '$proj',
    logpool: '$pool',
    format: 'auto',
    panelPluginId: 'table',
    logMessageField: 'msg',
    logLevelField: 'severity',
  };

  it('sends exactly the model keys, with variables interpolated (the log field overrides stay in the browser)', async () => {
    const ds = makeDataSource();
    await lastValueFrom(ds.query(queryRequest([stored], 'timeseries')));

    const [call] = backend.callsTo('/api/ds/query');
    const sent = (call.data as { queries: Array<Record<string, unknown>> }).queries[0];
    const modelKeys = Object.keys(sent).filter((k) => !GRAFANA_KEYS.includes(k));
    expect(modelKeys.sort()).toEqual(['format', 'logpool', 'panelPluginId', 'project', 'queryText']);
    expect(sent).toMatchObject({
      queryText: 'level: error and env: prod',
      project: 'shop',
      logpool: 'scoped-pool',
      format: 'auto',
      panelPluginId: 'timeseries',
    });
    expect(call.data).toMatchObject({ from: String(FROM_MS), to: String(TO_MS) });
  });

  it.each([
    { name: 'the running panel wins over the stored id', panel: 'stat', want: 'stat' },
    { name: 'without a panel the stored id stays', panel: undefined, want: 'table' },
  ])('panelPluginId: $name', async ({ panel, want }) => {
    await lastValueFrom(makeDataSource().query(queryRequest([stored], panel)));
    const sent = (backend.callsTo('/api/ds/query')[0].data as { queries: OrvaQuery[] }).queries[0];
    expect(sent.panelPluginId).toBe(want);
  });

  it('fills the model keys of a query saved without them', async () => {
    const ds = makeDataSource();
    const bare = { refId: 'B' } as OrvaQuery;
    const sent = ds.applyTemplateVariables(bare, {});
    expect(sent).toEqual({ refId: 'B', queryText: '', project: '', logpool: '', format: 'auto', panelPluginId: '' });
  });
});

describe('pick-lists', () => {
  it('asks "projects" and keeps well-formed entries', async () => {
    backend.on('projects', {
      status: 200,
      body: [{ label: 'p1', value: 'p1' }, { label: 'p2', value: 'p2' }, null, { label: 'no value' }],
    });
    expect(await makeDataSource().listProjects()).toEqual([
      { label: 'p1', value: 'p1' },
      { label: 'p2', value: 'p2' },
    ]);
    expect(backend.callsTo('projects')).toHaveLength(1);
  });

  it('posts the interpolated project to "logpools"', async () => {
    backend.on('logpools', { status: 200, body: [{ label: 'web', value: 'web' }] });
    expect(await makeDataSource().listLogpools('$proj')).toEqual([{ label: 'web', value: 'web' }]);
    expect(backend.callsTo('logpools')[0]).toMatchObject({ method: 'POST', data: { project: 'shop' } });
  });

  it.each([
    { name: 'route error', reply: { status: 400, body: { message: 'accessKeyId cannot be empty' } }, want: 'accessKeyId cannot be empty' },
    { name: 'reply that is no list', reply: { status: 200, body: { oops: 1 } }, want: 'the "projects" reply is not a list' },
    { name: 'proxy error without a body', reply: { status: 502, statusText: 'Bad Gateway' }, want: 'the "projects" request failed with status 502 Bad Gateway' },
    { name: 'dropped connection', reply: { networkError: 'connection refused' }, want: 'the "projects" request failed: connection refused' },
  ])('a failed list reads as a sentence: $name', async ({ reply, want }) => {
    backend.on('projects', reply);
    await expect(makeDataSource().listProjects()).rejects.toThrow(want);
  });
});

describe('template variables', () => {
  const variable: OrvaVariableQuery = { refId: 'V', queryText: '* | select distinct host where env = \'$env\'', project: '$proj', logpool: 'web' };

  function runVariable(targets: unknown[]) {
    const request = { targets, range, scopedVars: {} } as unknown as DataQueryRequest<OrvaVariableQuery>;
    return lastValueFrom((makeDataSource().variables as OrvaVariableSupport).query(request));
  }

  it('posts the search with the dashboard range as epoch milliseconds and returns the values', async () => {
    backend.on('variable', { status: 200, body: [{ text: 'a', value: 'a' }, { text: '', value: '' }] });
    const reply = await runVariable([variable]);

    expect(backend.callsTo('variable')[0].data).toEqual({
      query: "* | select distinct host where env = 'prod'",
      project: 'shop',
      logpool: 'web',
      from: String(FROM_MS),
      to: String(TO_MS),
    });
    expect(reply.data).toEqual([{ text: 'a', value: 'a' }, { text: '', value: '' }]);
  });

  it('reads a variable saved as bare search text', async () => {
    backend.on('variable', { status: 200, body: [] });
    await runVariable(['host: *']);
    expect(backend.callsTo('variable')[0].data).toMatchObject({ query: 'host: *', project: '', logpool: '' });
  });

  it('fails with the route message', async () => {
    backend.on('variable', { status: 400, body: { message: 'project cannot be empty' } });
    await expect(runVariable([variable])).rejects.toThrow('project cannot be empty');
  });
});

describe('errorMessage', () => {
  it.each([
    { err: { status: 400, data: { message: 'endpoint cannot be empty' } }, want: 'endpoint cannot be empty' },
    { err: { status: 400, data: { message: '  ' }, statusText: 'Bad Request' }, want: 'the "validate" request failed with status 400 Bad Request' },
    { err: { status: 500, data: '<html>oops</html>' }, want: 'the "validate" request failed with status 500' },
    { err: new Error('timeout'), want: 'the "validate" request failed: timeout' },
    { err: undefined, want: 'the "validate" request failed' },
  ])('$want', ({ err, want }) => {
    expect(errorMessage(err, 'validate')).toBe(want);
  });
});
