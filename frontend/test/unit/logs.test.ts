import { lastValueFrom } from 'rxjs';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  AnnotationQuery,
  CoreApp,
  DataFrame,
  dataFrameFromJSON,
  DataFrameJSON,
  DataQueryRequest,
  dateTime,
  FieldType,
  LogRowContextQueryDirection,
  LogRowModel,
} from '@grafana/data';

import { shapeLogsFrame } from '../../src/logs';
import { OrvaDataSourceOptions, OrvaQuery } from '../../src/types';
import { Column, FakeBackend, installDataSourceSrv, installTemplateSrv, makeDataSource, queryReply, tableFrameJSON } from './fakes';

const T = 1_797_240_000_000;

// Application logs with the usual names, as the backend's table frame (fields sorted by name).
const APP_LOGS: Column[] = [
  ['level', 'string', ['INFO', 'WARN', 'ERROR']],
  ['message', 'string', ['request served', 'slow request', 'connection reset']],
  ['service', 'string', ['api', 'api', 'db']],
  ['time', 'time', [T, T + 1000, T + 2000]],
  ['trace_id', 'string', ['a1', 'b2', 'c3']],
];
// Access logs: no message column.
const ACCESS_LOGS: Column[] = [
  ['bytes', 'number', [5120, null]],
  ['client', 'string', ['203.0.113.5', '']],
  ['method', 'string', ['GET', 'POST']],
  ['path', 'string', ['/search q=1', '/login']],
  ['status', 'string', ['200', '302']],
  ['time', 'time', [T, T + 1000]],
  ['user_agent', 'string', ['Mozilla/5.0 (X11) "beta"', 'curl/8.5']],
];
// An aggregation: a time column and numbers.
const PER_MINUTE: Column[] = [
  ['count', 'number', [12, 7]],
  ['time', 'time', [T, T + 60_000]],
];
// Log rows whose time column holds no timestamps (the backend makes it no time field).
const NO_TIME: Column[] = [
  ['level', 'string', ['INFO']],
  ['message', 'string', ['started']],
];
const TIME_ONLY: Column[] = [['time', 'time', [T]]];

let backend: FakeBackend;
beforeEach(() => {
  backend = new FakeBackend().install();
  installTemplateSrv({ env: 'prod' });
  installDataSourceSrv([{ uid: 'tempo-uid', name: 'Tempo', type: 'tempo' }]);
});

interface Run {
  columns: Column[];
  format?: string;
  app?: string;
  panel?: string;
  query?: Partial<OrvaQuery>;
  settings?: OrvaDataSourceOptions;
}

function request(targets: OrvaQuery[], app: string, panelPluginId?: string): DataQueryRequest<OrvaQuery> {
  return {
    requestId: 'r1',
    interval: '1s',
    intervalMs: 1000,
    range: { from: dateTime(T - 3_600_000), to: dateTime(T + 3_600_000), raw: { from: 'now-1h', to: 'now' } },
    scopedVars: {},
    targets,
    timezone: 'utc',
    app,
    startTime: 0,
    panelPluginId,
  } as DataQueryRequest<OrvaQuery>;
}

/** Runs one query whose answer is the given backend frame and returns the frames Grafana gets. */
async function run({ columns, format = 'auto', app = CoreApp.Dashboard, panel, query, settings }: Run): Promise<DataFrame[]> {
  backend.on('/api/ds/query', queryReply({ A: [tableFrameJSON(columns)] }));
  const target = { refId: 'A', project: 'shop', logpool: 'web', queryText: '*', format, panelPluginId: '', ...query };
  const response = await lastValueFrom(makeDataSource(settings).query(request([target], app, panel)));
  return response.data as DataFrame[];
}

const names = (frame: DataFrame) => frame.fields.map((f) => f.name);
const backendNames = (columns: Column[]) => names(dataFrameFromJSON(tableFrameJSON(columns) as unknown as DataFrameJSON));

describe('frames shaped for the logs view', () => {
  it.each<{ name: string; run: Run; want: string[] }>([
    { name: 'format Logs, even in a table panel', run: { columns: APP_LOGS, format: 'logs', panel: 'table' }, want: ['time', 'message', 'level', 'service', 'trace_id'] },
    { name: 'format auto in a logs panel', run: { columns: APP_LOGS, panel: 'logs' }, want: ['time', 'message', 'level', 'service', 'trace_id'] },
    { name: 'empty format in a logs panel', run: { columns: APP_LOGS, format: '', panel: 'logs' }, want: ['time', 'message', 'level', 'service', 'trace_id'] },
    { name: 'format auto in Explore with a message column', run: { columns: APP_LOGS, app: CoreApp.Explore }, want: ['time', 'message', 'level', 'service', 'trace_id'] },
    {
      name: 'format Logs without a message column: a composed line',
      run: { columns: ACCESS_LOGS, format: 'logs', app: CoreApp.Explore },
      want: ['time', 'line', 'bytes', 'client', 'method', 'path', 'status', 'user_agent'],
    },
    { name: 'an aggregation in a logs panel', run: { columns: PER_MINUTE, panel: 'logs' }, want: ['time', 'line', 'count'] },
  ])('$name', async ({ run: r, want }) => {
    const [frame] = await run(r);
    expect(names(frame)).toEqual(want);
    expect(frame.meta?.preferredVisualisationType).toBe('logs');
    expect(frame.fields[0].type).toBe(FieldType.time);
    expect(frame.fields[1].type).toBe(FieldType.string);
    expect(frame.refId).toBe('A');
  });

  it.each<{ name: string; run: Run }>([
    { name: 'format auto in a table panel', run: { columns: APP_LOGS, panel: 'table' } },
    { name: 'format auto in a dashboard panel of no known type', run: { columns: APP_LOGS } },
    { name: 'format Table in Explore', run: { columns: APP_LOGS, format: 'table', app: CoreApp.Explore } },
    { name: 'Explore, aggregated answer (time and numbers)', run: { columns: PER_MINUTE, app: CoreApp.Explore } },
    { name: 'Explore, answer without a message column', run: { columns: ACCESS_LOGS, app: CoreApp.Explore } },
    { name: 'format Logs, frame without a time field', run: { columns: NO_TIME, format: 'logs' } },
    { name: 'logs panel, frame without a time field', run: { columns: NO_TIME, panel: 'logs' } },
    { name: 'format Logs, frame with nothing but time', run: { columns: TIME_ONLY, format: 'logs' } },
  ])('left as the backend made it: $name', async ({ run: r }) => {
    const [frame] = await run(r);
    expect(names(frame)).toEqual(backendNames(r.columns));
    expect(frame.meta?.preferredVisualisationType).toBeUndefined();
  });
});

describe('the line and the level', () => {
  const FIELD_NAMES: Column[] = [
    ['Message', 'string', ['boot']],
    ['host', 'string', ['web-1']],
    ['msg', 'string', ['not me']],
    ['severity', 'string', ['warning']],
    ['time', 'time', [T]],
  ];

  it.each<{ name: string; columns: Column[]; query?: Partial<OrvaQuery>; settings?: OrvaDataSourceOptions; line: string; level?: string; rest: string[] }>([
    { name: 'default names', columns: APP_LOGS, line: 'message', level: 'INFO', rest: ['service', 'trace_id'] },
    {
      name: 'default names, other spellings and letter case, in order of preference',
      columns: FIELD_NAMES,
      line: 'Message',
      level: 'warning',
      rest: ['host', 'msg'],
    },
    { name: 'the settings', columns: APP_LOGS, settings: { logMessageField: 'service', logLevelField: 'trace_id' }, line: 'service', level: 'a1', rest: ['level', 'message'] },
    {
      name: 'per-query overrides before the settings',
      columns: APP_LOGS,
      settings: { logMessageField: 'service', logLevelField: 'service' },
      query: { logMessageField: 'trace_id', logLevelField: ' message ' },
      line: 'trace_id',
      level: 'request served',
      rest: ['level', 'service'],
    },
    { name: 'a setting naming no column falls back to the usual names', columns: APP_LOGS, settings: { logMessageField: 'text', logLevelField: 'prio' }, line: 'message', level: 'INFO', rest: ['service', 'trace_id'] },
    { name: 'no level column', columns: [['msg', 'string', ['up']], ['time', 'time', [T]], ['zone', 'string', ['eu']]], line: 'msg', rest: ['zone'] },
  ])('found by $name', async ({ columns, query, settings, line, level, rest }) => {
    const [frame] = await run({ columns, format: 'logs', query, settings });
    const levelFields = level === undefined ? [] : ['level'];
    expect(names(frame)).toEqual(['time', line, ...levelFields, ...rest]);
    if (level !== undefined) {
      expect(frame.fields[2].values[0]).toBe(level);
    }
  });

  it('makes a message column of numbers text', async () => {
    const [frame] = await run({ columns: [['message', 'number', [42, null]], ['time', 'time', [T, T]]], format: 'logs' });
    expect(frame.fields[1]).toMatchObject({ name: 'message', type: FieldType.string, values: ['42', ''] });
  });

  it('composes name=value lines, logfmt style, without the time', async () => {
    const [frame] = await run({
      columns: [...ACCESS_LOGS, ['_timestamp_', 'time', [T + 5, Date.UTC(2026, 11, 14, 9, 0, 7, 840)]], ['note', 'string', ['a=b', 'tab\there\nnew line \\ end']]],
      format: 'logs',
    });
    expect(names(frame)).toEqual(['time', 'line', 'bytes', 'client', 'method', 'note', 'path', 'status', 'time', 'user_agent']);
    // The row's time is the first time field: the column "_timestamp_" sorts before "time".
    expect(frame.fields[0].values).toEqual([T + 5, Date.UTC(2026, 11, 14, 9, 0, 7, 840)]);
    expect(frame.fields[1].values).toEqual([
      'bytes=5120 client=203.0.113.5 method=GET note="a=b" path="/search q=1" status=200 time=2026-12-14T09:20:00.000Z user_agent="Mozilla/5.0 (X11) \\"beta\\""',
      'method=POST note="tab\\there\\nnew line \\\\ end" path=/login status=302 time=2026-12-14T09:20:01.000Z user_agent=curl/8.5',
    ]);
  });

  it('moves the fields instead of copying their values', () => {
    const backendFrame = dataFrameFromJSON(tableFrameJSON(FIELD_NAMES) as unknown as DataFrameJSON);
    const shaped = shapeLogsFrame(backendFrame, {}, 'always')!;
    expect(shaped.frame.fields).toHaveLength(backendFrame.fields.length);
    for (const field of shaped.frame.fields) {
      const original = backendFrame.fields.find((f) => f.values === field.values);
      expect(original, field.name).toBeDefined();
    }
    // The level column is renamed, not rebuilt; the backend's frame itself is left as it was.
    expect(shaped.level!.values).toBe(backendFrame.fields[3].values);
    expect(names(backendFrame)).toEqual(['Message', 'host', 'msg', 'severity', 'time']);
  });
});

describe('data links', () => {
  const settings: OrvaDataSourceOptions = {
    dataLinks: [
      { field: 'trace_id', url: '${__value.raw}', datasourceUid: 'tempo-uid' },
      { field: 'client', url: 'https://whois.example/${__value.raw}', urlDisplayLabel: 'Who is' },
      { field: 'client', url: 'https://geo.example/?ip=${__value.raw}' },
      { field: 'service', url: 'https://not.chosen/', datasourceUid: '' },
      { field: '', url: 'https://no.field/' },
    ],
  };

  it('links a trace id of a logs frame into the tracing data source', async () => {
    const [frame] = await run({ columns: APP_LOGS, app: CoreApp.Explore, settings });
    expect(frame.meta?.preferredVisualisationType).toBe('logs');
    const traceId = frame.fields.find((f) => f.name === 'trace_id')!;
    expect(traceId.config.links).toEqual([
      { title: 'Open in Tempo', url: '', internal: { datasourceUid: 'tempo-uid', datasourceName: 'Tempo', query: { query: '${__value.raw}' } } },
    ]);
    expect(frame.fields.filter((f) => f.config.links).map((f) => f.name)).toEqual(['trace_id']);
  });

  it('links a field of a table frame to a URL', async () => {
    const [frame] = await run({ columns: ACCESS_LOGS, panel: 'table', settings });
    expect(frame.meta?.preferredVisualisationType).toBeUndefined();
    const client = frame.fields.find((f) => f.name === 'client')!;
    expect(client.config.links).toEqual([
      { title: 'Who is', url: 'https://whois.example/${__value.raw}', targetBlank: true },
      { title: 'https://geo.example/?ip=${__value.raw}', url: 'https://geo.example/?ip=${__value.raw}', targetBlank: true },
    ]);
    expect(frame.fields.filter((f) => f.config.links).map((f) => f.name)).toEqual(['client']);
  });

  it('names a data source it cannot find by its uid', async () => {
    const [frame] = await run({ columns: APP_LOGS, panel: 'logs', settings: { dataLinks: [{ field: 'trace_id', url: '${__value.raw}', datasourceUid: 'gone' }] } });
    const link = frame.fields.find((f) => f.name === 'trace_id')!.config.links![0];
    expect(link).toMatchObject({ title: 'Open in gone', internal: { datasourceUid: 'gone', datasourceName: 'gone' } });
  });
});

describe('log context', () => {
  // One log pool, in the service's order; "the row" is the line whose context is asked for,
  // with one line of the same millisecond before it and one after it.
  const POOL: Array<[number, string]> = [
    [T - 50_000, 'T-50s'],
    [T - 30_000, 'T-30s'],
    [T - 8_000, 'T-8s'],
    [T - 5_000, 'T-5s'],
    [T, 'same time, before'],
    [T, 'the row'],
    [T, 'same time, after'],
    [T + 3_000, 'T+3s'],
    [T + 20_000, 'T+20s'],
    [T + 300_000, 'T+5min'],
    [T + 7_200_000, 'T+2h'],
  ];
  const query: OrvaQuery = { refId: 'A', project: 'shop', logpool: 'app', queryText: 'level: $env', format: 'auto', panelPluginId: '' };
  const row = { timeEpochMs: T, entry: 'the row', rowIndex: 5 } as LogRowModel;

  beforeEach(() => {
    // The backend answers by time range, as the service does: every row inside [from, to].
    backend.on('/api/ds/query', (call) => {
      const { from, to } = call.data as { from: string; to: string };
      const rows = POOL.filter(([t]) => t >= Number(from) && t <= Number(to));
      // Without rows the backend's table frame has no fields.
      const frame = tableFrameJSON(
        rows.length === 0
          ? []
          : [
              ['message', 'string', rows.map((r) => r[1])],
              ['time', 'time', rows.map((r) => r[0])],
            ]
      );
      return queryReply({ 'log-context': [frame] });
    });
  });

  const windows = () =>
    backend.callsTo('/api/ds/query').map((c) => {
      const { from, to } = c.data as { from: string; to: string };
      return [Number(from) - T, Number(to) - T];
    });

  it.each<{ name: string; direction: LogRowContextQueryDirection; limit: number; want: string[]; searched: number[][] }>([
    { name: 'before, found in the first window', direction: LogRowContextQueryDirection.Backward, limit: 2, want: ['same time, before', 'T-5s'], searched: [[-10_000, 0]] },
    {
      name: 'before, one wider window',
      direction: LogRowContextQueryDirection.Backward,
      limit: 5,
      want: ['same time, before', 'T-5s', 'T-8s', 'T-30s', 'T-50s'],
      searched: [[-10_000, 0], [-60_000, 0]],
    },
    { name: 'after, one wider window', direction: LogRowContextQueryDirection.Forward, limit: 3, want: ['same time, after', 'T+3s', 'T+20s'], searched: [[0, 10_000], [0, 60_000]] },
    {
      name: 'after, fewer rows than asked: every window up to a day',
      direction: LogRowContextQueryDirection.Forward,
      limit: 50,
      want: ['same time, after', 'T+3s', 'T+20s', 'T+5min', 'T+2h'],
      searched: [[0, 10_000], [0, 60_000], [0, 600_000], [0, 3_600_000], [0, 21_600_000], [0, 86_400_000]],
    },
  ])('$name', async ({ direction, limit, want, searched }) => {
    const ds = makeDataSource();
    const response = await ds.getLogRowContext(row, { direction, limit }, query);
    const [frame] = response.data as DataFrame[];
    expect(frame.meta?.preferredVisualisationType).toBe('logs');
    expect(names(frame)).toEqual(['time', 'message']);
    expect(frame.fields[1].values).toEqual(want);
    expect(frame.length).toBe(want.length);
    expect(windows()).toEqual(searched);
    // The same search, as log lines, with its variables resolved.
    const sent = (backend.callsTo('/api/ds/query')[0].data as { queries: OrvaQuery[] }).queries[0];
    expect(sent).toMatchObject({ project: 'shop', logpool: 'app', queryText: 'level: prod', format: 'logs' });
  });

  it('offers the same search as log lines for a split view', async () => {
    expect(await makeDataSource().getLogRowContextQuery(row, {}, query)).toEqual({ ...query, format: 'logs' });
  });

  it('fails with the backend message', async () => {
    backend.on('/api/ds/query', { status: 400, body: { results: { 'log-context': { status: 400, error: 'logpool cannot be empty' } } } });
    await expect(makeDataSource().getLogRowContext(row, { direction: LogRowContextQueryDirection.Forward, limit: 5 }, query)).rejects.toThrow(
      'logpool cannot be empty'
    );
  });
});

describe('annotations', () => {
  async function annotate(columns: Column[], target: Partial<OrvaQuery> = {}) {
    const ds = makeDataSource({ logLevelField: 'level' });
    const anno = { name: 'errors', enable: true, iconColor: 'red', target: { refId: 'Anno', ...target } } as AnnotationQuery<OrvaQuery>;
    const frames = await run({ columns, query: { refId: 'A', ...target } });
    return (await lastValueFrom(ds.annotations!.processEvents!(anno, frames)))!;
  }

  it('marks each row at its time with its line and level', async () => {
    expect(await annotate(APP_LOGS)).toEqual([
      { time: T, text: 'request served', tags: ['INFO'] },
      { time: T + 1000, text: 'slow request', tags: ['WARN'] },
      { time: T + 2000, text: 'connection reset', tags: ['ERROR'] },
    ]);
  });

  it('takes the annotation query own message field, and composes lines without one', async () => {
    expect((await annotate(APP_LOGS, { logMessageField: 'service' })).map((e) => e.text)).toEqual(['api', 'api', 'db']);
    expect(await annotate(ACCESS_LOGS)).toEqual([
      { time: T, text: 'bytes=5120 client=203.0.113.5 method=GET path="/search q=1" status=200 user_agent="Mozilla/5.0 (X11) \\"beta\\""', tags: [] },
      { time: T + 1000, text: 'method=POST path=/login status=302 user_agent=curl/8.5', tags: [] },
    ]);
  });

  it('makes none from a frame without time', async () => {
    expect(await annotate(NO_TIME)).toEqual([]);
  });
});

describe('Explore', () => {
  it.each([
    { query: { project: 'shop', logpool: 'web', queryText: ' level: error ' }, want: 'shop / web: level: error' },
    { query: { project: 'shop', logpool: '', queryText: '' }, want: 'shop' },
    { query: { project: '', logpool: '', queryText: '*' }, want: '*' },
  ])('lists "$want" in the query history', ({ query, want }) => {
    expect(makeDataSource().getQueryDisplayText({ refId: 'A', format: 'auto', panelPluginId: '', ...query })).toBe(want);
  });

  it('starts Explore with log lines, dashboards with the panel type deciding', () => {
    const ds = makeDataSource();
    expect(ds.getDefaultQuery(CoreApp.Explore).format).toBe('logs');
    expect(ds.getDefaultQuery(CoreApp.Dashboard).format).toBe('auto');
  });
});
