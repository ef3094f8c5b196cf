// Log context: the lines just before or just after one line of the logs view.
//
// The service returns every row of a time range, so context is read through windows that end
// (before) or start (after) at the line's time: the narrowest first, a wider one while too few
// rows come back, up to the widest. The search text is the line's own, unchanged.
import { DataFrame, Field, LogRowContextQueryDirection, LogRowModel } from '@grafana/data';

import { shapeLogsFrame } from './logs';
import { LogFieldNames } from './types';

/** The window widths tried in turn, in milliseconds: 10 s up to one day. */
export const CONTEXT_WINDOWS_MS = [10_000, 60_000, 600_000, 3_600_000, 21_600_000, 86_400_000];
export const DEFAULT_CONTEXT_LIMIT = 10;

/** Runs the line's search over [fromMs, toMs] and gives the answer's frames. */
export type SearchWindow = (fromMs: number, toMs: number) => Promise<DataFrame[]>;

interface Candidate {
  frame: number;
  row: number;
  time: number;
}

/**
 * At most `limit` rows closest in time before (Backward) or after (Forward) `row`, closest
 * first, each shaped as a log line; never the row itself. Rows at the row's own time count as
 * before or after it by the service's order: those it returns ahead of the row are before it.
 */
export async function logRowContext(
  row: LogRowModel,
  direction: LogRowContextQueryDirection,
  limit: number,
  names: LogFieldNames,
  search: SearchWindow
): Promise<DataFrame[]> {
  const t = row.timeEpochMs;
  const backward = direction !== LogRowContextQueryDirection.Forward;
  for (let w = 0; w < CONTEXT_WINDOWS_MS.length; w++) {
    const width = CONTEXT_WINDOWS_MS[w];
    const frames = await search(backward ? Math.floor(t - width) : Math.floor(t), backward ? Math.ceil(t) : Math.ceil(t + width));
    const shaped = frames.map((f) => shapeLogsFrame(f, names, 'always'));

    const sameTime: Candidate[] = [];
    const picked: Candidate[] = [];
    let self = -1;
    shaped.forEach((s, frame) => {
      if (!s) {
        return;
      }
      for (let r = 0; r < s.frame.length; r++) {
        const time = s.time.values[r] as number;
        if (time === t) {
          if (self < 0 && s.line.values[r] === row.entry) {
            self = sameTime.length;
          }
          sameTime.push({ frame, row: r, time });
        } else if (backward ? time < t : time > t) {
          picked.push({ frame, row: r, time });
        }
      }
    });
    // Rows at the row's own time: before it or after it in the answer. When the row itself is
    // not among them (the search no longer finds it), they all count as after it.
    picked.push(...(backward ? sameTime.slice(0, Math.max(self, 0)) : sameTime.slice(self + 1)));

    if (picked.length >= limit || w === CONTEXT_WINDOWS_MS.length - 1) {
      // Stable sort by time, closest first; rows of one time keep the answer's order, read from
      // the row outwards.
      const ordered = picked.map((c, i) => ({ c, i }));
      ordered.sort((a, b) => (backward ? b.c.time - a.c.time || b.i - a.i : a.c.time - b.c.time || a.i - b.i));
      const chosen = ordered.slice(0, limit).map((o) => o.c);
      return shaped.flatMap((s, frame) => {
        const rows = chosen.filter((c) => c.frame === frame).map((c) => c.row);
        return s && rows.length > 0 ? [pickRows(s.frame, rows)] : [];
      });
    }
  }
  return [];
}

/** The frame with only the given rows, in the given order. */
function pickRows(frame: DataFrame, rows: number[]): DataFrame {
  return {
    ...frame,
    length: rows.length,
    fields: frame.fields.map(
      (f): Field => ({
        ...f,
        state: undefined,
        values: rows.map((r) => f.values[r]),
        ...(f.nanos ? { nanos: rows.map((r) => f.nanos![r]) } : {}),
      })
    ),
  };
}
