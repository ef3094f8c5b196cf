import React from 'react';
import { CodeEditor, InlineField } from '@grafana/ui';

interface Props {
  value: string;
  /** Called when the editor loses focus or the user saves (Ctrl/Cmd+S), with the current text. */
  onCommit: (value: string) => void;
  labelWidth?: number;
  height?: number;
}

/** Code editor for the search text (the log service's query language, optionally with an SQL part). */
export function SearchTextEditor({ value, onCommit, labelWidth, height }: Props) {
  return (
    <InlineField
      label="Search"
      labelWidth={labelWidth ?? 14}
      grow
      tooltip="Search statement of the log service, optionally followed by | and an SQL part"
    >
      <CodeEditor
        value={value}
        language="sql"
        height={height ?? 90}
        showLineNumbers={false}
        showMiniMap={false}
        onBlur={onCommit}
        onSave={onCommit}
        containerStyles="width: 100%;"
      />
    </InlineField>
  );
}
