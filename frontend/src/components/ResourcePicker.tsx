import React, { useEffect, useMemo, useState } from 'react';
import { SelectableValue } from '@grafana/data';
import { InlineField, Select } from '@grafana/ui';

import { ResourceOption } from '../types';

interface Props {
  label: string;
  inputId: string;
  value: string;
  onChange: (value: string) => void;
  /** Fetches the options; rejects with an Error whose message is shown to the user. */
  load?: () => Promise<ResourceOption[]>;
  /** The options are fetched again whenever this key changes. */
  loadKey: string;
  /** Shown instead of options when there is nothing to load yet (load is undefined). */
  idleMessage?: string;
  emptyMessage: string;
  labelWidth?: number;
  width?: number;
  tooltip?: string;
}

interface LoadState {
  loading: boolean;
  options: ResourceOption[];
  error?: string;
}

/**
 * A picker filled from a resource route. A name that is not in the list can be typed,
 * and a failed route shows its message under the picker instead of an empty list.
 */
export function ResourcePicker(props: Props) {
  const { label, inputId, value, onChange, load, loadKey, idleMessage, emptyMessage, labelWidth, width, tooltip } =
    props;
  const [state, setState] = useState<LoadState>({ loading: false, options: [] });

  useEffect(() => {
    if (!load) {
      setState({ loading: false, options: [] });
      return;
    }
    let current = true;
    setState((s) => ({ loading: true, options: s.options }));
    load().then(
      (options) => current && setState({ loading: false, options }),
      (err: unknown) =>
        current &&
        setState({ loading: false, options: [], error: err instanceof Error ? err.message : String(err) })
    );
    return () => {
      current = false;
    };
    // `load` is a fresh closure on every render; `loadKey` says when its result changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loadKey]);

  const options = useMemo<Array<SelectableValue<string>>>(() => {
    const list: Array<SelectableValue<string>> = state.options.map((o) => ({ label: o.label, value: o.value }));
    if (value !== '' && !list.some((o) => o.value === value)) {
      list.unshift({ label: value, value });
    }
    return list;
  }, [state.options, value]);

  const selected = value !== '' ? (options.find((o) => o.value === value) ?? { label: value, value }) : null;
  const noOptions = !load ? (idleMessage ?? emptyMessage) : state.error ? 'Could not load the list' : emptyMessage;

  return (
    <InlineField
      label={label}
      labelWidth={labelWidth ?? 14}
      htmlFor={inputId}
      invalid={state.error !== undefined}
      error={state.error}
      tooltip={tooltip}
    >
      <Select<string>
        inputId={inputId}
        aria-label={label}
        width={width ?? 32}
        value={selected}
        options={options}
        isLoading={state.loading}
        allowCustomValue
        isClearable
        placeholder={state.error ? 'Type a name' : 'Choose or type a name'}
        noOptionsMessage={noOptions}
        onChange={(v) => onChange(v?.value ?? '')}
        onCreateOption={(v) => onChange(v)}
      />
    </InlineField>
  );
}
