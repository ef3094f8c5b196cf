// node check.js DIR
//
// Reads every case written by arrow_check_writer into DIR and checks, against <case>.expect.json:
//  - <case>.arrow with the apache-arrow file reader (footer, schema, record batches): names,
//    types, nullability, frame and field metadata, values (instants to the nanosecond, nulls,
//    NaN and infinities, text);
//  - the same file's layout with a plain FlatBuffers reader: magic and padding, message framing,
//    8-byte alignment, end-of-stream marker, footer blocks, which table members are written, the
//    record batch nodes and buffers;
//  - <case>.json as a JSON data frame: member order, type info, milliseconds and nanos, entities.
// Prints one line per failure and a closing "N passed, N failed" line; exits 1 on any failure.
'use strict';

const fs = require('fs');
const path = require('path');
let arrow;
let flatbuffers;
try {
  arrow = require('apache-arrow');
  flatbuffers = require('flatbuffers');
} catch (e) {
  console.error(`${e.message}\nthe readers are not installed: run scripts/install-deps.sh (npm ci in testing/arrow-check)`);
  process.exit(1);
}

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node check.js DIR');
  process.exit(2);
}

const utf8 = (hex) => Buffer.from(hex, 'hex').toString('utf8');
const I64_NANOS = (text) => {
  const [s, n] = text.split(':');
  return BigInt.asIntN(64, BigInt(s) * 1000000000n + BigInt(n));
};
const expectedFloat = (v) => {
  if (v === null) return null;
  if (v === 'nan') return NaN;
  if (v === 'inf') return Infinity;
  if (v === '-inf') return -Infinity;
  return Number(v);
};
const pad8 = (n) => (n + 7) & ~7;

class Check {
  constructor(name) {
    this.name = name;
    this.failures = [];
  }
  eq(what, got, want) {
    const same = typeof want === 'number' || typeof got === 'number' ? Object.is(got, want) : got === want;
    if (!same) this.failures.push(`${what}: got ${String(got)}, want ${String(want)}`);
  }
  ok(what, cond) {
    if (!cond) this.failures.push(what);
  }
}

function expectedMetaJSON(meta) {
  if (meta === null) return null;
  const m = {};
  if (meta.type !== '') m.type = utf8(meta.type);
  m.typeVersion = meta.typeVersion;
  return JSON.stringify(m);
}
function expectedLabelsJSON(labels) {
  if (labels === null) return null;
  const o = {};
  for (const [k, v] of labels) o[utf8(k)] = utf8(v);
  return JSON.stringify(o);
}
function expectedConfigJSON(config) {
  if (config === null) return null;
  const o = {};
  if (config.displayNameFromDS !== '') o.displayNameFromDS = utf8(config.displayNameFromDS);
  return JSON.stringify(o);
}
const TSTYPE = { time: 'time', float: 'number', string: 'string' };

// ---- values and schema through apache-arrow ----

function checkWithArrowReader(c, bytes, exp) {
  const reader = arrow.RecordBatchReader.from(bytes);
  reader.open();
  c.ok('read as an IPC file', reader.isFile());
  c.eq('record batches', reader.numRecordBatches, exp.rows > 0 ? 1 : 0);

  const schema = reader.schema;
  const md = schema.metadata;
  const wantKeys = (exp.meta !== null ? ['meta'] : []).concat(['name', 'refId']);
  c.eq('schema metadata keys', [...md.keys()].join(','), wantKeys.join(','));
  c.eq('name', md.get('name'), utf8(exp.name));
  c.eq('refId', md.get('refId'), utf8(exp.refId));
  if (exp.meta !== null) c.eq('meta', JSON.stringify(JSON.parse(md.get('meta'))), expectedMetaJSON(exp.meta));
  c.eq('field count', schema.fields.length, exp.fields.length);

  const table = arrow.tableFromIPC(bytes);
  c.eq('table rows', table.numRows, exp.rows);

  exp.fields.forEach((ef, i) => {
    const f = schema.fields[i];
    if (!f) return;
    const w = `field ${i}`;
    c.eq(`${w} name`, f.name, utf8(ef.name));
    switch (ef.type) {
      case 'time':
        c.eq(`${w} type`, f.type.typeId, arrow.Type.Timestamp);
        c.eq(`${w} unit`, f.type.unit, arrow.TimeUnit.NANOSECOND);
        c.ok(`${w} has no time zone`, f.type.timezone == null);
        c.eq(`${w} nullable`, f.nullable, false);
        break;
      case 'float':
        c.eq(`${w} type`, f.type.typeId, arrow.Type.Float);
        c.eq(`${w} precision`, f.type.precision, arrow.Precision.DOUBLE);
        c.eq(`${w} nullable`, f.nullable, true);
        break;
      case 'string':
        c.eq(`${w} type`, f.type.typeId, arrow.Type.Utf8);
        c.eq(`${w} nullable`, f.nullable, false);
        break;
    }
    const fm = f.metadata;
    const keys = [];
    if (ef.config !== null) keys.push('config');
    if (ef.labels !== null) keys.push('labels');
    keys.push('tstype');
    c.eq(`${w} metadata keys`, [...fm.keys()].join(','), keys.join(','));
    c.eq(`${w} tstype`, fm.get('tstype'), TSTYPE[ef.type]);
    // Go's encoder escapes <, > and & (and U+2028, U+2029); the reader sees the same text.
    const jsonMember = (key, want) => {
      const raw = fm.get(key);
      c.ok(`${w} ${key} has no raw <, >, &, U+2028, U+2029`, !/[<>&\u2028\u2029]/.test(raw));
      c.eq(`${w} ${key}`, JSON.stringify(JSON.parse(raw)), want);
    };
    if (ef.labels !== null) jsonMember('labels', expectedLabelsJSON(ef.labels));
    if (ef.config !== null) jsonMember('config', expectedConfigJSON(ef.config));

    const col = table.getChildAt(i);
    if (!col) return;
    c.eq(`${w} length`, col.length, ef.values.length);
    const nulls = ef.values.filter((v) => v === null).length;
    c.eq(`${w} null count`, col.nullCount, nulls);
    if (ef.type === 'time') {
      // Exact nanoseconds from the data itself (get() gives milliseconds as a double).
      const raw = [];
      for (const d of col.data) {
        for (let r = 0; r < d.length; r++) raw.push(BigInt(d.values[d.offset + r]));
      }
      ef.values.forEach((v, r) => c.eq(`${w} row ${r}`, raw[r], I64_NANOS(v)));
    } else {
      ef.values.forEach((v, r) => {
        const got = col.get(r);
        c.eq(`${w} row ${r}`, got, ef.type === 'float' ? expectedFloat(v) : utf8(v));
      });
    }
  });
}

// ---- layout through a plain FlatBuffers reader ----

// A table at absolute position `pos` of `bb`.
function tbl(bb, pos) {
  return {
    has: (slot) => bb.__offset(pos, 4 + 2 * slot) !== 0,
    i16: (slot, def = 0) => {
      const o = bb.__offset(pos, 4 + 2 * slot);
      return o ? bb.readInt16(pos + o) : def;
    },
    u8: (slot, def = 0) => {
      const o = bb.__offset(pos, 4 + 2 * slot);
      return o ? bb.readUint8(pos + o) : def;
    },
    i64: (slot) => {
      const o = bb.__offset(pos, 4 + 2 * slot);
      return o ? bb.readInt64(pos + o) : 0n;
    },
    table: (slot) => {
      const o = bb.__offset(pos, 4 + 2 * slot);
      return o ? tbl(bb, bb.__indirect(pos + o)) : null;
    },
    str: (slot) => {
      const o = bb.__offset(pos, 4 + 2 * slot);
      return o ? Buffer.from(bb.__string(pos + o, flatbuffers.Encoding.UTF8_BYTES)).toString('hex') : null;
    },
    // [start, length] of a vector
    vec: (slot) => {
      const o = bb.__offset(pos, 4 + 2 * slot);
      return o ? [bb.__vector(pos + o), bb.__vector_len(pos + o)] : null;
    },
    tables: (slot) => {
      const o = bb.__offset(pos, 4 + 2 * slot);
      if (!o) return null;
      const start = bb.__vector(pos + o);
      const out = [];
      for (let k = 0; k < bb.__vector_len(pos + o); k++) out.push(tbl(bb, bb.__indirect(start + 4 * k)));
      return out;
    },
  };
}

function rootOf(bytes, start, length) {
  const bb = new flatbuffers.ByteBuffer(bytes.subarray(start, start + length));
  return [bb, tbl(bb, bb.readInt32(0))];
}

function checkSchemaTable(c, where, s, exp) {
  c.ok(`${where}: no endianness member`, !s.has(0));
  c.ok(`${where}: no features member`, !s.has(3));
  const kv = s.tables(2) || [];
  const keys = kv.map((t) => utf8(t.str(0)));
  c.eq(`${where}: metadata keys`, keys.join(','), (exp.meta !== null ? ['meta'] : []).concat(['name', 'refId']).join(','));
  const fields = s.tables(1);
  c.ok(`${where}: fields vector present`, fields !== null);
  if (!fields) return;
  c.eq(`${where}: fields`, fields.length, exp.fields.length);
  fields.forEach((f, i) => {
    const ef = exp.fields[i];
    if (!ef) return;
    const w = `${where} field ${i}`;
    c.eq(`${w} name bytes`, f.str(0), ef.name);
    c.eq(`${w} nullable member written`, f.has(1), ef.type === 'float');
    c.ok(`${w} no dictionary`, !f.has(4));
    const children = f.vec(5);
    c.ok(`${w} children is an empty vector`, children !== null && children[1] === 0);
    const type = f.table(3);
    const typeType = f.u8(2);
    if (ef.type === 'time') {
      c.eq(`${w} type id`, typeType, 10);
      c.eq(`${w} unit`, type.i16(0), 3);
      c.ok(`${w} no timezone`, !type.has(1));
    } else if (ef.type === 'float') {
      c.eq(`${w} type id`, typeType, 3);
      c.eq(`${w} precision`, type.i16(0), 2);
    } else {
      c.eq(`${w} type id`, typeType, 5);
      c.ok(`${w} Utf8 table is empty`, !type.has(0));
    }
    const fkeys = (f.tables(6) || []).map((t) => utf8(t.str(0)));
    const want = [];
    if (ef.config !== null) want.push('config');
    if (ef.labels !== null) want.push('labels');
    want.push('tstype');
    c.eq(`${w} metadata keys`, fkeys.join(','), want.join(','));
  });
}

function checkLayout(c, bytes, exp) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const magic = (at) => Buffer.from(bytes.subarray(at, at + 6)).toString('latin1');
  c.eq('leading magic', magic(0), 'ARROW1');
  c.ok('magic padded with two zero bytes', bytes[6] === 0 && bytes[7] === 0);
  c.eq('trailing magic', magic(bytes.length - 6), 'ARROW1');
  const footerLen = view.getInt32(bytes.length - 10, true);
  const footerAt = bytes.length - 10 - footerLen;
  c.eq('footer offset % 8', footerAt % 8, 0);
  c.ok('end-of-stream marker before the footer',
    view.getUint32(footerAt - 8, true) === 0xffffffff && view.getInt32(footerAt - 4, true) === 0);

  // Schema message right after the magic.
  c.eq('schema message continuation', view.getUint32(8, true), 0xffffffff);
  const schemaLen = view.getInt32(12, true);
  c.eq('schema message length % 8', (8 + schemaLen) % 8, 0);
  const [, msg] = rootOf(bytes, 16, schemaLen);
  c.eq('schema message version', msg.i16(0), 4);
  c.eq('schema message header type', msg.u8(1), 1);
  c.ok('schema message has no bodyLength', !msg.has(3));
  c.ok('schema message has no custom metadata', !msg.has(4));
  checkSchemaTable(c, 'message schema', msg.table(2), exp);

  const [fbb, footer] = rootOf(bytes, footerAt, footerLen);
  c.eq('footer version', footer.i16(0), 4);
  c.ok('footer has no custom metadata', !footer.has(4));
  const dicts = footer.vec(2);
  c.ok('footer dictionaries is an empty vector', dicts !== null && dicts[1] === 0);
  checkSchemaTable(c, 'footer schema', footer.table(1), exp);
  const batches = footer.vec(3);
  c.ok('footer recordBatches present', batches !== null);
  if (!batches) return;
  c.eq('footer record batches', batches[1], exp.rows > 0 ? 1 : 0);
  if (batches[1] !== 1) {
    c.eq('end-of-stream right after the schema message', footerAt - 8, 16 + schemaLen);
    return;
  }
  const blockOffset = Number(fbb.readInt64(batches[0]));
  const metaLen = fbb.readInt32(batches[0] + 8);
  const bodyLen = Number(fbb.readInt64(batches[0] + 16));
  c.eq('block offset', blockOffset, 16 + schemaLen);
  c.ok('block sizes multiples of 8', blockOffset % 8 === 0 && metaLen % 8 === 0 && bodyLen % 8 === 0);
  c.eq('block runs up to the end-of-stream marker', blockOffset + metaLen + bodyLen, footerAt - 8);
  c.eq('batch continuation', view.getUint32(blockOffset, true), 0xffffffff);
  const batchLen = view.getInt32(blockOffset + 4, true);
  c.eq('block metaDataLength', metaLen, 8 + batchLen);
  const [bbb, bmsg] = rootOf(bytes, blockOffset + 8, batchLen);
  c.eq('batch message version', bmsg.i16(0), 4);
  c.eq('batch message header type', bmsg.u8(1), 3);
  c.eq('batch message bodyLength', Number(bmsg.i64(3)), bodyLen);
  const rb = bmsg.table(2);
  c.eq('batch length', Number(rb.i64(0)), exp.rows);
  c.ok('no compression', !rb.has(3));
  c.ok('no variadic buffer counts', !rb.has(4));
  const [nodesAt, nodeCount] = rb.vec(1);
  const [bufsAt, bufCount] = rb.vec(2);
  c.eq('nodes', nodeCount, exp.fields.length);
  const buffers = [];
  for (let k = 0; k < bufCount; k++) {
    buffers.push([Number(bbb.readInt64(bufsAt + 16 * k)), Number(bbb.readInt64(bufsAt + 16 * k + 8))]);
  }
  let b = 0;
  let at = 0;
  const body = blockOffset + metaLen;
  exp.fields.forEach((ef, i) => {
    const w = `field ${i}`;
    const nulls = ef.values.filter((v) => v === null).length;
    c.eq(`${w} node length`, Number(bbb.readInt64(nodesAt + 16 * i)), exp.rows);
    c.eq(`${w} node null count`, Number(bbb.readInt64(nodesAt + 16 * i + 8)), nulls);
    const want = [nulls > 0 ? Math.ceil(exp.rows / 8) : 0];
    if (ef.type === 'string') {
      const data = ef.values.reduce((n, v) => n + v.length / 2, 0);
      want.push((exp.rows + 1) * 4, data);
    } else {
      want.push(exp.rows * 8);
    }
    for (const len of want) {
      const got = buffers[b++] || [NaN, NaN];
      c.eq(`${w} buffer offset`, got[0], at);
      c.eq(`${w} buffer length`, got[1], len);
      at += pad8(len);
    }
    if (ef.type === 'float' && nulls > 0) {
      // Values under null slots are zero, as the Go builders leave them.
      const [voff] = buffers[b - 1];
      ef.values.forEach((v, r) => {
        if (v === null) c.eq(`${w} row ${r} zero under null`, view.getFloat64(body + voff + 8 * r, true), 0);
      });
    }
  });
  c.eq('buffers', bufCount, b);
  c.eq('body length', bodyLen, at);
  if (exp.layout) {
    c.eq('buffer table', JSON.stringify(buffers), JSON.stringify(exp.layout));
  }
  // Padding bytes of the body are zero.
  let dirty = 0;
  buffers.forEach(([off, len], k) => {
    const end = k + 1 < buffers.length ? buffers[k + 1][0] : bodyLen;
    for (let p = off + len; p < end; p++) dirty |= bytes[body + p];
  });
  c.eq('body padding bytes', dirty, 0);
}

// ---- JSON frames ----

function checkJSON(c, text, exp) {
  c.ok('JSON has no raw <, >, &, U+2028, U+2029', !/[<>&\u2028\u2029]/.test(text));
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    c.ok(`JSON parses: ${e.message}`, false);
    return;
  }
  c.eq('JSON top-level members', Object.keys(doc).join(','), 'schema,data');
  const s = doc.schema;
  const wantSchemaKeys = [];
  if (exp.name !== '') wantSchemaKeys.push('name');
  if (exp.refId !== '') wantSchemaKeys.push('refId');
  if (exp.meta !== null) wantSchemaKeys.push('meta');
  wantSchemaKeys.push('fields');
  c.eq('JSON schema members', Object.keys(s).join(','), wantSchemaKeys.join(','));
  if (exp.name !== '') c.eq('JSON name', s.name, utf8(exp.name));
  if (exp.refId !== '') c.eq('JSON refId', s.refId, utf8(exp.refId));
  if (exp.meta !== null) c.eq('JSON meta', JSON.stringify(s.meta), expectedMetaJSON(exp.meta));
  c.eq('JSON fields', s.fields.length, exp.fields.length);

  const frameType = { time: '{"frame":"time.Time"}', float: '{"frame":"float64","nullable":true}', string: '{"frame":"string"}' };
  exp.fields.forEach((ef, i) => {
    const f = s.fields[i];
    if (!f) return;
    const w = `JSON field ${i}`;
    const keys = [];
    if (ef.name !== '') keys.push('name');
    keys.push('type', 'typeInfo');
    if (ef.labels !== null) keys.push('labels');
    if (ef.config !== null) keys.push('config');
    c.eq(`${w} members`, Object.keys(f).join(','), keys.join(','));
    if (ef.name !== '') c.eq(`${w} name`, f.name, utf8(ef.name));
    c.eq(`${w} type`, f.type, TSTYPE[ef.type]);
    c.eq(`${w} typeInfo`, JSON.stringify(f.typeInfo), frameType[ef.type]);
    if (ef.labels !== null) c.eq(`${w} labels`, JSON.stringify(f.labels), expectedLabelsJSON(ef.labels));
    if (ef.config !== null) c.eq(`${w} config`, JSON.stringify(f.config), expectedConfigJSON(ef.config));
  });

  const d = doc.data;
  const special = exp.fields.map((ef) => {
    if (ef.type !== 'float') return null;
    const e = {};
    ef.values.forEach((v, r) => {
      const key = v === 'nan' ? 'NaN' : v === 'inf' ? 'Inf' : v === '-inf' ? 'NegInf' : null;
      if (key) (e[key] = e[key] || []).push(r);
    });
    const ordered = {};
    for (const k of ['NaN', 'Inf', 'NegInf']) if (e[k]) ordered[k] = e[k];
    return Object.keys(ordered).length ? ordered : null;
  });
  const nanos = exp.fields.map((ef) => {
    if (ef.type !== 'time') return null;
    const ns = ef.values.map((v) => Number(v.split(':')[1]) % 1000000);
    return ns.some((n) => n !== 0) ? ns : null;
  });
  const dataKeys = ['values'];
  if (special.some((e) => e !== null)) dataKeys.push('entities');
  if (nanos.some((n) => n !== null)) dataKeys.push('nanos');
  c.eq('JSON data members', Object.keys(d).join(','), dataKeys.join(','));
  if (d.entities) c.eq('JSON entities', JSON.stringify(d.entities), JSON.stringify(special));
  if (d.nanos) c.eq('JSON nanos', JSON.stringify(d.nanos), JSON.stringify(nanos));
  c.eq('JSON columns', d.values.length, exp.fields.length);
  exp.fields.forEach((ef, i) => {
    const col = d.values[i] || [];
    const w = `JSON field ${i}`;
    c.eq(`${w} length`, col.length, ef.values.length);
    ef.values.forEach((v, r) => {
      let want;
      if (ef.type === 'time') {
        const [sec, ns] = v.split(':');
        want = Number(BigInt(sec) * 1000n + BigInt(Math.floor(Number(ns) / 1e6)));
      } else if (ef.type === 'float') {
        const x = expectedFloat(v);
        want = x === null || !Number.isFinite(x) ? null : x === 0 ? 0 : x;  // JSON keeps no -0
      } else {
        want = utf8(v);
      }
      let got = col[r];
      if (ef.type === 'float' && got === 0) got = 0;
      c.eq(`${w} row ${r}`, got, want);
    });
  });
}

// ---- main ----

const cases = JSON.parse(fs.readFileSync(path.join(dir, 'cases.json'), 'utf8'));
// The body layout of the first case is known byte for byte.
const layouts = { basic: [[0, 0], [0, 24], [24, 1], [32, 24], [56, 0], [56, 16], [72, 7]] };
let passed = 0;
let failed = 0;
for (const name of cases) {
  const exp = JSON.parse(fs.readFileSync(path.join(dir, `${name}.expect.json`), 'utf8'));
  exp.layout = layouts[name];
  const bytes = new Uint8Array(fs.readFileSync(path.join(dir, `${name}.arrow`)));
  const text = fs.readFileSync(path.join(dir, `${name}.json`), 'utf8');
  for (const [part, fn] of [
    ['arrow-reader', (c) => checkWithArrowReader(c, bytes, exp)],
    ['arrow-layout', (c) => checkLayout(c, bytes, exp)],
    ['json', (c) => checkJSON(c, text, exp)],
  ]) {
    const c = new Check(`${name}/${part}`);
    try {
      fn(c);
    } catch (e) {
      c.failures.push(`threw: ${e.stack}`);
    }
    if (c.failures.length) {
      failed++;
      console.log(`FAIL ${c.name}`);
      for (const f of c.failures.slice(0, 20)) console.log(`  ${f}`);
    } else {
      passed++;
      console.log(`ok   ${c.name}`);
    }
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
