import React from 'react';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CoreApp } from '@grafana/data';

import { QueryEditor } from '../../src/components/QueryEditor';
import { OrvaDataSourceOptions, OrvaQuery } from '../../src/types';
import { FakeBackend, installTemplateSrv, makeDataSource, Reply, Stateful } from './fakes';

const PROJECTS: Reply = { status: 200, body: [{ label: 'shop', value: 'shop' }, { label: 'billing', value: 'billing' }] };
const POOLS: Record<string, string[]> = { shop: ['web', 'api'], billing: ['invoices'] };

let backend: FakeBackend;
beforeEach(() => {
  installTemplateSrv({ proj: 'billing' });
  backend = new FakeBackend().install();
  backend.on('projects', PROJECTS);
  backend.on('logpools', (call) => {
    const project = (call.data as { project: string }).project;
    return { status: 200, body: (POOLS[project] ?? []).map((p) => ({ label: p, value: p })) };
  });
});

function renderEditor(initial: Partial<OrvaQuery> = {}, app?: CoreApp, settings?: OrvaDataSourceOptions) {
  const onChange = vi.fn<(q: OrvaQuery) => void>();
  const onRunQuery = vi.fn();
  const ds = makeDataSource(settings);
  render(
    <Stateful initial={{ refId: 'A', ...initial } as OrvaQuery} onChange={onChange}>
      {(query, set) => <QueryEditor query={query} onChange={set} onRunQuery={onRunQuery} datasource={ds} app={app} />}
    </Stateful>
  );
  return { onChange, onRunQuery, last: () => onChange.mock.calls[onChange.mock.calls.length - 1][0] };
}

/** Opens a picker's menu and returns the texts of its options. */
async function openMenu(label: string): Promise<string[]> {
  await userEvent.click(screen.getByLabelText(label));
  const menu = await screen.findByLabelText('Select options menu');
  return within(menu)
    .queryAllByRole('option')
    .map((o) => o.textContent ?? '');
}

async function pick(label: string, option: string) {
  await openMenu(label);
  await userEvent.click(await screen.findByRole('option', { name: option }));
}

describe('project and log pool pickers', () => {
  it('lists projects, and log pools of the chosen project', async () => {
    const { last, onRunQuery } = renderEditor();
    await waitFor(() => expect(backend.callsTo('projects')).toHaveLength(1));
    expect(backend.callsTo('logpools')).toHaveLength(0);

    expect(await openMenu('Project')).toEqual(['shop', 'billing']);
    await userEvent.click(screen.getByRole('option', { name: 'shop' }));
    expect(last()).toMatchObject({ refId: 'A', project: 'shop' });
    expect(onRunQuery).toHaveBeenCalled();

    await waitFor(() => expect(backend.callsTo('logpools')).toHaveLength(1));
    expect(backend.callsTo('logpools')[0]).toMatchObject({ method: 'POST', data: { project: 'shop' } });
    await pick('Log pool', 'api');
    expect(last()).toMatchObject({ project: 'shop', logpool: 'api' });

    await pick('Project', 'billing');
    await waitFor(() => expect(backend.callsTo('logpools')).toHaveLength(2));
    expect(backend.callsTo('logpools')[1].data).toEqual({ project: 'billing' });
    await userEvent.click(screen.getByLabelText('Log pool'));
    expect(await screen.findByRole('option', { name: 'invoices' })).toBeTruthy();
    expect(screen.queryByRole('option', { name: 'web' })).toBeNull();
  });

  it('takes typed names that are not in the lists', async () => {
    const { last } = renderEditor();
    await waitFor(() => expect(backend.callsTo('projects')).toHaveLength(1));
    await userEvent.type(screen.getByLabelText('Project'), 'archive{Enter}');
    expect(last().project).toBe('archive');
    await waitFor(() => expect(backend.callsTo('logpools')[0]?.data).toEqual({ project: 'archive' }));
    await userEvent.type(screen.getByLabelText('Log pool'), 'old-pool{Enter}');
    expect(last()).toMatchObject({ project: 'archive', logpool: 'old-pool' });
  });

  it('shows a saved query as it was saved, and resolves a variable project for the log pool list', async () => {
    renderEditor({ project: '$proj', logpool: 'gone-pool', queryText: 'status: 500', format: 'table' });
    expect(screen.getByText('$proj')).toBeTruthy();
    expect(screen.getByText('gone-pool')).toBeTruthy();
    await waitFor(() => expect(backend.callsTo('logpools')[0]?.data).toEqual({ project: 'billing' }));
  });

  it('asks nothing for log pools until a project is chosen', async () => {
    renderEditor();
    await waitFor(() => expect(backend.callsTo('projects')).toHaveLength(1));
    await openMenu('Log pool');
    expect(screen.getByText('Choose a project first')).toBeTruthy();
    expect(backend.callsTo('logpools')).toHaveLength(0);
  });

  it.each<{ name: string; route: string; reply: Reply; want: string }>([
    { name: 'projects: bad stored settings', route: 'projects', reply: { status: 400, body: { message: 'accessKeyId cannot be empty' } }, want: 'accessKeyId cannot be empty' },
    { name: 'projects: service unreachable', route: 'projects', reply: { networkError: 'Failed to fetch' }, want: 'the "projects" request failed: Failed to fetch' },
    { name: 'logpools: service error', route: 'logpools', reply: { status: 400, body: { message: 'ProjectNotExist: project shop does not exist' } }, want: 'ProjectNotExist: project shop does not exist' },
  ])('shows route errors beside the picker: $name', async ({ route, reply, want }) => {
    backend.on(route, reply);
    const { last } = renderEditor({ project: 'shop' });
    expect(await screen.findByText(want)).toBeTruthy();
    // The picker still takes a typed name.
    const label = route === 'projects' ? 'Project' : 'Log pool';
    await userEvent.type(screen.getByLabelText(label), 'typed{Enter}');
    expect(last()[route === 'projects' ? 'project' : 'logpool']).toBe('typed');
  });
});

describe('format and search text', () => {
  it.each([
    { option: 'Logs', want: 'logs' },
    { option: 'Table', want: 'table' },
    { option: 'Time series', want: 'time_series' },
    { option: 'Categorical', want: 'categorical' },
  ])('format $option is stored as $want', async ({ option, want }) => {
    const { last, onRunQuery } = renderEditor({ format: 'auto' });
    await userEvent.click(screen.getByLabelText(option));
    expect(last().format).toBe(want);
    expect(onRunQuery).toHaveBeenCalledTimes(1);
  });

  it('stores the search text when the editor loses focus', async () => {
    const { last, onRunQuery } = renderEditor({ project: 'shop', logpool: 'web' });
    await userEvent.type(screen.getByLabelText('Search text'), 'level: error | select count(*) as c');
    expect(onRunQuery).not.toHaveBeenCalled();
    await userEvent.tab();
    expect(last()).toEqual({
      refId: 'A',
      queryText: 'level: error | select count(*) as c',
      project: 'shop',
      logpool: 'web',
      format: 'auto',
      panelPluginId: '',
    });
    expect(onRunQuery).toHaveBeenCalledTimes(1);
  });
});

describe('log field overrides', () => {
  it.each([
    { name: 'format Logs in a dashboard', format: 'logs', app: CoreApp.Dashboard, shown: true },
    { name: 'format auto in Explore', format: 'auto', app: CoreApp.Explore, shown: true },
    { name: 'format auto in a dashboard', format: 'auto', app: CoreApp.Dashboard, shown: false },
    { name: 'format Table in a dashboard', format: 'table', app: undefined, shown: false },
  ])('shown: $shown for $name', ({ format, app, shown }) => {
    renderEditor({ format }, app);
    expect(screen.queryByLabelText('Message field') !== null).toBe(shown);
    expect(screen.queryByLabelText('Level field') !== null).toBe(shown);
  });

  it('stores typed names in the query and runs it when the field is left', async () => {
    const { last, onRunQuery } = renderEditor({ project: 'shop', logpool: 'web', format: 'logs' }, undefined, { logMessageField: 'content' });
    expect(screen.getByLabelText('Message field')).toHaveProperty('placeholder', 'content');
    expect(screen.getByLabelText('Level field')).toHaveProperty('placeholder', 'level, severity, …');

    await userEvent.type(screen.getByLabelText('Message field'), 'msg');
    await userEvent.type(screen.getByLabelText('Level field'), 'severity');
    expect(onRunQuery).toHaveBeenCalledTimes(1);
    await userEvent.tab();
    expect(onRunQuery).toHaveBeenCalledTimes(2);
    expect(last()).toEqual({
      refId: 'A',
      queryText: '',
      project: 'shop',
      logpool: 'web',
      format: 'logs',
      panelPluginId: '',
      logMessageField: 'msg',
      logLevelField: 'severity',
    });
  });
});
