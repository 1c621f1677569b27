// Two timings through the running program on a seeded history (never run by
// CI):
//   node bench/ui/note_and_stop.mjs --bin PROGRAM --keep DIR [--runs R]
// 1. A day note saved, then what the calendar page asks for again after a
//    save (the month's calendar and the day's panel, side by side): the
//    save, the refetch after it, and the same refetch warm before, each the
//    median of R.
// 2. An abandoned analysis: a dashboard sent to a freshly started program
//    (the history not yet loaded) whose caller goes after 1 s, over POST and
//    over the WebSocket; how long the program's CPU stays busy after that
//    (sampled every 50 ms, quiet = under 5% of one core over 250 ms), and
//    how long a list_accounts sent right after the close waits.
// DIR is a folder seeded by answers.mjs (it is never seeded here).
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { median, scriptOption, wholeHistoryView } from './common.mjs';
import { host, pageCalls, sleep, startKavro, stopKavro, wsConnect } from '../../shell/testing/lib.mjs';

const opt = scriptOption(process.argv.slice(2));
const bin = opt('--bin', null);
const keep = opt('--keep', null);
const runs = Number(opt('--runs', '3'));
if (!bin || !keep || !existsSync(join(keep, 'seeded'))) {
  console.error('usage: note_and_stop.mjs --bin PROGRAM --keep SEEDED-DIR [--runs R]');
  process.exit(2);
}
const start = () => startKavro(bin, { dir: join(keep, 'data'), secretsDir: join(keep, 'secrets') });
const { view } = wholeHistoryView();
const month = new Date().toISOString().slice(0, 7);
const calendarArgs = { view, from: `${month}-01`, to: `${month}-28` };
const timed = async (f) => {
  const t0 = performance.now();
  await f();
  return performance.now() - t0;
};
const ticks = 100; // USER_HZ
const cpuSeconds = (pid) => {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) / ticks;
};
let failed = 0;
let passed = 0;

console.log(`== ${bin} on ${keep} (${readFileSync(join(keep, 'seeded'), 'utf8').trim()})`);
{
  const k = await start();
  try {
    const { ok } = await pageCalls(k);
    const refetch = (day) => Promise.all([ok('calendar_view', calendarArgs), ok('calendar_day', { view, date: day })]);
    await refetch(`${month}-01`);
    const warm = [];
    const saves = [];
    const after = [];
    for (let i = 0; i < runs; i++) {
      const day = `${month}-0${(i % 9) + 1}`;
      warm.push(await timed(() => refetch(day)));
      const note = { day, plan: `piano ${i} ${Date.now()}`, tags: [], createdAt: 0, updatedAt: 0 };
      saves.push(await timed(() => ok('day_note_save', { note })));
      after.push(await timed(() => refetch(day)));
    }
    console.log(`calendar month + day warm ${median(warm).toFixed(0)} ms; day_note_save ${median(saves).toFixed(0)} ms; ` +
      `calendar month + day right after the save ${median(after).toFixed(0)} ms; save + calendar ${(median(saves) + median(after)).toFixed(0)} ms`);
    passed++;
  } catch (e) {
    console.log(`note then calendar: ERROR ${e.message}`);
    failed++;
  } finally {
    await stopKavro(k);
  }
}

// Busy until the CPU over the last 250 ms is under 5% of one core.
async function busyFor(pid, since, limitMs = 60_000) {
  const samples = [[performance.now(), cpuSeconds(pid)]];
  for (;;) {
    await sleep(50);
    const now = performance.now();
    samples.push([now, cpuSeconds(pid)]);
    const back = samples.findLast(([t]) => t <= now - 250);
    if (back && back[0] >= since && (samples.at(-1)[1] - back[1]) / ((now - back[0]) / 1000) < 0.05) return back[0] - since;
    if (now - since > limitMs) return Infinity;
  }
}

for (const transport of ['POST', 'WebSocket']) {
  const k = await start();
  try {
    const { token, call } = await pageCalls(k);
    await call('list_accounts', { includeArchived: true });
    const body = JSON.stringify({ view });
    let gone;
    if (transport === 'POST') {
      const req = http.request({ host: '127.0.0.1', port: k.port, method: 'POST', path: '/ipc/invoke/dashboard', setHost: false, agent: false,
        headers: { Host: host(k.port), 'Content-Type': 'application/json', Authorization: `Bearer ${token}` } });
      req.on('error', () => {});
      req.end(body);
      await sleep(1000);
      req.destroy();
      gone = performance.now();
    } else {
      const ws = await wsConnect(k, token);
      ws.invoke('dashboard', { view }).catch(() => {});
      await sleep(1000);
      ws.close();
      gone = performance.now();
    }
    const [waited, busy] = await Promise.all([timed(() => call('list_accounts', { includeArchived: true })), busyFor(k.child.pid, gone)]);
    console.log(`abandoned dashboard over ${transport}: busy ${Number.isFinite(busy) ? busy.toFixed(0) : '> 60000'} ms after the close; ` +
      `list_accounts sent then waited ${waited.toFixed(0)} ms`);
    passed++;
  } catch (e) {
    console.log(`abandoned dashboard over ${transport}: ERROR ${e.message}`);
    failed++;
  } finally {
    await stopKavro(k);
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
