import React from 'react';
import { Button, IconButton, InlineField, InlineSwitch, Input, Stack } from '@grafana/ui';
import { DataSourcePicker } from '@grafana/runtime';

import { DataLinkConfig } from '../types';

interface Props {
  value: DataLinkConfig[];
  onChange: (links: DataLinkConfig[]) => void;
}

const LABEL_WIDTH = 14;

/**
 * The "Data links" setting: fields that link to a URL, or to a query in another data source (a
 * trace id to the tracing data source, say). An internal link whose data source is not chosen
 * yet is kept with an empty data source and gives no link until one is.
 */
export function DataLinksEditor({ value, onChange }: Props) {
  const set = (i: number, patch: Partial<DataLinkConfig>) => onChange(value.map((l, j) => (j === i ? { ...l, ...patch } : l)));
  const setInternal = (i: number, internal: boolean) => {
    if (internal) {
      set(i, { datasourceUid: '' });
    } else {
      const { datasourceUid: _dropped, ...external } = value[i];
      onChange(value.map((l, j) => (j === i ? external : l)));
    }
  };

  return (
    <Stack direction="column" gap={2}>
      {value.map((link, i) => {
        const internal = typeof link.datasourceUid === 'string';
        return (
          <Stack key={i} direction="column" gap={0} data-testid="orva-data-link">
            <Stack direction="row" gap={0} wrap="wrap">
              <InlineField label="Field" labelWidth={LABEL_WIDTH} tooltip="Name of the field that gets the link">
                <Input
                  id={`orva-link-field-${i}`}
                  width={24}
                  value={link.field}
                  placeholder="trace_id"
                  onChange={(e) => set(i, { field: e.currentTarget.value })}
                />
              </InlineField>
              <InlineField
                label={internal ? 'Query' : 'URL'}
                labelWidth={10}
                grow
                tooltip={
                  internal ? 'Query run in the chosen data source; ${__value.raw} stands for the value' : '${__value.raw} stands for the value'
                }
              >
                <Input
                  id={`orva-link-url-${i}`}
                  value={link.url}
                  placeholder={internal ? '${__value.raw}' : 'https://example.com/trace/${__value.raw}'}
                  onChange={(e) => set(i, { url: e.currentTarget.value })}
                />
              </InlineField>
            </Stack>
            <Stack direction="row" gap={0} wrap="wrap" alignItems="center">
              <InlineField label="URL label" labelWidth={LABEL_WIDTH} tooltip="Text of the link">
                <Input
                  id={`orva-link-label-${i}`}
                  width={24}
                  value={link.urlDisplayLabel ?? ''}
                  placeholder={internal ? 'Open in …' : 'the URL'}
                  onChange={(e) => set(i, { urlDisplayLabel: e.currentTarget.value })}
                />
              </InlineField>
              <InlineField label="Internal link" labelWidth={16} tooltip="Opens the query in another data source">
                <InlineSwitch
                  id={`orva-link-internal-${i}`}
                  value={internal}
                  onChange={(e) => setInternal(i, e.currentTarget.checked)}
                />
              </InlineField>
              {internal && (
                <InlineField label="Data source" labelWidth={12}>
                  <DataSourcePicker
                    inputId={`orva-link-datasource-${i}`}
                    width={24}
                    noDefault
                    current={link.datasourceUid || null}
                    onChange={(ds) => set(i, { datasourceUid: ds.uid })}
                  />
                </InlineField>
              )}
              <IconButton name="trash-alt" tooltip={`Remove data link ${i + 1}`} onClick={() => onChange(value.filter((_, j) => j !== i))} />
            </Stack>
          </Stack>
        );
      })}
      <div>
        <Button variant="secondary" icon="plus" onClick={() => onChange([...value, { field: '', url: '' }])}>
          Add data link
        </Button>
      </div>
    </Stack>
  );
}
