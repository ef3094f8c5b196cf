import React from 'react';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { VariableQueryEditor } from '../../src/components/VariableQueryEditor';
import { OrvaVariableQuery } from '../../src/types';
import { FakeBackend, installTemplateSrv, makeDataSource, Stateful } from './fakes';

let backend: FakeBackend;
beforeEach(() => {
  installTemplateSrv({});
  backend = new FakeBackend().install();
  backend.on('projects', { status: 200, body: [{ label: 'shop', value: 'shop' }] });
  backend.on('logpools', { status: 200, body: [{ label: 'web', value: 'web' }] });
});

function renderEditor(initial: unknown) {
  const onChange = vi.fn<(q: OrvaVariableQuery) => void>();
  const ds = makeDataSource();
  render(
    <Stateful initial={initial as OrvaVariableQuery} onChange={onChange}>
      {(query, set) => (
        <VariableQueryEditor
          query={query}
          onChange={set}
          onRunQuery={() => {}}
          datasource={ds}
        />
      )}
    </Stateful>
  );
  return { last: () => onChange.mock.calls[onChange.mock.calls.length - 1][0] };
}

describe('variable editor', () => {
  it('edits search text, project and log pool of the variable model', async () => {
    const { last } = renderEditor({ refId: 'V', queryText: '', project: '', logpool: '' });
    await waitFor(() => expect(backend.callsTo('projects')).toHaveLength(1));

    await userEvent.click(screen.getByLabelText('Project'));
    await userEvent.click(await screen.findByRole('option', { name: 'shop' }));
    await waitFor(() => expect(backend.callsTo('logpools')[0]?.data).toEqual({ project: 'shop' }));
    await userEvent.click(screen.getByLabelText('Log pool'));
    await userEvent.click(await screen.findByRole('option', { name: 'web' }));
    await userEvent.type(screen.getByLabelText('Search text'), '* | select distinct host');
    await userEvent.tab();

    expect(last()).toEqual({ refId: 'V', queryText: '* | select distinct host', project: 'shop', logpool: 'web' });
  });

  it('opens a variable saved as bare search text', async () => {
    const { last } = renderEditor('host: *');
    expect(screen.getByLabelText('Search text')).toHaveProperty('value', 'host: *');
    await userEvent.type(screen.getByLabelText('Project'), 'shop{Enter}');
    expect(last()).toMatchObject({ queryText: 'host: *', project: 'shop', logpool: '' });
  });

  it('shows why a list could not be loaded', async () => {
    backend.on('projects', { status: 400, body: { message: 'endpoint cannot be empty' } });
    renderEditor({ refId: 'V', queryText: '', project: '', logpool: '' });
    expect(await screen.findByText('endpoint cannot be empty')).toBeTruthy();
  });
});
