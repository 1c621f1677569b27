// Stand-in interface used when the real one is not built: shows whether the
// command bridge is present and what app_info answers.
const root = document.getElementById('root');

// Libraries assign constructor/toString on their own objects; under the
// frozen prototype this must keep working in strict (module) code.
const probe = {};
probe.constructor = 'own';
probe.toString = () => 'probe';
window.__fixtureProbe = probe.constructor === 'own' && String(probe) === 'probe';

const ipc = window.__KAVRO_IPC__;
if (!ipc) {
  root.innerHTML = '<main class="not-desktop"><p>Kavro funziona come applicazione desktop.</p></main>';
  window.__fixtureReady = true;
} else {
  root.innerHTML = '<main class="app"><h1>Kavro</h1><p id="status">…</p></main>';
  const status = document.getElementById('status');
  ipc.invoke('plugin:app|version', {})
    .then((v) => { status.textContent = 'Kavro ' + v; })
    .catch((e) => { status.textContent = typeof e === 'string' ? e : e.message; })
    .finally(() => { window.__fixtureReady = true; });
}
