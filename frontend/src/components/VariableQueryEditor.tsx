import React from 'react';
import { QueryEditorProps } from '@grafana/data';
import { Stack } from '@grafana/ui';

import { OrvaDataSourceOptions, OrvaEditorApi, OrvaQuery, OrvaVariableQuery } from '../types';
import { normalizeVariableQuery } from '../variableQuery';
import { ResourcePicker } from './ResourcePicker';
import { SearchTextEditor } from './SearchTextEditor';

type Props = QueryEditorProps<OrvaEditorApi, OrvaQuery, OrvaDataSourceOptions, OrvaVariableQuery>;

/**
 * Editor of a template variable: a log search whose result rows become the values.
 * The dashboard's time range is added when the values are fetched.
 */
export function VariableQueryEditor({ query: raw, onChange, datasource }: Props) {
  const query = normalizeVariableQuery(raw);
  const update = (patch: Partial<OrvaVariableQuery>) => onChange({ ...query, ...patch });

  return (
    <Stack direction="column" gap={0}>
      <Stack direction="row" gap={0} wrap="wrap">
        <ResourcePicker
          label="Project"
          inputId="orva-variable-project"
          value={query.project}
          onChange={(v) => update({ project: v })}
          load={() => datasource.listProjects()}
          loadKey="projects"
          labelWidth={20}
          emptyMessage="No projects found; type a name"
        />
        <ResourcePicker
          label="Log pool"
          inputId="orva-variable-logpool"
          value={query.logpool}
          onChange={(v) => update({ logpool: v })}
          load={query.project.trim() !== '' ? () => datasource.listLogpools(query.project) : undefined}
          loadKey={query.project}
          idleMessage="Choose a project first"
          emptyMessage="No log pools in this project; type a name"
          labelWidth={10}
        />
      </Stack>
      <SearchTextEditor
        value={query.queryText}
        labelWidth={20}
        onCommit={(v) => v !== query.queryText && update({ queryText: v })}
      />
    </Stack>
  );
}
