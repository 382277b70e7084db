// Checks that every message, field and enum value of our signalling .proto
// carries the number, type and cardinality that the pinned @livekit/protocol
// package gives it: those numbers are what goes over the wire.
//   node check-proto.mjs <path/to/livekit_signal.proto>
import { readFileSync } from 'node:fs';
import { proto3, ScalarType } from '@bufbuild/protobuf';
import * as lk from '@livekit/protocol';

const scalarNames = {
  double: ScalarType.DOUBLE, float: ScalarType.FLOAT, int64: ScalarType.INT64,
  uint64: ScalarType.UINT64, int32: ScalarType.INT32, fixed64: ScalarType.FIXED64,
  fixed32: ScalarType.FIXED32, bool: ScalarType.BOOL, string: ScalarType.STRING,
  bytes: ScalarType.BYTES, uint32: ScalarType.UINT32, sfixed32: ScalarType.SFIXED32,
  sfixed64: ScalarType.SFIXED64, sint32: ScalarType.SINT32, sint64: ScalarType.SINT64,
};

// A small reader for the subset of proto3 the file uses: messages (nested),
// enums (nested), oneofs, repeated fields, comments.
export function parseProto(text) {
  const src = text.replace(/\/\/[^\n]*/g, '').replace(/\/\*[\s\S]*?\*\//g, '');
  const tokens = src.match(/[A-Za-z_][\w.]*|\d+|[{}=;]/g) ?? [];
  let pkg = '';
  const messages = [];
  const enums = [];
  let i = 0;
  const expect = (t) => {
    if (tokens[i] !== t) throw new Error(`expected ${t} near token ${i}: ${tokens[i]}`);
    i++;
  };
  function readEnum(prefix) {
    const name = `${prefix}.${tokens[i++]}`;
    expect('{');
    const values = [];
    while (tokens[i] !== '}') {
      const vname = tokens[i++];
      expect('=');
      values.push({ name: vname, no: Number(tokens[i++]) });
      expect(';');
    }
    expect('}');
    enums.push({ name, values });
  }
  function readMessage(prefix) {
    const name = `${prefix}.${tokens[i++]}`;
    expect('{');
    const fields = [];
    let oneof = null;
    const body = () => {
      while (tokens[i] !== '}') {
        const t = tokens[i];
        if (t === 'message') { i++; readMessage(name); continue; }
        if (t === 'enum') { i++; readEnum(name); continue; }
        if (t === 'oneof') { i++; oneof = tokens[i++]; expect('{'); body(); expect('}'); oneof = null; continue; }
        let repeated = false;
        if (t === 'repeated') { repeated = true; i++; }
        const type = tokens[i++];
        const fname = tokens[i++];
        expect('=');
        const no = Number(tokens[i++]);
        expect(';');
        fields.push({ name: fname, no, type, repeated, oneof });
      }
    };
    body();
    expect('}');
    messages.push({ name, fields });
  }
  while (i < tokens.length) {
    const t = tokens[i++];
    if (t === 'syntax') { expect('='); i++; expect(';'); }
    else if (t === 'package') { pkg = tokens[i++]; expect(';'); }
    else if (t === 'option') { while (tokens[i++] !== ';'); }
    else if (t === 'message') readMessage(pkg);
    else if (t === 'enum') readEnum(pkg);
    else throw new Error(`unexpected token ${t}`);
  }
  return { pkg, messages, enums };
}

// @livekit/protocol exports each type under its name with "." → "_".
function upstream(typeName) {
  return lk[typeName.replace(/^livekit\./, '').replace(/\./g, '_')];
}

function resolveType(ours, scope, known) {
  if (scalarNames[ours] !== undefined) return { kind: 'scalar', T: scalarNames[ours] };
  // Nearest enclosing scope first, as protoc resolves names.
  const parts = scope.split('.');
  while (parts.length) {
    const candidate = `${parts.join('.')}.${ours}`;
    if (known.has(candidate)) return known.get(candidate);
    parts.pop();
  }
  throw new Error(`unknown type ${ours} in ${scope}`);
}

export function compare(parsed) {
  const problems = [];
  const known = new Map();
  for (const m of parsed.messages) known.set(m.name, { kind: 'message', typeName: m.name });
  for (const e of parsed.enums) known.set(e.name, { kind: 'enum', typeName: e.name });

  for (const e of parsed.enums) {
    const theirs = upstream(e.name);
    let info;
    try { info = theirs && proto3.getEnumType(theirs); } catch { info = undefined; }
    if (!info) { problems.push(`enum ${e.name}: not in @livekit/protocol`); continue; }
    if (info.typeName !== e.name) problems.push(`enum ${e.name}: upstream is ${info.typeName}`);
    for (const v of e.values) {
      const u = info.values.find((x) => x.name === v.name);
      if (!u) problems.push(`enum ${e.name}.${v.name}: no such value upstream`);
      else if (u.no !== v.no) problems.push(`enum ${e.name}.${v.name}: ${v.no}, upstream ${u.no}`);
    }
  }
  for (const m of parsed.messages) {
    const theirs = upstream(m.name);
    if (!theirs?.fields) { problems.push(`message ${m.name}: not in @livekit/protocol`); continue; }
    if (theirs.typeName !== m.name) problems.push(`message ${m.name}: upstream is ${theirs.typeName}`);
    for (const f of m.fields) {
      const where = `${m.name}.${f.name}`;
      const u = theirs.fields.list().find((x) => x.name === f.name);
      if (!u) { problems.push(`${where}: no such field upstream`); continue; }
      if (u.no !== f.no) problems.push(`${where}: number ${f.no}, upstream ${u.no}`);
      if (!!u.repeated !== f.repeated) problems.push(`${where}: repeated ${f.repeated}, upstream ${!!u.repeated}`);
      if ((u.oneof?.name ?? null) !== f.oneof) problems.push(`${where}: oneof ${f.oneof}, upstream ${u.oneof?.name ?? null}`);
      const t = resolveType(f.type, m.name, known);
      if (t.kind !== u.kind) problems.push(`${where}: ${t.kind}, upstream ${u.kind}`);
      else if (t.kind === 'scalar' && t.T !== u.T) problems.push(`${where}: scalar type ${f.type}, upstream ${ScalarType[u.T]}`);
      else if (t.kind === 'message' && t.typeName !== u.T.typeName) problems.push(`${where}: ${t.typeName}, upstream ${u.T.typeName}`);
      else if (t.kind === 'enum' && t.typeName !== u.T.typeName) problems.push(`${where}: ${t.typeName}, upstream ${u.T.typeName}`);
    }
  }
  return problems;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const file = process.argv[2];
  if (!file) { console.error('usage: node check-proto.mjs <file.proto>'); process.exit(2); }
  const parsed = parseProto(readFileSync(file, 'utf8'));
  const problems = compare(parsed);
  const version = JSON.parse(readFileSync(new URL('./node_modules/@livekit/protocol/package.json', import.meta.url))).version;
  const fieldCount = parsed.messages.reduce((n, m) => n + m.fields.length, 0);
  if (problems.length) {
    for (const p of problems) console.error(p);
    console.error(`${problems.length} difference(s) from @livekit/protocol ${version}`);
    process.exit(1);
  }
  console.log(`${parsed.messages.length} messages, ${fieldCount} fields, ${parsed.enums.length} enums match @livekit/protocol ${version}`);
}
