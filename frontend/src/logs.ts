// Shaping of the backend's table frames for Grafana's logs view.
//
// The backend answers every log search with its table frame: one field per column, sorted by
// name, time columns as time fields named "time". Grafana's logs view reads such a frame when it
// is marked for it (meta.preferredVisualisationType "logs") and takes the first time field as the
// row's time, the first text field as the line and the field named "level" as the level. Shaping
// reorders the fields accordingly: the row's time, the line, the level, then every other column
// in its order, so that it shows in the log details. Fields are moved, not copied: the shaped
// frame holds the backend's own value arrays, except a composed line (built when no message column
// exists) and a message column that is not text (made text).
//
// Only @grafana/data is used here: the demo renders frames with this module under Node.
import { DataFrame, Field, FieldType } from '@grafana/data';

import { LogFieldNames } from './types';

/** Column names taken as the log line when no setting names one, in order of preference. */
export const MESSAGE_NAMES = ['message', 'msg', 'content', 'log', 'body', 'line'];
/** Column names taken as the level when no setting names one, in order of preference. */
export const LEVEL_NAMES = ['level', 'severity', 'lvl', 'loglevel', 'log_level'];
/** Name of the field of lines composed from the other columns (no message column in the answer). */
const COMPOSED_LINE_NAME = 'line';
/** Name under which Grafana's logs view looks for the level. */
const LEVEL_FIELD_NAME = 'level';

/**
 * When a query's frames are shaped for the logs view:
 *  - "always": the query asks for the format "logs", or it runs with format "auto" in a logs panel;
 *  - "withMessage": format "auto" in Explore, when the answer holds a message column (answers
 *    without one, aggregations, keep showing as graph or table);
 *  - "never": every other case.
 */
export type LogsShaping = 'always' | 'withMessage' | 'never';

export function logsShapingFor(format: string | undefined, app: string | undefined, panelPluginId: string | undefined): LogsShaping {
  const f = (format ?? '').trim();
  if (f === 'logs') {
    return 'always';
  }
  if (f !== '' && f !== 'auto') {
    return 'never';
  }
  if ((panelPluginId ?? '').trim().toLowerCase() === 'logs') {
    return 'always';
  }
  return app === 'explore' ? 'withMessage' : 'never';
}

/** The message and level columns a query names, else the ones the data source's settings name. */
export function logFieldsFor(query: LogFieldNames | undefined, settings: LogFieldNames | undefined): LogFieldNames {
  const pick = (own: string | undefined, setting: string | undefined) => (own ?? '').trim() || (setting ?? '').trim() || undefined;
  return {
    logMessageField: pick(query?.logMessageField, settings?.logMessageField),
    logLevelField: pick(query?.logLevelField, settings?.logLevelField),
  };
}

/** A frame shaped for the logs view, with its three roles. */
export interface ShapedLogs {
  frame: DataFrame;
  time: Field;
  line: Field;
  level?: Field;
}

/**
 * Index of the field named `wanted` (exactly), else of the first of `defaults` present (in any
 * letter case); -1 when none. Time fields and the indexes in `skip` never count.
 */
function findField(fields: Field[], wanted: string | undefined, defaults: string[], skip: number[]): number {
  const usable = (f: Field, i: number) => f.type !== FieldType.time && !skip.includes(i);
  const name = (wanted ?? '').trim();
  if (name !== '') {
    const i = fields.findIndex((f, j) => usable(f, j) && f.name === name);
    if (i >= 0) {
      return i;
    }
  }
  const lower = fields.map((f) => f.name.toLowerCase());
  for (const d of defaults) {
    const i = lower.findIndex((n, j) => n === d && usable(fields[j], j));
    if (i >= 0) {
      return i;
    }
  }
  return -1;
}

/**
 * Shapes one frame for the logs view, or returns undefined when it must stay as it is: it has
 * no time field (the logs view would drop it), it has nothing but time fields, or `shaping` is
 * "withMessage" and no message column exists.
 */
export function shapeLogsFrame(frame: DataFrame, names: LogFieldNames, shaping: Exclude<LogsShaping, 'never'>): ShapedLogs | undefined {
  const fields = frame.fields;
  const timeIndex = fields.findIndex((f) => f.type === FieldType.time);
  if (timeIndex < 0 || fields.every((f) => f.type === FieldType.time)) {
    return undefined;
  }
  const messageIndex = findField(fields, names.logMessageField, MESSAGE_NAMES, []);
  if (messageIndex < 0 && shaping === 'withMessage') {
    return undefined;
  }
  const levelIndex = findField(fields, names.logLevelField, LEVEL_NAMES, [messageIndex]);

  const time = fields[timeIndex];
  const line =
    messageIndex >= 0
      ? asText(fields[messageIndex])
      : {
          name: COMPOSED_LINE_NAME,
          type: FieldType.string,
          config: {},
          values: composeLines(fields, frame.length, timeIndex),
        };
  let level: Field | undefined;
  if (levelIndex >= 0) {
    const f = fields[levelIndex];
    level = f.name === LEVEL_FIELD_NAME ? f : { ...f, name: LEVEL_FIELD_NAME, state: undefined };
  }

  const shaped: Field[] = [time, line];
  if (level) {
    shaped.push(level);
  }
  fields.forEach((f, i) => {
    if (i !== timeIndex && i !== messageIndex && i !== levelIndex) {
      shaped.push(f);
    }
  });
  return {
    frame: { ...frame, fields: shaped, meta: { ...frame.meta, preferredVisualisationType: 'logs' } },
    time,
    line,
    level,
  };
}

/** The field itself when it holds text; otherwise a text field of its values. */
function asText(field: Field): Field {
  if (field.type === FieldType.string) {
    return field;
  }
  return {
    ...field,
    type: FieldType.string,
    state: undefined,
    values: field.values.map((v) => (v === null || v === undefined ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v))),
  };
}

// A value is quoted when it holds white space, a control character, a quote or an equals sign.
const NEEDS_QUOTES = /[\s"=\u0000-\u001f\u007f]/;

/**
 * One line per row of `name=value` pairs, in field order, logfmt style: values with white
 * space, control characters, quotes or equals signs are quoted (with JSON's escapes); empty and
 * null cells are left out; the field at `skip` (the row's time) is not repeated. Further time
 * fields are written as ISO 8601 instants.
 */
export function composeLines(fields: Field[], length: number, skip: number): string[] {
  const parts = fields
    .filter((_, i) => i !== skip)
    .map((f) => ({ prefix: `${f.name}=`, values: f.values, time: f.type === FieldType.time }));
  const lines = new Array<string>(length);
  // Joining the pairs of a row beats appending to one string: appends build a chain of pieces
  // that the first reader of the line has to flatten, several times the cost of the join.
  const pairs: string[] = [];
  for (let row = 0; row < length; row++) {
    pairs.length = 0;
    for (let p = 0; p < parts.length; p++) {
      const part = parts[p];
      const v = part.values[row];
      if (v === null || v === undefined || v === '') {
        continue;
      }
      let text: string;
      if (typeof v === 'string') {
        text = NEEDS_QUOTES.test(v) ? JSON.stringify(v) : v;
      } else if (part.time && typeof v === 'number' && Number.isFinite(v)) {
        text = new Date(v).toISOString();
      } else {
        text = typeof v === 'object' ? JSON.stringify(v) : String(v);
        if (NEEDS_QUOTES.test(text)) {
          text = JSON.stringify(text);
        }
      }
      pairs.push(part.prefix + text);
    }
    lines[row] = pairs.join(' ');
  }
  return lines;
}
