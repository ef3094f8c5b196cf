import React from 'react';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { DataSourceSettings } from '@grafana/data';

import { ConfigEditor } from '../../src/components/ConfigEditor';
import { OrvaDataSourceOptions, OrvaSecureJsonData } from '../../src/types';
import { FakeBackend, installDataSourceSrv, Reply, Stateful, UID } from './fakes';

type Options = DataSourceSettings<OrvaDataSourceOptions, OrvaSecureJsonData>;

function settings(patch: Partial<Options> = {}): Options {
  return {
    id: 1,
    uid: UID,
    orgId: 1,
    name: 'Orva',
    type: 'zavorva-dsapp-datasource',
    typeName: 'Orva',
    typeLogoUrl: '',
    access: 'proxy',
    url: '',
    user: '',
    database: '',
    basicAuth: false,
    basicAuthUser: '',
    isDefault: false,
    jsonData: {},
    secureJsonFields: {},
    readOnly: false,
    withCredentials: false,
    ...patch,
  } as Options;
}

function renderEditor(initial: Options) {
  const changes = vi.fn<(o: Options) => void>();
  render(
    <Stateful initial={initial} onChange={changes}>
      {(options, set) => <ConfigEditor options={options} onOptionsChange={set} />}
    </Stateful>
  );
  return { changes, last: () => changes.mock.calls[changes.mock.calls.length - 1][0] };
}

let backend: FakeBackend;
beforeEach(() => {
  backend = new FakeBackend().install();
});

describe('settings page', () => {
  it('keeps the endpoint as the URL and the keys as secure settings', async () => {
    const { last } = renderEditor(settings());
    await userEvent.type(screen.getByLabelText(/^Endpoint/), 'https://orva.test');
    await userEvent.type(screen.getByLabelText('Access key ID'), 'AK1');
    await userEvent.type(screen.getByLabelText('Access key secret'), 's3cret');

    const saved = last();
    expect(saved.url).toBe('https://orva.test');
    expect(saved.secureJsonData).toEqual({ accessKeyId: 'AK1', accessKeySecret: 's3cret' });
    expect(saved.jsonData).toEqual({});
  });

  it('shows stored keys only as configured, and reset clears them', async () => {
    const { last } = renderEditor(settings({ url: 'https://orva.test', secureJsonFields: { accessKeyId: true, accessKeySecret: true } }));
    const resets = screen.getAllByRole('button', { name: 'Reset' });
    expect(resets).toHaveLength(2);
    expect(screen.getAllByDisplayValue('configured')).toHaveLength(2);

    await userEvent.click(resets[1]);
    expect(last().secureJsonFields).toEqual({ accessKeyId: true, accessKeySecret: false });
    expect(last().secureJsonData).toEqual({ accessKeySecret: '' });
    expect(screen.getByLabelText('Access key secret')).toHaveProperty('value', '');
  });
});

describe('test button', () => {
  async function typeAndTest() {
    renderEditor(settings());
    await userEvent.type(screen.getByLabelText(/^Endpoint/), ' https://orva.test ');
    await userEvent.type(screen.getByLabelText('Access key ID'), 'AK1');
    await userEvent.type(screen.getByLabelText('Access key secret'), 's3cret');
    await userEvent.click(screen.getByRole('button', { name: 'Test these settings' }));
  }

  it('posts the typed, unsaved values to "validate"', async () => {
    backend.on('validate', { status: 200, body: { message: 'Data source is working' } });
    await typeAndTest();
    await screen.findByText('Data source is working');
    expect(backend.calls).toHaveLength(1);
    expect(backend.calls[0]).toMatchObject({
      method: 'POST',
      url: `/api/datasources/uid/${UID}/resources/validate`,
    });
    expect(backend.calls[0].data).toEqual({ endpoint: ' https://orva.test ', accessKeyId: 'AK1', accessKeySecret: 's3cret' });
  });

  it.each<{ name: string; reply: Reply; want: string }>([
    { name: 'service error', reply: { status: 400, body: { message: 'InvalidAccessKeyId: access key AK1 not found' } }, want: 'InvalidAccessKeyId: access key AK1 not found' },
    { name: 'error without a message', reply: { status: 500, statusText: 'Internal Server Error' }, want: 'the "validate" request failed with status 500 Internal Server Error' },
    { name: 'dropped connection', reply: { networkError: 'Failed to fetch' }, want: 'the "validate" request failed: Failed to fetch' },
  ])('shows the failure: $name', async ({ reply, want }) => {
    backend.on('validate', reply);
    await typeAndTest();
    const outcome = await screen.findByTestId('orva-test-outcome');
    expect(outcome.textContent).toContain(want);
  });

  it('drops an outcome once the settings change', async () => {
    backend.on('validate', { status: 200, body: { message: 'Data source is working' } });
    await typeAndTest();
    await screen.findByText('Data source is working');
    await userEvent.type(screen.getByLabelText(/^Endpoint/), 'x');
    expect(screen.queryByText('Data source is working')).toBeNull();
  });

  it('says that saved keys must be typed again to be tested here', async () => {
    backend.on('validate', { status: 400, body: { message: 'accessKeyId cannot be empty' } });
    renderEditor(settings({ url: 'https://orva.test', secureJsonFields: { accessKeyId: true, accessKeySecret: true } }));
    expect(screen.getByTestId('orva-stored-keys-hint')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Test these settings' }));
    await screen.findByText('accessKeyId cannot be empty');
    expect(backend.calls[0].data).toEqual({ endpoint: 'https://orva.test', accessKeyId: '', accessKeySecret: '' });
  });

  it('ignores a reply that arrives after the settings changed', async () => {
    let answer: (r: Reply) => void = () => {};
    backend.on('validate', () => new Promise<Reply>((resolve) => (answer = resolve)));
    await typeAndTest();
    await userEvent.type(screen.getByLabelText(/^Endpoint/), 'x');
    answer({ status: 200, body: { message: 'Data source is working' } });
    await waitFor(() => expect(backend.calls).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByTestId('orva-test-outcome')).toBeNull();
  });
});

describe('logs and data links', () => {
  it('keeps the log message and level fields in the JSON settings', async () => {
    const { last } = renderEditor(settings({ jsonData: { timeInterval: '1m' } }));
    await userEvent.type(screen.getByLabelText(/^Log message field/), 'msg');
    await userEvent.type(screen.getByLabelText(/^Log level field/), 'severity');
    expect(last().jsonData).toEqual({ timeInterval: '1m', logMessageField: 'msg', logLevelField: 'severity' });
    expect(last().secureJsonData).toBeUndefined();
  });

  it('edits the list of data links: external, internal to a chosen data source, removed', async () => {
    installDataSourceSrv([
      { uid: 'tempo-uid', name: 'Tempo', type: 'tempo' },
      { uid: 'jaeger-uid', name: 'Jaeger', type: 'jaeger' },
    ]);
    const { last } = renderEditor(settings());
    await userEvent.click(screen.getByRole('button', { name: 'Add data link' }));
    await userEvent.type(screen.getByLabelText(/^Field/), 'client');
    await userEvent.type(screen.getByLabelText(/^URL$|^URL\$/), 'https://whois.example/');
    await userEvent.type(screen.getByLabelText(/^URL label/), 'Who is');
    expect(last().jsonData.dataLinks).toEqual([{ field: 'client', url: 'https://whois.example/', urlDisplayLabel: 'Who is' }]);

    await userEvent.click(screen.getByRole('button', { name: 'Add data link' }));
    const fields = screen.getAllByLabelText(/^Field/);
    await userEvent.type(fields[1], 'trace_id');
    await userEvent.click(screen.getAllByLabelText(/^Internal link/)[1]);
    expect(last().jsonData.dataLinks![1]).toEqual({ field: 'trace_id', url: '', datasourceUid: '' });
    // An internal link takes a query: ${__value.raw} stands for the trace id.
    await userEvent.type(screen.getByLabelText(/^Query/), '${{__value.raw}');
    await userEvent.click(screen.getByLabelText('Select a data source'));
    await userEvent.click(await screen.findByText('Jaeger'));
    expect(last().jsonData.dataLinks).toEqual([
      { field: 'client', url: 'https://whois.example/', urlDisplayLabel: 'Who is' },
      { field: 'trace_id', url: '${__value.raw}', datasourceUid: 'jaeger-uid' },
    ]);

    await userEvent.click(screen.getAllByLabelText(/^Internal link/)[1]);
    expect(last().jsonData.dataLinks![1]).toEqual({ field: 'trace_id', url: '${__value.raw}' });
    await userEvent.click(screen.getByRole('button', { name: 'Remove data link 1' }));
    expect(last().jsonData.dataLinks).toEqual([{ field: 'trace_id', url: '${__value.raw}' }]);
  });
});
