// node decode_frames.js FILE...
//
// Reads each FILE as an Arrow IPC file with the apache-arrow reader (the one the frames' readers
// are checked against, installed under testing/arrow-check) and prints one JSON array with one
// object per frame:
//   {"name","refId","meta","rows","fields":[{"name","type","nullable","labels","config","values"}]}
// type is "time", "float", "string" or the reader's own type text; time values are nanoseconds
// since the epoch as decimal text; float values are numbers, null, or "NaN"/"Inf"/"-Inf".
'use strict';

const fs = require('fs');
const path = require('path');
const arrow = require(require.resolve('apache-arrow', {
  paths: [path.join(__dirname, '..', 'arrow-check')],
}));

function parseOrNull(text) {
  return text === undefined || text === null ? null : JSON.parse(text);
}

function decode(bytes) {
  const reader = arrow.RecordBatchReader.from(bytes);
  reader.open();
  if (!reader.isFile()) throw new Error('not an Arrow IPC file');
  const schema = reader.schema;
  const table = arrow.tableFromIPC(bytes);
  const frame = {
    name: schema.metadata.get('name') ?? null,
    refId: schema.metadata.get('refId') ?? null,
    meta: parseOrNull(schema.metadata.get('meta')),
    rows: table.numRows,
    fields: [],
  };
  schema.fields.forEach((f, i) => {
    let type = String(f.type);
    if (f.type.typeId === arrow.Type.Timestamp) type = 'time';
    else if (f.type.typeId === arrow.Type.Float) type = 'float';
    else if (f.type.typeId === arrow.Type.Utf8) type = 'string';
    const col = table.getChildAt(i);
    const values = [];
    if (type === 'time') {
      for (const d of col.data) {
        for (let r = 0; r < d.length; r++) values.push(String(BigInt(d.values[d.offset + r])));
      }
    } else {
      for (let r = 0; r < col.length; r++) {
        const v = col.get(r);
        if (typeof v === 'number' && !Number.isFinite(v)) {
          values.push(Number.isNaN(v) ? 'NaN' : v > 0 ? 'Inf' : '-Inf');
        } else {
          values.push(v);
        }
      }
    }
    frame.fields.push({
      name: f.name,
      type,
      nullable: f.nullable,
      labels: parseOrNull(f.metadata.get('labels')),
      config: parseOrNull(f.metadata.get('config')),
      values,
    });
  });
  return frame;
}

const out = process.argv.slice(2).map((file) => decode(fs.readFileSync(file)));
process.stdout.write(JSON.stringify(out));
