import React from 'react';
import type { CodeEditor } from '@grafana/ui';

type CodeEditorProps = React.ComponentProps<typeof CodeEditor>;

/**
 * Stands in for Grafana's Monaco-based code editor, which does not run in jsdom:
 * a text area that reports its text on blur, as the real editor does.
 */
export function CodeEditorStub(props: CodeEditorProps) {
  return (
    <textarea
      aria-label="Search text"
      defaultValue={props.value}
      onBlur={(e) => props.onBlur?.(e.currentTarget.value)}
    />
  );
}
