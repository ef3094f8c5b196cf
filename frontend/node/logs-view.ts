// Prints frames as Grafana's logs view shows them: time, coloured level, line. The demo (make
// demo) hands it the frames the plug-in answered, and they go through the data source's own
// shaping (src/logs.ts), as in the browser.
//
//   frontend/run-node.sh node/logs-view.ts < views.json
//
// Standard input: a JSON list of views, each
//   {"title": text, "app": "explore" | "dashboard" | ..., "panelPluginId": text (optional),
//    "query": the query model, "settings": {"logMessageField", "logLevelField"} (optional),
//    "maxRows": number (optional), "frames": [frames in Grafana's JSON form]}
// Exit status 1 when the input cannot be read.
import './globals';

import { readFileSync } from 'node:fs';
import { DataFrame, dataFrameFromJSON, DataFrameJSON, Field, FieldType, LogLevel, NumericLogLevel } from '@grafana/data';

import { logFieldsFor, logsShapingFor, shapeLogsFrame } from '../src/logs';
import { LogFieldNames, OrvaQuery } from '../src/types';

interface View {
  title: string;
  app: string;
  panelPluginId?: string;
  query: OrvaQuery;
  settings?: LogFieldNames;
  maxRows?: number;
  frames: DataFrameJSON[];
}

const colour = process.stdout.isTTY === true;
const paint = (code: string, text: string) => (colour ? `\x1b[${code}m${text}\x1b[0m` : text);

// Terminal colours nearest to the logs view's level colours.
const LEVEL_COLOURS: Record<LogLevel, string> = {
  [LogLevel.critical]: '35',
  [LogLevel.error]: '31',
  [LogLevel.warning]: '33',
  [LogLevel.info]: '32',
  [LogLevel.debug]: '34',
  [LogLevel.trace]: '36',
  [LogLevel.unknown]: '90',
} as Record<LogLevel, string>;

/** The logs view's level of a cell: its level names in any letter case, or syslog numbers. */
function logLevelOf(value: unknown): LogLevel {
  const key = String(value ?? '').trim().toLowerCase();
  if (Object.prototype.hasOwnProperty.call(LogLevel, key)) {
    return LogLevel[key as keyof typeof LogLevel];
  }
  return NumericLogLevel[key] ?? LogLevel.unknown;
}

/** The logs view's time column, in UTC: 2026-12-14 09:00:07.840. */
function timeText(ms: unknown): string {
  return typeof ms === 'number' && Number.isFinite(ms) ? new Date(ms).toISOString().replace('T', ' ').replace('Z', '') : String(ms);
}

function cell(field: Field, row: number): string {
  const v = field.values[row];
  return v === null || v === undefined ? '' : typeof v === 'number' && field.type === FieldType.time ? timeText(v) : String(v);
}

function show(view: View) {
  console.log(`\n  ${paint('1', view.title)}`);
  const query = view.query;
  const shaping = logsShapingFor(query.format, view.app, view.panelPluginId ?? query.panelPluginId);
  const names = logFieldsFor(query, view.settings);
  console.log(`  app ${view.app}, format ${JSON.stringify(query.format ?? '')}: ${shaping === 'never' ? 'not for the logs view' : shaping === 'always' ? 'log lines' : 'log lines if a message column comes back'}`);
  for (const json of view.frames) {
    const frame: DataFrame = dataFrameFromJSON(json);
    const logs = shaping === 'never' ? undefined : shapeLogsFrame(frame, names, shaping);
    if (!logs) {
      console.log(`  frame "${frame.name ?? ''}", ${frame.length} rows: stays a ${frame.fields.some((f) => f.type === FieldType.time) ? 'graph or table' : 'table'}`);
      continue;
    }
    const source = frame.fields.some((f) => f.name === logs.line.name) ? `column "${logs.line.name}"` : 'composed from the columns';
    console.log(
      `  frame "${frame.name ?? ''}", ${frame.length} rows: the line is ${source}` +
        (logs.level ? `, the level is column "${frame.fields.find((f) => f.values === logs.level!.values)?.name}"` : ', no level column')
    );
    const rows = Math.min(frame.length, view.maxRows ?? frame.length);
    for (let r = 0; r < rows; r++) {
      const level = logs.level ? logLevelOf(logs.level.values[r]) : LogLevel.unknown;
      console.log(`  ${timeText(logs.time.values[r])}  ${paint(LEVEL_COLOURS[level], level.padEnd(8))} ${cell(logs.line, r)}`);
    }
    if (rows < frame.length) {
      console.log(`  … ${frame.length - rows} more`);
    }
    // The details of the first line: the other columns.
    const details = logs.frame.fields.filter((f) => f !== logs.time && f !== logs.line && f !== logs.level);
    if (rows > 0 && details.length > 0) {
      console.log(`  details of the first line: ${details.map((f) => `${f.name}=${cell(f, 0)}`).join('  ')}`);
    }
  }
}

let views: View[];
try {
  views = JSON.parse(readFileSync(0, 'utf8'));
  if (!Array.isArray(views)) {
    throw new Error('the input is not a list of views');
  }
} catch (err) {
  console.error(`logs-view: ${err instanceof Error ? err.message : String(err)}`);
  process.exit(1);
}
views.forEach(show);
