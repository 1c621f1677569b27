// The web copy's encryption against independent peers: @serenity-kit/opaque
// (OPAQUE both ways), @noble/ciphers and @noble/hashes with Node's zlib (the
// four envelopes, a gzipped phone edit, the key derivations and the golden
// values), driving kavro-dev e2e.
//   node interop.mjs --dev <kavro-dev>
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { createHash, randomBytes } from "node:crypto";
import * as opaque from "@serenity-kit/opaque";
import { xchacha20poly1305 } from "@noble/ciphers/chacha.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { hmac } from "@noble/hashes/hmac.js";
import { sha256 } from "@noble/hashes/sha2.js";

const dev = process.argv[process.argv.indexOf("--dev") + 1];
const work = mkdtempSync(join(tmpdir(), "kavro-e2e-interop-"));
let passed = 0;
let failed = 0;
function check(name, ok, detail = "") {
  if (ok) passed++;
  else {
    failed++;
    console.log(`FAIL ${name} ${detail}`);
  }
}
function run(...args) {
  try {
    return execFileSync(dev, ["e2e", ...args], { encoding: "utf8" }).trim();
  } catch (e) {
    return String(e.stdout ?? "").trim();
  }
}
function lines(out) {
  const m = {};
  for (const l of out.split("\n")) {
    const [k, v] = l.split(" ");
    m[k] = v;
  }
  return m;
}
const hex = (b) => Buffer.from(b).toString("hex");
const unhex = (h) => new Uint8Array(Buffer.from(h, "hex"));
const b64u = (h) => Buffer.from(h, "hex").toString("base64url");
const unb64u = (s) => Buffer.from(s, "base64url").toString("hex");
const utf8 = (s) => new TextEncoder().encode(s);

// ---------------------------------------------------------------- OPAQUE
await opaque.ready;
const password = "correct horse battery staple";
const pwHex = Buffer.from(password).toString("hex");
const serverSetup = opaque.server.createSetup();
const state = join(work, "state");

function ourRegistration(user) {
  const start = lines(run("opaque", "register-start", "--state", state, "--password", pwHex, "--ksf", "argon2id"));
  const { registrationResponse } = opaque.server.createRegistrationResponse({
    serverSetup,
    userIdentifier: user,
    registrationRequest: b64u(start.request),
  });
  return lines(run("opaque", "register-finish", "--state", state, "--password", pwHex, "--ksf", "argon2id",
                   "--response", unb64u(registrationResponse)));
}

function ourLogin(user, record, pw = pwHex, contextHex = null) {
  const start = lines(run("opaque", "login-start", "--state", state, "--password", pw, "--ksf", "argon2id"));
  const { serverLoginState, loginResponse } = opaque.server.startLogin({
    serverSetup,
    registrationRecord: record,
    startLoginRequest: b64u(start.ke1),
    userIdentifier: user,
  });
  const args = ["opaque", "login-finish", "--state", state, "--password", pw, "--ksf", "argon2id",
                "--ke2", unb64u(loginResponse)];
  if (contextHex !== null) args.push("--context", contextHex);
  const out = run(...args);
  return { out, fin: lines(out), serverLoginState };
}

{
  // Registered by us, logged in by the peer's client.
  const reg = ourRegistration("u1");
  check("our upload is 192 bytes", reg.upload?.length === 384, reg.upload);
  const record = b64u(reg.upload);
  const cs = opaque.client.startLogin({ password });
  const ss = opaque.server.startLogin({ serverSetup, registrationRecord: record, startLoginRequest: cs.startLoginRequest, userIdentifier: "u1" });
  const cf = opaque.client.finishLogin({ clientLoginState: cs.clientLoginState, loginResponse: ss.loginResponse, password });
  check("peer client logs in with our registration", cf !== undefined);
  check("export keys equal (our registration, peer login)", cf && unb64u(cf.exportKey) === reg.export);

  // Logged in by us against the peer's server.
  const { fin, serverLoginState } = ourLogin("u1", record);
  check("our login finishes", !!fin.ke3, JSON.stringify(fin));
  const sf = opaque.server.finishLogin({ serverLoginState, finishLoginRequest: b64u(fin.ke3) });
  check("peer server accepts our KE3", unb64u(sf.sessionKey) === fin.session);
  check("export key of our login equals the registration's", fin.export === reg.export);

  // Context "x" against the peer's empty one, and a wrong password.
  check("context mismatch is invalid login", ourLogin("u1", record, pwHex, "78").out === "err: invalid login");
  check("wrong password is invalid login",
        ourLogin("u1", record, Buffer.from("wrong").toString("hex")).out === "err: invalid login");
  // An unknown user: the peer answers with a fake record.
  check("unknown user is invalid login", ourLogin("nobody", null).out === "err: invalid login");
}
{
  // Registered by the peer's client, logged in by us.
  const rs = opaque.client.startRegistration({ password });
  const { registrationResponse } = opaque.server.createRegistrationResponse({ serverSetup, userIdentifier: "u2", registrationRequest: rs.registrationRequest });
  const rf = opaque.client.finishRegistration({ clientRegistrationState: rs.clientRegistrationState, registrationResponse, password });
  const { fin, serverLoginState } = ourLogin("u2", rf.registrationRecord);
  check("we log in with the peer's registration", !!fin.ke3, JSON.stringify(fin));
  check("export keys equal (peer registration, our login)", fin.export === unb64u(rf.exportKey));
  const sf = opaque.server.finishLogin({ serverLoginState, finishLoginRequest: b64u(fin.ke3) });
  check("session keys equal", unb64u(sf.sessionKey) === fin.session);
}

// ---------------------------------------------------------------- key derivations and golden values
const derive = (ikm, account, info) => hkdf(sha256, ikm, utf8(account), utf8(info), 32);
const CROCK = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
function bits5(bytes, count) {
  let out = "";
  for (let i = 0; i < count; i++) {
    let v = 0;
    for (let k = 0; k < 5; k++) {
      const bit = i * 5 + k;
      v = (v << 1) | ((bytes[bit >> 3] >> (7 - (bit & 7))) & 1);
    }
    out += CROCK[v];
  }
  return out;
}
const blobId = (idKey, kind, label) => (kind === 6 ? "i" : "d") + bits5(hmac(sha256, idKey, utf8(label)), 26).toLowerCase();
function recoveryKey(secret) {
  const d = sha256(new Uint8Array([...utf8("kavro/v1/rk-check"), ...secret]));
  const text = bits5(new Uint8Array([...secret, d[0], d[1] & 0xc0]), 28);
  return text.match(/.{4}/g).join("-");
}
function tradeId(key) {
  const d = createHash("sha256").update("kavro/v1/trade-id\n").update(key).digest();
  const v = d.readBigUInt64BE(0) >> 11n;
  return (v === 0n ? 1n : v).toString();
}
{
  const zero32 = new Uint8Array(32);
  const golden = {
    blob: "575dda4762811908e44fdc5be3dd4a8705991b009239e49d84e4ae93409855c8",
    id: "6df0bd938362f92e425cf215c1f9cf32107ed4d43eccd6f20a1dbf8a1623880b",
    check: "dkwadf1bcqwrb0swsb3rkx0d250",
  };
  const ours = lines(run("subkeys", hex(zero32), "acct-1"));
  for (const [name, info] of [["blob", "kavro/v1/adk/blob"], ["manifest", "kavro/v1/adk/manifest"], ["id", "kavro/v1/adk/id"], ["inbox", "kavro/v1/adk/inbox"]]) {
    const mine = hex(derive(zero32, "acct-1", info));
    check(`subkey ${name}`, ours[name] === mine, `${ours[name]} ${mine}`);
    if (golden[name]) check(`golden ${name}`, mine === golden[name]);
  }
  const check2 = blobId(derive(zero32, "acct-1", "kavro/v1/adk/id"), 4, "kavro/v1/adk-check");
  check("key check", ours.check === check2 && check2 === golden.check, `${ours.check} ${check2}`);
  const pw = hex(derive(new Uint8Array(64), "acct-1", "kavro/v1/kek/pw"));
  check("password kek", run("kek", "pw", "00".repeat(64), "acct-1") === pw &&
        pw === "101135a07db8587fa5fd0156c1be71771fd1b4bb41c58730f9e7400e3c0f0333");
  const rec = hex(derive(new Uint8Array(16).fill(9), "acct-1", "kavro/v1/kek/rec"));
  check("recovery kek", run("kek", "rec", "09".repeat(16), "acct-1") === rec);
  for (const [label, kind, want] of [["days/2024-05", 3, "dx802x8g79j333z37chmth77hva"], ["attach/" + "0".repeat(64), 6, "iv7gvhmykpbw0vmzr6zn2z5207w"]]) {
    const mine = blobId(zero32, kind, label);
    check(`blob id ${label}`, mine === want && run("blob-id", hex(zero32), String(kind), label) === want, mine);
  }
  for (const [secret, want] of [["00".repeat(16), "0000-0000-0000-0000-0000-0000-02JG"], ["ff".repeat(16), "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZH8"], ["000102030405060708090a0b0c0d0e0f", "000G-40R4-0M30-E209-185G-R38E-1Y7W"]]) {
    const mine = recoveryKey(unhex(secret));
    check(`recovery key ${secret}`, mine === want && run("recovery-key", secret) === want, mine);
  }
  for (let i = 0; i < 20; i++) {
    const s = randomBytes(16);
    check("recovery key random", run("recovery-key", hex(s)) === recoveryKey(s));
  }
  for (const [key, want] of [["", "7202008265898236"], ["abc", "3807924010704854"], ["binance:BTCUSDT:42", null]]) {
    const mine = tradeId(key);
    check(`trade id ${key}`, run("trade-id", key) === mine && (want === null || mine === want), mine);
  }
}

// ---------------------------------------------------------------- envelopes
const u16 = (n) => [n >> 8, n & 255];
const u32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const u64 = (n) => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); return [...b]; };
const field = (bytes) => [...u16(bytes.length), ...bytes];
const aadOf = {
  ew1: (o) => [...field(utf8("kavro/v1/wrap")), ...field(utf8(o.context)), o.kind, ...u32(o.version)],
  em1: (o) => [...field(utf8("kavro/v1/manifest")), ...field(utf8(o.context)), ...u64(o.generation), ...u32(o.version)],
  eb1: (o) => [...field(utf8("kavro/v1/blob")), ...field(utf8(o.context)), ...field(utf8(o.blobId)), ...u64(o.generation), ...u16(o.schema), o.kind, ...u32(o.version)],
  ei1: (o) => [...field(utf8("kavro/v1/inbox")), ...field(utf8(o.context)), ...field(utf8(o.opId)), ...u32(o.version)],
};
function jsSeal(fmt, key, nonce, o, plain) {
  const ct = xchacha20poly1305(key, nonce, new Uint8Array(aadOf[fmt](o))).encrypt(plain);
  const head = fmt === "ew1" ? [...utf8("EW1"), o.kind, ...u32(o.version)] : [...utf8(fmt.toUpperCase()), ...u32(o.version)];
  return new Uint8Array([...head, ...nonce, ...ct]);
}
function jsOpen(fmt, key, env, o) {
  const off = fmt === "ew1" ? 8 : 7;
  const version = Buffer.from(env.slice(off - 4, off)).readUInt32BE(0);
  const oo = fmt === "ew1" ? { ...o, kind: env[3], version } : { ...o, version };
  return xchacha20poly1305(key, env.slice(off, off + 24), new Uint8Array(aadOf[fmt](oo))).decrypt(env.slice(off + 24));
}
function devArgs(fmt, o) {
  const a = ["--context", o.context, "--version", String(o.version)];
  if (fmt === "ew1") a.push("--kind", String(o.kind));
  if (fmt === "em1") a.push("--generation", String(o.generation));
  if (fmt === "eb1") a.push("--generation", String(o.generation), "--blob-id", o.blobId, "--schema", String(o.schema), "--kind", String(o.kind));
  if (fmt === "ei1") a.push("--op-id", o.opId);
  return a;
}
{
  const cases = [
    ["ew1", { context: "acct-1", kind: 2, version: 7 }, randomBytes(32)],
    ["em1", { context: "acct-1", generation: 9007199254740991, version: 3 }, randomBytes(100)],
    ["eb1", { context: "acct-1", blobId: "dx802x8g79j333z37chmth77hva", generation: 1234567890123, schema: 1, kind: 3, version: 2 }, randomBytes(300)],
    ["ei1", { context: "acct-1", opId: "01hzy3d8v4k9qrstvwxyz01234", version: 5 }, new Uint8Array(0)],
  ];
  for (const [fmt, o, plain] of cases) {
    const key = randomBytes(32);
    const nonce = randomBytes(24);
    const js = jsSeal(fmt, key, nonce, o, plain);
    const opened = run("open", fmt, "--key", hex(key), ...devArgs(fmt, o), hex(js));
    check(`${fmt}: ours opens the peer's`, opened === `${hex(plain)} ${o.version}`.trim(), opened);
    const ours = run("seal", fmt, "--key", hex(key), ...devArgs(fmt, o), "--nonce", hex(nonce), hex(plain));
    check(`${fmt}: same bytes as the peer`, ours === hex(js), ours.slice(0, 80));
    const fresh = run("seal", fmt, "--key", hex(key), ...devArgs(fmt, o), hex(plain));
    let back = null;
    try { back = hex(jsOpen(fmt, key, unhex(fresh), o)); } catch { back = null; }
    check(`${fmt}: the peer opens ours`, back === hex(plain));
    // Associated-data order: a peer envelope with two fields swapped must not open.
    const swapped = { ...o };
    if (fmt === "eb1") { swapped.generation = o.schema; swapped.schema = 7; }
    else swapped.context = "acct-2";
    const wrong = jsSeal(fmt, key, nonce, swapped, plain);
    check(`${fmt}: a changed field does not open`, run("open", fmt, "--key", hex(key), ...devArgs(fmt, o), hex(wrong)) === "err: decryption failed");
  }
}
{
  // A phone edit as a browser makes it: gzip (Node's zlib), EI1 under the
  // inbox subkey derived here.
  const dataKey = randomBytes(32);
  const inbox = derive(dataKey, "acct-9", "kavro/v1/adk/inbox");
  const edit = { v: 1, op: "journal.set", key: "binance:BTCUSDT:1", at: 1700000000000, fields: { notes: { value: "  dal telefono  ", base: null }, rating: { value: 4, base: null } } };
  const opId = "01j0000000000000000000000z";
  const env = jsSeal("ei1", inbox, randomBytes(24), { context: "acct-9", opId, version: 3 }, gzipSync(Buffer.from(JSON.stringify(edit))));
  const out = run("inbox-op", "--data-key", hex(dataKey), "--context", "acct-9", "--op-id", opId, hex(env));
  check("a gzipped phone edit opens", out === `3 {"v":1,"op":"journal.set","key":"binance:BTCUSDT:1","at":1700000000000,"fields":{"notes":{"value":"  dal telefono  ","base":null},"rating":{"value":4,"base":null}},"from":null}`, out);
  const gzFile = join(work, "edit.gz");
  writeFileSync(gzFile, gzipSync(Buffer.from("x".repeat(1000))));
  check("gunzip of Node's gzip", run("gunzip", "--limit", "1000", gzFile) === "78".repeat(1000));
  check("gunzip of Node's gzip, limit - 1", run("gunzip", "--limit", "999", gzFile) === "err: compression: over the decompression limit");
  const plainFile = join(work, "plain");
  writeFileSync(plainFile, "hello");
  const ourGz = unhex(run("gzip", plainFile));
  check("our gzip header", hex(ourGz.slice(0, 10)) === "1f8b08000000000000ff");
  const { gunzipSync } = await import("node:zlib");
  check("Node reads our gzip", gunzipSync(ourGz).toString() === "hello");
}

{
  // The document readers and the merge through kavro-dev, as the browser's
  // documents reach them.
  const mf = join(work, "manifest.json");
  writeFileSync(mf, JSON.stringify({ note: [[[]]], generation: 3, v: 1, adkVersion: 1, publisher: "pc", createdAt: 0,
    schemas: { trades: 1 }, blobs: [], accounts: [{ id: "0F8FAD5BD9CB469FA16570867728950E", trades: 2 }] }, null, 2));
  check("manifest read and written", run("manifest", mf) ===
    '{"v":1,"generation":3,"adkVersion":1,"publisher":"pc","createdAt":0,"schemas":{"trades":1},"blobs":[],"accounts":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","from":null,"to":null,"trades":2}]}');
  writeFileSync(mf, '{"v":1.0}');
  check("manifest error position", run("manifest", mf) === "err: json: invalid type: floating point `1.0`, expected u16 at line 1 column 8", run("manifest", mf));
  const ef = join(work, "edit.json");
  writeFileSync(ef, '[1,"day.set","2024-01-02",7,{"mood":{"base":null,"value":3}},null]');
  check("edit-op positional", run("edit-op", ef) === '{"v":1,"op":"day.set","key":"2024-01-02","at":7,"fields":{"mood":{"value":3,"base":null}},"from":null}');
  const merged = run("merge", "day", "--record", "null", "--times", "{}", "--edit",
    '{"v":1,"op":"day.set","key":"2024-01-02","at":7,"fields":{"mood":{"value":3,"base":null},"tags":{"value":[],"base":null}}}');
  let parsed = null;
  try { parsed = JSON.parse(merged); } catch { parsed = null; }
  check("merge of a new day note", parsed && parsed.record.mood === 3 && parsed.record.createdAt === 7 &&
        parsed.record.updatedAt === 0 && parsed.applied.join() === "mood" && parsed.unchanged.join() === "tags", merged);
  const kept = run("merge", "journal", "--record",
    '{"tradeKey":"t","notes":"pc","mistakes":[],"tags":[],"attachments":[],"createdAt":1,"updatedAt":5}',
    "--times", '{"notes":10}', "--edit", '{"v":1,"op":"journal.set","key":"t","at":10,"fields":{"notes":{"value":"phone","base":"pc"}}}');
  check("merge tie to the PC", kept === '{"record":null,"applied":[],"kept":["notes"],"unchanged":[]}', kept);
}

rmSync(work, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
