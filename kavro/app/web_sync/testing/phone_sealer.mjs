// A phone's side of the web copy written apart from the program, with
// Node's own crypto and zlib only: the recovery key read back to its secret,
// the data key unwrapped from the recovery wrap (EW1), the inbox subkey, and
// a phone edit gzipped and sealed as EI1 (or opened again). XChaCha20 is
// HChaCha20, written here, in front of Node's ChaCha20-Poly1305.
import crypto from 'node:crypto';
import zlib from 'node:zlib';

const CROCKFORD = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

// ---- XChaCha20-Poly1305

const rotl = (v, n) => ((v << n) | (v >>> (32 - n))) >>> 0;
function quarter(s, a, b, c, d) {
  s[a] = (s[a] + s[b]) >>> 0; s[d] = rotl(s[d] ^ s[a], 16);
  s[c] = (s[c] + s[d]) >>> 0; s[b] = rotl(s[b] ^ s[c], 12);
  s[a] = (s[a] + s[b]) >>> 0; s[d] = rotl(s[d] ^ s[a], 8);
  s[c] = (s[c] + s[d]) >>> 0; s[b] = rotl(s[b] ^ s[c], 7);
}

// HChaCha20 of a 32-byte key and a 16-byte nonce: the ChaCha20 block
// function without the final addition, words 0-3 and 12-15 of the state.
export function hchacha20(key, nonce16) {
  const s = new Uint32Array(16);
  s[0] = 0x61707865; s[1] = 0x3320646e; s[2] = 0x79622d32; s[3] = 0x6b206574;
  for (let i = 0; i < 8; i++) s[4 + i] = Buffer.from(key).readUInt32LE(4 * i);
  for (let i = 0; i < 4; i++) s[12 + i] = Buffer.from(nonce16).readUInt32LE(4 * i);
  for (let r = 0; r < 10; r++) {
    quarter(s, 0, 4, 8, 12); quarter(s, 1, 5, 9, 13); quarter(s, 2, 6, 10, 14); quarter(s, 3, 7, 11, 15);
    quarter(s, 0, 5, 10, 15); quarter(s, 1, 6, 11, 12); quarter(s, 2, 7, 8, 13); quarter(s, 3, 4, 9, 14);
  }
  const out = Buffer.alloc(32);
  for (let i = 0; i < 4; i++) out.writeUInt32LE(s[i], 4 * i);
  for (let i = 0; i < 4; i++) out.writeUInt32LE(s[12 + i], 16 + 4 * i);
  return out;
}

function ietf(key, nonce24) {
  const sub = hchacha20(key, nonce24.subarray(0, 16));
  const iv = Buffer.concat([Buffer.alloc(4), Buffer.from(nonce24.subarray(16, 24))]);
  return { sub, iv };
}

export function xchachaSeal(key, nonce24, aad, plain) {
  const { sub, iv } = ietf(key, nonce24);
  const c = crypto.createCipheriv('chacha20-poly1305', sub, iv, { authTagLength: 16 });
  c.setAAD(aad, { plaintextLength: plain.length });
  return Buffer.concat([c.update(plain), c.final(), c.getAuthTag()]);
}

// Throws when the tag does not verify.
export function xchachaOpen(key, nonce24, aad, sealed) {
  if (sealed.length < 16) throw new Error('too short');
  const { sub, iv } = ietf(key, nonce24);
  const d = crypto.createDecipheriv('chacha20-poly1305', sub, iv, { authTagLength: 16 });
  d.setAAD(aad, { plaintextLength: sealed.length - 16 });
  d.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([d.update(sealed.subarray(0, sealed.length - 16)), d.final()]);
}

// ---- the formats

const u16 = (n) => { const b = Buffer.alloc(2); b.writeUInt16BE(n); return b; };
const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b; };
const field = (bytes) => Buffer.concat([u16(bytes.length), Buffer.from(bytes)]);
const text = (s) => Buffer.from(s, 'utf8');

export const wrapAad = (context, kind, version) =>
  Buffer.concat([field(text('kavro/v1/wrap')), field(text(context)), Buffer.from([kind]), u32(version)]);
export const inboxAad = (context, opId, version) =>
  Buffer.concat([field(text('kavro/v1/inbox')), field(text(context)), field(text(opId)), u32(version)]);

// HKDF-SHA256 with the account id as salt, 32 bytes.
export const derive = (ikm, accountId, info) => Buffer.from(crypto.hkdfSync('sha256', ikm, text(accountId), text(info), 32));

// The recovery key's 16-byte secret; throws on a wrong character, length or check.
export function recoverySecret(key) {
  let bits = '';
  for (const ch of key.toUpperCase()) {
    if (ch === '-' || ch === ' ') continue;
    const v = CROCKFORD.indexOf(ch);
    if (v < 0) throw new Error(`not a recovery key character: ${ch}`);
    bits += v.toString(2).padStart(5, '0');
  }
  if (bits.length !== 140) throw new Error('a recovery key has 28 characters');
  const secret = Buffer.alloc(16);
  for (let i = 0; i < 16; i++) secret[i] = parseInt(bits.slice(8 * i, 8 * i + 8), 2);
  const digest = crypto.createHash('sha256').update('kavro/v1/rk-check').update(secret).digest();
  const check = ((digest[0] << 2) | (digest[1] >> 6)).toString(2).padStart(10, '0');
  if (bits.slice(128, 138) !== check || bits.slice(138) !== '00') throw new Error('the recovery key check does not match');
  return secret;
}

export function formatRecoveryKey(secret) {
  const digest = crypto.createHash('sha256').update('kavro/v1/rk-check').update(secret).digest();
  let bits = [...secret].map((b) => b.toString(2).padStart(8, '0')).join('');
  bits += ((digest[0] << 2) | (digest[1] >> 6)).toString(2).padStart(10, '0') + '00';
  let out = '';
  for (let i = 0; i < 28; i++) out += CROCKFORD[parseInt(bits.slice(5 * i, 5 * i + 5), 2)];
  return out.match(/.{4}/g).join('-');
}

export const b64u = (bytes) => Buffer.from(bytes).toString('base64url');
export const unb64u = (s) => {
  if (!/^[A-Za-z0-9_-]*$/.test(s)) throw new Error('not base64url');
  return Buffer.from(s, 'base64url');
};

// EW1: "EW1", kind, version (u32 BE), nonce (24), key + tag.
export function wrapKey(kek, dataKey, context, kind, version, nonce = crypto.randomBytes(24)) {
  const head = Buffer.concat([text('EW1'), Buffer.from([kind]), u32(version)]);
  return Buffer.concat([head, nonce, xchachaSeal(kek, nonce, wrapAad(context, kind, version), dataKey)]);
}

export function unwrapKey(kek, wrap, context, kind) {
  if (wrap.length !== 80 || wrap.toString('latin1', 0, 3) !== 'EW1' || wrap[3] !== kind) throw new Error('not an EW1 wrap');
  const version = wrap.readUInt32BE(4);
  return { key: xchachaOpen(kek, wrap.subarray(8, 32), wrapAad(context, kind, version), wrap.subarray(32)), version };
}

// The browser's view of an account: from the stand-in's state (account id
// and recovery wrap) and the recovery key.
export function openAccount(state, recoveryKey) {
  const kek = derive(recoverySecret(recoveryKey), state.account_id, 'kavro/v1/kek/rec');
  const { key, version } = unwrapKey(kek, unb64u(state.recovery_wrap), state.account_id, 2);
  return { accountId: state.account_id, version, inbox: derive(key, state.account_id, 'kavro/v1/adk/inbox') };
}

// gzip with the header the phone writes: no name, no time, OS unknown.
export function gzipEdit(json) {
  const gz = zlib.gzipSync(Buffer.from(json, 'utf8'), { level: 6 });
  gz[9] = 0xff;
  return gz;
}

// EI1: "EI1", version (u32 BE), nonce (24), gzip + tag; in base64url.
export function sealEdit(account, opId, editJson, nonce = crypto.randomBytes(24)) {
  const head = Buffer.concat([text('EI1'), u32(account.version)]);
  const sealed = xchachaSeal(account.inbox, nonce, inboxAad(account.accountId, opId, account.version), gzipEdit(editJson));
  return b64u(Buffer.concat([head, nonce, sealed]));
}

// The edit's JSON text; throws when the envelope does not open.
export function openEdit(account, opId, op) {
  const env = unb64u(op);
  if (env.length < 47 || env.toString('latin1', 0, 3) !== 'EI1') throw new Error('not an EI1 envelope');
  const version = env.readUInt32BE(3);
  const gz = xchachaOpen(account.inbox, env.subarray(7, 31), inboxAad(account.accountId, opId, version), env.subarray(31));
  return { version, json: zlib.gunzipSync(gz).toString('utf8') };
}
