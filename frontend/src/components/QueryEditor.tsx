import React from 'react';
import { CoreApp, QueryEditorProps } from '@grafana/data';
import { InlineField, Input, RadioButtonGroup, Stack } from '@grafana/ui';

import { MESSAGE_NAMES, LEVEL_NAMES } from '../logs';
import { DEFAULT_QUERY, FORMAT_OPTIONS, LogFieldNames, OrvaDataSourceOptions, OrvaEditorApi, OrvaQuery, QueryFormat } from '../types';
import { ResourcePicker } from './ResourcePicker';
import { SearchTextEditor } from './SearchTextEditor';

type Props = QueryEditorProps<OrvaEditorApi, OrvaQuery, OrvaDataSourceOptions>;

const KNOWN_FORMATS = new Set<string>(FORMAT_OPTIONS.map((o) => o.value));

export function QueryEditor({ query, onChange, onRunQuery, datasource, app }: Props) {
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
      {(format === 'logs' || app === CoreApp.Explore) && (
        <LogFieldOverrides query={query} settings={datasource.logFields} onChange={onChange} onRunQuery={onRunQuery} />
      )}
      <SearchTextEditor value={queryText} onCommit={(v) => v !== queryText && update({ queryText: v })} />
    </Stack>
  );
}

const OVERRIDES: Array<{ key: keyof LogFieldNames; label: string; defaults: string[]; what: string }> = [
  { key: 'logMessageField', label: 'Message field', defaults: MESSAGE_NAMES, what: 'the log line' },
  { key: 'logLevelField', label: 'Level field', defaults: LEVEL_NAMES, what: 'the level' },
];

/**
 * This query's own choice of the message and level columns, over the data source's settings.
 * Typing changes the query; leaving the field runs it.
 */
function LogFieldOverrides(props: {
  query: OrvaQuery;
  settings: LogFieldNames | undefined;
  onChange: (q: OrvaQuery) => void;
  onRunQuery: () => void;
}) {
  const { query, settings, onChange, onRunQuery } = props;
  return (
    <Stack direction="row" gap={0} wrap="wrap">
      {OVERRIDES.map(({ key, label, defaults, what }) => {
        const setting = (settings?.[key] ?? '').trim();
        return (
          <InlineField
            key={key}
            label={label}
            labelWidth={16}
            tooltip={`Column that holds ${what} in the logs view. Empty: ${
              setting !== '' ? `the data source's setting, ${setting}` : `the first of ${defaults.join(', ')}`
            }`}
          >
            <Input
              id={`orva-${key}-${query.refId}`}
              width={24}
              value={query[key] ?? ''}
              placeholder={setting !== '' ? setting : defaults.slice(0, 2).join(', ') + ', …'}
              onChange={(e) => onChange({ ...DEFAULT_QUERY, ...query, [key]: e.currentTarget.value })}
              onBlur={onRunQuery}
            />
          </InlineField>
        );
      })}
    </Stack>
  );
}
