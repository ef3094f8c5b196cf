// Benchmark of the logs view's shaping (src/logs.ts), run by `make bench` (scripts/bench.sh):
//
//  - composed lines: name=value lines for 100,000 rows of 10 columns, beside a plain Array.join
//    of the same cells in the same run (goal: at most 3 times the join);
//  - shaping a frame that has a message column, at 1,000 and at 100,000 rows: the fields are
//    moved, not copied, so the cost does not grow with the rows (goal: the ratio stays near 1).
//
// Each case runs in rounds, the cases of a pair alternating, for at least MIN_TIME seconds (0.5
// by default); the median round is reported. Both outputs are read to their last character, so
// that strings built by concatenation are flattened as their first reader would flatten them.
//
//   cd frontend && npx vite-node bench/logs.bench.ts
import '../node/globals';

import { DataFrame, Field, FieldType } from '@grafana/data';

import { composeLines, shapeLogsFrame } from '../src/logs';

const MIN_TIME_S = Number(process.env.MIN_TIME ?? '0.5') || 0.5;

const HOSTS = ['web-1', 'web-2', 'web-3', 'api-1'];
const METHODS = ['GET', 'GET', 'GET', 'POST', 'PUT'];
const PATHS = ['/', '/api/products?page=2', '/static/app.js', '/login', '/checkout/cart'];
const AGENTS = ['Mozilla/5.0 (X11; Linux x86_64) Firefox/133.0', 'curl/8.5.0', 'Grafana-Synthetic/1.0', 'Mozilla/5.0 (Macintosh) Safari/605.1.15'];

/** An access log as the backend's table frame: a time field and 10 columns. */
function accessLog(rows: number): DataFrame {
  const col = <T>(f: (i: number) => T) => Array.from({ length: rows }, (_, i) => f(i));
  const text = (name: string, values: string[]): Field => ({ name, type: FieldType.string, config: {}, values });
  const num = (name: string, values: Array<number | null>): Field => ({ name, type: FieldType.number, config: {}, values });
  return {
    name: 'table',
    length: rows,
    fields: [
      num('bytes', col((i) => (i * 7919) % 100_000)),
      text('client', col((i) => `203.0.113.${i % 251}`)),
      text('host', col((i) => HOSTS[i % HOSTS.length])),
      num('latency_ms', col((i) => ((i * 37) % 5000) / 10)),
      text('message', col((i) => `${METHODS[i % METHODS.length]} ${PATHS[i % PATHS.length]} done`)),
      text('method', col((i) => METHODS[i % METHODS.length])),
      text('path', col((i) => PATHS[(i * 3) % PATHS.length])),
      text('referer', col((i) => (i % 3 === 0 ? '' : 'https://shop.example/'))),
      text('status', col((i) => (i % 17 === 0 ? '500' : '200'))),
      { name: 'time', type: FieldType.time, config: {}, values: col((i) => 1_797_238_800_000 + i * 10) },
      text('user_agent', col((i) => AGENTS[i % AGENTS.length])),
    ],
  };
}

/** Reads every line to its end; returns something that depends on all of them. */
function consume(lines: string[]): number {
  let sum = 0;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    sum += line.length + line.charCodeAt(line.length - 1);
  }
  return sum;
}

/** Median time of one run of each case, in milliseconds; the cases alternate round by round. */
function measure(cases: Array<() => number>): number[] {
  const times: number[][] = cases.map(() => []);
  let sink = 0;
  for (const run of cases) {
    sink += run(); // warm-up
  }
  const start = performance.now();
  while (performance.now() - start < MIN_TIME_S * 1000 * cases.length || times[0].length < 5) {
    cases.forEach((run, i) => {
      const t0 = performance.now();
      sink += run();
      times[i].push(performance.now() - t0);
    });
  }
  if (sink === -1) {
    console.log('');
  }
  return times.map((t) => t.sort((a, b) => a - b)[Math.floor(t.length / 2)]);
}

const fmt = (ms: number) => `${ms.toFixed(3)} ms`;

// Composed lines: the 10 columns other than the time, as the logs view gets them when no message
// column exists (here the message column is just one more column).
const ROWS = 100_000;
const log = accessLog(ROWS);
const timeIndex = log.fields.findIndex((f) => f.type === FieldType.time);
const cells = log.fields.filter((_, i) => i !== timeIndex).map((f) => f.values);
const [composed, joined] = measure([
  () => consume(composeLines(log.fields, ROWS, timeIndex)),
  () => {
    const lines = new Array<string>(ROWS);
    const row = new Array<unknown>(cells.length);
    for (let r = 0; r < ROWS; r++) {
      for (let c = 0; c < cells.length; c++) {
        row[c] = cells[c][r];
      }
      lines[r] = row.join(' ');
    }
    return consume(lines);
  },
]);
const composeRatio = composed / joined;
console.log(`composed name=value lines, ${ROWS} rows x ${cells.length} columns`);
console.log(`  composeLines          ${fmt(composed)}  (${((composed * 1e6) / ROWS).toFixed(0)} ns/row)`);
console.log(`  Array.join baseline   ${fmt(joined)}  (${((joined * 1e6) / ROWS).toFixed(0)} ns/row)`);
console.log(`  ratio                 ${composeRatio.toFixed(2)}x the join (goal: at most 3x)${composeRatio <= 3 ? '' : ' MISSED'}`);

// Shaping with a message column: a few fields moved, whatever the number of rows.
const small = accessLog(1_000);
const large = log;
const [shapeSmall, shapeLarge] = measure([
  () => {
    let n = 0;
    for (let k = 0; k < 1000; k++) {
      n += shapeLogsFrame(small, {}, 'withMessage')!.frame.fields.length;
    }
    return n;
  },
  () => {
    let n = 0;
    for (let k = 0; k < 1000; k++) {
      n += shapeLogsFrame(large, {}, 'withMessage')!.frame.fields.length;
    }
    return n;
  },
]);
const shaped = shapeLogsFrame(large, {}, 'withMessage')!;
const moved = shaped.frame.fields.every((f) => large.fields.some((g) => g.values === f.values));
const shapeRatio = shapeLarge / shapeSmall;
console.log('shaping a frame with a message column for the logs view');
console.log(`  1,000 rows            ${((shapeSmall * 1e3) / 1000).toFixed(2)} µs per frame`);
console.log(`  100,000 rows          ${((shapeLarge * 1e3) / 1000).toFixed(2)} µs per frame`);
console.log(`  ratio                 ${shapeRatio.toFixed(2)}x for 100 times the rows; fields moved, not copied: ${moved ? 'yes' : 'NO'}`);

// Figures are reported, not judged: the machine is shared. Only a shaping that copies fails.
if (!moved) {
  process.exitCode = 1;
}
