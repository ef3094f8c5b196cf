// Annotations from a log search: each row marks its time on the graphs.
import { AnnotationEvent, DataFrame } from '@grafana/data';

import { shapeLogsFrame } from './logs';
import { LogFieldNames } from './types';

/**
 * One annotation per row of an annotation query's answer: at the row's time, the log line as
 * its text and the level, if any, as its tag. Frames without a time field give none.
 */
export function annotationEvents(frames: DataFrame[], names: LogFieldNames): AnnotationEvent[] {
  const events: AnnotationEvent[] = [];
  for (const frame of frames) {
    const logs = shapeLogsFrame(frame, names, 'always');
    if (!logs) {
      continue;
    }
    for (let r = 0; r < logs.frame.length; r++) {
      const level = logs.level?.values[r];
      events.push({
        time: logs.time.values[r],
        text: String(logs.line.values[r] ?? ''),
        tags: level === null || level === undefined || level === '' ? [] : [String(level)],
      });
    }
  }
  return events;
}
