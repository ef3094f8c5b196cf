import React from 'react';
import { Button, Field, IconButton, Input, Stack, Switch } from '@grafana/ui';
import { DataSourcePicker } from '@grafana/runtime';

import { DataLinkConfig } from '../types';

interface Props {
  value: DataLinkConfig[];
  onChange: (links: DataLinkConfig[]) => void;
}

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
    <Stack direction="column" gap={1}>
      {value.map((link, i) => {
        const internal = typeof link.datasourceUid === 'string';
        return (
          <div key={i} data-testid="orva-data-link">
            <Stack direction="row" gap={1} alignItems="flex-end" wrap="wrap">
              <Field label="Field" description="Name of the field that gets the link">
                <Input
                  id={`orva-link-field-${i}`}
                  width={20}
                  value={link.field}
                  placeholder="trace_id"
                  onChange={(e) => set(i, { field: e.currentTarget.value })}
                />
              </Field>
              <Field
                label={internal ? 'Query' : 'URL'}
                description={internal ? 'Query in the data source; ${__value.raw} is the value' : '${__value.raw} is the value'}
              >
                <Input
                  id={`orva-link-url-${i}`}
                  width={40}
                  value={link.url}
                  placeholder={internal ? '${__value.raw}' : 'https://example.com/trace/${__value.raw}'}
                  onChange={(e) => set(i, { url: e.currentTarget.value })}
                />
              </Field>
              <Field label="URL label" description="Text of the link">
                <Input
                  id={`orva-link-label-${i}`}
                  width={20}
                  value={link.urlDisplayLabel ?? ''}
                  placeholder={internal ? 'Open in …' : 'the URL'}
                  onChange={(e) => set(i, { urlDisplayLabel: e.currentTarget.value })}
                />
              </Field>
              <Field label="Internal link" description="To another data source">
                <Switch id={`orva-link-internal-${i}`} value={internal} onChange={(e) => setInternal(i, e.currentTarget.checked)} />
              </Field>
              {internal && (
                <Field label="Data source" description="Where the query runs">
                  <DataSourcePicker
                    inputId={`orva-link-datasource-${i}`}
                    width={24}
                    noDefault
                    current={link.datasourceUid || null}
                    onChange={(ds) => set(i, { datasourceUid: ds.uid })}
                  />
                </Field>
              )}
              <div style={{ marginBottom: 24 }}>
                <IconButton
                  name="trash-alt"
                  tooltip={`Remove data link ${i + 1}`}
                  onClick={() => onChange(value.filter((_, j) => j !== i))}
                />
              </div>
            </Stack>
          </div>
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
