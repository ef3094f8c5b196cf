import React, { ChangeEvent, useRef, useState } from 'react';
import { DataSourcePluginOptionsEditorProps } from '@grafana/data';
import { Alert, Button, Field, FieldSet, Input, SecretInput, Stack } from '@grafana/ui';

import { LEVEL_NAMES, MESSAGE_NAMES } from '../logs';
import { validateSettings, ValidateOutcome } from '../resources';
import { DataLinkConfig, LogFieldNames, OrvaDataSourceOptions, OrvaSecureJsonData } from '../types';
import { DataLinksEditor } from './DataLinksEditor';

type Props = DataSourcePluginOptionsEditorProps<OrvaDataSourceOptions, OrvaSecureJsonData>;
type SecretKey = keyof OrvaSecureJsonData;

// The log field settings, in the order the page shows them.
const LOG_FIELDS: Array<{ key: keyof LogFieldNames; id: string; label: string; defaults: string[]; what: string }> = [
  { key: 'logMessageField', id: 'orva-log-message-field', label: 'Log message field', defaults: MESSAGE_NAMES, what: 'the log line' },
  { key: 'logLevelField', id: 'orva-log-level-field', label: 'Log level field', defaults: LEVEL_NAMES, what: 'the level' },
];

// The secret settings, in the order the page shows them.
const SECRETS: Array<{ key: SecretKey; id: string; label: string }> = [
  { key: 'accessKeyId', id: 'orva-access-key-id', label: 'Access key ID' },
  { key: 'accessKeySecret', id: 'orva-access-key-secret', label: 'Access key secret' },
];

export function ConfigEditor({ options, onOptionsChange }: Props) {
  const [testing, setTesting] = useState(false);
  const [outcome, setOutcome] = useState<ValidateOutcome | undefined>();
  const testRun = useRef(0);

  const secureJsonData = options.secureJsonData ?? {};
  const secureJsonFields = options.secureJsonFields ?? {};

  const changed = (next: Props['options']) => {
    testRun.current++;
    setTesting(false);
    setOutcome(undefined);
    onOptionsChange(next);
  };

  // Log settings never change what the keys can reach: they leave a test's outcome in place.
  const onJsonDataChange = (patch: Partial<OrvaDataSourceOptions>) =>
    onOptionsChange({ ...options, jsonData: { ...options.jsonData, ...patch } });

  const onEndpointChange = (e: ChangeEvent<HTMLInputElement>) => changed({ ...options, url: e.currentTarget.value });

  const onSecretChange = (key: SecretKey) => (e: ChangeEvent<HTMLInputElement>) =>
    changed({ ...options, secureJsonData: { ...secureJsonData, [key]: e.currentTarget.value } });

  const onSecretReset = (key: SecretKey) => () =>
    changed({
      ...options,
      secureJsonFields: { ...secureJsonFields, [key]: false },
      secureJsonData: { ...secureJsonData, [key]: '' },
    });

  // Saved keys never come back to the browser, so only typed keys can be tested here.
  const storedNotTyped = SECRETS.some(({ key }) => secureJsonFields[key] && !secureJsonData[key]);

  const onTest = async () => {
    const run = ++testRun.current;
    setTesting(true);
    setOutcome(undefined);
    const result = await validateSettings(options.uid, {
      endpoint: options.url ?? '',
      accessKeyId: secureJsonData.accessKeyId ?? '',
      accessKeySecret: secureJsonData.accessKeySecret ?? '',
    });
    if (run === testRun.current) {
      setTesting(false);
      setOutcome(result);
    }
  };

  return (
    <>
      <FieldSet label="Orva log service">
        <Field label="Endpoint" description="Address of the log service, for example https://orva.example.com">
          <Input
            id="orva-endpoint"
            width={60}
            value={options.url ?? ''}
            placeholder="https://"
            onChange={onEndpointChange}
          />
        </Field>
        {SECRETS.map(({ key, id, label }) => (
          <Field key={key} label={label}>
            <SecretInput
              id={id}
              width={60}
              isConfigured={Boolean(secureJsonFields[key])}
              value={secureJsonData[key] ?? ''}
              placeholder={label}
              onChange={onSecretChange(key)}
              onReset={onSecretReset(key)}
            />
          </Field>
        ))}
        <Stack direction="column" gap={1}>
          <div>
            <Button variant="secondary" icon={testing ? 'spinner' : undefined} disabled={testing} onClick={onTest}>
              Test these settings
            </Button>
          </div>
          {storedNotTyped && (
            <div data-testid="orva-stored-keys-hint">
              Saved keys are not sent back to the browser: type them again to test them here, or use Save &amp; test.
            </div>
          )}
          {outcome && (
            <Alert severity={outcome.ok ? 'success' : 'error'} title={outcome.message} data-testid="orva-test-outcome" />
          )}
        </Stack>
      </FieldSet>
      <FieldSet label="Logs">
        {LOG_FIELDS.map(({ key, id, label, defaults, what }) => (
          <Field
            key={key}
            label={label}
            description={`Column that holds ${what} in the logs view and in annotations. Empty: the first of ${defaults.join(', ')}. Each query may name another.`}
          >
            <Input
              id={id}
              width={40}
              value={options.jsonData?.[key] ?? ''}
              placeholder={defaults[0]}
              onChange={(e) => onJsonDataChange({ [key]: e.currentTarget.value })}
            />
          </Field>
        ))}
      </FieldSet>
      <FieldSet label="Data links">
        <div>Links from a field of every answer, such as a trace id to the trace in a tracing data source.</div>
        <DataLinksEditor
          value={options.jsonData?.dataLinks ?? []}
          onChange={(dataLinks: DataLinkConfig[]) => onJsonDataChange({ dataLinks })}
        />
      </FieldSet>
    </>
  );
}
