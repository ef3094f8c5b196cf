import React from 'react';
import { QueryEditorProps } from '@grafana/data';
import { InlineField, RadioButtonGroup, Stack } from '@grafana/ui';

import { DEFAULT_QUERY, FORMAT_OPTIONS, OrvaDataSourceOptions, OrvaEditorApi, OrvaQuery, QueryFormat } from '../types';
import { ResourcePicker } from './ResourcePicker';
import { SearchTextEditor } from './SearchTextEditor';

type Props = QueryEditorProps<OrvaEditorApi, OrvaQuery, OrvaDataSourceOptions>;

const KNOWN_FORMATS = new Set<string>(FORMAT_OPTIONS.map((o) => o.value));

export function QueryEditor({ query, onChange, onRunQuery, datasource }: Props) {
  const project = query.project ?? '';
  const logpool = query.logpool ?? '';
  const queryText = query.queryText ?? '';
  const format: QueryFormat = KNOWN_FORMATS.has(query.format) ? (query.format as QueryFormat) : 'auto';

  const update = (patch: Partial<OrvaQuery>) => {
    onChange({ ...DEFAULT_QUERY, ...query, ...patch });
    onRunQuery();
  };

  return (
    <Stack direction="column" gap={0}>
      <Stack direction="row" gap={0} wrap="wrap">
        <ResourcePicker
          label="Project"
          inputId={`orva-project-${query.refId}`}
          value={project}
          onChange={(v) => update({ project: v })}
          load={() => datasource.listProjects()}
          loadKey="projects"
          emptyMessage="No projects found; type a name"
        />
        <ResourcePicker
          label="Log pool"
          inputId={`orva-logpool-${query.refId}`}
          value={logpool}
          onChange={(v) => update({ logpool: v })}
          load={project.trim() !== '' ? () => datasource.listLogpools(project) : undefined}
          loadKey={project}
          idleMessage="Choose a project first"
          emptyMessage="No log pools in this project; type a name"
          labelWidth={10}
        />
        <InlineField label="Format" labelWidth={10}>
          <RadioButtonGroup<QueryFormat>
            aria-label="Format"
            options={FORMAT_OPTIONS}
            value={format}
            onChange={(v) => update({ format: v })}
          />
        </InlineField>
      </Stack>
      <SearchTextEditor value={queryText} onCommit={(v) => v !== queryText && update({ queryText: v })} />
    </Stack>
  );
}
