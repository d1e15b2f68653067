// SPDX-License-Identifier: Apache-2.0
// Writes the Automerge reader's document test data: small documents with real editing
// histories, made by @automerge/automerge, and what the library itself reads from each.
//
//   node tools/make_automerge_testdata.mjs automerge/testdata/docs
//
// For NAME.automerge it writes NAME.txt (the text under the root key "text", as the library
// reads it) or NAME.result ("absent": no key "text"; "not-text": "text" holds no text object).
// Deterministic: fixed actor ids, fixed edit scripts, fixed timestamps.
import * as A from '@automerge/automerge';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const outDir = process.argv[2];
if (!outDir) throw new Error('usage: node make_automerge_testdata.mjs OUT_DIR');
fs.mkdirSync(outDir, { recursive: true });

const opts = (actor) => ({ actor });
const at = { time: 1700000000 };  // a fixed change time keeps the bytes stable
const change = (doc, fn) => A.change(doc, at, fn);

// A type-2 (compressed) chunk for an uncompressed change chunk: same checksum, DEFLATE body.
function compressChange(chunk) {
  const b = Buffer.from(chunk);
  let p = 9, len = 0, shift = 0;
  for (;;) { const x = b[p++]; len += (x & 0x7f) * 2 ** shift; shift += 7; if (x < 0x80) break; }
  const deflated = zlib.deflateRawSync(b.subarray(p, p + len));
  const lenBytes = [];
  let n = deflated.length;
  do { let x = n & 0x7f; n >>>= 7; if (n) x |= 0x80; lenBytes.push(x); } while (n);
  return Buffer.concat([b.subarray(0, 8), Buffer.from([2]), Buffer.from(lenBytes), deflated]);
}

function write(name, bytes) {
  bytes = Buffer.from(bytes);
  fs.writeFileSync(path.join(outDir, `${name}.automerge`), bytes);
  const doc = A.load(bytes);
  const value = doc.text;
  for (const ext of ['.txt', '.result']) fs.rmSync(path.join(outDir, name + ext), { force: true });
  if (value === undefined) fs.writeFileSync(path.join(outDir, `${name}.result`), 'absent\n');
  else if (typeof value !== 'string' || value instanceof A.RawString) fs.writeFileSync(path.join(outDir, `${name}.result`), 'not-text\n');
  else fs.writeFileSync(path.join(outDir, `${name}.txt`), value);
}

// Three actors typing concurrently at one position, with deletions, then merged.
{
  let a = change(A.init(opts('aa01')), (d) => { d.text = 'shared start'; });
  let b = A.clone(a, opts('bb02'));
  let c = A.clone(a, opts('cc03'));
  a = change(a, (d) => { A.splice(d, ['text'], 6, 0, 'AAA'); });
  b = change(b, (d) => { A.splice(d, ['text'], 6, 0, 'BBB'); A.splice(d, ['text'], 0, 2, ''); });
  c = change(c, (d) => { A.splice(d, ['text'], 6, 0, 'CCC'); });
  c = change(c, (d) => { A.splice(d, ['text'], 6, 1, 'c'); });
  let m = A.merge(A.merge(a, b), c);
  m = change(m, (d) => { A.splice(d, ['text'], m.text.length, 0, ' end'); });
  write('concurrent_inserts', A.save(m));
  // The same history as its change chunks in reverse order, every other one compressed.
  const changes = A.getAllChanges(m).map((ch, i) => (i % 2 ? compressChange(ch) : Buffer.from(ch)));
  write('changes_reversed_compressed', Buffer.concat(changes.reverse()));
}

// Two actors set the root "text" concurrently: the greater operation id wins.
{
  let a = change(A.init(opts('0a')), (d) => { d.text = 'from actor 0a'; });
  let b = change(A.init(opts('fb')), (d) => { d.text = 'from actor fb'; d.other = 1; });
  write('conflict_on_root_text', A.save(A.merge(a, b)));
}

// A saved document extended by incremental saves, including concurrent work merged in.
{
  let a = change(A.init(opts('ab01')), (d) => { d.text = 'version one'; });
  let b = A.clone(a, opts('ab02'));
  const parts = [Buffer.from(A.save(a))];
  a = change(a, (d) => { A.splice(d, ['text'], 7, 3, 'two'); });
  parts.push(Buffer.from(A.saveIncremental(a)));
  b = change(b, (d) => { A.splice(d, ['text'], 0, 0, '[b] '); });
  a = A.merge(a, b);
  a = change(a, (d) => { A.splice(d, ['text'], a.text.length, 0, ' and more'); });
  parts.push(Buffer.from(A.saveIncremental(a)));
  write('save_then_incremental', Buffer.concat(parts));
}

// A long text typed in small edits: its columns are stored DEFLATE-compressed.
{
  let d = change(A.init(opts('c0ffee')), (x) => { x.text = ''; });
  const words = ['alpha ', 'beta ', 'gamma ', 'délta ', 'ε ', '\n'];
  for (let i = 0; i < 300; i++) {
    d = change(d, (x) => {
      for (let k = 0; k < 8; k++) A.splice(x, ['text'], x.text.length, 0, words[(i * 7 + k * 3) % words.length]);
      if (i % 10 === 9) A.splice(x, ['text'], (i * 13) % x.text.length, 4, '');
    });
  }
  write('long_text_compressed_columns', A.save(d));
}

// Characters typed in order are kept as runs: runs that end where the byte length of a
// character changes, at a deleted character, at a character typed elsewhere, at another
// actor's character; and later changes that insert and delete inside a run.
{
  let d = change(A.init(opts('d1')), (x) => { x.text = 'aaaaéééé東東東東😀😀😀😀bbbb'; });
  d = change(d, (x) => { A.splice(x, ['text'], 2, 1, ''); A.splice(x, ['text'], 7, 0, 'xyz'); });
  for (let i = 0; i < 5; i++) d = change(d, (x) => { A.splice(x, ['text'], 0, 0, `${i}`); });
  let e = change(A.clone(d, opts('d2')), (x) => { A.splice(x, ['text'], 4, 0, 'other actor'); });
  d = A.merge(d, e);
  write('runs_broken', A.save(d));
  const parts = [Buffer.from(A.save(d))];
  d = change(d, (x) => { A.splice(x, ['text'], 10, 2, 'in the middle'); A.splice(x, ['text'], 1, 1, ''); });
  parts.push(Buffer.from(A.saveIncremental(d)));
  write('runs_then_changes_inside_them', Buffer.concat(parts));
}

// Non-ASCII, emoji (with a modifier) and a combining sequence.
write('emoji_and_non_ascii', A.save(change(A.init(opts('e1')), (d) => {
  d.text = 'héllo 日本語 😀👍🏽 e\u0301 ';
  A.splice(d, ['text'], 6, 0, '🎉');
})));

// Marks change nothing in the text; blocks read as U+FFFC.
{
  let d = change(A.init(opts('f1')), (x) => { x.text = 'bold and plain'; });
  d = change(d, (x) => { A.mark(x, ['text'], { start: 0, end: 4, expand: 'both' }, 'bold', true); });
  d = change(d, (x) => { A.mark(x, ['text'], { start: 5, end: 8, expand: 'none' }, 'link', 'https://example.org'); });
  write('marks', A.save(d));
  d = change(d, (x) => { A.splitBlock(x, ['text'], 9, { type: new A.RawString('paragraph'), parents: [], attrs: {} }); });
  d = change(d, (x) => { A.splitBlock(x, ['text'], 0, { type: new A.RawString('heading'), parents: [], attrs: { level: 1 } }); });
  write('marks_and_blocks', A.save(d));
}

// Edge values of the "text" key.
write('empty_text', A.save(change(A.init(opts('a1')), (d) => { d.text = ''; })));
write('deleted_all_text', A.save(change(change(A.init(opts('a2')), (d) => { d.text = 'gone'; }),
  (d) => { A.splice(d, ['text'], 0, 4, ''); })));
write('text_as_plain_string', A.save(change(A.init(opts('a3')), (d) => { d.text = new A.RawString('plain'); })));
write('no_text_key', A.save(change(A.init(opts('a4')), (d) => { d.title = 'no text here'; d.n = new A.Counter(3); })));
write('text_key_deleted', A.save(change(change(A.init(opts('a5')), (d) => { d.text = 'x'; }), (d) => { delete d.text; })));
write('empty_document', A.save(A.init(opts('a6'))));
