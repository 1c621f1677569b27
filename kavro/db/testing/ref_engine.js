#!/usr/bin/env node
// The reference engine (SQLite3 Multiple Ciphers, SQLCipher 4 settings) as a
// command-line peer for the interop tests.
//
//   ref_engine.js MODULE_DIR query DB HEXKEY SQL...   each SQL's rows, one TSV line each
//   ref_engine.js MODULE_DIR exec  DB HEXKEY SQL...   runs the statements, closes cleanly
//   ref_engine.js MODULE_DIR crash DB HEXKEY SQL...   WAL mode, runs them, then SIGKILLs itself
'use strict';
const path = require('path');
const [moduleDir, mode, file, hex, ...sqls] = process.argv.slice(2);
const Database = require(path.join(moduleDir, 'node_modules', 'better-sqlite3-multiple-ciphers'));

function open() {
  const db = new Database(file, { fileMustExist: mode === 'query' });
  db.pragma("cipher = 'sqlcipher'");
  db.pragma('legacy = 4');
  db.pragma(`key = "x'${hex}'"`);
  return db;
}

function cell(v) {
  if (v === null) return 'NULL';
  if (Buffer.isBuffer(v)) return v.toString('hex');
  return String(v);
}

try {
  const db = open();
  if (mode === 'crash') db.pragma('journal_mode = WAL');
  for (const sql of sqls) {
    if (mode === 'query') {
      const st = db.prepare(sql);
      if (st.reader) {
        for (const row of st.raw().all()) process.stdout.write(row.map(cell).join('\t') + '\n');
      } else {
        st.run();
      }
    } else {
      db.exec(sql);
    }
  }
  if (mode === 'crash') {
    process.kill(process.pid, 'SIGKILL');
  }
  db.close();
} catch (e) {
  process.stdout.write('error: ' + (e.code || '') + ' ' + e.message + '\n');
  process.exit(1);
}
